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
// and message boxes go to standard error. Exit status: 0 when the run was
// done, 1 when it ended otherwise (a missing file) or the profile could
// not be written, 2 for a wrong command line, 3 when the program would end
// after an unrecoverable error.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HeadlessDriver.h"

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

// The console's reports, and each status text and step for --profile.
class ProfileObserver : public headless::ConsoleObserver {
 public:
  StageClock* clock = nullptr;  // --profile

  void ShowStatus(const std::string& text) override {
    if (clock) clock->Status(text);
    ConsoleObserver::ShowStatus(text);
  }
  void ShowStep(const char* step) override {
    if (clock) clock->Step(step);
  }
};

int Usage() {
  fprintf(stderr,
          "usage: tarvik-bench [--lowercase] [--kill-duplicates] [--program-dir DIR] [--memory SIZE] [--profile FILE]\n"
          "                    METHOD FILE [SECOND]\n"
          "METHOD: a method's name (\"Sort\", \"Unix to Dos\", ...) or its code\n"
          "SIZE: bytes, or a number with K, M, G or T (512M, 4G)\n");
  return 2;
}

int Main(int argc, char** argv) {
  ProfileObserver observer;
  StageClock clock;
  const char* profile = nullptr;
  tarvik::RunRequest request;
  const auto profile_option = [&](int count, char** args, int& i) {
    if (strcmp(args[i], "--profile") != 0 || i + 1 >= count) return false;
    profile = args[++i];
    observer.clock = &clock;
    return true;
  };
  if (!headless::ReadCommandLine(argc, argv, request, profile_option)) return Usage();
  const int status = headless::ReportResult(tarvik::Run(request, observer));
  if (status == 3) return status;
  if (profile && !clock.Write(profile)) {
    fprintf(stderr, "tarvik-bench: cannot write %s\n", profile);
    return 1;
  }
  // A run stopped by the missing-file report failed too: status 1.
  return status;
}

}  // namespace

int main(int argc, char** argv) { return headless::DriverMain(argc, argv, Main); }
