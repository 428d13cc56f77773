// Sorting a list larger than the memory budget. The file is read in chunks
// that fit; each chunk is sorted in memory by QuickSort and written as a
// sorted run to an unnamed temporary file in the target's folder; the runs
// are then merged straight into the safe write of the target. A run never
// has a name, so nothing of it outlives the program, however it ends. The
// result is byte for byte the in-memory Sort's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/LineFile.h"
#include "io/WordList.h"
#include "sys/Progress.h"

namespace tarvik {

// Loads every line of `file` into `list` as LoadWordList does, when the
// lines and their records fit in `budget` bytes; raises error 7 (out of
// memory) otherwise: before reading when the file's size alone is too much,
// while reading when its lines turn out to be too many.
void LoadWordListWithin(WordList& list, InputFile& file, uint64_t budget,
                        StageProgress& progress = StageProgress::None(),
                        const std::function<void()>& after_each_line = {});

// A file's lines handed out chunk by chunk, each chunk as many whole lines
// as fit in a memory limit with their records. A chunk never ends between a
// CR and the LF after it: that LF belongs to the line end.
class ChunkReader {
 public:
  // Reads `file` at most `piece` bytes at a time; a chunk carries at most
  // a piece and a line over to the next.
  ChunkReader(InputFile& file, size_t piece) : file_(file), piece_(piece) {}

  // Replaces the content of `list` with the next lines, as many as fit in
  // `limit` bytes with one 16-byte record each (and a byte for the end);
  // raises error 7 when not even one fits. Progress follows the bytes read.
  void Next(WordList& list, uint64_t limit, StageProgress& progress = StageProgress::None(),
            const std::function<void()>& after_each_line = {});

  // True when every line has been handed out.
  bool AtEnd() { return carry_.empty() && file_.AtEndOfFile(); }
  // Bytes of the file in the chunks handed out so far.
  uint64_t Consumed() const { return file_.Position() - carry_.size(); }

 private:
  InputFile& file_;
  const size_t piece_;
  std::string carry_;  // bytes read past the last chunk's last line
};

class RunFile;

// One sort of one file in place, in memory when it fits and in runs on disk
// when it does not. The caller shows the stages; each step says which.
class ExternalSort {
 public:
  // Opens `path` (error 53 when it is missing); its sorted lines will
  // replace it. `budget` is the memory the run may use; with
  // `files_take_budget` the new file, and the runs when there are any, take
  // from it too (see FilesTakeBudget).
  // `mode` says how the lines are read (they are written by the
  // same); an `output` other than empty gets the sorted lines instead and
  // the list stays as it is. A rewrite in place keeps the list's
  // compression, an output is compressed as its name says (.gz, .zst).
  ExternalSort(const std::string& path, uint64_t budget, bool files_take_budget = false, ReadMode mode = ReadMode{},
               const std::string& output = {});
  // The same for several files read as one list, into `output` (required
  // when there are several).
  ExternalSort(const std::vector<std::string>& paths, uint64_t budget, bool files_take_budget, ReadMode mode,
               const std::string& output);
  ~ExternalSort();
  ExternalSort(const ExternalSort&) = delete;
  ExternalSort& operator=(const ExternalSort&) = delete;

  // Size of the file when it was opened (0 when it is not a regular file).
  uint64_t FileSize() const { return size_; }
  // Where the sorted lines go, and how compressed; the caller's own save
  // (after a Load that fitted) writes there too.
  const std::string& Output() const { return output_; }
  Compression OutputCompression() const { return output_compression_; }

  // Reads the file into `list` and closes it when it all fits (then the
  // list holds what LoadWordList gives, and the in-memory steps follow);
  // otherwise reads the first chunk and keeps the file open. Raises error 7
  // when not even a chunk of one line fits. Progress counts bytes read. A
  // list that fits takes `spare`'s buffers where they have room.
  void Load(WordList& list, StageProgress& progress, ListBuffers* spare = nullptr);
  // True when Load will surely find the whole list fits (known before it
  // reads a byte).
  bool SurelyInMemory() const;
  // True after Load when the list did not fit, so the steps below sort it.
  bool Active() const { return active_; }

  // Sorts the chunk in `list` and every further chunk of the file, each
  // written as a sorted run (without repeats when asked), and merges runs
  // together while there are more than one merge can take. Leaves `list`
  // reset. Raises error 61 before the first run when the folder has no room
  // for them. Progress counts the file's bytes made into runs.
  void MakeRuns(WordList& list, bool kill_duplicates, StageProgress& progress);
  // Bytes in the runs, the units of Merge's progress.
  uint64_t RunBytes() const;
  // Merges the runs into the safe write of the file, dropping repeats and
  // lowering the text when asked, and removes them.
  void Merge(bool kill_duplicates, bool lowercase, StageProgress& progress);

 private:
  std::string path_;
  std::string output_;  // where the sorted lines go
  Compression output_compression_ = Compression::kNone;
  LineEnd eol_ = LineEnd::kCr;
  Encoding encoding_ = Encoding::kCp1252;
  const uint8_t* Ranks() const { return encoding_ == Encoding::kUtf8 ? kByteRank.data() : kOrderRank.data(); }
  uint64_t budget_;
  bool files_take_budget_;
  std::unique_ptr<InputFile> file_;
  uint64_t size_ = 0;
  bool active_ = false;
  std::unique_ptr<ChunkReader> reader_;
  std::string folder_;  // where the runs are
  std::vector<std::unique_ptr<RunFile>> runs_;
};

}  // namespace tarvik
