#include "BucketLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "Errors.h"

namespace tarvik {

BucketLock::BucketLock(const std::string& folder) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += ".tarvik-buckets.lock";
  // The file stays: removing it would let a third run lock a new file
  // while the second still holds the old one.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) return;
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(fd_);
    fd_ = -1;
    if (err == EWOULDBLOCK)
      throw TarvikError(kErrPermissionDenied, "Permission denied: the letter buckets are in use by another run");
    return;  // a file system without locks: as before
  }
}

BucketLock::~BucketLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace tarvik
