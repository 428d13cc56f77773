// What a run is asked to do and what it says it did: plain values that
// the front ends fill in and the operations read, with no code of their own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik {

class WordList;

// The options of a run; the window's check boxes, tarvik-cli's flags.
struct RunOptions {
  bool lowercase = false;        // "Convert to lowercase"
  bool kill_duplicates = false;  // "Kill duplicates"
  std::string bucket_folder;     // the folder that holds the 28 letter buckets
  uint64_t memory = 0;           // bytes the run may use; 0 leaves it to the machine's limits
  // The command line's list methods: where the result goes (empty: in
  // place of the one list; Frequency: standard output), or standard
  // output; and how many lines Frequency writes at most (0: all).
  std::string output;
  bool standard_output = false;
  uint64_t top = 0;
};

struct RunRequest {
  int method = -1;  // a MethodCode
  std::string FileToPrepare;
  std::string SecondFile;
  RunOptions options;
  // The list the run works in, which holds its lines afterwards (the
  // window keeps one for its whole life); null: one of the run's own.
  WordList* word_list = nullptr;
  // The lists after FileToPrepare, for a method that takes several (ListsUse).
  std::vector<std::string> more_files;
};

enum class RunOutcome {
  kDone,
  kMissingFile,  // a file to be read does not exist (error 53)
  kFailed,       // any other error: error_number and error_text say which
  kStopped,      // PumpEvents threw RunAborted; the files were cleaned up
};

struct RunResult {
  RunOutcome outcome = RunOutcome::kDone;
  int error_number = 0;
  std::string error_text;  // the error's description
  uint64_t words = 0;      // Count Words: the words counted
};

}  // namespace tarvik
