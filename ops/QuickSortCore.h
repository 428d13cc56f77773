// The quicksort behind QuickSort, over any element type and order, so it
// can also be driven by a counting or adversarial comparison in tests.
#pragma once
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvik {

// The partition-step limit on one path of a range of n elements; beyond it
// heapsort finishes the range.
inline int QuickSortDepthLimit(int64_t n) { return 2 * std::bit_width(static_cast<uint64_t>(n)) + 8; }

template <typename T, typename Less>
class HoareSorter {
 public:
  // `threads` is how many threads may work at once (1: only the caller's).
  HoareSorter(T* v, Less less, int threads) : v_(v), less_(less), idle_threads_(threads - 1) {}

  void Sort(int64_t Low, int64_t Hi, int depth_limit) { Run(Low, Hi, depth_limit); }

 private:
  // Ranges smaller than this are not worth a thread of their own.
  static constexpr int64_t kParallelMinimum = 1 << 16;

  void HeapSort(int64_t Low, int64_t Hi) {
    std::make_heap(v_ + Low, v_ + Hi + 1, less_);
    std::sort_heap(v_ + Low, v_ + Hi + 1, less_);
  }

  bool TakeThread() {
    int n = idle_threads_.load(std::memory_order_relaxed);
    while (n > 0)
      if (idle_threads_.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    return false;
  }

  // Hoare's partitioning around the middle element. Recurses into the
  // smaller part and loops on the larger, so the stack stays logarithmic;
  // `depth_left` bounds the partition steps on one path, after which the
  // range is finished by heapsort (same ascending result, never quadratic).
  // While threads are to be had, the smaller part of a large range goes to
  // a thread of its own: the parts are disjoint, so the result is the same.
  void Run(int64_t Low, int64_t Hi, int depth_left) {
    std::vector<std::thread> helpers;
    while (Low < Hi) {
      if (depth_left-- == 0) {
        HeapSort(Low, Hi);
        break;
      }
      int64_t i = Low, j = Hi;
      const T pivot = v_[(Low + Hi) / 2];  // a copy: swaps may move its element
      while (i <= j) {
        while (less_(v_[i], pivot) && i < Hi) ++i;
        while (less_(pivot, v_[j]) && j > Low) --j;
        if (i <= j) {
          std::swap(v_[i], v_[j]);
          ++i;
          --j;
        }
      }
      // Now [Low, j] <= pivot <= [i, Hi].
      int64_t small_lo = Low, small_hi = j, large_lo = i, large_hi = Hi;
      if (j - Low > Hi - i) {
        std::swap(small_lo, large_lo);
        std::swap(small_hi, large_hi);
      }
      if (small_lo < small_hi) {
        bool spawned = false;
        if (small_hi - small_lo >= kParallelMinimum && TakeThread()) {
          try {
            helpers.emplace_back([this, small_lo, small_hi, depth_left] {
              Run(small_lo, small_hi, depth_left);
              idle_threads_.fetch_add(1, std::memory_order_relaxed);
            });
            spawned = true;
          } catch (const std::system_error&) {
            idle_threads_.fetch_add(1, std::memory_order_relaxed);
          }
        }
        if (!spawned) Run(small_lo, small_hi, depth_left);
      }
      Low = large_lo;
      Hi = large_hi;
    }
    for (auto& t : helpers) t.join();
  }

  T* v_;
  Less less_;
  std::atomic<int> idle_threads_;
};

}  // namespace tarvik
