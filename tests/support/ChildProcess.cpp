/*
 * Runs a test's body in a forked child and hands its end back as a wait status. StartChild applies
 * limits, then identity, before the body; WaitForChild reaps the child, and ExitCodeOf turns the
 * status into one number.
 */
#include "ChildProcess.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarvik::test {

// The user goes last: once setuid has given up root, the groups can no longer be changed.
bool DropToUser(uid_t uid, gid_t gid) { return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0; }

pid_t StartChild(const ChildSetup& setup, const std::function<void()>& body, const std::function<void()>& before) {
  fflush(nullptr);  // or the child's exit would write the parent's buffers again
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (before) before();
  for (const ResourceLimit& limit : setup.limits) {
    const struct rlimit rl = {limit.soft, limit.hard};
    if (setrlimit(limit.resource, &rl) != 0) _exit(setup.limit_failed);
  }
  if (setup.unprivileged && geteuid() == 0 && !DropToUser(setup.uid, setup.gid)) _exit(setup.drop_failed);
  body();
  _exit(0);
}

int WaitForChild(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int RunChild(const ChildSetup& setup, const std::function<void()>& body, const std::function<void()>& before) {
  return WaitForChild(StartChild(setup, body, before));
}

int ExitCodeOf(int wait_status) {
  if (wait_status < 0) return -1;
  // A child ended by SIGKILL, signal 9, gives 137; one that called _exit(98) gives 98.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace tarvik::test
