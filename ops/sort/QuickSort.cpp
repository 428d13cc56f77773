// QuickSort and its parallel prefix sort, and the removal of repeated
// neighbours from a sorted list.
#include "sort/QuickSort.h"

#include <cstring>
#include <new>
#include <vector>

#include "sort/PrefixSort.h"
#include "sort/QuickSortCore.h"
#include "sys/Parallel.h"

namespace tarvik {

namespace {

// Ranges below this many records are sorted as fast by the quicksort alone.
constexpr int64_t kPrefixSortMinimum = 1 << 12;

// Lists below this many records lose their repeats on one thread.
constexpr size_t kParallelRecords = 1 << 16;

}  // namespace

void QuickSort(WordList& vData, int64_t Low, int64_t Hi, StageProgress& progress) {
  // The order is total, so every correct sort gives this range the same
  // arrangement: a large range goes to PrefixSort, which uses every thread.
  if (Hi - Low + 1 >= kPrefixSortMinimum) {
    try {
      PrefixSort(vData, Low, Hi, progress);
      return;
    } catch (const std::bad_alloc&) {
      // No room for its scratch: the quicksort needs none.
    }
  }
  HoareQuickSort(vData, Low, Hi, progress);
}

void HoareQuickSort(WordList& vData, int64_t Low, int64_t Hi, StageProgress& progress) {
  if (Low >= Hi) return;
  auto less = [&vData](const LineRecord& a, const LineRecord& b) { return LineLess(vData, a, b); };
  HoareSorter<LineRecord, decltype(less)> sorter(vData.Records().data(), less, static_cast<int>(ThreadCount()),
                                                 progress);
  sorter.Sort(Low, Hi, QuickSortDepthLimit(Hi - Low + 1));
}

void RemoveDuplicates(WordList& list, StageProgress& progress) {
  // Of each run of equal neighbours the last copy is kept; lines before the
  // first repeat stay where they are. Each piece moves the lines it keeps
  // to its own front, comparing each with its successor (for a piece's last
  // line, a copy of the next piece's first, taken before any piece moves
  // it); then the pieces close up in order.
  auto v = list.Records();
  const size_t n = v.size();
  if (n < 2) return;
  const size_t pieces = n < kParallelRecords ? 1 : ThreadCount();
  std::vector<size_t> start(pieces + 1), kept(pieces);
  std::vector<LineRecord> successor(pieces);
  for (size_t k = 0; k <= pieces; ++k) start[k] = n * k / pieces;
  for (size_t k = 0; k + 1 < pieces; ++k) successor[k] = v[start[k + 1]];
  constexpr size_t kReportEvery = 1 << 16;
  constexpr size_t kAhead = 16;  // sorted neighbours' texts lie anywhere: fetch them ahead
  const char* text = list.Text();
  auto equal = [&list](const LineRecord& a, const LineRecord& b) {
    // Up to eight bytes the prefix and the length are the whole text.
    const uint64_t length = a.packed & WordList::kLongLine;
    if (a.prefix != b.prefix || length != (b.packed & WordList::kLongLine)) return false;
    return length <= 8 || LineEqual(list, a, b);
  };
  ParallelFor(pieces, [&](size_t k) {
    const size_t end = start[k + 1];
    size_t write = start[k];
    for (size_t x = start[k]; x < end; ++x) {
      if ((x & (kReportEvery - 1)) == kReportEvery - 1) progress.Advance(kReportEvery);
      if (x + kAhead < end) __builtin_prefetch(text + (v[x + kAhead].packed >> 24));
      const bool last = x + 1 == n;  // the final line has no successor and is always kept
      if (last || !equal(v[x], x + 1 < end ? v[x + 1] : successor[k])) v[write++] = v[x];
    }
    kept[k] = write - start[k];
  });
  size_t size = kept[0];
  for (size_t k = 1; k < pieces; ++k) {
    if (size != start[k]) memmove(&v[size], &v[start[k]], kept[k] * sizeof(LineRecord));
    size += kept[k];
  }
  if (size < n) list.Truncate(size);
}

}  // namespace tarvik
