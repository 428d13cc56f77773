#include "methods/BucketLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "sys/Errors.h"

namespace tarvik {

BucketLock::BucketLock(const std::string& folder) {
  fd_ = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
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
