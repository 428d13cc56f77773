// What the operations share: the run's context, and the list algorithms
// behind them. The operations themselves are listed in the method table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/Compression.h"
#include "io/LineFile.h"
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
  const std::vector<std::string>& more_files;  // the lists after FileToPrepare (several_inputs, ListsUse)

  // How the run's lists are read (by default, by the classic rule).
  ReadMode Reading() const {
    const LineEndMode line_ends = options.line_ends == LineEndMode::kDefault ? LineEndMode::kCr : options.line_ends;
    return {line_ends, options.compressed_lists, options.encoding};
  }
  // FileToPrepare and the lists read after it.
  std::vector<std::string> Inputs() const {
    std::vector<std::string> inputs{FileToPrepare};
    inputs.insert(inputs.end(), more_files.begin(), more_files.end());
    return inputs;
  }
  // Refuses, before the list is read, one that is to be rewritten in place
  // and cannot be (CheckListRewritable); a result sent to an output of its
  // own leaves the list as it is, be it a pipe.
  void CheckRewritable() const {
    if (options.output.empty()) CheckListRewritable(FileToPrepare);
  }
  // Where the result of a rewrite goes.
  const std::string& ResultPath() const { return options.output.empty() ? FileToPrepare : options.output; }
  // How it is compressed: as the list it replaces, or as the output's name says.
  Compression ResultCompression(Compression of_list) const {
    if (!options.compressed_lists) return Compression::kNone;
    return options.output.empty() ? of_list : CompressionOfName(options.output);
  }
  // How a list for a new file of that name is compressed.
  Compression CompressionOfNew(const std::string& path) const {
    return options.compressed_lists ? CompressionOfName(path) : Compression::kNone;
  }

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
