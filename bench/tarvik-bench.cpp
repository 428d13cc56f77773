// Headless driver: runs one method through the run API, reporting on the
// console, for benchmarks and end-to-end tests.
//   tarvik-bench [--lowercase] [--kill-duplicates] [--program-dir DIR] [--memory SIZE] [--profile FILE]
//                METHOD FILE [SECOND]
// METHOD is a method's list text ("Unix to Dos") or its code. --memory sets
// the run's memory budget (512M, 4G; K, M, G, T are powers of 1024) instead
// of the machine's limits. --profile adds to FILE where the run's time went:
// a line "STAGE<TAB>STEP<TAB>SECONDS" for each step the engine reported in
// each stage (summed over its repeats; "rest" is the stage's time after its
// last step), and "run<TAB><TAB>SECONDS" for the whole run. Status texts
// and message boxes go to standard error. Exit status: 0 when the run
// returned, 3 when the program would end after an unrecoverable error.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tarvik/MemoryBudget.h"
#include "tarvik/Process.h"
#include "tarvik/Runner.h"
#include "tarvik/StandardDescriptors.h"

namespace {

int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The time of each step of each stage, taken as the engine reports them:
// the time since the last report goes to the step that just ended.
class StageClock {
 public:
  StageClock() : start_ns_(NowNs()), last_ns_(start_ns_) {}

  // A status text: "Reading file into memory..." starts a stage, "Done!"
  // ends the last one.
  void Status(const std::string& text) {
    if (!stage_.empty()) Add("rest");
    last_ns_ = NowNs();
    stage_ = text.rfind("Done!", 0) == 0 ? "" : text.substr(0, text.find("..."));
  }
  void Step(const char* step) { Add(step); }

  // Adds the lines to `path`; false when they could not be written.
  bool Write(const char* path) {
    const int64_t end_ns = NowNs();
    FILE* f = fopen(path, "a");
    if (f == nullptr) return false;
    for (const auto& [key, ns] : spent_) fprintf(f, "%s\t%.6f\n", key.c_str(), ns / 1e9);
    fprintf(f, "run\t\t%.6f\n", (end_ns - start_ns_) / 1e9);
    return fclose(f) == 0;
  }

 private:
  void Add(const char* step) {
    const int64_t now = NowNs();
    key_.assign(stage_.empty() ? "before the stages" : stage_).append("\t").append(step);
    size_t i = 0;
    while (i < spent_.size() && spent_[i].first != key_) ++i;
    if (i == spent_.size()) spent_.emplace_back(key_, 0);
    spent_[i].second += now - last_ns_;
    last_ns_ = now;
  }

  int64_t start_ns_, last_ns_;
  std::string stage_, key_;
  std::vector<std::pair<std::string, int64_t>> spent_;  // in the order first seen
};

class ConsoleObserver : public tarvik::RunObserver {
 public:
  StageClock* clock = nullptr;  // --profile

  void ShowStatus(const std::string& text) override {
    if (clock) clock->Status(text);
    fprintf(stderr, "status: %s\n", text.c_str());
  }
  void ShowStep(const char* step) override {
    if (clock) clock->Step(step);
  }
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
          "usage: tarvik-bench [--lowercase] [--kill-duplicates] [--program-dir DIR] [--memory SIZE] [--profile FILE]\n"
          "                    METHOD FILE [SECOND]\n"
          "METHOD: a method's name (\"Sort\", \"Unix to Dos\", ...) or its code 0-8\n"
          "SIZE: bytes, or a number with K, M, G or T (512M, 4G)\n");
  return 2;
}

int Main(int argc, char** argv) {
  // A write past a file-size limit must fail as an error, not kill us.
  signal(SIGXFSZ, SIG_IGN);
  tarvik::PrepareProcess();
  ConsoleObserver observer;
  tarvik::RunOptions options;
  options.bucket_folder = OwnFolder(argv[0]);
  StageClock clock;
  const char* profile = nullptr;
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
    } else if (!strcmp(argv[i], "--profile") && i + 1 < argc) {
      profile = argv[++i];
      observer.clock = &clock;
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
  if (profile && !clock.Write(profile)) {
    fprintf(stderr, "tarvik-bench: cannot write %s\n", profile);
    return 1;
  }
  // A run stopped by the missing-file report failed too: status 1.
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
