// The checks Begin makes before a run, on a real folder that holds every
// kind of entry the lookup must tell apart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "tarvik/FileChecks.h"
#include "TestFiles.h"

namespace tarvik {
namespace {

using test::TempFolder;
using test::WriteFile;

class FileChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir.File("words.txt"), "b\r\na\r\n");
    WriteFile(dir.File("list.dic"), "");
    WriteFile(dir.File("[ab].txt"), "x\r\n");
    WriteFile(dir.File("a b.txt"), "x\r\n");
    WriteFile(dir.File(".hidden.lst"), "x\r\n");
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("folder.txt").c_str(), 0755), 0);
    WriteFile(dir.File("folder/inner.lst"), "x\r\n");
    ASSERT_EQ(mkfifo(dir.File("pipe.fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("words.txt", dir.File("link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("folder", dir.File("link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink("nothing-here", dir.File("dangling").c_str()), 0);
    ASSERT_EQ(link(dir.File("words.txt").c_str(), dir.File("hard-link.txt").c_str()), 0);
  }

  TempFolder dir;
};

struct LookupCase {
  const char* pattern;  // relative to the prepared folder
  bool found;
};

// Each row is checked relative to the current folder and as an absolute path.
const LookupCase kLookupCases[] = {
    {"words.txt", true},
    {"list.dic", true},  // an empty file is a file
    {"hard-link.txt", true},
    {"link-to-file", true},
    {"a b.txt", true},
    {"[ab].txt", true},  // brackets are ordinary characters
    {"folder/inner.lst", true},
    {"folder/./inner.lst", true},
    {"*.txt", true},
    {"*", true},
    {"w?rds.txt", true},
    {"w*s.t?t", true},
    {"*.dic", true},
    {"folder/*.lst", true},
    {"*.lst", false},  // only the hidden one and one inside a folder
    {"missing.txt", false},
    {"words.tx", false},
    {"words.txt?", false},
    {"?words.txt", false},
    {"[ab]*", true},
    {"[a].txt", false},
    {"folder", false},
    {"folder.txt", false},
    {"folder.*", false},  // matches only a folder
    {"link-to-folder", false},
    {"dangling", false},
    {"pipe.fifo", false},
    {"*.fifo", false},
    {".hidden.lst", false},
    {".hid*", false},
    {"folder/", false},
    {"words.txt/", false},
    {"", false},
    {" words.txt", false},  // trimming is the caller's job
    {"missing-folder/*.txt", false},
};

TEST_F(FileChecksTest, LookupTable) {
  char old_cwd[PATH_MAX];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FileExistsForRun(c.pattern), c.found) << "relative";
    if (*c.pattern) {
      EXPECT_EQ(FileExistsForRun(dir.File(c.pattern)), c.found) << "absolute";
    }
  }
  ASSERT_EQ(chdir(old_cwd), 0);
}

TEST_F(FileChecksTest, SpecialFilesOutsideTheFolderFail) {
  EXPECT_FALSE(FileExistsForRun("/dev/null"));
  EXPECT_FALSE(FileExistsForRun("/"));
  EXPECT_FALSE(FileExistsForRun("/dev/nu?l"));
}

TEST_F(FileChecksTest, WildcardsInTheFolderPartAreTakenAsWritten) {
  EXPECT_FALSE(FileExistsForRun(dir.File("fold*/inner.lst")));
  ASSERT_EQ(mkdir(dir.File("fold*").c_str(), 0755), 0);
  WriteFile(dir.File("fold*/inner.lst"), "");
  EXPECT_TRUE(FileExistsForRun(dir.File("fold*/inner.lst")));
}

struct SameCase {
  const char* a;
  const char* b;
  bool same;
};

const SameCase kSameCases[] = {
    {"words.txt", "words.txt", true},
    {"words.txt", "./words.txt", true},
    {"words.txt", "folder/../words.txt", true},
    {"words.txt", "folder//..//words.txt", true},
    {"words.txt", "link-to-file", true},
    {"words.txt", "hard-link.txt", true},
    {"words.txt", "[ab].txt", false},
    {"words.txt", "list.dic", false},
    {"words.txt", "missing.txt", false},
    {"missing.txt", "missing.txt", false},  // nothing exists, so nothing is shared
    {"words.txt", "", false},
    {"", "", false},
    {"folder", "folder/.", true},  // a folder is still one entry
};

TEST_F(FileChecksTest, SameFileTable) {
  char old_cwd[PATH_MAX];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  for (const SameCase& c : kSameCases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(SameExistingFile(c.a, c.b), c.same);
    EXPECT_EQ(SameExistingFile(c.b, c.a), c.same);
  }
  // A relative and an absolute spelling of one file.
  EXPECT_TRUE(SameExistingFile("words.txt", dir.File("words.txt")));
  EXPECT_FALSE(SameExistingFile("words.txt", dir.File("list.dic")));
  ASSERT_EQ(chdir(old_cwd), 0);
}

// What a name to be written is, as the writer and the checks before a run
// both see it.
TEST_F(FileChecksTest, KindOfTargetTable) {
  ASSERT_EQ(symlink("pipe.fifo", dir.File("link-to-pipe").c_str()), 0);
  ASSERT_EQ(symlink("no-folder/nothing", dir.File("dangling-in-nothing").c_str()), 0);
  const struct {
    std::string path;
    TargetKind kind;
  } cases[] = {
      {dir.File("words.txt"), TargetKind::kRegular},
      {dir.File("link-to-file"), TargetKind::kRegular},
      {dir.File("hard-link.txt"), TargetKind::kRegular},
      {dir.File("new.txt"), TargetKind::kAbsent},
      {dir.File("no-folder/new.txt"), TargetKind::kAbsent},
      {dir.File("pipe.fifo"), TargetKind::kInPlace},
      {dir.File("link-to-pipe"), TargetKind::kInPlace},
      {"/dev/null", TargetKind::kInPlace},
      {dir.File("folder"), TargetKind::kFolder},
      {dir.File("link-to-folder"), TargetKind::kFolder},
      {dir.File("dangling"), TargetKind::kDanglingLink},
      {dir.File("dangling-in-nothing"), TargetKind::kDanglingLink},
      {dir.File("words.txt/below"), TargetKind::kUnknown},  // a file is no folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(KindOfTarget(c.path), c.kind);
  }
}

TEST_F(FileChecksTest, SameContentIsNotSameFile) {
  WriteFile(dir.File("copy.txt"), test::ReadFile(dir.File("words.txt")));
  EXPECT_FALSE(SameExistingFile(dir.File("words.txt"), dir.File("copy.txt")));
}

}  // namespace
}  // namespace tarvik
