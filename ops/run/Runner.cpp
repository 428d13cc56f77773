// The run API's one trap: every failure of an operation, thrown from
// wherever it happened, becomes the result's outcome and error.
#include "tarvik/Runner.h"

#include <exception>
#include <new>

#include "io/ChangeWatch.h"
#include "io/LineFile.h"
#include "io/WordList.h"
#include "methods/Operations.h"
#include "sys/Errors.h"
#include "sys/ThreadPool.h"

namespace tarvik {
namespace {

// The texts of the reports, made before the first run: a run that ran out
// of memory must be reported without allocating.
struct Reports {
  std::string out_of_memory = "Error number 7 occured.\r\nError description is: Out of memory";
  std::string missing = "The file you specified does not exist.";
  std::string title = "Unrecoverable error";
  std::string done = "Done!";
  std::string none;
};

const Reports& TheReports() {
  static const Reports reports;
  return reports;
}

// The method on a thread whose stack the engine chose; its failure,
// whatever it is, comes back to the caller.
void RunOnEngineStack(RunContext& run, const MethodSpec& method) {
  struct Call {
    RunContext& run;
    const MethodSpec& method;
    std::exception_ptr failure;
  } call{run, method, nullptr};
  RunOnOwnStack(
      [](void* context) {
        Call& c = *static_cast<Call*>(context);
        try {
          // Every file the run reads is remembered, so that a rewrite
          // sees whether someone changed it meanwhile.
          ChangeWatch watch;
          c.method.run(c.run);
        } catch (...) {
          c.failure = std::current_exception();
        }
      },
      &call);
  if (call.failure) std::rethrow_exception(call.failure);
}

// The failure a run ends with: its error number and, where it could be
// had, its description (none for running out of memory).
void Failed(RunResult& result, int number, std::string description) {
  result.outcome = number == kErrFileNotFound ? RunOutcome::kMissingFile : RunOutcome::kFailed;
  result.error_number = number;
  result.error_text = std::move(description);
}

}  // namespace

RunResult Run(const RunRequest& request, RunObserver& observer) {
  const Reports& reports = TheReports();
  RunResult result;
  const MethodSpec* method = FindMethod(request.method);
  if (!method) {
    Failed(result, kErrInvalidCall, "Invalid procedure call or argument");
    return result;
  }
  const uint64_t commits_before = OutputsCommitted();
  // Entered only after the operation's files have been closed and its
  // temporary files removed by unwinding.
  int number = kErrOutOfMemory;
  std::string description;
  try {
    WordList own_list;
    RunContext run{request.word_list ? *request.word_list : own_list,
                   observer,
                   request.options,
                   request.FileToPrepare,
                   request.SecondFile,
                   result,
                   request.more_files};
    RunOnEngineStack(run, *method);
    return result;
  } catch (const RunAborted&) {
    result.outcome = RunOutcome::kStopped;
    return result;
  } catch (const TarvikError& e) {
    number = e.Number();
    try {
      if (number != kErrOutOfMemory) description = e.Description();
    } catch (const std::bad_alloc&) {
      number = kErrOutOfMemory;
    }
  } catch (const std::bad_alloc&) {
    number = kErrOutOfMemory;
  } catch (const std::exception& e) {
    try {
      description = std::string("Path/File access error: ") + e.what();
      number = kErrPathFileAccess;
    } catch (const std::bad_alloc&) {
    }
  }
  if (method->code != kMassSort && OutputsCommitted() > commits_before) {
    try {
      observer.ShowStatus(reports.done);
    } catch (const std::bad_alloc&) {
    }
    return result;
  }
  Failed(result, number, std::move(description));
  return result;
}

std::string FailureText(const RunResult& result) {
  if (result.outcome == RunOutcome::kMissingFile) return TheReports().missing;
  if (result.error_number == kErrOutOfMemory) return TheReports().out_of_memory;
  return "Error number " + std::to_string(result.error_number) +
         " occured.\r\nError description is: " + result.error_text;
}

void PrepareFile(WordList& word_list, RunnerServices& services, const RunOptions& options,
                 const std::string& FileToPrepare, const std::string& SecondFile, int MethodToApply) {
  const Reports& reports = TheReports();
  RunRequest request;
  request.method = MethodToApply;
  request.FileToPrepare = FileToPrepare;
  request.SecondFile = SecondFile;
  request.options = options;
  request.word_list = &word_list;
  const RunResult result = Run(request, services);
  try {
    switch (result.outcome) {
      case RunOutcome::kDone: return;
      case RunOutcome::kStopped: throw RunAborted{};
      case RunOutcome::kMissingFile: services.ShowCriticalMessage(reports.missing, reports.none); return;
      case RunOutcome::kFailed:
        if (result.error_number == kErrOutOfMemory)
          services.ShowCriticalMessage(reports.out_of_memory, reports.title);
        else
          services.ShowCriticalMessage(FailureText(result), reports.title);
        services.EndProgram();
        return;
    }
  } catch (const std::bad_alloc&) {
    // Showing the report itself ran out of memory: the shortest one then,
    // which the front ends show without allocating.
  }
  try {
    services.ShowCriticalMessage(reports.out_of_memory, reports.title);
  } catch (const std::bad_alloc&) {
  }
  services.EndProgram();
}

}  // namespace tarvik
