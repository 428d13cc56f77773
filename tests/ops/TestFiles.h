// Helpers for engine tests: real files in a fresh temporary folder, and
// fake window services that record what the runner asks of the window.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ChildProcess.h"
#include "Files.h"
#include "tarvik/Runner.h"
#include "TempFolder.h"
#include "io/WordList.h"

namespace tarvik::test {
// The sanitizers run the code many times slower: the tests of millions of
// lines and of giant lines take this much less there, so that a run under
// them stays short. What they test does not depend on the size.
#if defined(TARVIK_SANITIZED)
constexpr int kHostileScale = 10;
#else
constexpr int kHostileScale = 1;
#endif
}  // namespace tarvik::test

namespace tarvik::test {

// The lines, each followed by CR LF.
std::string Crlf(std::initializer_list<std::string_view> lines);

// The elements of the list, in order.
std::vector<std::string> Elements(const WordList& list);


// One recorded call of the services, in order: "status: TEXT", "pump",
// "message: TITLE: TEXT" or "end". Progress reports are kept apart.
class FakeServices : public RunnerServices {
 public:
  struct ProgressReport {
    std::string status;  // the status shown when the report came
    uint64_t done, total;
  };

  bool lowercase = false;
  bool kill_duplicates = false;
  std::string program_dir;
  uint64_t memory_budget = 0;  // 0: the machine's limits
  std::vector<std::string> calls;
  std::vector<ProgressReport> progress;
  bool ended = false;

  void ShowStatus(const std::string& text) override { calls.push_back("status: " + text); }
  void ShowProgress(uint64_t done, uint64_t total) override { progress.push_back({LastStatus(), done, total}); }
  void PumpEvents() override { calls.push_back("pump"); }
  void ShowCriticalMessage(const std::string& text, const std::string& title) override {
    calls.push_back("message: " + title + ": " + text);
  }
  void EndProgram() override {
    ended = true;
    calls.push_back("end");
  }
  // The run's options as the fields set them.
  RunOptions Options() const {
    RunOptions options;
    options.lowercase = lowercase;
    options.kill_duplicates = kill_duplicates;
    options.bucket_folder = program_dir;
    options.memory = memory_budget;
    return options;
  }

  // True when the last calls were the "Unrecoverable error" report and the
  // end of the program.
  bool EndedWithGeneralReport() const;

  // The recorded calls without the pumps.
  std::vector<std::string> Statuses() const;
  // The last status text shown ("" when none).
  std::string LastStatus() const;
};

// Makes `change` once, at the first pump (or progress report) while the
// status is `stage`: someone who edits or replaces a file during a run.
class ChangingServices : public FakeServices {
 public:
  std::string stage;
  bool on_progress = false;
  std::function<void()> change;

  void PumpEvents() override {
    FakeServices::PumpEvents();
    if (!on_progress) MaybeChange();
  }
  void ShowProgress(uint64_t done, uint64_t total) override {
    FakeServices::ShowProgress(done, total);
    if (on_progress) MaybeChange();
  }

 private:
  void MaybeChange() {
    if (change && LastStatus() == stage) {
      auto once = std::move(change);
      change = nullptr;
      once();
    }
  }
};

// PrepareFile with the options the fake holds.
inline void PrepareFile(WordList& list, FakeServices& s, const std::string& FileToPrepare, const std::string& SecondFile,
                        int MethodToApply) {
  tarvik::PrepareFile(list, s, s.Options(), FileToPrepare, SecondFile, MethodToApply);
}

inline const std::string kMissingMessage = "message: : The file you specified does not exist.";

// Runs `fn` in a forked child with the file-size limit set to `limit` bytes
// (SIGXFSZ ignored so writes fail with EFBIG); returns the child's exit code.
int RunWithFileSizeLimit(long limit, void (*fn)(void*), void* arg);

// Runs `fn` in a forked child that, when the tests run as root, has dropped
// to an unprivileged user first, so permission checks bite; returns the
// child's exit code. Folders the child must reach need to be open to others.
int RunUnprivileged(void (*fn)(void*), void* arg);

// Runs `fn` in a plain forked child; returns its exit code (128 + the
// signal when a signal ended it).
int RunForked(void (*fn)(void*), void* arg);

bool RunningAsRoot();

// Makes the system refuse unnamed files (open with O_TMPFILE fails with
// EOPNOTSUPP, as on a file system that has none) for the calling process
// and the programs it starts. Meant for a forked child; false when the
// system has no such filter.
bool RefuseUnnamedFiles();

// Makes every rename of the calling process and the programs it starts
// fail with `err`, or with `only_exchange` only the exchange of two names
// (as on a file system that has none, with EINVAL). Meant for a forked
// child; false when the system has no such filter.
bool RefuseRenames(bool only_exchange, int err);

}  // namespace tarvik::test
