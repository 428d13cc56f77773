// Separate, Mass Sort and Join each hold the letter buckets for their whole
// run, so two runs in one bucket folder cannot mix their buckets. The lock
// is an flock on a file of its own in the bucket folder, 0600, so no other
// user can open it to hold the owner's runs off (a lock on the folder
// itself could be taken by anyone who may read the folder). A second run is
// refused at once rather than made to wait behind the first.
#pragma once
#include <string>

namespace tarvik {

class BucketLock {
 public:
  BucketLock() = default;
  ~BucketLock();
  BucketLock(const BucketLock&) = delete;
  BucketLock& operator=(const BucketLock&) = delete;

  // Takes the lock of the bucket folder open as `folder_fd` (its path is
  // `folder`, for messages), or raises error 70 when another run holds it
  // or the lock file is not a regular file of this user's. A folder in
  // which the lock file cannot be made (one the user may only read) or
  // locked (a file system without locks), and root's lock in a folder of
  // root's, are left to the run itself, which then fails or goes on
  // without it.
  void Take(int folder_fd, const std::string& folder);
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tarvik
