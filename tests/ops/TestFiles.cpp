/*
 * Builds the data engine tests compare, and the hostile conditions they run under. The
 * FakeServices queries read back the call log that a run leaves behind. The Run functions all go
 * through RunChild and ExitCodeOf, so a limit or a lost privilege stays in the child. The two
 * Refuse functions install seccomp filters, which a process cannot remove again, so they must be
 * called in such a child and before the operation under test.
 */
#include "TestFiles.h"
#include "EngineTestApi.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

namespace tarvik::test {

// The last line gets its ending too: {"a", ""} gives "a\r\n\r\n", and an empty list gives "".
std::string Crlf(std::initializer_list<std::string_view> lines) {
  std::string bytes;
  for (std::string_view l : lines) {
    bytes += l;
    bytes += "\r\n";
  }
  return bytes;
}

bool FakeServices::EndedWithGeneralReport() const {
  // The size is checked first because size() - 2 would wrap round with fewer than two calls.
  return ended && calls.size() >= 2 && calls.back() == "end" &&
         calls[calls.size() - 2].rfind("message: Unrecoverable error: Error number ", 0) == 0;
}

std::vector<std::string> FakeServices::Statuses() const {
  std::vector<std::string> out;
  // Drops the pumps alone; messages and "end" stay in the result.
  for (const auto& c : calls)
    if (c != "pump") out.push_back(c);
  return out;
}

std::string FakeServices::LastStatus() const {
  // Searches from the newest call back; 8 is the length of "status: ".
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->rfind("status: ", 0) == 0) return it->substr(8);
  return "";
}

int RunWithFileSizeLimit(long limit, void (*fn)(void*), void* arg) {
  const rlim_t bytes = static_cast<rlim_t>(limit);
  return ExitCodeOf(RunChild({.limits = {{RLIMIT_FSIZE, bytes, bytes}}}, [fn, arg] {
    // By default this signal would end the child at the first write past the limit.
    signal(SIGXFSZ, SIG_IGN);
    fn(arg);
  }));
}

int RunUnprivileged(void (*fn)(void*), void* arg) {
  return ExitCodeOf(RunChild({.unprivileged = true}, [fn, arg] { fn(arg); }));
}

int RunForked(void (*fn)(void*), void* arg) {
  return ExitCodeOf(RunChild({}, [fn, arg] { fn(arg); }));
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
  // Jump counts start from the following instruction. For openat, the flags test jumps 4 ahead to
  // the errno result or 3 to ALLOW. Other calls go on to the test for open, whose flags are
  // argument 1 instead of 2.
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
  // Without this the kernel refuses a filter from an unprivileged process.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool RefuseRenames(bool only_exchange, int err) {
  // RENAME_EXCHANGE is bit 1 of renameat2's flags, its fifth argument.
  constexpr uint32_t kExchangeBit = 2;
  constexpr uint32_t kArgs = offsetof(struct seccomp_data, args);
  const uint32_t kFail = SECCOMP_RET_ERRNO | (static_cast<uint32_t>(err) & SECCOMP_RET_DATA);
#ifdef __NR_rename
  constexpr uint32_t kRename = __NR_rename;
#else
  constexpr uint32_t kRename = 0xFFFFFFFF;  // no such call
#endif
  // A renameat2 call without the exchange bit reaches ALLOW, as do rename and renameat.
  struct sock_filter exchange[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgs + 4 * 8),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kExchangeBit, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, kFail),
  };
  // The jumps of 3, 2 and 1 all land on the last instruction, kFail.
  struct sock_filter every[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRename, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, kFail),
  };
  struct sock_fprog program = only_exchange
                                  ? sock_fprog{static_cast<unsigned short>(std::size(exchange)), exchange}
                                  : sock_fprog{static_cast<unsigned short>(std::size(every)), every};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::vector<std::string> Elements(const WordList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.Size(); ++i) out.emplace_back(list.Element(i));
  return out;
}

}  // namespace tarvik::test
