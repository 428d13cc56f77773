// What the two headless drivers share, tarvik-bench and the engine tests'
// tarvik-test-driver: their command line, their reports on standard error,
// the exit status of a run, and the frame around main. Each driver keeps
// only its own options and usage text.
#pragma once
#include <functional>
#include <string>

#include "tarvik/Runner.h"

namespace headless {

// Status texts as "status: TEXT" on standard error; the steps and the pump
// point do nothing.
class ConsoleObserver : public tarvik::RunObserver {
 public:
  void ShowStatus(const std::string& text) override;
  void ShowStep(const char*) override {}
  void PumpEvents() override {}
};

// The message box the window would show after a failed run, on one line:
// "message: TITLE: TEXT", each CR LF of the text as " / ". Without
// allocating: the message may say that memory ran out.
void ShowMessage(const std::string& text, const char* title);

// A driver's own option: reads argv[i] and moves i past its value; false
// when argv[i] is not one of its options or its value is missing.
using OwnOption = std::function<bool(int argc, char** argv, int& i)>;

// Reads the command line [OPTION...] METHOD FILE [SECOND] into `request`.
// The options are --lowercase, --kill-duplicates, --program-dir DIR (by
// default the folder that holds the program), --memory SIZE, and those
// `own` reads. METHOD is a method's list text ("Unix to Dos") or its code.
// False when the command line is wrong.
bool ReadCommandLine(int argc, char** argv, tarvik::RunRequest& request, const OwnOption& own = nullptr);

// Shows the message box a result calls for and returns the exit status:
// 0 when the run was done, 1 when it ended otherwise (a missing file), 3
// when the window would end the program (a failure, a stop).
int ReportResult(const tarvik::RunResult& result);

// The body of a driver's main: opens the standard descriptors, ignores
// SIGXFSZ (a write past a file-size limit must fail as an error, not kill
// the driver), calls PrepareProcess and then `body`. An allocation that
// fails outside the run is reported without allocating, with status 3.
int DriverMain(int argc, char** argv, int (*body)(int, char**));

}  // namespace headless
