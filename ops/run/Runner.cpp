#include "tarvik/Runner.h"

#include <exception>
#include <new>

#include "io/ChangeWatch.h"
#include "methods/Operations.h"
#include "sys/Errors.h"

namespace tarvik {

void PrepareFile(WordList& word_list, RunnerServices& services, const std::string& FileToPrepare,
                 const std::string& SecondFile, int MethodToApply) {
  // The one trap of a run. It is entered only after the operation's files
  // have been closed and its temporary files removed by unwinding.
  int number = 0;
  std::string description;
  try {
    // Every file the run reads is remembered, so that a rewrite sees
    // whether someone changed it meanwhile.
    ChangeWatch watch;
    RunContext run{word_list, services, FileToPrepare, SecondFile};
    if (const MethodSpec* method = FindMethod(MethodToApply)) method->run(run);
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

}  // namespace tarvik
