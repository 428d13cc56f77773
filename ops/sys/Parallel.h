// Work that splits into independent pieces, run on the process's one pool
// of threads (ThreadPool.h).
#pragma once
#include <cstddef>

#include "sys/ThreadPool.h"

namespace tarvik {

// Threads that can work at once: the CPUs this process may use.
inline unsigned ThreadCount() { return static_cast<unsigned>(ThreadPool::Instance().Threads()); }

// Runs fn(0) .. fn(count - 1) on the pool's threads and the caller's;
// returns when all are done, then rethrows the first failure. Pieces may
// themselves call ParallelFor.
template <typename Fn>
void ParallelFor(size_t count, Fn fn) {
  ThreadPool::Instance().Run(
      count, [](void* context, size_t k) { (*static_cast<Fn*>(context))(k); }, &fn);
}

}  // namespace tarvik
