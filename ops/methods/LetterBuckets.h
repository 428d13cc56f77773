// The bucket folder of a run, opened and checked. Inside it:
//
//   letters/              the buckets 96.txt to 123.txt, the current ones
//   .tarvik-lock          the lock a bucket run holds, 0600
//   .tarvik-new-XXXXXX    the buckets Separate is writing, until they are
//                         swapped with letters/ in one rename
//   .tarvik-old-XXXXXX    the old buckets while a swap by two renames (a
//                         file system without the exchange) is under way
//
// Nothing in the folder is used that another user could have put there or
// could change: a folder (or one above it) that others may write to, a
// link, a FIFO, a device or someone else's file where a bucket should be is
// refused before anything is read or written.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/ChangeWatch.h"
#include "methods/BucketLock.h"

namespace tarvik {

// The folder inside the bucket folder that holds the current buckets.
inline constexpr char kLettersFolder[] = "letters";

// The bucket folder of one run, with its lock held for as long as the
// object lives.
class LetterBuckets {
 public:
  // Opens `folder`, refuses it (error 70) when it or a folder above it may
  // be changed by another user, takes its lock (error 70 when another run
  // holds it) and clears away what runs killed before left. A missing
  // folder is error 76, unless the run only reads (`reading`): then it has
  // no buckets, each missing as a bucket file would be.
  LetterBuckets(const std::string& folder, bool reading);
  ~LetterBuckets();
  LetterBuckets(const LetterBuckets&) = delete;
  LetterBuckets& operator=(const LetterBuckets&) = delete;

  // Refuses the run (error 70) when anything but a regular file of this
  // user's stands where one of the 28 buckets should be. A missing bucket
  // is no refusal. With `replacing` (Separate), a bucket or a letters/
  // without its write bit is refused too, as a read-only list would be,
  // and the buckets' state is kept, so that a change made to them during
  // the run is not swapped away.
  void CheckAll(bool replacing);

  // The path of bucket `bucket` in letters/, to be read or rewritten:
  // error 53 when it is missing, error 70 when it is not a regular file of
  // this user's.
  std::string Existing(int bucket) const;
  // Mass Sort: Existing(), and a bucket that may be written is first given
  // the mode the umask gives a new file, which its rewrite then keeps.
  std::string Rewritable(int bucket) const;

  // The bytes of the buckets there are.
  uint64_t Bytes() const;

  // Separate: the path of bucket `bucket` in a fresh private folder beside
  // letters/, made at the first call.
  std::string New(int bucket);
  // Puts the new buckets in place of the old ones in one step (the new
  // files must be complete and committed), then removes the old ones.
  // Error 75 when an old bucket was changed since CheckAll.
  void SwapInNew();

 private:
  // A descriptor closed with its owner.
  struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    void Reset(int to = -1);
  };

  void OpenLetters();
  void ClearLeftovers();
  void RemoveGeneration(const std::string& name) const;
  std::string Bucket(int bucket, struct stat& st) const;
  std::vector<FileState> States() const;

  std::string folder_;           // the bucket folder, links resolved
  Descriptor folder_fd_;         // -1 when the folder does not exist
  Descriptor letters_fd_;        // -1 while letters/ does not exist
  std::string new_name_;         // the new buckets' folder, while it is there
  int new_slot_ = -1;            // its place among the files a signal removes
  std::vector<FileState> seen_;  // each old bucket as CheckAll saw it (inode 0: none)
  BucketLock lock_;
};

}  // namespace tarvik
