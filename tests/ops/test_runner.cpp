// The runner's one error trap: the missing-file message, the general report
// and program end, with the files left as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "methods/Operations.h"
#include "TestFiles.h"

using namespace tarvik;
using tarvik::test::FakeServices;
using tarvik::test::TempFolder;

// Each method's name as the user sees it, by its code; the window's
// test checks the order in which the combo box lists them.
TEST(Runner, MethodList) {
  const std::pair<int, std::string> names[] = {
      {0, "Unix to Dos"}, {1, "Sort"},     {2, "Randomize"}, {3, "Count Words"},    {4, "Logical NOT"},
      {5, "Separate"},    {6, "Join"},     {7, "Mass Sort"}, {8, "Kill Duplicates"}, {13, "Dos to Unix"},
  };
  for (const auto& [code, name] : names) {
    ASSERT_NE(FindMethod(code), nullptr) << "code " << code;
    EXPECT_STREQ(FindMethod(code)->text, name.c_str()) << "code " << code;
  }
  EXPECT_EQ(FindMethod(14), nullptr);
  EXPECT_EQ(FindMethod(-1), nullptr);
  // The window lists its methods as the engine gives them: alphabetically,
  // each once, every entry with its own code. Dos to Unix is the command
  // line's alone.
  std::vector<std::string> listed;
  for (const MethodSpec& m : Methods()) {
    EXPECT_EQ(FindMethod(m.code), &m);
    if (m.fronts & kWindow) listed.emplace_back(m.text);
  }
  EXPECT_EQ(FindMethod(kDosToUnix)->fronts, unsigned{kCommandLine});
  EXPECT_EQ(listed, (std::vector<std::string>{"Count Words", "Join", "Kill Duplicates", "Logical NOT", "Mass Sort",
                                               "Randomize", "Separate", "Sort", "Unix to Dos"}));
}

TEST(Runner, MissingFileIsReportedAndTheRunReturns) {
  struct Case {
    int code;
    std::string stage;
  } cases[] = {
      {kSort, "Reading file into memory..."},
      {kUnixToDos, "Reading file into memory..."},
      {kRandomize, "Reading file into memory..."},
      {kCountWords, "Counting..."},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    WordList list;
    FakeServices services;
    PrepareFile(list, services, dir.File("missing.txt"), "", c.code);
    EXPECT_EQ(services.Statuses(), (std::vector<std::string>{"status: " + c.stage, test::kMissingMessage}));
    EXPECT_FALSE(services.ended);
    EXPECT_TRUE(dir.Entries().empty());  // nothing was created
  }
}

namespace {

struct ChildRun {
  std::string path;
  int code;
  std::string expected_message;
};

// In a child: runs the method and exits 10 when the general report came
// with the expected text and the end of the program was asked for.
void RunAndCheckReport(void* p) {
  auto* run = static_cast<ChildRun*>(p);
  WordList list;
  FakeServices services;
  PrepareFile(list, services, run->path, "", run->code);
  bool reported = !services.calls.empty() && services.calls.back() == "end" && services.calls.size() >= 2 &&
                  services.calls[services.calls.size() - 2] == "message: Unrecoverable error: " + run->expected_message;
  if (!reported)
    for (const auto& c : services.calls) fprintf(stderr, "  %s\n", c.c_str());
  _exit(reported ? 10 : 11);
}

}  // namespace

// Run says what happened: the words counted, a missing file, an error with
// its number, and a code no method has, which is an error (it used to do
// nothing and look like success).
TEST(Runner, RunReturnsWhatHappened) {
  TempFolder dir;
  test::WriteFile(dir.File("w.txt"), "b\r\na\r\nc\r\n");
  struct Case {
    int code;
    std::string file;
    RunOutcome outcome;
    int error_number;
    uint64_t words;
  } cases[] = {
      {kCountWords, "w.txt", RunOutcome::kDone, 0, 3},
      {kSort, "w.txt", RunOutcome::kDone, 0, 0},
      {kCountWords, "missing.txt", RunOutcome::kMissingFile, 53, 0},
      {kSort, "", RunOutcome::kMissingFile, 53, 0},
      {99, "w.txt", RunOutcome::kFailed, 5, 0},
      {-1, "w.txt", RunOutcome::kFailed, 5, 0},
  };
  for (const Case& c : cases) {
    FakeServices observer;
    RunRequest request;
    request.method = c.code;
    request.FileToPrepare = c.file.empty() ? "" : dir.File(c.file);
    const RunResult result = tarvik::Run(request, observer);
    EXPECT_EQ(result.outcome, c.outcome) << c.code << " " << c.file;
    EXPECT_EQ(result.error_number, c.error_number) << c.code << " " << c.file;
    EXPECT_EQ(result.words, c.words) << c.code << " " << c.file;
  }
  EXPECT_EQ(test::ReadFile(dir.File("w.txt")), "a\r\nb\r\nc\r\n");

  // The window's form of it reports the unknown code as an unrecoverable error.
  WordList list;
  FakeServices services;
  PrepareFile(list, services, dir.File("w.txt"), "", 99);
  EXPECT_TRUE(services.EndedWithGeneralReport());
  EXPECT_EQ(services.calls.front(),
            "message: Unrecoverable error: Error number 5 occured.\r\nError description is: Invalid procedure call or argument");
}

