// The in-memory sort of a word list and the removal of repeated neighbours,
// shared by Sort, Mass Sort and the external sort's runs.
#pragma once
#include <cstdint>

#include "io/WordList.h"
#include "sys/Progress.h"

namespace tarvik {

// Sorts the elements Low to Hi into ascending order. Large ranges go to
// PrefixSort (the same order on every thread); the rest, and any range whose
// scratch memory cannot be had, to the quicksort itself.
void QuickSort(WordList& vData, int64_t Low, int64_t Hi, StageProgress& progress = StageProgress::None());
// The quicksort itself: Hoare's partitioning around the middle element,
// finished by heapsort past a depth limit.
void HoareQuickSort(WordList& vData, int64_t Low, int64_t Hi, StageProgress& progress = StageProgress::None());
// Of each run of equal neighbours keeps the last copy.
void RemoveDuplicates(WordList& list, StageProgress& progress = StageProgress::None());

}  // namespace tarvik
