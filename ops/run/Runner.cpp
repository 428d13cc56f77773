#include "tarvik/Runner.h"

#include <exception>
#include <new>

#include "io/ChangeWatch.h"
#include "io/LineFile.h"
#include "methods/Operations.h"
#include "sys/Errors.h"
#include "sys/ThreadPool.h"
#include "tarvik/ListMethods.h"

namespace tarvik {

const MethodEntry kMethodList[9] = {
    {"Count Words", kCountWords}, {"Join", kJoin},          {"Kill Duplicates", kKillDuplicates},
    {"Logical NOT", kLogicalNot}, {"Mass Sort", kMassSort}, {"Randomize", kRandomize},
    {"Separate", kSeparate},      {"Sort", kSort},          {"Unix to Dos", kUnixToDos},
};

std::string_view MethodText(int code) {
  for (const auto& m : kMethodList)
    if (m.code == code) return m.text;
  return {};
}

namespace {

void Dispatch(RunContext& run, int16_t code) {
  switch (code) {
    case kUnixToDos: RunUnixToDos(run); break;
    case kSort: RunSort(run); break;
    case kRandomize: RunRandomize(run); break;
    case kCountWords: RunCountWords(run); break;
    case kLogicalNot: RunLogicalNot(run); break;
    case kSeparate: RunSeparate(run); break;
    case kJoin: RunJoin(run); break;
    case kMassSort: RunMassSort(run); break;
    case kKillDuplicates: RunKillDuplicates(run); break;
    default: break;
  }
}

}  // namespace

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

// The one trap of a run: runs `op` on a thread whose stack the engine
// chose and turns its failure into the services' report. `one_output`: the
// run writes one output, after which a failure takes nothing from it.
template <typename Op>
void Trapped(RunnerServices& services, bool one_output, Op& op) {
  const Reports& reports = TheReports();
  const uint64_t commits_before = OutputsCommitted();
  // The one trap of a run. It is entered only after the operation's files
  // have been closed and its temporary files removed by unwinding.
  int number = kErrOutOfMemory;
  std::string text;  // the report, when it could be built
  try {
    // On a thread whose stack the engine chose; its failure, whatever it
    // is, comes back here.
    struct Call {
      Op& op;
      std::exception_ptr failure;
    } call{op, nullptr};
    RunOnOwnStack(
        [](void* context) {
          Call& c = *static_cast<Call*>(context);
          try {
            // Every file the run reads is remembered, so that a rewrite
            // sees whether someone changed it meanwhile.
            ChangeWatch watch;
            c.op();
          } catch (...) {
            c.failure = std::current_exception();
          }
        },
        &call);
    if (call.failure) std::rethrow_exception(call.failure);
    return;
  } catch (const TarvikError& e) {
    number = e.Number();
    if (number != kErrOutOfMemory && number != kErrFileNotFound) {
      try {
        text = "Error number " + std::to_string(number) + " occured.\r\nError description is: " + e.Description();
      } catch (const std::bad_alloc&) {
        number = kErrOutOfMemory;
      }
    }
  } catch (const std::bad_alloc&) {
    number = kErrOutOfMemory;
  } catch (const std::exception& e) {
    try {
      text = std::string("Error number 75 occured.\r\nError description is: Path/File access error: ") + e.what();
      number = kErrPathFileAccess;
    } catch (const std::bad_alloc&) {
    }
  }
  // The method's one output is in place: a failure after it (freeing the
  // memory, cleaning up) takes nothing from the result.
  if (one_output && OutputsCommitted() > commits_before) {
    try {
      services.ShowStatus(reports.done);
    } catch (const std::bad_alloc&) {
    }
    return;
  }
  if (number == kErrFileNotFound) {
    try {
      services.ShowCriticalMessage(reports.missing, reports.none);
      return;
    } catch (const std::bad_alloc&) {
      // Said as a failure then: the run has not found its file either way.
    }
  } else {
    try {
      services.ShowCriticalMessage(number == kErrOutOfMemory ? reports.out_of_memory : text, reports.title);
      services.EndProgram();
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  // Showing the report itself ran out of memory: the shortest one then,
  // which the front ends show without allocating.
  try {
    services.ShowCriticalMessage(reports.out_of_memory, reports.title);
  } catch (const std::bad_alloc&) {
  }
  services.EndProgram();
}

}  // namespace

void PrepareFile(WordList& word_list, RunnerServices& services, const std::string& FileToPrepare,
                 const std::string& SecondFile, int16_t MethodToApply) {
  auto op = [&] {
    RunContext run{{services}, word_list, FileToPrepare, SecondFile};
    Dispatch(run, MethodToApply);
  };
  // Mass Sort puts one bucket after another in place, so there a failure
  // after the first still counts.
  Trapped(services, MethodToApply != kMassSort, op);
}

void PrepareLists(ListMethod method, const ListRequest& request, RunnerServices& services) {
  auto op = [&] {
    RunStages run{services};
    RunListMethod(method, request, run);
  };
  Trapped(services, true, op);
}

}  // namespace tarvik
