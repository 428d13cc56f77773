// Separate, Mass Sort and Join each hold the letter buckets for their whole
// run, so two runs in one bucket folder cannot mix their buckets. The lock
// is an flock on the folder itself, so no file of its own is left there; a
// second run is refused at once rather than made to wait behind the first.
#pragma once
#include <string>

namespace tarvik {

class BucketLock {
 public:
  // Takes the lock of `folder`, or raises error 70 when another run holds
  // it. A folder that cannot be opened (missing) or locked (a file system
  // without locks) is left to the run itself, which then fails or goes on
  // as it always has.
  explicit BucketLock(const std::string& folder);
  ~BucketLock();
  BucketLock(const BucketLock&) = delete;
  BucketLock& operator=(const BucketLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tarvik
