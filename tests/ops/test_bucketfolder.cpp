// Where the letter buckets go: the program's folder when it may be written,
// else the user's data folder, which is made when first needed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>

#include "BucketFolder.h"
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

// The program's folder only for a build run from its own build tree by a
// user other than root who owns that folder; an installed copy (a bin
// folder outside the tree, even one the user owns, as ~/.local/bin is),
// someone else's folder in the tree, and root always get the user's folder.
struct Choice {
  TempFolder dir{0755};
  std::string tree = dir.File("build"), own = dir.File("build/cli"), roots = dir.File("build/gui");
  std::string installed = dir.File("bin"), beside = dir.File("build-other");
};

TEST(BucketFolder, ProgramFolderOnlyFromItsBuildTreeForItsOwner) {
  Choice c;
  for (const std::string& folder : {c.tree, c.own, c.roots, c.installed, c.beside})
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
  const uid_t user = test::RunningAsRoot() ? test::kNobody : geteuid();
  if (test::RunningAsRoot())
    for (const std::string& folder : {c.own, c.installed, c.beside}) ASSERT_EQ(chown(folder.c_str(), user, user), 0);
  const bool as_root = test::RunningAsRoot();
  const int status = test::RunChild({.unprivileged = true}, [&] {
    setenv("XDG_DATA_HOME", "/nowhere", 1);
    const std::string user_folder = "/nowhere/tarvik/buckets";
    const struct {
      std::string program, tree, expected;
    } cases[] = {
        {c.own, c.tree, c.own},
        {c.own, "", user_folder},                     // a build that names no tree
        {c.installed, c.tree, user_folder},           // installed, in a folder of the user's
        {c.beside, c.tree, user_folder},              // a name that only starts like the tree
        {c.roots, c.tree, as_root ? user_folder : c.roots},  // root's folder, as nobody
        {c.dir.File("build/missing"), c.tree, user_folder},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
      if (DefaultBucketFolder(cases[i].program, cases[i].tree) != cases[i].expected) _exit(10 + static_cast<int>(i));
  });
  EXPECT_EQ(test::ExitCodeOf(status), 0);
  if (!as_root) return;
  // Root's buckets never go beside a program.
  setenv("XDG_DATA_HOME", "/nowhere", 1);
  EXPECT_EQ(DefaultBucketFolder(c.roots, c.tree), "/nowhere/tarvik/buckets");
  unsetenv("XDG_DATA_HOME");
}

TEST(BucketFolder, InBuildTreeResolvesLinks) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.File("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("tree/cli").c_str(), 0755), 0);
  ASSERT_EQ(symlink("tree", dir.File("link").c_str()), 0);
  EXPECT_TRUE(InBuildTree(dir.File("link/cli"), dir.File("tree")));
  EXPECT_TRUE(InBuildTree(dir.File("tree/cli"), dir.File("link")));
  EXPECT_TRUE(InBuildTree(dir.File("tree"), dir.File("tree/")));
  EXPECT_FALSE(InBuildTree(dir.Path(), dir.File("tree")));
  EXPECT_FALSE(InBuildTree(dir.File("tree/cli"), dir.File("missing")));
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
