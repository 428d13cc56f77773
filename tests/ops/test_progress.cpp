// Progress reports of every method on a list large enough that its stages
// take a while: within a stage they only grow, and a stage that completes
// ends at its total.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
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

}  // namespace
}  // namespace tarvik
