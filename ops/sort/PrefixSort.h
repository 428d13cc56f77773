// A sort of the word list's records into QuickSort's order (the order is
// total, so any correct sort gives the same list), built for many threads:
// the records are split in place on 16 bits of their rank prefix at a time
// into parts of about equal size, the parts are sorted on their prefixes at
// once, and records whose prefixes tie load the next eight bytes of their
// text as a new prefix, until their texts end.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/WordList.h"
#include "sys/Progress.h"

namespace tarvik {

// How the sort shares out its work. The defaults suit real lists; tests set
// small values to reach every path with small inputs.
struct PrefixSortTuning {
  size_t parallel_minimum = size_t{1} << 16;  // a range split on all threads has at least this many records
  size_t parts = 256;                         // the parts one split aims at
  size_t threads = 0;                         // threads to use; 0: the pool's
  int words = 64;  // prefixes one part loads at most; longer ties are sorted by QuickSort's sort
  // Records a thread's byte-wise sort may copy through a scratch of its own
  // (kScratchAuto: chosen from the list's size, none for small lists).
  size_t scratch = kScratchAuto;
  static constexpr size_t kScratchAuto = ~size_t{0};
};

// The memory a sort of `records` records takes beyond them on the pool's
// threads (their scratch), with what the program itself takes beside.
size_t PrefixSortScratchBytes(size_t records);

// Sorts the records Low to Hi of the list; the rest are untouched, and each
// record keeps its rank prefix. Every record counts on `progress` once it
// stands in its final place. Throws std::bad_alloc, having changed nothing,
// when its scratch memory (a few MB) cannot be had.
void PrefixSort(WordList& list, int64_t Low, int64_t Hi, StageProgress& progress = StageProgress::None(),
                const PrefixSortTuning& tuning = {});

}  // namespace tarvik
