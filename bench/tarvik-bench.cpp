// Headless driver: runs one method through the run API, reporting on the
// console, for benchmarks and end-to-end tests.
//   tarvik-bench [--lowercase] [--kill-duplicates] [--program-dir DIR] [--memory SIZE] METHOD FILE [SECOND]
// METHOD is a method's list text ("Unix to Dos") or its code. --memory sets
// the run's memory budget (512M, 4G; K, M, G, T are powers of 1024) instead
// of the machine's limits. Status texts
// and message boxes go to standard error. Exit status: 0 when the run
// returned, 3 when the program would end after an unrecoverable error.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarvik/MemoryBudget.h"
#include "tarvik/Process.h"
#include "tarvik/Runner.h"

namespace {

class ConsoleObserver : public tarvik::RunObserver {
 public:
  void ShowStatus(const std::string& text) override { fprintf(stderr, "status: %s\n", text.c_str()); }
  void PumpEvents() override {}
};

// The message box the window would show after a failed run, on one line.
void ShowMessage(const std::string& text, const char* title) {
  std::string shown = text;
  for (size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.replace(at, 2, " / ");
  fprintf(stderr, "message: %s: %s\n", title, shown.c_str());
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
          "usage: tarvik-bench [--lowercase] [--kill-duplicates] [--program-dir DIR] [--memory SIZE] METHOD FILE "
          "[SECOND]\n"
          "METHOD: a method's name (\"Sort\", \"Unix to Dos\", ...) or its code 0-8\n"
          "SIZE: bytes, or a number with K, M, G or T (512M, 4G)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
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
  const tarvik::RunResult result = tarvik::Run({code, argv[i + 1], second, options, nullptr}, observer);
  switch (result.outcome) {
    case tarvik::RunOutcome::kDone: return 0;
    // A run stopped by the missing-file report failed too: status 1.
    case tarvik::RunOutcome::kMissingFile: ShowMessage(tarvik::FailureText(result), "Tarvik"); return 1;
    default: ShowMessage(tarvik::FailureText(result), "Unrecoverable error"); return 3;
  }
}
