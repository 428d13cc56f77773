/*
 * Bytes are appended at the descriptor's own position and read back with pread, which leaves that
 * position alone, so reads don't move where the next append lands. Space is given up from the
 * front only, with released_ marking how far. The free functions help plan runs: their folder, its
 * room and the descriptors left.
 */
#include "io/RunFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "io/TemporaryFiles.h"
#include "sys/Errors.h"

namespace tarvik {
namespace {

constexpr uint64_t kPage = 4096;

// Where the file system cannot make an unnamed file: a named one, unlinked
// at once. A signal in between still removes it.
int OpenUnlinkedFile(const std::string& folder) {
  std::string name = folder + "/.tarvik-run-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  const int slot = RememberTemporaryFile(name);
  unlink(name.c_str());
  ForgetTemporaryFile(slot);
  return fd;
}

}  // namespace

RunFile::RunFile(const std::string& folder) {
  fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // EISDIR comes from kernels that don't know O_TMPFILE and see a directory opened for writing.
  // Other errors, such as a missing folder, are raised at once.
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) fd_ = OpenUnlinkedFile(folder);
  if (fd_ < 0) RaiseSystemError(errno);
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

RunFile::~RunFile() { close(fd_); }

void RunFile::Write(const char* p, size_t n) {
  size_ += n;
  while (n > 0) {
    ssize_t put = write(fd_, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      RaiseSystemError(errno);
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
}

// May return fewer than n bytes before the end, so a caller that needs all n must call again.
size_t RunFile::ReadAt(char* dst, size_t n, uint64_t offset) const {
  for (;;) {
    ssize_t got = pread(fd_, dst, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) RaiseSystemError(errno);
  }
}

void RunFile::Release(uint64_t end) {
  // Rounded down to a whole page, since punching part of one would zero bytes still needed: an end
  // of 10000 releases up to 8192. Offsets and file size stay as they were.
  end &= ~(kPage - 1);
  if (end > released_) {
    fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(released_),
              static_cast<off_t>(end - released_));
    released_ = end;
  }
}

std::string FolderOfTarget(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath fails for a file not yet made; the path then serves as given, so "out.txt" yields
  // ".".
  const std::string target = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return target.substr(0, slash);
}

void CheckRoom(const std::string& folder, uint64_t bytes) {
  struct statvfs st;
  if (statvfs(folder.c_str(), &st) != 0) return;  // the writes will tell
  const uint64_t room = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  if (room < bytes) RaiseSystemError(ENOSPC);
}

size_t FreeDescriptors() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const size_t most = static_cast<size_t>(limit.rlim_cur);
  size_t open_now = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.') ++open_now;
    closedir(folder);
    if (open_now > 0) --open_now;  // the listing's own
  } else {
    for (int fd = 0; static_cast<size_t>(fd) < most && fd < 65536; ++fd)
      if (fcntl(fd, F_GETFD) != -1) ++open_now;
  }
  // The limit can be lowered below the count already open; the unsigned difference would then
  // wrap.
  return most > open_now ? most - open_now : 0;
}

}  // namespace tarvik
