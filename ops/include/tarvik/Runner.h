// The run API: Run carries out one method of the table on its files with
// the given options and says what happened; PrepareFile is the window's
// form of it, which turns a failure into its message boxes.
#pragma once
#include <string>

#include "tarvik/Methods.h"
#include "tarvik/RunTypes.h"
#include "tarvik/Services.h"

namespace tarvik {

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
