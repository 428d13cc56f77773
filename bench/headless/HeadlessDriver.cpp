/*
 * Turns a driver's arguments into a run request, and the run's result into console lines and an
 * exit status. DriverMain prepares the process and then hands control to the driver's body, which
 * can fill the request with ReadCommandLine, run it and pass the result to ReportResult. Reports
 * go to standard error, so standard output is left alone.
 */
#include "HeadlessDriver.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "tarvik/BucketFolder.h"
#include "tarvik/MemoryBudget.h"
#include "tarvik/Process.h"
#include "tarvik/StandardDescriptors.h"

namespace headless {

void ConsoleObserver::ShowStatus(const std::string& text) { fprintf(stderr, "status: %s\n", text.c_str()); }

void ShowMessage(const std::string& text, const char* title) {
  fprintf(stderr, "message: %s: ", title);
  for (size_t at = 0; at < text.size(); ++at) {
    // Near the end compare sees only what is left, so a final lone CR is printed as it is;
    // "a\r\nb" becomes "a / b".
    if (text.compare(at, 2, "\r\n") == 0) {
      fputs(" / ", stderr);
      ++at;
    } else {
      fputc(text[at], stderr);
    }
  }
  fputc('\n', stderr);
}

bool ReadCommandLine(int argc, char** argv, tarvik::RunRequest& request, const OwnOption& own) {
  tarvik::RunOptions& options = request.options;
  options.bucket_folder = tarvik::ProgramFolder();
  int i = 1;
  // Options stop at the first argument without two leading dashes, so they must come before
  // METHOD. A bare "--" is no terminator: it fails unless `own` takes it.
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    if (!strcmp(argv[i], "--lowercase")) {
      options.lowercase = true;
    } else if (!strcmp(argv[i], "--kill-duplicates")) {
      options.kill_duplicates = true;
    } else if (!strcmp(argv[i], "--program-dir") && i + 1 < argc) {
      options.bucket_folder = argv[++i];
    } else if (!strcmp(argv[i], "--memory") && i + 1 < argc) {
      if (!tarvik::ParseMemorySize(argv[++i], options.memory)) return false;
    } else if (!own || !own(argc, argv, i)) {
      return false;
    }
  }
  if (argc - i < 2 || argc - i > 3) return false;
  const std::string method = argv[i];
  int code = -1;
  for (const tarvik::MethodSpec& m : tarvik::Methods())
    if (method == m.text) code = m.code;
  if (code < 0) {
    int number = -1;
    const char* end = method.data() + method.size();
    // The number must fill the whole argument: "12x" stops at the x and is refused, as are an
    // overflow and a code FindMethod does not know.
    auto [stop, error] = std::from_chars(method.data(), end, number);
    if (error == std::errc() && stop == end && tarvik::FindMethod(number)) code = number;
  }
  if (code < 0) return false;
  request.method = code;
  request.FileToPrepare = argv[i + 1];
  request.SecondFile = argc - i == 3 ? argv[i + 2] : "";
  return true;
}

int ReportResult(const tarvik::RunResult& result) {
  if (result.outcome == tarvik::RunOutcome::kFailed || result.outcome == tarvik::RunOutcome::kStopped) {
    ShowMessage(tarvik::FailureText(result), "Unrecoverable error");
    return 3;
  }
  if (result.outcome == tarvik::RunOutcome::kMissingFile) ShowMessage(tarvik::FailureText(result), "Tarvik");
  return result.outcome == tarvik::RunOutcome::kDone ? 0 : 1;
}

int DriverMain(int argc, char** argv, int (*body)(int, char**)) {
  // Before anything is opened: see StandardDescriptors.h.
  if (!tarvik::OpenStandardDescriptors()) return 1;
  try {
    signal(SIGXFSZ, SIG_IGN);
    tarvik::PrepareProcess();
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    // A static array written with write needs neither the heap nor a stdio buffer; the - 1 drops
    // the terminating null.
    static const char kReport[] =
        "message: Unrecoverable error: Error number 7 occured. / Error description is: Out of memory\n";
    (void)!write(STDERR_FILENO, kReport, sizeof kReport - 1);
  }
  return 3;
}

}  // namespace headless
