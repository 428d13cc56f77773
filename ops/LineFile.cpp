#include "LineFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "CodePage.h"
#include "Errors.h"
#include "Parallel.h"
#include "TemporaryFiles.h"

namespace tarvik {
namespace {

size_t ReadSome(int fd, char* dst, size_t n) {
  for (;;) {
    ssize_t got = read(fd, dst, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) RaiseSystemError(errno);
  }
}

}  // namespace

uint64_t CountCarriageReturns(const char* p, size_t n) {
  uint64_t count = 0;
  size_t i = 0;
#ifdef __SSE2__
  // Each compare adds -1 to a byte counter where a CR stands; at most 255
  // rounds go into the counters before they are summed, so none overflows.
  const __m128i cr = _mm_set1_epi8('\r');
  while (i + 16 <= n) {
    __m128i counters = _mm_setzero_si128();
    size_t rounds = (n - i) / 16;
    if (rounds > 255) rounds = 255;
    for (size_t r = 0; r < rounds; ++r, i += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, cr));
    }
    __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\r';
  return count;
}

// ---- InputFile ----

InputFile::InputFile(const std::string& path, size_t buffer_size) : path_(path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) RaiseSystemError(errno, true);
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    int err = errno;
    close(fd_);
    fd_ = -1;
    RaiseSystemError(err);
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd_);
    fd_ = -1;
    RaiseSystemError(EISDIR);
  }
  capacity_ = buffer_size < 16 ? 16 : buffer_size;
  buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
}

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

uint64_t InputFile::SizeHint() const {
  struct stat st;
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  return 0;
}

bool InputFile::Fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // One line fills the whole buffer: make room for more of it.
    size_t bigger = capacity_ * 2;
    auto grown = std::make_unique_for_overwrite<char[]>(bigger);
    memcpy(grown.get(), buffer_.get(), end_);
    buffer_ = std::move(grown);
    capacity_ = bigger;
  }
  size_t got = ReadSome(fd_, buffer_.get() + end_, capacity_ - end_);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  bytes_read_ += got;
  return true;
}

bool InputFile::AtEndOfFile() {
  if (begin_ < end_) return false;
  if (eof_) return true;
  begin_ = end_ = 0;
  Fill();
  return begin_ >= end_;
}

std::string_view InputFile::ReadLine() {
  // Invariant: bytes [begin_, begin_ + scanned) hold no CR.
  size_t scanned = 0;
  for (;;) {
    char* base = buffer_.get();
    size_t from = begin_ + scanned;
    auto* cr = static_cast<char*>(memchr(base + from, '\r', end_ - from));
    if (cr) {
      size_t pos = static_cast<size_t>(cr - base);
      // Whether an LF follows is known once the next byte is here or the
      // file has ended.
      if (pos + 1 < end_ || eof_) {
        std::string_view line(base + begin_, pos - begin_);
        size_t next = pos + 1;
        if (next < end_ && base[next] == '\n') ++next;
        begin_ = next;
        return line;
      }
      scanned = pos - begin_;
    } else {
      scanned = end_ - begin_;
      if (eof_) {
        std::string_view line(base + begin_, end_ - begin_);
        begin_ = end_;
        return line;
      }
    }
    Fill();
  }
}

std::string InputFile::ReadWholeFile() {
  std::string text;
  text.reserve(static_cast<size_t>(SizeHint()));
  char piece[1 << 16];
  while (size_t got = ReadInto(piece, sizeof piece)) text.append(piece, got);
  return text;
}

std::string_view InputFile::ReadChunk() {
  if (begin_ >= end_) {
    if (eof_) return {};
    begin_ = end_ = 0;
    if (!Fill()) return {};
  }
  std::string_view chunk(buffer_.get() + begin_, end_ - begin_);
  begin_ = end_;
  return chunk;
}

size_t InputFile::ReadInto(char* dst, size_t n) {
  if (n == 0) return 0;
  if (begin_ < end_) {
    size_t take = end_ - begin_ < n ? end_ - begin_ : n;
    memcpy(dst, buffer_.get() + begin_, take);
    begin_ += take;
    return take;
  }
  if (eof_) return 0;
  size_t got = ReadSome(fd_, dst, n);
  if (got == 0) eof_ = true;
  bytes_read_ += got;
  return got;
}

size_t InputFile::ReadIntoInParallel(char* dst, size_t n) {
  size_t done = 0;
  if (begin_ < end_) {
    done = end_ - begin_ < n ? end_ - begin_ : n;
    memcpy(dst, buffer_.get() + begin_, done);
    begin_ += done;
  }
  if (eof_ || done == n) return done;
  // Everything before the file's offset has been read, nothing after it.
  const uint64_t from = bytes_read_;
  const size_t want = n - done, pieces = ThreadCount();
  std::vector<size_t> got(pieces);
  ParallelFor(pieces, [&](size_t k) {
    const size_t lo = want * k / pieces, hi = want * (k + 1) / pieces;
    size_t at = lo;
    while (at < hi) {
      ssize_t put = pread(fd_, dst + done + at, hi - at, static_cast<off_t>(from + at));
      if (put < 0) {
        if (errno == EINTR) continue;
        RaiseSystemError(errno);
      }
      if (put == 0) break;  // the file ends here
      at += static_cast<size_t>(put);
    }
    got[k] = at - lo;
  });
  // What was read runs up to the first stretch that came short.
  size_t total = 0;
  for (size_t k = 0; k < pieces; ++k) {
    total += got[k];
    if (got[k] < want * (k + 1) / pieces - want * k / pieces) break;
  }
  if (lseek(fd_, static_cast<off_t>(from + total), SEEK_SET) < 0) RaiseSystemError(errno);
  bytes_read_ += total;
  return done + total;
}

