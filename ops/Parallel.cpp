/*
 * Asks Linux to back large buffers with huge pages.
 */
#include "Parallel.h"

#include <sys/mman.h>

namespace tarvik {

void AdviseHugePages(void* p, size_t n) {
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  // Rounds inward so neighbouring memory is not advised: 3 to 7 MiB becomes 4 to 6.
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace tarvik
