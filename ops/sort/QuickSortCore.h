// The quicksort behind QuickSort, over any element type and order, so it
// can also be driven by a counting or adversarial comparison in tests.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>

#include "sys/Parallel.h"
#include "sys/Progress.h"

namespace tarvik {

// The partition-step limit on one path of a range of n elements; beyond it
// heapsort finishes the range.
inline int QuickSortDepthLimit(int64_t n) { return 2 * static_cast<int>(std::bit_width(static_cast<uint64_t>(n))) + 8; }

template <typename T, typename Less>
class HoareSorter {
 public:
  // `threads` above 1 lets large ranges go to the pool's idle workers (1:
  // only the caller's thread). Every element counts on `progress` once it
  // stands in its final place.
  HoareSorter(T* v, Less less, int threads, StageProgress& progress = StageProgress::None())
      : v_(v), less_(less), parallel_(threads > 1), progress_(progress) {}

  void Sort(int64_t Low, int64_t Hi, int depth_limit) { Run(Low, Hi, depth_limit, true); }

 private:
  // Ranges smaller than this are not worth a thread.
  static constexpr int64_t kParallelMinimum = 1 << 16;
  // Ranges smaller than this are counted as a whole once sorted.
  static constexpr int64_t kProgressGrain = 1 << 14;

  void HeapSort(int64_t Low, int64_t Hi) {
    std::make_heap(v_ + Low, v_ + Hi + 1, less_);
    std::sort_heap(v_ + Low, v_ + Hi + 1, less_);
  }

  // Hoare's partitioning around the middle element. Recurses into the
  // smaller part and loops on the larger, so the stack stays logarithmic;
  // `depth_left` bounds the partition steps on one path, after which the
  // range is finished by heapsort (same ascending result, never quadratic).
  // While the pool has idle workers, the two parts of a large range are
  // sorted at once: they are disjoint, so the result is the same.
  // With `report`, each element of [Low, Hi] is counted exactly once: in a
  // small range when it is sorted, or as an equal of a pivot, or alone.
  void Run(int64_t Low, int64_t Hi, int depth_left, bool report) {
    while (Low < Hi) {
      if (report && Hi - Low < kProgressGrain) {
        Run(Low, Hi, depth_left, false);
        progress_.Advance(static_cast<uint64_t>(Hi - Low + 1));
        Low = Hi + 1;
        break;
      }
      if (depth_left-- == 0) {
        HeapSort(Low, Hi);
        if (report) progress_.Advance(static_cast<uint64_t>(Hi - Low + 1));
        Low = Hi + 1;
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
      // Now [Low, j] <= pivot <= [i, Hi], and (j, i) holds the pivot's equals.
      if (report && i - j > 1) progress_.Advance(static_cast<uint64_t>(i - j - 1));
      int64_t small_lo = Low, small_hi = j, large_lo = i, large_hi = Hi;
      if (j - Low > Hi - i) {
        std::swap(small_lo, large_lo);
        std::swap(small_hi, large_hi);
      }
      if (small_lo < small_hi) {
        if (parallel_ && small_hi - small_lo >= kParallelMinimum && ThreadPool::Instance().IdleWorkers() > 0) {
          ParallelFor(2, [&](size_t k) {
            if (k == 0) {
              Run(small_lo, small_hi, depth_left, report);
            } else {
              Run(large_lo, large_hi, depth_left, report);
            }
          });
          return;
        }
        Run(small_lo, small_hi, depth_left, report);
      } else if (report && small_lo == small_hi) {
        progress_.Advance(1);
      }
      Low = large_lo;
      Hi = large_hi;
    }
    if (report && Low == Hi) progress_.Advance(1);
  }

  T* v_;
  Less less_;
  bool parallel_;
  StageProgress& progress_;
};

}  // namespace tarvik
