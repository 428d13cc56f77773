#include <algorithm>
#include <atomic>
#include <bit>
#include <thread>
#include <vector>

#include "Operations.h"
#include "Parallel.h"

namespace tarvik {
namespace {

// Ranges smaller than this are not worth a thread of their own.
constexpr int64_t kParallelMinimum = 1 << 16;

struct Sorter {
  const WordList& list;
  LineRecord* v;
  std::atomic<int>& idle_threads;  // threads that may still be started

  bool Less(const LineRecord& a, const LineRecord& b) const { return LineLess(list, a, b); }

  void HeapSort(int64_t Low, int64_t Hi) const {
    auto less = [this](const LineRecord& a, const LineRecord& b) { return Less(a, b); };
    std::make_heap(v + Low, v + Hi + 1, less);
    std::sort_heap(v + Low, v + Hi + 1, less);
  }

  // Hoare's partitioning around the middle element. Recurses into the
  // smaller part and loops on the larger, so the stack stays logarithmic;
  // `depth_left` bounds the partition steps on one path, after which the
  // range is finished by heapsort (same ascending result, never quadratic).
  // While threads are to be had, the smaller part of a large range goes to
  // a thread of its own: the parts are disjoint, so the result is the same.
  bool TakeThread() const {
    int n = idle_threads.load(std::memory_order_relaxed);
    while (n > 0)
      if (idle_threads.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    return false;
  }

  void Run(int64_t Low, int64_t Hi, int depth_left) const {
    std::vector<std::thread> helpers;
    while (Low < Hi) {
      if (depth_left-- == 0) {
        HeapSort(Low, Hi);
        break;
      }
      int64_t i = Low, j = Hi;
      const LineRecord pivot = v[(Low + Hi) / 2];  // a copy: swaps may move its element
      while (i <= j) {
        while (Less(v[i], pivot) && i < Hi) ++i;
        while (Less(pivot, v[j]) && j > Low) --j;
        if (i <= j) {
          std::swap(v[i], v[j]);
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
              idle_threads.fetch_add(1, std::memory_order_relaxed);
            });
            spawned = true;
          } catch (const std::system_error&) {
            idle_threads.fetch_add(1, std::memory_order_relaxed);
          }
        }
        if (!spawned) Run(small_lo, small_hi, depth_left);
      }
      Low = large_lo;
      Hi = large_hi;
    }
    for (auto& t : helpers) t.join();
  }
};

}  // namespace

void QuickSort(WordList& vData, int64_t Low, int64_t Hi) {
  if (Low >= Hi) return;
  int64_t n = Hi - Low + 1;
  int depth = 2 * std::bit_width(static_cast<uint64_t>(n)) + 8;
  std::atomic<int> idle_threads(static_cast<int>(ThreadCount()) - 1);
  Sorter{vData, vData.Records().data(), idle_threads}.Run(Low, Hi, depth);
}

void RemoveDuplicates(WordList& list) {
  // Of each run of equal neighbours the last copy is kept and moved down to
  // the write index k; lines before the first repeat stay where they are.
  auto v = list.Records();
  int64_t last = static_cast<int64_t>(v.size()) - 1;
  int64_t k = -1;
  for (int64_t x = 0; x < last; ++x) {
    if (LineEqual(list, v[x], v[x + 1])) {
      if (k == -1) k = x;
    } else if (k >= 0) {
      v[k++] = v[x];
    }
  }
  if (k >= 0) {
    v[k] = v[last];
    list.Truncate(k + 1);
  }
}

void RunSort(RunContext& run) {
  run.Stage("Reading file into memory...");
  {
    InputFile file(run.FileToPrepare);
    LoadWordList(run.wordList, file);
  }
  run.Stage("Sorting...");
  QuickSort(run.wordList, 0, run.wordList.LastIndex());
  run.Stage("Killing duplicates...");
  if (run.services.KillDuplicatesTicked()) RemoveDuplicates(run.wordList);
  run.Stage("Saving file...");
  SaveWordList(run.wordList, run.FileToPrepare, run.services.LowercaseTicked());
  run.Stage("Clearing memory...");
  ClearWordList(run.wordList);
  run.services.ShowStatus("Done!");
}

}  // namespace tarvik