TEST(Runner, ReadOnlyFileEndsTheProgramAndStaysUnchanged) {
  TempFolder dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  test::WriteFile(dir.File("ro.txt"), "b\r\na\r\n");
  ASSERT_EQ(chmod(dir.File("ro.txt").c_str(), 0444), 0);
  for (int code : {kSort, kUnixToDos, kRandomize}) {
    ChildRun run{dir.File("ro.txt"), code, "Error number 70 occured.\r\nError description is: Permission denied"};
    EXPECT_EQ(test::RunUnprivileged(RunAndCheckReport, &run), 10) << "method " << code;
    EXPECT_EQ(test::ReadFile(dir.File("ro.txt")), "b\r\na\r\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"ro.txt"});
  }
}

TEST(Runner, FailedWriteEndsTheProgramAndLeavesTheFileAsItWas) {
  TempFolder dir;
  std::string big;
  for (int i = 0; i < 50000; ++i) big += "word" + std::to_string(50000 - i) + "\n";
  for (int code : {kSort, kUnixToDos, kRandomize}) {
    test::WriteFile(dir.File("big.txt"), big);
    ChildRun run{dir.File("big.txt"), code,
                 "Error number 75 occured.\r\nError description is: Path/File access error: File too large"};
    EXPECT_EQ(test::RunWithFileSizeLimit(static_cast<long>(big.size()), RunAndCheckReport, &run), 10)
        << "method " << code;
    EXPECT_EQ(test::ReadFile(dir.File("big.txt")), big);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big.txt"});
  }
}

TEST(HeadlessDriver, ReportsAndExitCodes) {
  TempFolder dir;
  test::WriteFile(dir.File("w.txt"), "b\r\na\r\n");
  const std::string err_log = dir.File("err.log");
  // The driver with `args`, standard error into err.log; its exit code.
  auto run = [&](std::vector<std::string> args, std::string* err) {
    std::vector<char*> argv{const_cast<char*>(TARVIK_DRIVER)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = test::RunChild({}, [&] {
      const int fd = open(err_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
      execv(TARVIK_DRIVER, argv.data());
      _exit(127);
    });
    *err = test::ReadFile(err_log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string err;
  EXPECT_EQ(run({"Sort", dir.File("w.txt")}, &err), 0);
  EXPECT_EQ(test::ReadFile(dir.File("w.txt")), "a\r\nb\r\n");
  EXPECT_NE(err.find("status: Done!\n"), std::string::npos);
  // The missing-file report is a failure for a shell too: exit 1.
  EXPECT_EQ(run({"3", dir.File("missing")}, &err), 1);
  EXPECT_EQ(err, "status: Counting...\nmessage: Tarvik: The file you specified does not exist.\n");
  EXPECT_EQ(run({"Join", dir.File("no/folder/out.txt"), "--program-dir", dir.Path()}, &err), 2);
  EXPECT_EQ(run({"--program-dir", dir.Path(), "Sort", dir.File("no/folder")}, &err), 1);
  // A write that cannot be done: the report with CR LF shown as " / ", exit 3.
  test::WriteFile(dir.File("err.log"), "");
  EXPECT_EQ(run({"Sort", dir.Path()}, &err), 3);
  EXPECT_NE(err.find("message: Unrecoverable error: Error number 75 occured. / Error description is: "
                     "Path/File access error: Is a directory\n"),
            std::string::npos)
      << err;
}
