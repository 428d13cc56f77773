// Someone may edit or replace a file while a run works on it. A run
// remembers how each file looked when it opened it for reading, so that the
// rewrite of that file can see the change and leave the file as it now is
// instead of overwriting the other writer's work.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace tarvik {

// Which file a name stood for, and its size and modification time.
struct FileState {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t seconds = 0, nanoseconds = 0;

  static FileState Of(const struct stat& st);
  bool operator==(const FileState&) const = default;
};

// While one lives, files opened for reading are remembered (the first
// opening of each counts); PrepareFile holds one for the whole run.
class ChangeWatch {
 public:
  ChangeWatch();
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;
};

// `path` was opened for reading and looked as `st` says.
void NoteFileRead(const std::string& path, const struct stat& st);

// How `path` looked when the run first read it; false when it did not.
bool StateWhenRead(const std::string& path, FileState& state);

// `path` was rewritten by the run; a later reading counts anew.
void ForgetFileRead(const std::string& path);

// The name a file is known by: links and relative parts resolved (the
// folder's when the file itself does not exist).
std::string CanonicalPath(const std::string& path);

}  // namespace tarvik
