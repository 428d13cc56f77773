// Separate, Mass Sort and Join each hold the letter buckets for their whole
// run, so two runs in one program folder cannot mix their buckets. The lock
// is an flock on a lock file in the bucket folder; a second run is refused
// at once rather than made to wait behind the first.
#pragma once
#include <string>

namespace tarvik {

class BucketLock {
 public:
  // Takes the lock of `folder`, or raises error 70 when another run holds
  // it. A folder where the lock file cannot be made (missing, read-only) is
  // left to the run itself, which then fails or only reads as it always has.
  explicit BucketLock(const std::string& folder);
  ~BucketLock();
  BucketLock(const BucketLock&) = delete;
  BucketLock& operator=(const BucketLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tarvik
