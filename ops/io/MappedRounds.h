// Writing a new file on a tmpfs through maps, a round at a time, with its
// pages allocated on the threads that fill them. write() allocates a tmpfs
// file's pages one after the other under the file's lock, so one writer is
// the limit of a streaming method there; faults in a map take no such lock.
// Each stretch's pages are allocated with MADV_POPULATE_WRITE before any
// store into them: a full file system is then an error, where a store
// would raise SIGBUS. A stretch refused so is written with pwrite, which
// names the error.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/LineFile.h"

namespace tarvik {

class MappedRounds {
 public:
  // Usable only where out.DescriptorForMaps() gives a descriptor.
  explicit MappedRounds(OutputFile& out);
  ~MappedRounds();  // unmaps the round still mapped
  MappedRounds(const MappedRounds&) = delete;
  MappedRounds& operator=(const MappedRounds&) = delete;

  bool Usable() const { return fd_ >= 0; }

  // Grows the file by n bytes and maps them; returns where they start.
  // The round before must be ended.
  char* Begin(size_t n);
  // Allocates the pages under the round's [at, at + n); false when the
  // system refuses. Called on many threads at once.
  bool Allocate(char* at, size_t n) const;
  // Gives back the map's hold on the pages wholly inside [at, at + n),
  // written already, so that the process's memory stays flat; their bytes
  // stay the file's. Called on many threads at once.
  void Release(char* at, size_t n) const;
  // Writes n bytes at the round's `at` the usual way (after Allocate
  // refused); throws the write's error.
  void WriteInstead(char* at, const char* data, size_t n);
  // Unmaps the round: its bytes are the file's.
  void End();
  // The bytes the rounds put in the file.
  uint64_t Size() const { return size_; }

 private:
  OutputFile& out_;
  int fd_;
  size_t page_;
  uint64_t size_ = 0;    // the file's size: the rounds begun so far
  char* map_ = nullptr;  // the round's map, from the page that holds its first byte
  size_t map_bytes_ = 0;
  uint64_t map_offset_ = 0;  // the file offset of map_
};

}  // namespace tarvik
