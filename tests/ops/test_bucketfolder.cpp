// Where the letter buckets go: the program's folder when it may be written,
// else the user's data folder, which is made when first needed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>

#include "tarvik/BucketFolder.h"
#include "methods/Operations.h"
#include "tarvik/Runner.h"
#include "TestFiles.h"

namespace tarvik {
namespace {

using test::TempFolder;
using test::kMissingMessage;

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
  const bool as_root = test::RunningAsRoot();
  if (as_root) {
    for (const std::string& folder : {c.own, c.installed, c.beside})
      ASSERT_EQ(chown(folder.c_str(), test::kNobody, test::kNobody), 0);
  }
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

// ---- The bucket folder of a run ----

std::string Denied(const std::string& why) {
  return "message: Unrecoverable error: Error number 70 occured.\r\nError description is: Permission denied: " + why;
}

// A Join from `folder` into `main`; the last message, or "Done!".
std::string JoinFrom(const std::string& folder, const std::string& main) {
  WordList list;
  test::FakeServices s;
  s.program_dir = folder;
  PrepareFile(list, s, main, "", kJoin);
  if (s.LastStatus() == "Done!") return "Done!";
  return s.ended ? s.calls[s.calls.size() - 2] : s.calls.back();
}

// A folder, or one above it, that another user may change (add, remove or
// rename what it holds) is refused before anything in it is touched; a
// sticky folder that keeps others off the owner's entries, and a link to a
// folder of one's own, are not.
TEST(BucketFolder, RefusedWhenAnotherUserMayChangeIt) {
  TempFolder dir;
  const std::string main = dir.File("main.txt");
  struct Case {
    const char* name;
    mode_t above, folder;  // modes of the folder above and of the bucket folder
    bool via_link;         // named by a link to it
    bool refused_above, refused_here;
  };
  const Case cases[] = {
      {"private", 0755, 0700, false, false, false},
      {"written by all", 0755, 0777, false, false, true},
      {"written by its group", 0755, 0770, false, false, true},
      {"sticky, written by all", 0755, 01777, false, false, false},
      {"below a folder written by all", 0777, 0700, false, true, false},
      {"below a sticky folder written by all", 01777, 0700, false, false, false},
      {"named by a link", 0755, 0700, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string above = dir.File("above"), folder = above + "/bk";
    ASSERT_TRUE(test::RemoveTree(above));
    ASSERT_EQ(mkdir(above.c_str(), 0700), 0);
    test::MakeBucketFolder(folder);
    ASSERT_EQ(unlink((folder + "/.tarvik-lock").c_str()), 0);
    test::WriteFile(folder + "/letters/97.txt", "apple\r\n");
    // A group that is not the user's own.
    if (test::RunningAsRoot()) {
      ASSERT_EQ(chown(folder.c_str(), 0, test::kNobody), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
    ASSERT_EQ(chmod(above.c_str(), c.above), 0);
    unlink(dir.File("link").c_str());
    ASSERT_EQ(symlink(folder.c_str(), dir.File("link").c_str()), 0);
    const std::string result = JoinFrom(c.via_link ? dir.File("link") : folder, main);
    if (c.refused_above) {
      EXPECT_EQ(result, Denied("other users may write to " + above + ", above the letter buckets' folder,"));
    } else if (c.refused_here) {
      EXPECT_EQ(result, Denied("other users may write to the letter buckets' folder " + folder));
    } else {
      EXPECT_EQ(result, kMissingMessage);  // only 97.txt is there
    }
    EXPECT_EQ(test::FolderEntries(folder).size(), c.refused_above || c.refused_here ? 1u : 2u);  // the lock, when not refused
  }
}

// Someone else's folder is refused too; root's folders are root's to
// manage and are not.
TEST(BucketFolder, RefusedWhenAnotherUserOwnsIt) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "needs root to give a folder to another user";
  TempFolder dir(0755);
  const std::string theirs = dir.File("theirs"), mine = dir.File("mine");
  test::MakeBucketFolder(theirs);
  test::MakeBucketFolder(mine);
  ASSERT_EQ(chown(theirs.c_str(), test::kNobody, test::kNobody), 0);
  EXPECT_EQ(JoinFrom(theirs, dir.File("main.txt")),
            Denied("the letter buckets' folder " + theirs + " belongs to another user"));
  // As a user, root's folder is no refusal of its own, but the buckets in
  // it, being root's, are.
  const std::string refused = Denied("the letter buckets' folder " + mine + "/letters belongs to another user");
  const int status = test::RunChild({.unprivileged = true}, [&] {
    _exit(JoinFrom(mine, "/nonexistent/joined.txt") == refused ? 0 : 1);
  });
  EXPECT_EQ(test::ExitCodeOf(status), 0);
}

// What killed runs left is cleared by the next run of any bucket method:
// a new folder that was not swapped in, an old one that was not removed,
// and, when a swap by two renames was cut between them, the old buckets
// put back.
TEST(BucketFolder, NextRunClearsWhatKilledRunsLeft) {
  for (bool letters_gone : {false, true}) {
    SCOPED_TRACE(letters_gone ? "letters/ aside" : "letters/ in place");
    TempFolder dir;
    const std::string bk = dir.File("bk");
    test::MakeBucketFolder(bk);
    for (const char* folder : {"letters", ".tarvik-old-AbC123", ".tarvik-new-xYz789"}) {
      ASSERT_EQ(mkdir((bk + "/" + folder).c_str(), 0700) == 0 || errno == EEXIST, true);
      for (int n = 96; n <= 123; ++n)
        test::WriteFile(bk + "/" + folder + "/" + std::to_string(n) + ".txt", std::string(folder) + "\r\n");
    }
    ASSERT_EQ(chmod((bk + "/.tarvik-new-xYz789").c_str(), 0500), 0);  // stopped while it could not be written
    if (letters_gone) {
      ASSERT_TRUE(test::RemoveTree(bk + "/letters"));
    }
    EXPECT_EQ(JoinFrom(bk, dir.File("joined.txt")), "Done!");
    EXPECT_EQ(test::FolderEntries(bk), (std::vector<std::string>{".tarvik-lock", "letters"}));
    const std::string line = letters_gone ? ".tarvik-old-AbC123\r\n" : "letters\r\n";
    std::string expected;
    for (int n = 96; n <= 123; ++n) expected += line;
    EXPECT_EQ(test::ReadFile(dir.File("joined.txt")), expected);
  }
}

// The lock is a file of the owner's that only the owner may open: made
// 0600, made so again, and refused when it is anything else.
TEST(BucketFolder, LockIsAPrivateFileOfTheOwners) {
  TempFolder dir;
  const std::string bk = dir.File("bk"), lock = bk + "/.tarvik-lock";
  ASSERT_EQ(mkdir(bk.c_str(), 0755), 0);
  EXPECT_EQ(JoinFrom(bk, dir.File("joined.txt")), kMissingMessage);
  struct stat st;
  ASSERT_EQ(lstat(lock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  EXPECT_EQ(JoinFrom(bk, dir.File("joined.txt")), kMissingMessage);
  ASSERT_EQ(lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (bool fifo : {false, true}) {
    ASSERT_EQ(unlink(lock.c_str()), 0);
    if (fifo) {
      ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), lock.c_str()), 0);
    }
    EXPECT_EQ(JoinFrom(bk, dir.File("joined.txt")), Denied("the lock " + lock + " is not a file of your own"));
    EXPECT_FALSE(test::FileExists(dir.File("elsewhere")));
  }
}

}  // namespace
}  // namespace tarvik
