// Files in memory for fuzz targets: the engine and the tools open files by
// path, and a memfd's /proc path costs no disk.
#pragma once
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

// A failed check is a crash the fuzzer keeps.
#define FUZZ_CHECK(x) \
  if (!(x)) abort()

// The lines of the input, separated by CR; other bytes, LF and NUL
// included, are text.
inline std::vector<std::string> LinesBetweenCrs(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\r') {
      lines.emplace_back();
    } else {
      lines.back() += static_cast<char>(data[i]);
    }
  }
  return lines;
}

// Everything a file descriptor holds, from its start.
inline std::string ReadAll(int fd) {
  struct stat st;
  FUZZ_CHECK(fstat(fd, &st) == 0);
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  FUZZ_CHECK(pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  return bytes;
}

inline std::string ReadPath(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  std::string bytes = ReadAll(fd);
  close(fd);
  return bytes;
}

struct ToolRun {
  int status;
  std::string printed;
};

// A console tool's main, renamed, with its standard output caught in a memfd.
inline ToolRun RunTool(int (*tool_main)(int, char**), std::vector<std::string> args) {
  static int caught = memfd_create("stdout", MFD_CLOEXEC);
  FUZZ_CHECK(caught >= 0 && ftruncate(caught, 0) == 0 && lseek(caught, 0, SEEK_SET) == 0);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  fflush(stdout);
  int saved = dup(1);
  FUZZ_CHECK(saved >= 0 && dup2(caught, 1) == 1);
  int status = tool_main(static_cast<int>(args.size()), argv.data());
  fflush(stdout);
  FUZZ_CHECK(dup2(saved, 1) == 1);
  close(saved);
  return {status, ReadAll(caught)};
}

// A tool target's input: the first two bytes choose the read size (1 to
// 1024) and whether the rest is mapped onto `alphabet`, a few bytes that
// matter to the tool, so that they meet the ends of the reads often.
inline std::string ToolInput(const uint8_t* data, size_t size, std::string_view alphabet, size_t& read_size) {
  read_size = 1 + data[0] + 256 * (data[1] & 3);
  std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  if (data[1] & 4)
    for (char& c : input) c = alphabet[static_cast<unsigned char>(c) % alphabet.size()];
  return input;
}
