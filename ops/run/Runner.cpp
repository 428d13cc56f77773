#include "tarvik/Runner.h"

#include <exception>
#include <new>

#include "io/ChangeWatch.h"
#include "methods/Operations.h"
#include "sys/Errors.h"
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

// The one trap of a run: runs `op` and turns its failure into the
// services' message. It is entered only after the operation's files have
// been closed and its temporary files removed by unwinding.
template <typename Op>
void Trapped(RunnerServices& services, Op op) {
  int number = 0;
  std::string description;
  try {
    // Every file the run reads is remembered, so that a rewrite sees
    // whether someone changed it meanwhile.
    ChangeWatch watch;
    op();
    return;
  } catch (const TarvikError& e) {
    number = e.Number();
    description = e.Description();
  } catch (const std::bad_alloc&) {
    number = kErrOutOfMemory;
    description = "Out of memory";
  } catch (const std::exception& e) {
    number = kErrPathFileAccess;
    description = std::string("Path/File access error: ") + e.what();
  }
  if (number == kErrFileNotFound) {
    services.ShowCriticalMessage("The file you specified does not exist.", "");
    return;
  }
  services.ShowCriticalMessage(
      "Error number " + std::to_string(number) + " occured.\r\nError description is: " + description,
      "Unrecoverable error");
  services.EndProgram();
}

}  // namespace

void PrepareFile(WordList& word_list, RunnerServices& services, const std::string& FileToPrepare,
                 const std::string& SecondFile, int16_t MethodToApply) {
  Trapped(services, [&] {
    RunContext run{{services}, word_list, FileToPrepare, SecondFile};
    Dispatch(run, MethodToApply);
  });
}

void PrepareLists(ListMethod method, const ListRequest& request, RunnerServices& services) {
  Trapped(services, [&] {
    RunStages run{services};
    RunListMethod(method, request, run);
  });
}

}  // namespace tarvik
