#include "io/MappedRounds.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "sys/Errors.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace tarvik {

MappedRounds::MappedRounds(OutputFile& out)
    : out_(out), fd_(out.DescriptorForMaps()), page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {}

MappedRounds::~MappedRounds() { End(); }

char* MappedRounds::Begin(size_t n) {
  if (ftruncate(fd_, static_cast<off_t>(size_ + n)) != 0) RaiseSystemError(errno);
  map_offset_ = size_ / page_ * page_;
  map_bytes_ = static_cast<size_t>(size_ + n - map_offset_);
  if (map_bytes_ == 0) map_bytes_ = 1;  // an empty round still maps a page
  void* p = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(map_offset_));
  if (p == MAP_FAILED) {
    map_ = nullptr;
    RaiseSystemError(errno);
  }
  map_ = static_cast<char*>(p);
  char* const at = map_ + (size_ - map_offset_);
  size_ += n;
  return at;
}

bool MappedRounds::Allocate(char* at, size_t n) const {
  if (n == 0) return true;
  const uintptr_t first = reinterpret_cast<uintptr_t>(at) / page_ * page_;
  const uintptr_t end = reinterpret_cast<uintptr_t>(at) + n;
  // Pages shared with a neighbouring stretch are allocated by whichever
  // thread comes first; the second finds them there.
  for (;;) {
    if (madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void MappedRounds::Release(char* at, size_t n) const {
  // Pages shared with a neighbouring stretch go with the round's map.
  OutputFile::LetGo(at, n);
}

void MappedRounds::WriteInstead(char* at, const char* data, size_t n) {
  out_.WriteAt(map_offset_ + static_cast<uint64_t>(at - map_), data, n);
}

void MappedRounds::End() {
  if (map_ == nullptr) return;
  munmap(map_, map_bytes_);  // a whole map made by Begin: nothing to fail on
  map_ = nullptr;
}

}  // namespace tarvik
