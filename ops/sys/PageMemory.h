// Arrays for the word list's large buffers, mapped straight from the system
// so that freeing one gives its memory back at once (the heap would keep it,
// and one bucket after another would pile up).
#pragma once
#include <cstddef>
#include <memory>

namespace tarvik {

void* MapPages(size_t bytes);  // throws std::bad_alloc when there is no memory
void UnmapPages(void* p, size_t bytes);

template <typename T>
struct PageDeleter {
  size_t bytes = 0;
  void operator()(T* p) const {
    if (p) UnmapPages(p, bytes);
  }
};

template <typename T>
using PageArray = std::unique_ptr<T[], PageDeleter<T>>;

// n elements, not initialised. Large arrays get huge pages where the
// system offers them: fewer page faults and TLB misses on random access.
template <typename T>
PageArray<T> MakePageArray(size_t n) {
  size_t bytes = (n == 0 ? 1 : n) * sizeof(T);
  return PageArray<T>(static_cast<T*>(MapPages(bytes)), PageDeleter<T>{bytes});
}

}  // namespace tarvik
