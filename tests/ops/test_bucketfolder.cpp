// Where the letter buckets go: the program's folder when it may be written,
// else the user's data folder, which is made when first needed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tarvik/BucketFolder.h"
#include "TestFiles.h"

namespace tarvik {
namespace {

using test::TempFolder;

TEST(BucketFolder, UserFolderFollowsXdgDataHomeThenHome) {
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/data/here", 1);
  EXPECT_EQ(UserBucketFolder(), "/data/here/tarvik/buckets");
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(UserBucketFolder(), "/home/someone/.local/share/tarvik/buckets");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(UserBucketFolder(), "/home/someone/.local/share/tarvik/buckets");
}

TEST(BucketFolder, ProgramFolderHoldsThisProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder[0], '/');
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(exe, static_cast<size_t>(n)).rfind(folder + "/", 0), 0u);
}

// A folder the user may not write (checked by a user who is not root, as
// an installed program's folder is for everyone but root), a file and a
// missing folder all send the buckets to the user's folder.
struct Choice {
  TempFolder dir;
  std::string locked = dir.File("locked"), open = dir.File("open"), file = dir.File("file.txt");
  std::string chosen[4];
};

void ChooseUnprivileged(void* arg) {
  auto* c = static_cast<Choice*>(arg);
  setenv("XDG_DATA_HOME", "/nowhere", 1);
  const std::string picks[4] = {DefaultBucketFolder(c->locked), DefaultBucketFolder(c->open),
                                DefaultBucketFolder(c->file), DefaultBucketFolder(c->dir.File("missing"))};
  const std::string expected[4] = {"/nowhere/tarvik/buckets", c->open, "/nowhere/tarvik/buckets",
                                   "/nowhere/tarvik/buckets"};
  for (int i = 0; i < 4; ++i)
    if (picks[i] != expected[i]) _exit(10 + i);
}

TEST(BucketFolder, ProgramFolderOnlyWhenItMayBeWritten) {
  Choice c;
  ASSERT_EQ(chmod(c.dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(c.locked.c_str(), 0555), 0);
  ASSERT_EQ(mkdir(c.open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(c.open.c_str(), 0777), 0);
  test::WriteFile(c.file, "a\r\n");
  EXPECT_EQ(test::RunUnprivileged(ChooseUnprivileged, &c), 0);
}

TEST(BucketFolder, CreateFoldersMakesEveryMissingFolderPrivate) {
  TempFolder dir;
  const std::string deep = dir.File("data/tarvik/buckets");
  EXPECT_EQ(CreateFolders(deep), 0);
  for (const std::string& folder : {dir.File("data"), dir.File("data/tarvik"), deep}) {
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_EQ(CreateFolders(deep), 0);        // already there
  EXPECT_EQ(CreateFolders(deep + "/"), 0);  // a trailing separator
  test::WriteFile(dir.File("file"), "x");
  EXPECT_EQ(CreateFolders(dir.File("file")), ENOTDIR);
  EXPECT_EQ(CreateFolders(dir.File("file/below")), ENOTDIR);
}

}  // namespace
}  // namespace tarvik
