#include "TestFiles.h"

#include <dirent.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarvik::test {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarvik-test.XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (system(cmd.c_str()) != 0) {
    // Leaving a folder behind in /tmp is harmless.
  }
}

std::vector<std::string> TempDir::Entries() const { return FolderEntries(path_); }

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Crlf(std::initializer_list<std::string_view> lines) {
  std::string bytes;
  for (std::string_view l : lines) {
    bytes += l;
    bytes += "\r\n";
  }
  return bytes;
}

bool FakeServices::EndedWithGeneralReport() const {
  return ended && calls.size() >= 2 && calls.back() == "end" &&
         calls[calls.size() - 2].rfind("message: Unrecoverable error: Error number ", 0) == 0;
}

std::vector<std::string> FakeServices::Statuses() const {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c != "pump") out.push_back(c);
  return out;
}

std::string FakeServices::LastStatus() const {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->rfind("status: ", 0) == 0) return it->substr(8);
  return "";
}

int RunWithFileSizeLimit(long limit, void (*fn)(void*), void* arg) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &rl);
    fn(arg);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunUnprivileged(void (*fn)(void*), void* arg) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (geteuid() == 0) {
      const uid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(99);
    }
    fn(arg);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunForked(void (*fn)(void*), void* arg) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    fn(arg);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool RunningAsRoot() { return geteuid() == 0; }

bool RefuseUnnamedFiles() {
  // The flag bit that O_TMPFILE adds to O_DIRECTORY; the filter looks at
  // the low word of the flags argument of openat (and of open, where the
  // system still has it).
  constexpr uint32_t kTmpfileBit = 020000000;
  constexpr uint32_t kArgs = offsetof(struct seccomp_data, args);
#ifdef __NR_open
  constexpr uint32_t kOpen = __NR_open;
#else
  constexpr uint32_t kOpen = 0xFFFFFFFF;  // no such call
#endif
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgs + 2 * 8),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpfileBit, 4, 3),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kOpen, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgs + 1 * 8),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpfileBit, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace tarvik::test
