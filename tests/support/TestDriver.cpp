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
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "tarvik/MemoryBudget.h"
#include "tarvik/Process.h"
#include "tarvik/Runner.h"
#include "tarvik/StandardDescriptors.h"

namespace {

class ConsoleObserver : public tarvik::RunObserver {
 public:
  void ShowStatus(const std::string& text) override { fprintf(stderr, "status: %s\n", text.c_str()); }
  void ShowStep(const char*) override {}
  void PumpEvents() override {}
};

// The message box the window would show after a failed run, on one line.
// Without allocating: the message may say that memory ran out.
void ShowMessage(const std::string& text, const char* title) {
  fprintf(stderr, "message: %s: ", title);
  for (size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "\r\n") == 0) {
      fputs(" / ", stderr);
      ++at;
    } else {
      fputc(text[at], stderr);
    }
  }
  fputc('\n', stderr);
}

std::string OwnFolder(const char* argv0) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string exe = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv0);
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

int Usage() {
  fprintf(stderr,
          "usage: tarvik-test-driver [--lowercase] [--kill-duplicates] [--program-dir DIR] [--memory SIZE]\n"
          "                          METHOD FILE [SECOND]\n");
  return 2;
}

int Main(int argc, char** argv) {
  // A write past a file-size limit must fail as an error, not kill us.
  signal(SIGXFSZ, SIG_IGN);
  tarvik::PrepareProcess();
  ConsoleObserver observer;
  tarvik::RunOptions options;
  options.bucket_folder = OwnFolder(argv[0]);
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    if (!strcmp(argv[i], "--lowercase")) {
      options.lowercase = true;
    } else if (!strcmp(argv[i], "--kill-duplicates")) {
      options.kill_duplicates = true;
    } else if (!strcmp(argv[i], "--program-dir") && i + 1 < argc) {
      options.bucket_folder = argv[++i];
    } else if (!strcmp(argv[i], "--memory") && i + 1 < argc) {
      if (!tarvik::ParseMemorySize(argv[++i], options.memory)) return Usage();
    } else {
      return Usage();
    }
  }
  if (argc - i < 2 || argc - i > 3) return Usage();
  std::string method = argv[i];
  int code = -1;
  for (const tarvik::MethodSpec& m : tarvik::Methods())
    if (method == m.text) code = m.code;
  if (code < 0 && method.size() == 1 && tarvik::FindMethod(method[0] - '0')) code = method[0] - '0';
  if (code < 0) return Usage();
  std::string second = argc - i == 3 ? argv[i + 2] : "";
  tarvik::RunRequest request;
  request.method = code;
  request.FileToPrepare = argv[i + 1];
  request.SecondFile = second;
  request.options = options;
  const tarvik::RunResult result = tarvik::Run(request, observer);
  if (result.outcome == tarvik::RunOutcome::kFailed || result.outcome == tarvik::RunOutcome::kStopped) {
    ShowMessage(tarvik::FailureText(result), "Unrecoverable error");
    return 3;
  }
  if (result.outcome == tarvik::RunOutcome::kMissingFile) ShowMessage(tarvik::FailureText(result), "Tarvik");
  return result.outcome == tarvik::RunOutcome::kDone ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: see StandardDescriptors.h.
  if (!tarvik::OpenStandardDescriptors()) return 1;
  // An allocation that fails outside the run, said without allocating.
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    static const char kReport[] =
        "message: Unrecoverable error: Error number 7 occured. / Error description is: Out of memory\n";
    (void)!write(STDERR_FILENO, kReport, sizeof kReport - 1);
  }
  return 3;
}
