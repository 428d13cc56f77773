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
  explicit TempFolder(mode_t mode = 0700);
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

// Removes `path` and all it holds, not following links; folders are first
// given u+rwx so that read-only ones can be emptied. False when anything is
// left.
bool RemoveTree(const std::string& path);

}  // namespace tarvik::test
