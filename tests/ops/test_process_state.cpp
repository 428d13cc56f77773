// The engine changes no process state of its own: a program that embeds it
// keeps its signal dispositions through a run that makes temporary files,
// until its main asks for the engine's set-up with PrepareProcess. This
// program has a main of its own that does not call PrepareProcess.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include <unistd.h>

#include "TestFiles.h"
#include "tarvik/Process.h"
#include "tarvik/Runner.h"

namespace {

struct Silent : tarvik::RunObserver {
  void ShowStatus(const std::string&) override {}
  void PumpEvents() override {}
};

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};

bool AllDefault() {
  for (int s : kStopSignals) {
    struct sigaction now;
    if (sigaction(s, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return false;
  }
  return true;
}

// In a child where the system makes no unnamed files, so the new file and
// the runs are named ones, remembered for removal on a signal.
void SortWithNamedFiles(void* folder) {
  const std::string& dir = *static_cast<const std::string*>(folder);
  if (!tarvik::test::RefuseUnnamedFiles()) _exit(2);
  tarvik::RunRequest request;
  request.method = tarvik::kSort;
  request.FileToPrepare = dir + "/w.txt";
  request.options.memory = 2 << 20;
  Silent observer;
  if (tarvik::Run(request, observer).outcome != tarvik::RunOutcome::kDone) _exit(3);
  _exit(AllDefault() ? 0 : 1);
}

TEST(ProcessState, TheEngineLeavesSignalsToTheProgram) {
  ASSERT_TRUE(AllDefault());
  tarvik::test::TempFolder dir;
  // Larger than the memory budget, so the sort writes runs to temporary files.
  std::string words;
  for (uint64_t i = 0; i < 300000; ++i) {
    words += 'w';
    words += std::to_string(i * 7919 % 300000);
    words += "\r\n";
  }
  tarvik::test::WriteFile(dir.File("w.txt"), words);
  // First in a child, before this process starts the engine's threads: a
  // child forked after them would need the fork handler of PrepareProcess.
  std::string folder = dir.Path();
  const int code = tarvik::test::RunForked(SortWithNamedFiles, &folder);
  // 2: the system has no filter for unnamed files.
  if (code != 2) {
    EXPECT_EQ(code, 0);
  }
  tarvik::test::WriteFile(dir.File("w.txt"), words);
  tarvik::RunRequest request;
  request.method = tarvik::kSort;
  request.FileToPrepare = dir.File("w.txt");
  request.options.memory = 2 << 20;
  Silent observer;
  EXPECT_EQ(tarvik::Run(request, observer).outcome, tarvik::RunOutcome::kDone);
  EXPECT_TRUE(AllDefault());

  // The program's own choice is kept; the rest get the handlers that remove
  // temporary files.
  ASSERT_EQ(signal(SIGPIPE, SIG_IGN), SIG_DFL);
  tarvik::PrepareProcess();
  for (int s : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now;
    ASSERT_EQ(sigaction(s, nullptr, &now), 0);
    EXPECT_NE(now.sa_handler, SIG_DFL) << s;
  }
  EXPECT_EQ(signal(SIGPIPE, SIG_DFL), SIG_IGN);
}

}  // namespace
