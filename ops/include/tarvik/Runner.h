// The run API: Run carries out one method of the table on its files with
// the given options and says what happened; PrepareFile is the window's
// form of it, which turns a failure into its message boxes.
#pragma once
#include <string>

#include "tarvik/Methods.h"
#include "tarvik/RunTypes.h"
#include "tarvik/Services.h"

namespace tarvik {

// Runs the request's method on a thread whose stack the engine chose.
// Every failure, an unknown method among them, comes back in the result;
// only std::bad_alloc before the run leaves it. A failure after the
// method's one output is in place (freeing memory, cleaning up) takes
// nothing from the result, except in Mass Sort, which puts one bucket after
// another in place.
RunResult Run(const RunRequest& request, RunObserver& observer);

// The message box text of a result that is not kDone or kStopped.
std::string FailureText(const RunResult& result);

// Runs one method on the files. Returns after the operation, or after the
// missing-file message; after any other failure it asks the services to end
// the program. An allocation failure is reported like any other (error 7,
// with a text made before the run); only std::bad_alloc before the run, when
// not even those texts can be had, and RunAborted (a stopped run) leave it.
void PrepareFile(WordList& word_list, RunnerServices& services, const RunOptions& options,
                 const std::string& FileToPrepare, const std::string& SecondFile, int MethodToApply);

}  // namespace tarvik
