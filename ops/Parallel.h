// A few threads for work that splits into independent pieces.
#pragma once
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvik {

// Threads worth using on this machine (1 where the count is unknown).
inline unsigned ThreadCount() {
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return n > 16 ? 16 : n;
}

// Runs fn(0) .. fn(count - 1), each on a thread of its own, fn(0) on the
// caller's; returns when all are done, then rethrows the first failure.
// Where no thread can be had, the pieces run here.
template <typename Fn>
void ParallelFor(size_t count, Fn fn) {
  std::vector<std::exception_ptr> failures(count);
  auto guarded = [&](size_t k) {
    try {
      fn(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(count);
  size_t k = 1;
  try {
    for (; k < count; ++k) threads.emplace_back(guarded, k);
  } catch (const std::system_error&) {
  }
  guarded(0);
  for (; k < count; ++k) guarded(k);
  for (auto& t : threads) t.join();
  for (auto& f : failures)
    if (f) std::rethrow_exception(f);
}


}  // namespace tarvik
