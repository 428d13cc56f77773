// Forked children for tests that need a real fault: resource limits set
// with setrlimit, or a user who is not root, so permission checks bite.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <vector>

namespace tarvik::test {

constexpr uid_t kNobody = 65534;

struct ResourceLimit {
  int resource;  // RLIMIT_FSIZE, RLIMIT_AS, ...
  rlim_t soft;
  rlim_t hard;
};

// What the child sets up before its body runs: the limits, in order, then,
// when the tests run as root and `unprivileged` is set, the user `uid` and
// group `gid` (no supplementary groups). A step that fails ends the child
// with the matching exit code.
struct ChildSetup {
  std::vector<ResourceLimit> limits = {};
  bool unprivileged = false;
  uid_t uid = kNobody;
  gid_t gid = kNobody;
  int limit_failed = 98;
  int drop_failed = 99;
};

// Drops the calling process to `uid` and `gid` with no supplementary
// groups; false when a step fails.
bool DropToUser(uid_t uid, gid_t gid);

// Forks. The child runs `before` (redirections, a changed folder: what must
// happen with the caller's rights), then `setup`, then `body`, and exits 0
// when `body` returns; `body` may exec or _exit. A child forked beside
// other threads should not allocate, so such callers make what it needs
// (an argument list) beforehand. Returns the child's id, or -1 when fork
// fails.
pid_t StartChild(const ChildSetup& setup, const std::function<void()>& body,
                 const std::function<void()>& before = nullptr);

// Waits for the child (through EINTR); its wait status, or -1.
int WaitForChild(pid_t pid);

// StartChild, then WaitForChild.
int RunChild(const ChildSetup& setup, const std::function<void()>& body,
             const std::function<void()>& before = nullptr);

// The exit code of a wait status, or 128 + the signal that ended the child
// (-1 for -1).
int ExitCodeOf(int wait_status);

}  // namespace tarvik::test
