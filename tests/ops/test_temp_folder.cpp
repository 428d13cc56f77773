// The tests' temporary folder goes with all it holds: read-only and
// unreadable folders inside it too, and without following a link out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestFiles.h"

namespace tarvik::test {
namespace {

// Made and removed by a user who is not root (when the tests run as root),
// so that the locks bite. The child's exit code says how far it got.
TEST(TempFolder, RemovesLockedFoldersAndKeepsWhatLinksPointTo) {
  TempFolder outside(0755);
  WriteFile(outside.File("kept.txt"), "kept\r\n");
  const std::string target = outside.Path();
  const int code = ExitCodeOf(RunChild({.unprivileged = true}, [&target] {
    std::string path;
    {
      TempFolder dir;
      path = dir.Path();
      if (mkdir(dir.File("a").c_str(), 0700) != 0 || mkdir(dir.File("a/b").c_str(), 0700) != 0) _exit(2);
      WriteFile(dir.File("a/b/w.txt"), "w\r\n");
      if (symlink(target.c_str(), dir.File("a/b/link").c_str()) != 0) _exit(3);
      // Cannot be listed; cannot be emptied.
      if (chmod(dir.File("a/b").c_str(), 0) != 0 || chmod(dir.File("a").c_str(), 0500) != 0 ||
          chmod(dir.Path().c_str(), 0500) != 0)
        _exit(4);
    }
    _exit(FileExists(path) ? 1 : 0);
  }));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(outside.File("kept.txt")), "kept\r\n");
}

}  // namespace
}  // namespace tarvik::test
