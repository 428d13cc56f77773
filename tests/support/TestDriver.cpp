// The engine tests' headless program: runs one method through the run API
// in a process of its own, so a test can give it limits, signals and
// descriptors as a user's program meets them.
//   tarvik-test-driver [--lowercase] [--kill-duplicates] [--program-dir DIR] [--memory SIZE]
//                      METHOD FILE [SECOND]
// METHOD is a method's list text ("Unix to Dos") or its code. Status texts
// ("status: TEXT") and message boxes ("message: TITLE: TEXT") go to standard
// error. Exit status: 0 when the run was done, 1 when it ended otherwise (a
// missing file, say), 2 for a wrong command line, 3 when the program would
// end after an unrecoverable error.
#include <cstdio>

#include "HeadlessDriver.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: tarvik-test-driver [--lowercase] [--kill-duplicates] [--program-dir DIR] [--memory SIZE]\n"
          "                          METHOD FILE [SECOND]\n");
  return 2;
}

int Main(int argc, char** argv) {
  headless::ConsoleObserver observer;
  tarvik::RunRequest request;
  if (!headless::ReadCommandLine(argc, argv, request)) return Usage();
  return headless::ReportResult(tarvik::Run(request, observer));
}

}  // namespace

int main(int argc, char** argv) { return headless::DriverMain(argc, argv, Main); }
