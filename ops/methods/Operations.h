// The operations behind PrepareFile, one function each, and the list
// algorithms they share. Each is the whole step sequence of its method.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/Compression.h"
#include "io/WordList.h"
#include "sys/Progress.h"
#include "tarvik/ListOptions.h"
#include "tarvik/Services.h"

namespace tarvik {

struct RunContext {
  WordList& word_list;
  RunnerServices& services;
  const std::string& FileToPrepare;
  const std::string& SecondFile;
  const ListOptions& lists;

  // FileToPrepare and the lists read after it.
  std::vector<std::string> Inputs() const {
    std::vector<std::string> inputs{FileToPrepare};
    inputs.insert(inputs.end(), lists.more_inputs.begin(), lists.more_inputs.end());
    return inputs;
  }
  // Refuses, before the list is read, one that is to be rewritten in place
  // and cannot be (CheckListRewritable); a result sent to an output of its
  // own leaves the list as it is, be it a pipe.
  void CheckRewritable() const {
    if (lists.output.empty()) CheckListRewritable(FileToPrepare);
  }
  // Where the result of a rewrite goes.
  const std::string& ResultPath() const { return lists.output.empty() ? FileToPrepare : lists.output; }
  // How it is compressed: as the list it replaces, or as the output's name says.
  Compression ResultCompression(Compression of_list) const {
    if (!lists.compressed_lists) return Compression::kNone;
    return lists.output.empty() ? of_list : CompressionOfName(lists.output);
  }
  // How a list for a new file of that name is compressed.
  Compression CompressionOfNew(const std::string& path) const {
    return lists.compressed_lists ? CompressionOfName(path) : Compression::kNone;
  }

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
void RunDosToUnix(RunContext& run);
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

}  // namespace tarvik
