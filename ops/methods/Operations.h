// What the operations share: the run's context, and the list algorithms
// behind them. The operations themselves are listed in the method table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/WordList.h"
#include "sys/Progress.h"
#include "tarvik/RunTypes.h"
#include "tarvik/Services.h"

namespace tarvik {

// What an operation is given: the list to work in, the observer to report
// to, the options and the files; and the result to fill in.
struct RunContext {
  WordList& word_list;
  RunObserver& observer;
  const RunOptions& options;
  const std::string& FileToPrepare;
  const std::string& SecondFile;
  RunResult& result;
  const std::vector<std::string>& more_files;  // the lists after FileToPrepare (ListsUse)

  // ShowStatus followed by PumpEvents, the most common pair of steps.
  void Stage(const std::string& text) {
    observer.ShowStatus(text);
    observer.PumpEvents();
  }
  // Runs work(progress) as a stage of `total` units whose progress the
  // observer shows, and marks the stage complete when it returns.
  template <typename Work>
  void Tracked(uint64_t total, Work work) {
    StageProgress progress(&observer, total);
    work(progress);
    progress.Finish();
  }
};

// WholeFile.cpp
// Puts the list in a uniformly random order (every arrangement equally
// likely), drawing from the program's generator.
void RandomizeList(WordList& vData, StageProgress& progress = StageProgress::None());
// RandomizeList's shuffle with its sharing-out given: the records go to
// `buckets` buckets at random on `threads` threads (1 bucket: Fisher-Yates).
void ShuffleRecords(LineRecord* v, size_t n, size_t buckets, size_t threads,
                    StageProgress& progress = StageProgress::None());

// Buckets.cpp
// The path of a bucket in the bucket folder: letters/, then the number and ".txt".
std::string BucketPath(const std::string& bucket_folder, int bucket);
int BucketOfLine(std::string_view line);

}  // namespace tarvik
