#include "LineFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "CodePage.h"
#include "Errors.h"
#include "Parallel.h"
#include "TemporaryFiles.h"

namespace tarvik {
namespace {

// Read buffers are placed so that a byte's offset from a page start is its
// offset in the file's pages: the kernel then copies page onto page, at its
// fastest (a buffer 16 bytes past a page start makes that copy 2-3 times
// slower, and it is most of the cost of reading a file in the page cache).
constexpr size_t kPageSize = 4096;

// Counting reads the rest of a large file in ranges on several threads,
// each through its own buffer of at most this many bytes (small enough to
// stay in the cache while it is counted)...
constexpr size_t kCountPiece = 256 << 10;
// ...and a range is at least this many of those pieces.
constexpr uint64_t kPiecesPerRange = 64;

// A buffer for `capacity` bytes: room for them, for their offset within a
// page, and for the bytes a caller may read past a view.
size_t BufferBytes(size_t capacity) { return capacity + kPageSize + InputFile::kReadAhead; }

size_t ReadSome(int fd, char* dst, size_t n) {
  for (;;) {
    ssize_t got = read(fd, dst, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) RaiseSystemError(errno);
  }
}

size_t ReadSomeAt(int fd, char* dst, size_t n, uint64_t offset) {
  for (;;) {
    ssize_t got = pread(fd, dst, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) RaiseSystemError(errno);
  }
}

// Keeps the last two bytes of everything seen so far, piece after piece.
void KeepLastTwo(char last_two[2], std::string_view piece) {
  if (piece.size() >= 2) {
    last_two[0] = piece[piece.size() - 2];
  } else if (piece.size() == 1) {
    last_two[0] = last_two[1];
  } else {
    return;
  }
  last_two[1] = piece.back();
}

}  // namespace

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
  buffer_ = MakePageArray<char>(BufferBytes(capacity_));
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
  const size_t rest = end_ - begin_;
  const size_t start = static_cast<size_t>((bytes_read_ - rest) % kPageSize);
  if (rest == capacity_) {
    // One line fills the whole buffer: make room for more of it.
    capacity_ *= 2;
    auto grown = MakePageArray<char>(BufferBytes(capacity_));
    memcpy(grown.get() + start, buffer_.get() + begin_, rest);
    buffer_ = std::move(grown);
  } else if (start != begin_ && rest > 0) {
    memmove(buffer_.get() + start, buffer_.get() + begin_, rest);
  }
  begin_ = lines_end_ = start;
  end_ = start + rest;
  size_t got = ReadSome(fd_, buffer_.get() + end_, start + capacity_ - end_);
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
  Fill();
  return begin_ >= end_;
}

bool InputFile::FindWholeLines() {
  // Invariant: [begin_, begin_ + searched_) holds no CR.
  for (;;) {
    const char* base = buffer_.get();
    const char* from = base + begin_ + searched_;
    const char* whole = WholeLinesEnd(from, base + end_, eof_);
    if (whole != from) {
      lines_end_ = static_cast<size_t>(whole - base);
      searched_ = 0;
      return true;
    }
    if (eof_) {
      // What is left is one last line without terminator, or nothing.
      lines_end_ = end_;
      searched_ = 0;
      return begin_ < end_;
    }
    // One unfinished line: no CR in it, but perhaps as its last byte.
    searched_ = end_ > begin_ ? end_ - begin_ - 1 : 0;
    Fill();
  }
}

void InputFile::StartWholeLines() {
  FindWholeLines();
  const char* base = buffer_.get();
  line_ends_ = CarriageReturns(base + begin_, base + lines_end_);
}

std::string_view InputFile::ReadLines() {
  if (begin_ == lines_end_ && !FindWholeLines()) return {};
  std::string_view lines(buffer_.get() + begin_, lines_end_ - begin_);
  begin_ = lines_end_;
  return lines;
}

std::string InputFile::ReadWholeFile() {
  std::string text;
  text.reserve(static_cast<size_t>(SizeHint()));
  char piece[1 << 16];
  while (size_t got = ReadInto(piece, sizeof piece)) text.append(piece, got);
  return text;
}

std::string_view InputFile::ReadChunk() {
  if (begin_ >= end_ && (eof_ || !Fill())) return {};
  std::string_view chunk(buffer_.get() + begin_, end_ - begin_);
  begin_ = lines_end_ = end_;
  searched_ = 0;
  return chunk;
}

size_t InputFile::ReadInto(char* dst, size_t n) {
  if (n == 0) return 0;
  if (begin_ < end_) {
    size_t take = end_ - begin_ < n ? end_ - begin_ : n;
    memcpy(dst, buffer_.get() + begin_, take);
    begin_ += take;
    lines_end_ = begin_;
    searched_ = 0;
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
  uint64_t crs = 0, bytes = 0;
  char last_two[2] = {0, 0};
  auto count = [&](std::string_view piece) {
    crs += CountCarriageReturns(piece.data(), piece.size());
    bytes += piece.size();
    KeepLastTwo(last_two, piece);
  };
  // What the buffer holds first; then the rest of a large regular file in
  // parallel ranges (unless it turns out shorter than it was); then, one
  // piece after the other, whatever follows (all of a file that cannot be
  // read in ranges, or what was added to one while it was counted).
  if (begin_ < end_) count(ReadChunk());
  const uint64_t size = SizeHint();
  const size_t piece = capacity_ < kCountPiece ? capacity_ : kCountPiece;
  const uint64_t most = size > bytes_read_ ? (size - bytes_read_) / (kPiecesPerRange * piece) : 0;
  const size_t ranges = static_cast<size_t>(most < ThreadCount() ? most : ThreadCount());
  if (!eof_ && ranges >= 2) {
    progress.Reach(bytes_read_);
    uint64_t range_crs = 0;
    char tail[2];
    if (CountRanges(bytes_read_, size, ranges, piece, range_crs, progress) &&
        ReadSomeAt(fd_, tail, 2, size - 2) == 2 && lseek(fd_, static_cast<off_t>(size), SEEK_SET) >= 0) {
      crs += range_crs;
      bytes += size - bytes_read_;
      KeepLastTwo(last_two, std::string_view(tail, 2));
      bytes_read_ = size;
    }
  }
  for (std::string_view piece = ReadChunk(); !piece.empty(); piece = ReadChunk()) {
    count(piece);
    progress.Reach(Position());
  }
  return LinesOfRest(crs, bytes, last_two[0], last_two[1]);
}

bool InputFile::CountRanges(uint64_t from, uint64_t to, size_t ranges, size_t piece, uint64_t& carriage_returns,
                            StageProgress& progress) {
  std::vector<uint64_t> counts(ranges, 0);
  std::atomic<bool> shorter{false};
  ParallelFor(ranges, [&](size_t k) {
    const uint64_t begin = from + (to - from) * k / ranges;
    const uint64_t end = from + (to - from) * (k + 1) / ranges;
    auto buffer = MakePageArray<char>(piece + kPageSize);
    uint64_t count = 0;
    for (uint64_t at = begin; at < end;) {
      char* dst = buffer.get() + at % kPageSize;
      const size_t got = ReadSomeAt(fd_, dst, end - at < piece ? static_cast<size_t>(end - at) : piece, at);
      if (got == 0) {
        shorter = true;
        break;
      }
      count += CountCarriageReturns(dst, got);
      at += got;
      progress.Advance(got);
    }
    counts[k] = count;
  });
  if (shorter) return false;
  for (uint64_t count : counts) carriage_returns += count;
  return true;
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
