#include "tarvik/MemoryBudget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "sys/Parallel.h"

namespace tarvik {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

uint64_t Minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A decimal number that is the whole text, blanks aside.
std::optional<uint64_t> Number(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Calls fn(line) for each line of the text.
template <typename Fn>
void ForEachTextLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    fn(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// The value of the "name value" line of a memory.stat text.
std::optional<uint64_t> StatValue(std::string_view stat, std::string_view name) {
  std::optional<uint64_t> found;
  ForEachTextLine(stat, [&](std::string_view line) {
    if (found || line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ' ') return;
    found = Number(line.substr(name.size() + 1));
  });
  return found;
}

// The value of the "Name: N kB" line of /proc/meminfo or /proc/self/status.
std::optional<uint64_t> KilobyteField(std::string_view text, std::string_view name) {
  std::optional<uint64_t> found;
  ForEachTextLine(text, [&](std::string_view line) {
    if (found || line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') return;
    std::string_view value = Trim(line.substr(name.size() + 1));
    uint64_t scale = 1;
    if (value.size() >= 2 && (value.substr(value.size() - 2) == "kB" || value.substr(value.size() - 2) == "KB")) {
      scale = 1024;
      value.remove_suffix(2);
    }
    std::optional<uint64_t> n = Number(value);
    if (n && *n <= UINT64_MAX / scale) found = *n * scale;
  });
  return found;
}

// The text of a file of /proc or /sys (they give no size), or nothing.
std::optional<std::string> ReadSystemFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char piece[4096];
  for (;;) {
    ssize_t got = read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(piece, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

// The fields of a line, split at blanks.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// Mount points write a blank, a tab, a line end and a backslash as \040,
// \011, \012 and \134.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
        s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (list.substr(0, comma) == token) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The folder of `path` under a mount of `root` at `mount_point`, then the
// folder of each cgroup above it up to the mount's own; empty when the path
// lies outside what the mount shows.
std::vector<std::string> Chain(const std::string& mount_point, const std::string& root, std::string path) {
  std::vector<std::string> folders;
  if (root != "/") {
    if (path != root && path.compare(0, root.size() + 1, root + "/") != 0) return folders;
    path = path.substr(root.size());
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (;;) {
    folders.push_back(mount_point + path);
    if (path.empty()) break;
    path.resize(path.rfind('/'));
  }
  return folders;
}

// Room under a limit that counts mappings, with the address space the
// engine's threads take for their stacks set aside. Under a tight limit at
// most a quarter goes to stacks: a thread that cannot be had only makes the
// work serial, while a budget too small would refuse a list that fits.
uint64_t RoomBesideStacks(uint64_t limit, uint64_t mapped) {
  struct rlimit rl;
  uint64_t stack = 8 * kMiB;
  if (getrlimit(RLIMIT_STACK, &rl) == 0) stack = rl.rlim_cur == RLIM_INFINITY ? 32 * kMiB : rl.rlim_cur;
  const uint64_t room = Minus(limit, mapped);
  return room - std::min(static_cast<uint64_t>(ThreadCount()) * (stack + 64 * 1024), room / 4);
}

}  // namespace

std::optional<uint64_t> CgroupV2Room(std::string_view memory_max, std::string_view memory_current,
                                     std::string_view memory_stat) {
  if (Trim(memory_max) == "max") return std::nullopt;
  std::optional<uint64_t> limit = Number(memory_max);
  if (!limit) return std::nullopt;
  uint64_t used = Number(memory_current).value_or(0);
  if (std::optional<uint64_t> cache = StatValue(memory_stat, "inactive_file")) used = Minus(used, *cache);
  return Minus(*limit, used);
}

std::optional<uint64_t> CgroupV1Room(std::string_view limit_in_bytes, std::string_view usage_in_bytes,
                                     std::string_view memory_stat) {
  std::optional<uint64_t> limit = Number(limit_in_bytes);
  if (!limit || *limit >= (uint64_t{1} << 62)) return std::nullopt;
  uint64_t used = Number(usage_in_bytes).value_or(0);
  std::optional<uint64_t> cache = StatValue(memory_stat, "total_inactive_file");
  if (!cache) cache = StatValue(memory_stat, "inactive_file");
  if (cache) used = Minus(used, *cache);
  return Minus(*limit, used);
}

std::optional<uint64_t> MeminfoAvailable(std::string_view meminfo) {
  if (std::optional<uint64_t> available = KilobyteField(meminfo, "MemAvailable")) return available;
  return KilobyteField(meminfo, "MemFree");
}

std::optional<uint64_t> StatusBytes(std::string_view status, std::string_view name) {
  return KilobyteField(status, name);
}

CgroupFolders FindMemoryCgroups(std::string_view proc_self_cgroup, std::string_view mountinfo) {
  // "ID:CONTROLLERS:PATH"; the path may itself hold colons.
  std::optional<std::string> v2_path, v1_path;
  ForEachTextLine(proc_self_cgroup, [&](std::string_view line) {
    size_t first = line.find(':');
    if (first == std::string_view::npos) return;
    size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    std::string_view id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    if (path.empty() || path[0] != '/') return;
    if (id == "0" && controllers.empty() && !v2_path) v2_path = path;
    if (HasToken(controllers, "memory") && !v1_path) v1_path = path;
  });
  // "ID PARENT MAJ:MIN ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS"
  CgroupFolders folders;
  ForEachTextLine(mountinfo, [&](std::string_view line) {
    std::vector<std::string_view> f = Fields(line);
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 3 >= f.size()) return;
    std::string_view type = f[dash + 1], super = f[dash + 3];
    const std::string root = Unescape(f[3]), mount_point = Unescape(f[4]);
    if (type == "cgroup2" && v2_path && folders.v2.empty()) folders.v2 = Chain(mount_point, root, *v2_path);
    if (type == "cgroup" && HasToken(super, "memory") && v1_path && folders.v1.empty())
      folders.v1 = Chain(mount_point, root, *v1_path);
  });
  return folders;
}

uint64_t BudgetOfRoom(uint64_t room) { return Minus(room, room / 16 + 16 * kMiB); }

uint64_t MeasureMemoryBudget() {
  std::optional<uint64_t> room;
  auto consider = [&room](std::optional<uint64_t> r) {
    if (r && (!room || *r < *room)) room = r;
  };
  auto text = [](const std::string& path) { return ReadSystemFile(path).value_or(std::string()); };

  std::optional<std::string> cgroup = ReadSystemFile("/proc/self/cgroup");
  std::optional<std::string> mounts = ReadSystemFile("/proc/self/mountinfo");
  if (cgroup && mounts) {
    const CgroupFolders folders = FindMemoryCgroups(*cgroup, *mounts);
    for (const std::string& folder : folders.v2) {
      std::optional<std::string> max = ReadSystemFile(folder + "/memory.max");
      if (max) consider(CgroupV2Room(*max, text(folder + "/memory.current"), text(folder + "/memory.stat")));
    }
    for (const std::string& folder : folders.v1) {
      std::optional<std::string> limit = ReadSystemFile(folder + "/memory.limit_in_bytes");
      if (limit) consider(CgroupV1Room(*limit, text(folder + "/memory.usage_in_bytes"), text(folder + "/memory.stat")));
    }
  }
  if (std::optional<std::string> meminfo = ReadSystemFile("/proc/meminfo")) consider(MeminfoAvailable(*meminfo));

  // The address-space and data limits count what is mapped, not what is
  // used: the process's mappings so far and the stacks its threads will take.
  const std::string status = text("/proc/self/status");
  struct rlimit rl;
  // The threads share the main heap (PrepareProcess), so no thread's first
  // allocation reserves 64 MiB of address space beside it.
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    consider(RoomBesideStacks(rl.rlim_cur, StatusBytes(status, "VmSize").value_or(0)));
  if (getrlimit(RLIMIT_DATA, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    consider(RoomBesideStacks(rl.rlim_cur, StatusBytes(status, "VmData").value_or(0)));

  if (!room) return kNoMemoryLimit;
  return BudgetOfRoom(*room);
}

bool FilesTakeBudget(uint64_t given, const std::string& path) {
  constexpr decltype(statfs::f_type) kTmpfs = 0x01021994, kRamfs = static_cast<decltype(statfs::f_type)>(0x858458f6);
  if (given != 0) return false;
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 && (fs.f_type == kTmpfs || fs.f_type == kRamfs);
}

uint64_t RunMemoryBudget(uint64_t given) { return given != 0 ? given : MeasureMemoryBudget(); }

bool ParseMemorySize(std::string_view text, uint64_t& bytes) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return false;
  std::string_view suffix(end, static_cast<size_t>(text.data() + text.size() - end));
  int shift = 0;
  if (suffix.size() == 1) {
    switch (suffix[0]) {
      case 'k':
      case 'K': shift = 10; break;
      case 'm':
      case 'M': shift = 20; break;
      case 'g':
      case 'G': shift = 30; break;
      case 't':
      case 'T': shift = 40; break;
      default: return false;
    }
  } else if (!suffix.empty()) {
    return false;
  }
  if (value == 0 || value >= (uint64_t{1} << (63 - shift))) return false;
  bytes = value << shift;
  return true;
}

}  // namespace tarvik
