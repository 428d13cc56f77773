// The operations behind PrepareFile, one function each, and the list
// algorithms they share. Each is the whole step sequence of its method.
#pragma once
#include <cstdint>
#include <string>

#include "io/WordList.h"
#include "sys/Progress.h"
#include "tarvik/ListMethods.h"
#include "tarvik/Services.h"

namespace tarvik {

// The stages an operation shows through the services.
struct RunStages {
  RunnerServices& services;

  // ShowStatus followed by PumpEvents, the most common pair of steps.
  void Stage(const std::string& text) {
    services.ShowStatus(text);
    services.PumpEvents();
  }
  // Runs work(progress) as a stage of `total` units whose progress the
  // services show, and marks the stage complete when it returns.
  template <typename Work>
  void Tracked(uint64_t total, Work work) {
    StageProgress progress(&services, total);
    work(progress);
    progress.Finish();
  }
};

struct RunContext : RunStages {
  WordList& word_list;
  const std::string& FileToPrepare;
  const std::string& SecondFile;
};

// Sorting.cpp
// Sorts the elements Low to Hi into ascending order. Large ranges go to
// PrefixSort (the same order on every thread); the rest, and any range whose
// scratch memory cannot be had, to the quicksort itself.
void QuickSort(WordList& vData, int64_t Low, int64_t Hi, StageProgress& progress = StageProgress::None());
// The quicksort itself: Hoare's partitioning around the middle element,
// finished by heapsort past a depth limit.
void HoareQuickSort(WordList& vData, int64_t Low, int64_t Hi, StageProgress& progress = StageProgress::None());
void RemoveDuplicates(WordList& list, StageProgress& progress = StageProgress::None());
void RunSort(RunContext& run);

// WholeFile.cpp
// Puts the list in a uniformly random order (every arrangement equally
// likely), drawing from the program's generator.
void RandomizeList(WordList& vData, StageProgress& progress = StageProgress::None());
// RandomizeList's shuffle with its sharing-out given: the records go to
// `buckets` buckets at random on `threads` threads (1 bucket: Fisher-Yates).
void ShuffleRecords(LineRecord* v, size_t n, size_t buckets, size_t threads,
                    StageProgress& progress = StageProgress::None());
void RunUnixToDos(RunContext& run);
void RunRandomize(RunContext& run);
void RunCountWords(RunContext& run);

// TwoFile.cpp
int64_t FindWord(const WordList& list, std::string_view word);
void RunLogicalNot(RunContext& run);
void RunKillDuplicates(RunContext& run);

// Buckets.cpp
// The path of a bucket in the bucket folder: letters/, then the number and ".txt".
std::string BucketPath(const std::string& bucket_folder, int bucket);
int BucketOfLine(std::string_view line);
void RunSeparate(RunContext& run);
void RunMassSort(RunContext& run);
void RunJoin(RunContext& run);

// ListMethods.cpp
// The whole step sequence of one of the command line's list methods.
void RunListMethod(ListMethod method, const ListRequest& request, RunStages& run);

}  // namespace tarvik
