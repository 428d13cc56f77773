// Progress reports of every method on a list large enough that its stages
// take a while: within a stage they only grow, and a stage that completes
// ends at its total.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tarvik/Runner.h"
#include "TestFiles.h"
#include "io/WordList.h"

namespace tarvik {
namespace {

using test::FakeServices;
using test::TempFolder;
using test::WriteFile;

// About 15 MB of words in mixed case with repeats, also as the second file
// of Logical NOT.
struct Lists {
  TempFolder dir;
  std::string words;
  uint64_t lines = 2'000'000;

  Lists() {
    uint64_t x = 12345;
    for (uint64_t i = 0; i < lines; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const int length = 3 + static_cast<int>((x >> 59) & 7);
      for (int k = 0; k < length; ++k) words += static_cast<char>("aAbBcdeEfghiJklmnOpqrsTuvwxyz019"[(x >> (5 * k)) & 31]);
      words += "\r\n";
    }
    WriteFile(dir.File("second.txt"), words);
  }
};

// One stage's reports: those from a report of 0 that follows a complete
// one (or the first report) up to the next such report.
std::vector<std::vector<FakeServices::ProgressReport>> Stages(const std::vector<FakeServices::ProgressReport>& all) {
  std::vector<std::vector<FakeServices::ProgressReport>> stages;
  for (const auto& r : all) {
    const bool starts = stages.empty() || (r.done == 0 && stages.back().back().done == stages.back().back().total);
    if (starts) stages.emplace_back();
    stages.back().push_back(r);
  }
  return stages;
}

TEST(Progress, GrowsWithinEachStageAndEndsAtItsTotal) {
  static Lists lists;
  struct Case {
    int code;
    bool kill_duplicates;
    std::vector<std::string> stages;  // the status under which each stage began
  } cases[] = {
      {kSort, false, {"Reading file into memory...", "Sorting...", "Saving file..."}},
      {kSort, true, {"Reading file into memory...", "Sorting...", "Killing duplicates...", "Saving file..."}},
      {kRandomize, false, {"Reading file into memory...", "Randomizing...", "Saving file..."}},
      {kCountWords, false, {"Counting..."}},
      {kUnixToDos, false, {"Saving file..."}},
      {kLogicalNot, false, {"Reading file into memory...", "Processing..."}},
      {kKillDuplicates, false, {"Killing duplicates..."}},
      {kSeparate, false, {"Separating..."}},
      {kMassSort, false, {"Mass sorting..."}},
      {kJoin, false, {"Joining..."}},
  };
  const std::string main = lists.dir.File("main.txt");
  const std::string prog = lists.dir.File("prog");
  mkdir(prog.c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FindMethod(c.code)->text) + (c.kill_duplicates ? " + kill duplicates" : ""));
    if (c.code == kLogicalNot)
      WriteFile(main, "aab\r\nbcd\r\nzz\r\n");
    else if (c.code != kMassSort && c.code != kJoin)
      WriteFile(main, lists.words);
    WordList list;
    FakeServices s;
    s.program_dir = prog;
    s.kill_duplicates = c.kill_duplicates;
    PrepareFile(list, s, main, c.code == kLogicalNot ? lists.dir.File("second.txt") : lists.dir.File("copy.txt"),
                c.code);
    ASSERT_EQ(s.LastStatus().rfind("Done!", 0), 0u) << s.LastStatus();

    const auto stages = Stages(s.progress);
    std::vector<std::string> began;
    for (const auto& stage : stages) {
      began.push_back(stage.front().status);
      for (size_t i = 1; i < stage.size(); ++i) {
        EXPECT_EQ(stage[i].total, stage[0].total);
        EXPECT_GE(stage[i].done, stage[i - 1].done);
      }
      EXPECT_EQ(stage.back().done, stage.back().total) << stage.front().status;
    }
    EXPECT_EQ(began, c.stages);
  }
}

// The steps a stage names for a profile come from the thread that runs the
// run, never from its workers (a front end's clock for them need not be
// shared), each under the stage it belongs to.
TEST(Progress, StepsComeFromTheRunsOwnThreadUnderTheirStage) {
  static Lists lists;
  struct StepRecorder : FakeServices {
    // The run's thread: the one that shows its stages (the engine runs a
    // run on a thread whose stack it chose).
    std::thread::id run_thread;
    bool other_thread = false;
    std::map<std::string, std::vector<std::string>> steps;  // by the status shown
    void ShowStatus(const std::string& text) override {
      if (run_thread == std::thread::id()) run_thread = std::this_thread::get_id();
      if (std::this_thread::get_id() != run_thread) other_thread = true;
      FakeServices::ShowStatus(text);
    }
    void ShowStep(const char* step) override {
      if (std::this_thread::get_id() != run_thread) other_thread = true;
      steps[LastStatus()].push_back(step);
    }
  };
  struct Case {
    int code;
    bool kill_duplicates;
    std::map<std::string, std::vector<std::string>> some;  // steps each of these stages names, among others
  } cases[] = {
      // A large list's records are built in the sort's first split.
      {kSort, false, {{"Reading file into memory...", {"read", "lines counted", "records built"}},
                      {"Sorting...", {"parts sorted"}},
                      {"Saving file...", {"written", "synced and renamed"}}}},
      {kSort, true, {{"Sorting...", {"parts sorted"}},
                     {"Saving file...", {"written", "synced and renamed"}}}},
      {kRandomize, false, {{"Randomizing...", {"buckets counted", "text split"}},
                           {"Saving file...", {"buckets shuffled", "written", "synced and renamed"}}}},
      {kKillDuplicates, false, {{"Killing duplicates...", {"read", "lines kept", "written", "synced and renamed"}}}},
  };
  const std::string main = lists.dir.File("main.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FindMethod(c.code)->text) + (c.kill_duplicates ? " + kill duplicates" : ""));
    WriteFile(main, lists.words);
    WordList list;
    StepRecorder s;
    s.kill_duplicates = c.kill_duplicates;
    PrepareFile(list, s, main, lists.dir.File("copy.txt"), c.code);
    ASSERT_EQ(s.LastStatus().rfind("Done!", 0), 0u) << s.LastStatus();
    EXPECT_FALSE(s.other_thread);
    for (const auto& [stage, names] : c.some) {
      const auto& seen = s.steps[stage];
      for (const auto& name : names)
        EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << stage << " " << name;
    }
  }
}

}  // namespace
}  // namespace tarvik
