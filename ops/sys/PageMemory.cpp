#include "sys/PageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace tarvik {

void* MapPages(size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  if (bytes >= 2 * kHuge && bytes <= SIZE_MAX - kHuge) {
    // A large array starts on a huge page's boundary, so that only its tail
    // (under 2 MiB) is left to small pages, each faulted in on its own:
    // the mapping is made one huge page longer and trimmed at both ends.
    void* q = mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (q == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(q);
    const uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
    if (begin > start) munmap(q, begin - start);
    const uintptr_t end = begin + bytes, mapped_end = start + bytes + kHuge;
    // The page-rounded end; what lies past it is given back.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t kept_end = (end + page - 1) & ~(page - 1);
    if (mapped_end > kept_end) munmap(reinterpret_cast<void*>(kept_end), mapped_end - kept_end);
    const uintptr_t huge_end = end & ~(kHuge - 1);
    madvise(reinterpret_cast<void*>(begin), huge_end - begin, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(begin);
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Huge pages for the 2 MiB-aligned inside of the mapping.
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  return p;
}

void UnmapPages(void* p, size_t bytes) { munmap(p, bytes); }

}  // namespace tarvik
