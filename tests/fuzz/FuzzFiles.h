// A file in memory for fuzz targets: the engine opens files by path, and a
// memfd's /proc path costs no disk.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) {
    fd_ = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd_ < 0) abort();
    for (size_t done = 0; done < size;) {
      ssize_t put = write(fd_, data + done, size - done);
      if (put <= 0) abort();
      done += static_cast<size_t>(put);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  const std::string& Path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};
