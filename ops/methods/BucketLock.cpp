#include "methods/BucketLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/Errors.h"

namespace tarvik {
namespace {

constexpr char kLockName[] = ".tarvik-lock";

[[noreturn]] void RefuseLock(const std::string& folder) {
  throw TarvikError(kErrPermissionDenied,
                    "Permission denied: the lock " + folder + "/" + kLockName + " is not a file of your own");
}

}  // namespace

void BucketLock::Take(int folder_fd, const std::string& folder) {
  // Made with O_EXCL, or opened only when it already is a regular file of
  // ours: a FIFO or a device is never opened, a link never followed.
  for (int attempt = 0; fd_ < 0; ++attempt) {
    struct stat st;
    if (fstatat(folder_fd, kLockName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) RaiseSystemError(errno);
      fd_ = openat(folder_fd, kLockName, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ >= 0) break;
      if (errno == EEXIST && attempt < 3) continue;  // made meanwhile: look again
      if (errno == EACCES || errno == EPERM || errno == EROFS) return;
      RaiseSystemError(errno);
    }
    if (!S_ISREG(st.st_mode)) RefuseLock(folder);
    // In a folder of root's that a user may only read, root's lock is
    // root's to hold: the user's run goes on without it.
    if (st.st_uid != geteuid() && st.st_uid == 0) return;
    if (st.st_uid != geteuid()) RefuseLock(folder);
    fd_ = openat(folder_fd, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      if (errno == ENOENT && attempt < 3) continue;  // removed meanwhile
      RaiseSystemError(errno);
    }
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) RaiseSystemError(errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) RefuseLock(folder);
  // Only the owner may open it, so only the owner's runs can hold it.
  if ((st.st_mode & 07777) != 0600 && fchmod(fd_, 0600) != 0) RaiseSystemError(errno);
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(fd_);
    fd_ = -1;
    if (err == EWOULDBLOCK)
      throw TarvikError(kErrPermissionDenied, "Permission denied: the letter buckets are in use by another run");
    return;
  }
}

BucketLock::~BucketLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace tarvik
