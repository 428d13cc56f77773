// The run API: Run carries out one method of the table on its files with
// the given options and says what happened; PrepareFile is the window's
// form of it, which turns a failure into its message boxes.
#pragma once
#include <cstdint>
#include <string>

#include "tarvik/Methods.h"
#include "tarvik/Services.h"

namespace tarvik {

class WordList;

// The options of a run; the window's check boxes, tarvik-cli's flags.
struct RunOptions {
  bool lowercase = false;        // "Convert to lowercase"
  bool kill_duplicates = false;  // "Kill duplicates"
  std::string bucket_folder;     // the folder that holds the 28 letter buckets
  uint64_t memory = 0;           // bytes the run may use; 0 leaves it to the machine's limits
};

struct RunRequest {
  int method = -1;  // a MethodCode
  std::string FileToPrepare;
  std::string SecondFile;
  RunOptions options;
  // The list the run works in, which holds its lines afterwards (the
  // window keeps one for its whole life); null: one of the run's own.
  WordList* word_list = nullptr;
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

// Runs the request's method. Never throws: every failure, an unknown
// method among them, comes back in the result.
RunResult Run(const RunRequest& request, RunObserver& observer);

// The message box text of a result that is not kDone or kStopped.
std::string FailureText(const RunResult& result);

// Runs one method on the files. Returns after the operation, or after the
// missing-file message; after any other failure it asks the services to end
// the program. A stopped run goes on as RunAborted.
void PrepareFile(WordList& word_list, RunnerServices& services, const RunOptions& options,
                 const std::string& FileToPrepare, const std::string& SecondFile, int MethodToApply);

}  // namespace tarvik
