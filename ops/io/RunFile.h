// Runs: the temporary files that a run larger than memory spills into.
// Each is an unnamed file in the folder of the file being written (a named
// one, unlinked at once, where the file system makes no unnamed files), so
// nothing of it outlives the program however it ends; it goes with its
// descriptor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik {

// A run written once from its start, then read back anywhere.
class RunFile {
 public:
  // A new empty run in `folder`; raises the system's error when it cannot be made.
  explicit RunFile(const std::string& folder);
  ~RunFile();
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  uint64_t Size() const { return size_; }

  // Appends n bytes, every write checked.
  void Write(const char* p, size_t n);

  // Up to n bytes from `offset`; 0 at the end.
  size_t ReadAt(char* dst, size_t n, uint64_t offset) const;

  // The bytes before `end` are no longer needed: their space goes back to
  // the file system while the run is read on (where it can).
  void Release(uint64_t end);

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t released_ = 0;
};

// The folder that holds the file a path names, links followed: where its
// runs go.
std::string FolderOfTarget(const std::string& path);

// Refuses, with the disk-full error, a folder that cannot hold `bytes` more.
void CheckRoom(const std::string& folder, uint64_t bytes);

// Descriptors the process may still open: the soft RLIMIT_NOFILE less the
// descriptors open now (SIZE_MAX without a limit).
size_t FreeDescriptors();

}  // namespace tarvik
