// How much memory a run may use, known before anything is loaded: the room
// left under the process's own cgroup limit, the memory the system has
// available, and the room under the address-space and data-size limits,
// whichever is the smallest, less a margin. The parsers take the texts of
// the system's files, so they can be tried on any text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

// Room under a cgroup v2 limit: memory.max less memory.current, counting the
// file cache the kernel drops first (inactive_file of memory.stat) as free.
// "max" or an unreadable limit sets none.
std::optional<uint64_t> CgroupV2Room(std::string_view memory_max, std::string_view memory_current,
                                     std::string_view memory_stat);

// Room under a cgroup v1 limit: memory.limit_in_bytes less
// memory.usage_in_bytes, counting (total_)inactive_file as free. The kernel's
// "unlimited" (2^63 less a page) or an unreadable limit sets none.
std::optional<uint64_t> CgroupV1Room(std::string_view limit_in_bytes, std::string_view usage_in_bytes,
                                     std::string_view memory_stat);

// MemAvailable of /proc/meminfo in bytes; MemFree where a kernel gives no
// MemAvailable.
std::optional<uint64_t> MeminfoAvailable(std::string_view meminfo);

// A "Name:  N kB" line of /proc/self/status (VmSize, VmData), in bytes.
std::optional<uint64_t> StatusBytes(std::string_view status, std::string_view name);

// The folders of the process's memory cgroup and of every cgroup above it
// up to the root of the mount, nearest first, from /proc/self/cgroup and
// /proc/self/mountinfo: v2 from the "0::" line and the cgroup2 mount, v1
// from the line and the cgroup mount that name the memory controller.
struct CgroupFolders {
  std::vector<std::string> v2, v1;
};
CgroupFolders FindMemoryCgroups(std::string_view proc_self_cgroup, std::string_view mountinfo);

// What a room allows a run: the room less a margin.
uint64_t BudgetOfRoom(uint64_t room);

// The budget the machine's limits allow now; kNoMemoryLimit when none of
// them could be read.
inline constexpr uint64_t kNoMemoryLimit = UINT64_MAX / 2;
uint64_t MeasureMemoryBudget();

// The budget of a run: the figure `given` in its options when not 0 (the
// command line's --memory), else the machine's.
uint64_t RunMemoryBudget(uint64_t given);

// Whether the files a run writes beside `path` take from the machine's
// budget: the budget is measured, not `given`, and the file system keeps its
// files in memory (tmpfs, ramfs), where they are charged to the same cgroup
// and MemAvailable as the run's own memory and cannot be paged out.
bool FilesTakeBudget(uint64_t given, const std::string& path);

// A size such as "512M", "4G", "100k" or "1048576": digits and an optional
// K, M, G or T (powers of 1024, either case). False for anything else,
// zero, or a size of 2^63 or more.
bool ParseMemorySize(std::string_view text, uint64_t& bytes);

}  // namespace tarvik