uint64_t InputFile::CountRemainingLines(StageProgress& progress) {
  // Every CR ends a line; a last line without terminator adds one more.
  uint64_t lines = 0, bytes = 0;
  char last = 0, before_last = 0;
  for (std::string_view chunk = ReadChunk(); !chunk.empty(); chunk = ReadChunk()) {
    lines += CountCarriageReturns(chunk.data(), chunk.size());
    bytes += chunk.size();
    before_last = chunk.size() >= 2 ? chunk[chunk.size() - 2] : last;
    last = chunk.back();
    progress.Reach(Position());
  }
  bool ends_with_terminator = last == '\r' || (last == '\n' && before_last == '\r');
  if (bytes > 0 && !ends_with_terminator) ++lines;
  return lines;
}

// ---- OutputFile ----

namespace {

mode_t CurrentUmask() {
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path), target_(path) {
  struct stat st;
  mode_t mode = 0666 & ~CurrentUmask();
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Write through the link to the file it names.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) target_ = resolved;
  }
  if (stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) RaiseSystemError(EISDIR);
    // Refuse a target we may not write before anything is written.
    if (access(target_.c_str(), W_OK) != 0) RaiseSystemError(errno);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    RaiseSystemError(errno);
  }
  std::string folder = FolderOf(target_);
  std::string tmpl = folder + "/." + BaseName(target_) + ".tarvik-XXXXXX";
  fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd_ < 0) RaiseSystemError(errno);
  temp_path_ = tmpl;
  temp_slot_ = RememberTemporaryFile(temp_path_);
  if (fchmod(fd_, mode) != 0) {
    // The temporary file's own mode (0600) is safe; keep going.
  }
  buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  ForgetTemporaryFile(temp_slot_);
}

namespace {

void WriteAll(int fd, const char* p, size_t left) {
  while (left > 0) {
    ssize_t put = write(fd, p, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      RaiseSystemError(errno);
    }
    p += put;
    left -= static_cast<size_t>(put);
  }
}

}  // namespace

void OutputFile::Flush() {
  WriteAll(fd_, buffer_.get(), used_);
  used_ = 0;
}

void OutputFile::Write(const char* data, size_t n) {
  if (n == 0) return;  // nothing to copy; data may be null
  if (used_ + n > kBufferSize) {
    Flush();
    if (n > kBufferSize) {
      // Too big to buffer: hand it to the system as it is.
      WriteAll(fd_, data, n);
      return;
    }
  }
  memcpy(buffer_.get() + used_, data, n);
  used_ += n;
}

void OutputFile::WriteAt(uint64_t offset, const char* data, size_t n) {
  while (n > 0) {
    ssize_t put = pwrite(fd_, data, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      RaiseSystemError(errno);
    }
    data += put;
    offset += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
}

void OutputFile::Reserve(uint64_t bytes) {
  if (fallocate(fd_, 0, 0, static_cast<off_t>(bytes)) == 0) return;
  // A file system that cannot allocate ahead still takes the size.
  if ((errno != EOPNOTSUPP && errno != ENOSYS) || ftruncate(fd_, static_cast<off_t>(bytes)) != 0) RaiseSystemError(errno);
}

void OutputFile::WriteLower(const char* data, size_t n) {
  while (n > 0) {
    if (used_ == kBufferSize) Flush();
    size_t take = kBufferSize - used_ < n ? kBufferSize - used_ : n;
    LowerCaseBytes(data, buffer_.get() + used_, take);
    used_ += take;
    data += take;
    n -= take;
  }
}

void OutputFile::WriteLine(std::string_view text) {
  if (used_ + text.size() + 2 <= kBufferSize) {
    char* p = buffer_.get() + used_;
    memcpy(p, text.data(), text.size());
    p[text.size()] = '\r';
    p[text.size() + 1] = '\n';
    used_ += text.size() + 2;
    return;
  }
  Write(text.data(), text.size());
  Write("\r\n", 2);
}

void OutputFile::WriteLowerLine(std::string_view text) {
  WriteLower(text.data(), text.size());
  Write("\r\n", 2);
}

namespace {

void SyncAndClose(int& fd) {
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) RaiseSystemError(errno);
  int rc = close(fd);
  fd = -1;
  if (rc != 0 && errno != EINTR) RaiseSystemError(errno);
}

void SyncFolder(const std::string& target) {
  // Makes the rename itself durable; a folder that cannot be synced is no
  // reason to fail a write that is already complete.
  int dfd = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

}  // namespace

void OutputFile::Commit() {
  Flush();
  SyncAndClose(fd_);
  if (rename(temp_path_.c_str(), target_.c_str()) != 0) RaiseSystemError(errno);
  temp_path_.clear();
  ForgetTemporaryFile(temp_slot_);
  temp_slot_ = -1;
  SyncFolder(target_);
}

void CommitAll(OutputFile* const* files, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    files[i]->Flush();
    SyncAndClose(files[i]->fd_);
  }
  for (size_t i = 0; i < count; ++i) {
    if (rename(files[i]->temp_path_.c_str(), files[i]->target_.c_str()) != 0) RaiseSystemError(errno);
    files[i]->temp_path_.clear();
    ForgetTemporaryFile(files[i]->temp_slot_);
    files[i]->temp_slot_ = -1;
  }
  if (count > 0) SyncFolder(files[0]->target_);
}

}  // namespace tarvik
