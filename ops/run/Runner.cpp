// The run API's one trap: every failure of an operation, thrown from
// wherever it happened, becomes the result's outcome and error.
#include "tarvik/Runner.h"

#include <exception>
#include <new>

#include "io/ChangeWatch.h"
#include "io/WordList.h"
#include "methods/Operations.h"
#include "sys/Errors.h"

namespace tarvik {
namespace {

RunResult Failure(int number, std::string description) {
  RunResult result;
  result.outcome = number == kErrFileNotFound ? RunOutcome::kMissingFile : RunOutcome::kFailed;
  result.error_number = number;
  result.error_text = std::move(description);
  return result;
}

}  // namespace

RunResult Run(const RunRequest& request, RunObserver& observer) {
  const MethodSpec* method = FindMethod(request.method);
  if (!method) return Failure(kErrInvalidCall, "Invalid procedure call or argument");
  // Entered only after the operation's files have been closed and its
  // temporary files removed by unwinding.
  try {
    WordList own_list;
    RunResult result;
    // Every file the run reads is remembered, so that a rewrite sees
    // whether someone changed it meanwhile.
    ChangeWatch watch;
    RunContext run{request.word_list ? *request.word_list : own_list,
                   observer,
                   request.options,
                   request.FileToPrepare,
                   request.SecondFile,
                   result};
    method->run(run);
    return result;
  } catch (const RunAborted&) {
    RunResult stopped;
    stopped.outcome = RunOutcome::kStopped;
    return stopped;
  } catch (const TarvikError& e) {
    return Failure(e.Number(), e.Description());
  } catch (const std::bad_alloc&) {
    return Failure(kErrOutOfMemory, "Out of memory");
  } catch (const std::exception& e) {
    return Failure(kErrPathFileAccess, std::string("Path/File access error: ") + e.what());
  }
}

std::string FailureText(const RunResult& result) {
  if (result.outcome == RunOutcome::kMissingFile) return "The file you specified does not exist.";
  return "Error number " + std::to_string(result.error_number) +
         " occured.\r\nError description is: " + result.error_text;
}

void PrepareFile(WordList& word_list, RunnerServices& services, const RunOptions& options,
                 const std::string& FileToPrepare, const std::string& SecondFile, int MethodToApply) {
  const RunResult result = Run({MethodToApply, FileToPrepare, SecondFile, options, &word_list}, services);
  switch (result.outcome) {
    case RunOutcome::kDone: return;
    case RunOutcome::kStopped: throw RunAborted{};
    case RunOutcome::kMissingFile: services.ShowCriticalMessage(FailureText(result), ""); return;
    case RunOutcome::kFailed:
      services.ShowCriticalMessage(FailureText(result), "Unrecoverable error");
      services.EndProgram();
      return;
  }
}

}  // namespace tarvik
