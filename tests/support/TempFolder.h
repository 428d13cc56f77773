// A fresh folder for one test, removed with all it holds when it goes.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "Files.h"

namespace tarvik::test {

// A fresh folder under $TMPDIR (or /tmp). Its tree is removed without a
// shell, read-only folders included, when the object goes.
class TempFolder {
 public:
  // `mode` 0755 lets a child that has dropped to another user reach it.
  explicit TempFolder(mode_t mode = 0700) : TempFolder("", mode) {}
  // The same under `base`; under $TMPDIR when `base` is empty.
  explicit TempFolder(const std::string& base, mode_t mode = 0700);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const { return FolderEntries(path_); }

 private:
  std::string path_;
};

// A tmpfs of `size` ("4m") mounted at `at` for the test and unmounted when
// the object goes; not Mounted where the test may not mount one (its
// caller skips then).
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& at, const char* size);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool Mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_;
};

// /dev/shm when it is a tmpfs this process may write, else empty: a new
// file on a tmpfs is written through maps, elsewhere with writes.
std::string WritableTmpfs();
// The bases for a test that writes new files both ways: "" ($TMPDIR), and
// WritableTmpfs() where there is one.
std::vector<std::string> TmpdirAndTmpfs();

// Removes `path` and all it holds, not following links; folders are first
// given u+rwx so that read-only ones can be emptied. False when anything is
// left.
bool RemoveTree(const std::string& path);

}  // namespace tarvik::test
