#include "io/LineFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/CodePage.h"
#include "io/TemporaryFiles.h"
#include "sys/Errors.h"
#include "sys/Parallel.h"
#include "tarvik/FileChecks.h"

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

InputFile::InputFile(const std::string& path, size_t buffer_size) : InputFile(path, ReadMode{}, buffer_size) {}

InputFile::InputFile(const std::string& path, ReadMode mode, size_t buffer_size) : path_(path), mode_(mode) {
  paths_.push_back(path);
  OpenAll(buffer_size);
}

InputFile::InputFile(const std::vector<std::string>& paths, ReadMode mode, size_t buffer_size)
    : path_(paths.empty() ? std::string() : paths.front()), paths_(paths), mode_(mode) {
  if (paths_.empty()) RaiseSystemError(ENOENT, true);
  OpenAll(buffer_size);
}

void InputFile::OpenAll(size_t buffer_size) {
  capacity_ = buffer_size < 16 ? 16 : buffer_size;
  buffer_ = MakePageArray<char>(BufferBytes(capacity_));
  try {
    OpenNext();
  } catch (TarvikError& e) {
    if (fd_ >= 0) close(fd_);  // no destructor runs for a constructor that throws
    fd_ = -1;
    e.SetFile(path_);
    throw;
  } catch (...) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    throw;
  }
}

void InputFile::OpenNext() {
  const LineEndMode line_ends = mode_.line_ends;
  path_ = paths_[next_path_++];
  decoder_.reset();
  pending_.clear();
  pending_at_ = 0;
  from_file_ = 0;
  last_two_[0] = last_two_[1] = 0;
  fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) RaiseSystemError(errno, true);
  struct stat st;
  if (fstat(fd_, &st) != 0) RaiseSystemError(errno);
  if (S_ISDIR(st.st_mode)) RaiseSystemError(EISDIR);
  NoteFileRead(path_, st);
  regular_ = S_ISREG(st.st_mode);
  // The magic bytes: a regular file is peeked at, anything else is read,
  // and a decoder takes over what was read.
  char magic[4];
  size_t seen = 0;
  if (!mode_.decompress) {
    // The classic reader: the bytes are the list.
  } else if (regular_) {
    seen = ReadSomeAt(fd_, magic, sizeof magic, 0);
  } else {
    while (seen < sizeof magic) {
      const size_t got = ReadSome(fd_, magic + seen, sizeof magic - seen);
      if (got == 0) break;
      seen += got;
    }
    pending_.assign(magic, seen);
  }
  compression_ = CompressionOfMagic(magic, seen);
  if (compression_ != Compression::kNone) {
    decoder_ = Decoder::Make(compression_, fd_, pending_);
    pending_.clear();
  }
  const bool first = next_path_ == 1;
  if (first) {
    encoding_ = mode_.encoding == EncodingMode::kUtf8 ? Encoding::kUtf8 : Encoding::kCp1252;
    if (line_ends != LineEndMode::kAuto) eol_ = line_ends == LineEndMode::kLf ? LineEnd::kLf : LineEnd::kCr;
  }
  const bool tell_encoding = first && mode_.encoding == EncodingMode::kAuto;
  if (line_ends != LineEndMode::kAuto && !tell_encoding) return;
  // The first block tells the rule and the encoding.
  const size_t want = capacity_ < kDetectBytes ? capacity_ : kDetectBytes;
  size_t have = pending_.size();
  pending_.resize(want > have ? want : have);
  while (have < want) {
    const size_t got = decoder_ ? decoder_->Read(pending_.data() + have, want - have)
                                : ReadSome(fd_, pending_.data() + have, want - have);
    if (got == 0) break;
    have += got;
  }
  pending_.resize(have);
  if (tell_encoding) encoding_ = DetectEncoding(pending_.data(), have, have == want);
  if (line_ends != LineEndMode::kAuto) return;
  const LineEnd detected = DetectLineEnd(pending_.data(), have);
  if (first) {
    eol_ = detected;
  } else if (detected != eol_ && (memchr(pending_.data(), '\r', have) || memchr(pending_.data(), '\n', have))) {
    // A block without any line end fits either rule.
    throw TarvikError(kErrBadFormat, "Bad file format: its lines end otherwise than those of the list before it");
  }
}

size_t InputFile::ReadFromFile(char* dst, size_t n) {
  if (pending_at_ < pending_.size()) {
    const size_t take = pending_.size() - pending_at_ < n ? pending_.size() - pending_at_ : n;
    memcpy(dst, pending_.data() + pending_at_, take);
    pending_at_ += take;
    if (pending_at_ == pending_.size()) std::string().swap(pending_), pending_at_ = 0;
    return take;
  }
  if (decoder_) return decoder_->Read(dst, n);
  return ReadSome(fd_, dst, n);
}

size_t InputFile::ReadSource(char* dst, size_t n) {
  try {
    return ReadSourceOf(dst, n);
  } catch (TarvikError& e) {
    e.SetFile(path_);
    throw;
  }
}

size_t InputFile::ReadSourceOf(char* dst, size_t n) {
  if (n == 0) return 0;
  for (;;) {
    if (separator_size_ > 0) {
      // Handed out a byte at a time: n may be 1.
      dst[0] = separator_[0];
      separator_[0] = separator_[1];
      --separator_size_;
      return 1;
    }
    const size_t got = ReadFromFile(dst, n);
    if (got > 0) {
      from_file_ += got;
      KeepLastTwo(last_two_, std::string_view(dst, got));
      return got;
    }
    if (next_path_ == paths_.size()) return 0;
    // The file's last line gets its terminator before the next file starts.
    if (from_file_ > 0) {
      if (eol_ == LineEnd::kLf) {
        if (last_two_[1] != '\n') separator_[0] = '\n', separator_size_ = 1;
      } else if (last_two_[1] == '\r') {
        separator_[0] = '\n', separator_size_ = 1;  // an LF opening the next file is text, not this CR's
      } else if (!(last_two_[1] == '\n' && last_two_[0] == '\r')) {
        separator_[0] = '\r', separator_[1] = '\n', separator_size_ = 2;
      }
    }
    close(fd_);
    fd_ = -1;
    OpenNext();
  }
}

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

uint64_t InputFile::SizeHint() const {
  if (decoder_) return 0;
  struct stat st;
  if (paths_.size() > 1) {
    // Only known before the second file is opened.
    if (next_path_ != 1) return 0;
    uint64_t total = 0;
    for (const std::string& path : paths_) {
      if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
      total += static_cast<uint64_t>(st.st_size);
    }
    return total;
  }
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
  size_t got = ReadSource(buffer_.get() + end_, start + capacity_ - end_);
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
    const char* whole = WholeLinesEnd(from, base + end_, eof_, eol_);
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
  line_ends_ = CarriageReturns(base + begin_, base + lines_end_, eol_);
}

std::string_view InputFile::ReadLines() {
  if (begin_ == lines_end_ && !FindWholeLines()) return {};
  std::string_view lines(buffer_.get() + begin_, lines_end_ - begin_);
  begin_ = lines_end_;
  return lines;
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
  size_t got = ReadSource(dst, n);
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
  if (!Seekable()) {
    // A pipe, a compressed stream or several files come in order only.
    while (done < n) {
      const size_t got = ReadInto(dst + done, n - done);
      if (got == 0) break;
      done += got;
    }
    return done;
  }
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
  std::string().swap(pending_);  // its bytes were read again at their offsets
  pending_at_ = 0;
  return done + total;
}

uint64_t InputFile::CountRemainingLines(StageProgress& progress) {
  // Every CR ends a line; a last line without terminator adds one more.
  uint64_t crs = 0, bytes = 0;
  char last_two[2] = {0, 0};
  auto count = [&](std::string_view piece) {
    crs += CountCarriageReturns(piece.data(), piece.size(), eol_);
    bytes += piece.size();
    KeepLastTwo(last_two, piece);
  };
  // What the buffer holds first; then the rest of a large regular file in
  // parallel ranges (unless it turns out shorter than it was); then, one
  // piece after the other, whatever follows (all of a file that cannot be
  // read in ranges, or what was added to one while it was counted).
  if (begin_ < end_) count(ReadChunk());
  const uint64_t size = Seekable() ? SizeHint() : 0;
  const size_t piece = capacity_ < kCountPiece ? capacity_ : kCountPiece;
  const uint64_t most = size > bytes_read_ ? (size - bytes_read_) / (kPiecesPerRange * piece) : 0;
  const size_t ranges = static_cast<size_t>(most < ThreadCount() ? most : ThreadCount());
  if (!eof_ && ranges >= 2) {
    progress.Reach(bytes_read_);
    uint64_t range_crs = 0;
    char tail[2];
    if (CountRanges(bytes_read_, size, ranges, piece, range_crs, progress) && ReadSomeAt(fd_, tail, 2, size - 2) == 2 &&
        lseek(fd_, static_cast<off_t>(size), SEEK_SET) >= 0) {
      crs += range_crs;
      bytes += size - bytes_read_;
      KeepLastTwo(last_two, std::string_view(tail, 2));
      bytes_read_ = size;
      std::string().swap(pending_);  // counted at their offsets
      pending_at_ = 0;
    }
  }
  for (std::string_view piece = ReadChunk(); !piece.empty(); piece = ReadChunk()) {
    count(piece);
    progress.Reach(Position());
  }
  return LinesOfRest(crs, bytes, last_two[0], last_two[1], eol_);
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
      count += CountCarriageReturns(dst, got, eol_);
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

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::atomic<uint64_t> committed_outputs{0};

constexpr char kChanged[] = "Path/File access error: The file was changed during the run";
constexpr char kOwnerNotKept[] =
    "Permission denied: the owner or group of the file cannot be kept (run as its owner, or copy the list to a "
    "file of your own)";
constexpr char kFolderClosed[] =
    "Permission denied: no new file may be made in the file's folder, which rewriting it needs (copy the list to a "
    "folder of your own)";
constexpr char kNotRewritable[] =
    "Path/File access error: a pipe or device cannot be rewritten in place (copy the list to a file first)";

// Hidden names say whose they are: ".tarvik-", the owner (the first 8 hex
// digits of the boot id, the process id in 8 and its start time since boot
// in 12), "-" and six letters; 43 bytes whatever the target's name. A run
// removes those that processes no longer running left in its folder, so a
// run killed between naming its new file and the rename (kill -9) leaves
// at most one copy until the next run.
constexpr char kHiddenPrefix[] = ".tarvik-";
constexpr size_t kOwnerDigits = 28, kHiddenNameBytes = 8 + kOwnerDigits + 1 + 6;

// The first 8 hex digits of the boot id; empty without /proc.
std::string BootTag() {
  char id[64] = {};
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = read(fd, id, sizeof id - 1);
  close(fd);
  std::string tag;
  for (ssize_t i = 0; i < n && tag.size() < 8; ++i)
    if (isxdigit(static_cast<unsigned char>(id[i]))) tag += id[i];
  return tag.size() == 8 ? tag : std::string();
}

// The start time of process `pid` in clock ticks since boot; false when it
// is not running (or /proc cannot tell).
bool StartTimeOf(pid_t pid, uint64_t& ticks) {
  char path[64], text[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // The name in parentheses may hold anything; the fields follow the last ')'.
  const char* at = strrchr(text, ')');
  if (!at) return false;
  // Field 22 is the start time; the ')' ends field 2.
  for (int field = 2; field < 22; ++field) {
    at = strchr(at + 1, ' ');
    if (!at) return false;
  }
  ticks = strtoull(at + 1, nullptr, 10);
  return true;
}

// This process's owner digits; empty when /proc cannot give them.
std::string OwnerTag() {
  const std::string boot = BootTag();
  uint64_t start = 0;
  if (boot.empty() || !StartTimeOf(getpid(), start)) return {};
  char tag[kOwnerDigits + 1];
  snprintf(tag, sizeof tag, "%s%08x%012llx", boot.c_str(), static_cast<unsigned>(getpid()),
           static_cast<unsigned long long>(start & 0xFFFFFFFFFFFFull));
  return tag;
}

// True when `name` is a hidden name whose process is gone.
bool LeftBehind(const char* name, const std::string& boot) {
  if (strlen(name) != kHiddenNameBytes || strncmp(name, kHiddenPrefix, 8) != 0 || name[8 + kOwnerDigits] != '-')
    return false;
  const char* owner = name + 8;
  for (size_t i = 0; i < kOwnerDigits; ++i)
    if (!isxdigit(static_cast<unsigned char>(owner[i]))) return false;
  if (strncmp(owner, boot.c_str(), 8) != 0) return true;  // an earlier boot's
  const std::string pid_digits(owner + 8, 8), start_digits(owner + 16, 12);
  const pid_t pid = static_cast<pid_t>(strtoul(pid_digits.c_str(), nullptr, 16));
  uint64_t start = 0;
  if (!StartTimeOf(pid, start)) return true;
  return (start & 0xFFFFFFFFFFFFull) != strtoull(start_digits.c_str(), nullptr, 16);
}

// Removes the hidden files of gone processes in `folder` that belong to
// this user; nothing when /proc cannot say whose they are.
void RemoveLeftovers(const std::string& folder) {
  const std::string boot = BootTag();
  if (boot.empty()) return;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const int dfd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (!LeftBehind(entry->d_name, boot)) continue;
    struct stat st;
    if (fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      continue;
    unlinkat(dfd, entry->d_name, 0);
  }
  closedir(dir);
}

// A hidden name in `folder` that no other file has at this moment. `use`
// makes the entry (creates, links) and fails with EEXIST when it is taken.
// Empty, with errno set, when no name could be taken.
template <typename Use>
std::string TakeHiddenName(const std::string& folder, Use use) {
  static std::atomic<uint64_t> counter{0};
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Without /proc, zeros: such names are never taken for another's.
  std::string owner = OwnerTag();
  if (owner.empty()) owner.assign(kOwnerDigits, '0');
  for (int attempt = 0; attempt < 1000; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(getpid()) ^
                 (counter.fetch_add(1) * uint64_t{0x9E3779B97F4A7C15});
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    std::string name = folder + "/" + kHiddenPrefix + owner + "-";
    for (int i = 0; i < 6; ++i, x /= 62) name += kLetters[x % 62];
    if (use(name)) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

OutputFile::OutputFile(const std::string& path, Compression compression) : path_(path), target_(path) {
  try {
    Open(compression);
  } catch (TarvikError& e) {
    e.SetFile(path_);
    throw;
  }
}

void OutputFile::Open(Compression compression) {
  const std::string& path = path_;
  if (path == "/dev/stdout") {
    // Standard output is written where it stands, whatever it is: a file
    // opened for appending grows, as with any other program's output.
    buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    if (compression != Compression::kNone) encoder_ = Encoder::Make(compression, &OutputFile::EmitCompressed, this);
    in_place_ = true;
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) RaiseSystemError(errno);
    return;
  }
  // First, so that nothing fails once the new file is open.
  buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  if (compression != Compression::kNone) encoder_ = Encoder::Make(compression, &OutputFile::EmitCompressed, this);
  // An empty name names no file: it fails here, as opening it would, not
  // when the finished file is to be put in its place.
  if (path.empty()) RaiseSystemError(ENOENT);
  struct stat st;
  switch (KindOfTarget(path)) {
    case TargetKind::kDanglingLink: RaiseSystemError(ENOENT);
    case TargetKind::kFolder: RaiseSystemError(EISDIR);
    case TargetKind::kUnknown:
      if (stat(path.c_str(), &st) != 0) RaiseSystemError(errno);
      RaiseSystemError(EIO);
    case TargetKind::kInPlace:
      if (stat(path.c_str(), &st) != 0) RaiseSystemError(errno);
      OpenInPlace(S_ISSOCK(st.st_mode));
      break;
    case TargetKind::kAbsent:
      target_ = CanonicalPath(path);
      CreateNewFile(nullptr);
      break;
    case TargetKind::kRegular:
      target_ = CanonicalPath(path);
      if (stat(target_.c_str(), &st) != 0) RaiseSystemError(errno);
      // Refuse a target we may not write before anything is written; a
      // file without any write bit is read-only even for root.
      if (access(target_.c_str(), W_OK) != 0) RaiseSystemError(errno);
      if ((st.st_mode & 0222) == 0) RaiseSystemError(EACCES);
      watched_ = true;
      if (!StateWhenRead(target_, seen_)) seen_ = FileState::Of(st);
      CreateNewFile(&st);
      break;
  }
}

void OutputFile::OpenInPlace(bool is_socket) {
  in_place_ = true;
  if (!is_socket) {
    fd_ = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) RaiseSystemError(errno);
    return;
  }
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) RaiseSystemError(ENAMETOOLONG);
  memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) RaiseSystemError(errno);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    close(fd_);
    fd_ = -1;
    RaiseSystemError(err);
  }
}

void OutputFile::CreateNewFile(const struct stat* old) {
  // The mode goes to open, so the umask applies to a new file as it would
  // for any program; an old file's mode is set exactly once it is ours.
  const mode_t mode = old ? (old->st_mode & 0777) : 0666;
  const std::string folder = FolderOf(target_);
  RemoveLeftovers(folder);
  // Read and write, so that it can be mapped (see Map).
  fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd_ >= 0) {
    unnamed_ = true;
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    // No unnamed files here: a hidden name of its own, removed on a signal.
    StopSignalsHeld held;
    temp_path_ = TakeHiddenName(folder, [&](const std::string& name) {
      fd_ = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
      return fd_ >= 0;
    });
    if (temp_path_.empty() && (errno == EACCES || errno == EPERM))
      throw TarvikError(kErrPermissionDenied, kFolderClosed);
    if (temp_path_.empty()) RaiseSystemError(errno);
    temp_slot_ = RememberTemporaryFile(temp_path_);
  } else if (errno == EACCES || errno == EPERM) {
    throw TarvikError(kErrPermissionDenied, kFolderClosed);
  } else {
    RaiseSystemError(errno);
  }
  constexpr decltype(statfs::f_type) kTmpfs = 0x01021994;
  struct statfs fs;
  write_behind_ = fstatfs(fd_, &fs) == 0 && fs.f_type != kTmpfs;
  if (!old) return;
  try {
    KeepOwnerAndAttributes(*old);
  } catch (...) {
    Discard();
    throw;
  }
}

void OutputFile::KeepOwnerAndAttributes(const struct stat& old) {
  struct stat now;
  if (fstat(fd_, &now) != 0) RaiseSystemError(errno);
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd_, old.st_uid, old.st_gid) != 0) {
    // Taking over someone else's file, or moving it to another group,
    // would change who may use it.
    if (errno == EPERM) throw TarvikError(kErrPermissionDenied, kOwnerNotKept);
    RaiseSystemError(errno);
  }
  // After the owner, which clears the set-user and set-group bits.
  if (fchmod(fd_, old.st_mode & 07777) != 0) RaiseSystemError(errno);
  // Extended attributes, access lists (system.posix_acl_*) among them.
  ssize_t size = listxattr(target_.c_str(), nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return;
    RaiseSystemError(errno);
  }
  std::string names(static_cast<size_t>(size), '\0');
  size = listxattr(target_.c_str(), names.data(), names.size());
  if (size < 0) RaiseSystemError(errno);
  std::string value;
  for (size_t at = 0; at < static_cast<size_t>(size); at += strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    ssize_t n = getxattr(target_.c_str(), name, nullptr, 0);
    if (n < 0) RaiseSystemError(errno);
    value.resize(static_cast<size_t>(n));
    n = getxattr(target_.c_str(), name, value.data(), value.size());
    if (n < 0) RaiseSystemError(errno);
    if (fsetxattr(fd_, name, value.data(), static_cast<size_t>(n), 0) == 0) continue;
    // A security label is the system's to give; the new file has its own.
    if (strncmp(name, "security.", 9) == 0) continue;
    RaiseSystemError(errno);
  }
}

void OutputFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
  ForgetTemporaryFile(temp_slot_);
  temp_slot_ = -1;
}

OutputFile::~OutputFile() { Discard(); }

namespace {

// While one lives with `hold` set, SIGPIPE waits for this thread, so a
// write into a pipe or socket whose reader went away fails with EPIPE like
// any other failed write of the run; the signal it raised is taken back.
class BrokenPipeHeld {
 public:
  explicit BrokenPipeHeld(bool hold) : hold_(hold) {
    if (!hold_) return;
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    sigset_t pending;
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~BrokenPipeHeld() {
    if (!hold_) return;
    if (broke_ && !was_pending_) {
      const struct timespec at_once = {0, 0};
      sigtimedwait(&pipe_, nullptr, &at_once);
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  void Broke() { broke_ = true; }

 private:
  bool hold_, broke_ = false, was_pending_ = false;
  sigset_t pipe_, before_;
};

void WriteAll(int fd, const char* p, size_t left, bool into_pipe = false) {
  BrokenPipeHeld held(into_pipe);
  while (left > 0) {
    ssize_t put = write(fd, p, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) held.Broke();
      RaiseSystemError(errno);
    }
    p += put;
    left -= static_cast<size_t>(put);
  }
}

}  // namespace

void OutputFile::Flush() {
  Emit(buffer_.get(), used_);
  used_ = 0;
}

void OutputFile::Emit(const char* data, size_t n) {
  try {
    if (encoder_) {
      encoder_->Put(data, n);
    } else {
      WriteAll(fd_, data, n, in_place_);
      Emitted(n);
    }
  } catch (TarvikError& e) {
    e.SetFile(path_);
    throw;
  }
}

void OutputFile::EmitCompressed(void* self, const char* data, size_t n) {
  auto* out = static_cast<OutputFile*>(self);
  WriteAll(out->fd_, data, n, out->in_place_);
  out->Emitted(n);
}

void OutputFile::Emitted(size_t n) {
  // Left to the kernel, the disk starts on a file only once a tenth or so
  // of the memory is dirty, and Commit's sync then waits for the rest.
  constexpr uint64_t kWriteBehindBytes = 8 << 20;
  emitted_ += n;
  if (write_behind_ && emitted_ - behind_ >= kWriteBehindBytes) {
    WriteBehind(behind_, emitted_ - behind_);
    behind_ = emitted_;
  }
}

void OutputFile::WriteBehind(uint64_t offset, uint64_t n) const noexcept {
  // Only a start: a failure of the writing itself is Commit's sync's to report.
  if (write_behind_ && n > 0)
    sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
}

void OutputFile::Write(const char* data, size_t n) {
  if (n == 0) return;  // nothing to copy; data may be null
  if (used_ + n > kBufferSize) {
    Flush();
    if (n > kBufferSize) {
      // Too big to buffer: hand it to the system as it is.
      Emit(data, n);
      return;
    }
  }
  memcpy(buffer_.get() + used_, data, n);
  used_ += n;
}

void OutputFile::WriteUnbuffered(const char* data, size_t n) {
  if (used_ > 0) Flush();
  if (n > 0) Emit(data, n);
}

void OutputFile::WriteAt(uint64_t offset, const char* data, size_t n) {
  while (n > 0) {
    ssize_t put = pwrite(fd_, data, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      TarvikError failure(0, "");
      try {
        RaiseSystemError(errno);
      } catch (TarvikError& e) {
        failure = e;
      }
      failure.SetFile(path_);
      throw failure;
    }
    data += put;
    offset += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
}

void OutputFile::Reserve(uint64_t bytes) {
  if (reserved_ > 0 && bytes <= reserved_) {
    if (bytes < reserved_ && ftruncate(fd_, static_cast<off_t>(bytes)) != 0) RaiseSystemError(errno);
    reserved_ = bytes;
    return;
  }
  // Room already reserved only grows by what it lacks.
  const uint64_t from = reserved_ > 0 ? reserved_ : 0;
  const bool was_mappable = mappable_;
  mappable_ = false;
  if (bytes > from && fallocate(fd_, 0, static_cast<off_t>(from), static_cast<off_t>(bytes - from)) != 0) {
    // A file system that cannot allocate ahead still takes the size.
    if ((errno != EOPNOTSUPP && errno != ENOSYS) || ftruncate(fd_, static_cast<off_t>(bytes)) != 0)
      RaiseSystemError(errno);
  } else {
    // A tmpfs allocates the pages themselves, so a store into them cannot
    // meet a full disk; a disk's reservation may not cover a later write.
    constexpr decltype(statfs::f_type) kTmpfs = 0x01021994;
    struct statfs fs;
    mappable_ = (from == 0 || was_mappable) && unnamed_ && !in_place_ && !encoder_ && fstatfs(fd_, &fs) == 0 &&
                fs.f_type == kTmpfs;
  }
  reserved_ = bytes;
}

bool OutputFile::CutLater(uint64_t bytes) {
  if (reserved_ == 0 || bytes >= reserved_) return false;
  reserved_ = bytes;
  return true;
}

void OutputFile::Cut() {
  if (ftruncate(fd_, static_cast<off_t>(reserved_)) != 0) RaiseSystemError(errno);
}

char* OutputFile::Map(uint64_t offset, size_t n) {
  // Called on many threads at once: it only reads what Reserve decided.
  if (!mappable_ || n == 0 || offset + n > reserved_) return nullptr;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t start = offset / page * page;
  void* p = mmap(nullptr, static_cast<size_t>(offset + n - start), PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                 static_cast<off_t>(start));
  if (p == MAP_FAILED) return nullptr;  // written the usual way
  return static_cast<char*>(p) + (offset - start);
}

void OutputFile::LetGo(char* at, size_t n) noexcept {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(at) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + n) / page * page;
  // Nothing to fail on for a map of a file; a failure would only leave the
  // pages to Unmap.
  if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

void OutputFile::Unmap(char* at, size_t n) noexcept {
  // A whole map made by Map: munmap has nothing to fail on.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t address = reinterpret_cast<uintptr_t>(at), start = address / page * page;
  munmap(reinterpret_cast<void*>(start), n + (address - start));
}

int OutputFile::DescriptorForMaps() const {
  constexpr decltype(statfs::f_type) kTmpfs = 0x01021994;
  struct statfs fs;
  if (fd_ < 0 || !unnamed_ || in_place_ || encoder_ || used_ > 0 || reserved_ > 0) return -1;
  if (fstatfs(fd_, &fs) != 0 || fs.f_type != kTmpfs) return -1;
  return fd_;
}

void OutputFile::WriteLower(const char* data, size_t n, Encoding encoding) {
  if (encoding == Encoding::kUtf8) {
    // Straight into the buffer, a stretch of whole characters at a time.
    constexpr size_t kStretch = 1 << 16;
    while (n > 0) {
      if (kBufferSize - used_ < LowerUtf8Room(kStretch)) Flush();
      const size_t take = n <= kStretch ? n : WithoutCutCharacter(data, kStretch);
      used_ += LowerUtf8(data, take, buffer_.get() + used_);
      data += take;
      n -= take;
    }
    return;
  }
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

void OutputFile::Sync() {
  Flush();
  if (encoder_) {
    encoder_->Finish();
    encoder_.reset();  // a second Sync has nothing more to end
  }
  // Pipes, sockets and character devices have nothing to sync.
  if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) RaiseSystemError(errno);
}

bool OutputFile::Unchanged() const {
  if (!watched_) return true;
  struct stat st;
  return stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && FileState::Of(st) == seen_;
}

void OutputFile::CheckUnchanged() const {
  if (!Unchanged()) throw TarvikError(kErrPathFileAccess, kChanged);
}

void OutputFile::GiveHiddenName() {
  // The unnamed file is linked in only now, just before its rename, so a
  // run stopped at any earlier moment (even by kill -9) leaves nothing.
  if (unnamed_) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    StopSignalsHeld held;
    temp_path_ = TakeHiddenName(FolderOf(target_), [&](const std::string& name) {
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
      // Without /proc, where the system lets us.
      if (errno == ENOENT && linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
      if (errno == ENOENT) errno = EOPNOTSUPP;
      return false;
    });
    if (temp_path_.empty()) RaiseSystemError(errno);
    temp_slot_ = RememberTemporaryFile(temp_path_);
    unnamed_ = false;
  }
  const int rc = close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) RaiseSystemError(errno);
}

namespace {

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
  try {
    CommitHere();
  } catch (TarvikError& e) {
    e.SetFile(path_);
    throw;
  }
}

void OutputFile::CommitHere() {
  Sync();
  if (in_place_) {
    const int rc = close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) RaiseSystemError(errno);
    committed_outputs.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  GiveHiddenName();
  Replace();
  committed_outputs.fetch_add(1, std::memory_order_relaxed);
  temp_path_.clear();
  ForgetTemporaryFile(temp_slot_);
  temp_slot_ = -1;
  ForgetFileRead(target_);
  SyncFolder(target_);
}

// Where the file system can exchange two names, the new file and the
// target swap places in one step, and the file that came out must be the
// one first seen, unchanged: a version someone put there meanwhile goes
// back to its place. Without the exchange, the check just before the rename.
void OutputFile::Replace() {
  StopSignalsHeld held;
  const char* const ours = temp_path_.c_str();
  const char* const target = target_.c_str();
  if (!watched_) {
    // Nothing was there, and nothing that came meanwhile is overwritten.
    if (renameat2(AT_FDCWD, ours, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) throw TarvikError(kErrPathFileAccess, kChanged);
    if (errno != EINVAL && errno != ENOSYS) RaiseSystemError(errno);
    if (rename(ours, target) != 0) RaiseSystemError(errno);
    return;
  }
  if (renameat2(AT_FDCWD, ours, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
    // Our hidden name now holds what was the target.
    struct stat st;
    if (lstat(ours, &st) == 0 && S_ISREG(st.st_mode) && FileState::Of(st) == seen_) {
      unlink(ours);
      return;
    }
    if (renameat2(AT_FDCWD, ours, AT_FDCWD, target, RENAME_EXCHANGE) != 0) {
      // Their version over ours, as it was before the exchange.
      if (rename(ours, target) != 0) RaiseSystemError(errno);
      temp_path_.clear();
    }
    throw TarvikError(kErrPathFileAccess, kChanged);
  }
  // The target is gone: that, too, is a change to leave as it is.
  if (errno == ENOENT) throw TarvikError(kErrPathFileAccess, kChanged);
  if (errno != EINVAL && errno != ENOSYS) RaiseSystemError(errno);
  CheckUnchanged();
  if (rename(ours, target) != 0) RaiseSystemError(errno);
}

// A written file made ready to replace its target: one written in place is
// closed (its bytes are already there), a new file gets its hidden name.
void OutputFile::ReadyToReplace() {
  if (in_place_) {
    const int rc = close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) RaiseSystemError(errno);
  } else {
    GiveHiddenName();
  }
}

// Renames the new file over the target, first keeping the old file under a
// hidden name in `old_name` (left empty when there was none). 0 when done;
// else nothing changed and the result is the errno, or -1 when the target
// was changed meanwhile.
int OutputFile::ReplaceKeepingOld(std::string& old_name) {
  if (in_place_) return 0;
  if (watched_) {
    if (!Unchanged()) return -1;
    old_name = TakeHiddenName(FolderOf(target_),
                              [&](const std::string& name) { return link(target_.c_str(), name.c_str()) == 0; });
    if (old_name.empty()) return errno;
  }
  if (rename(temp_path_.c_str(), target_.c_str()) != 0) {
    const int failure = errno;
    if (!old_name.empty()) unlink(old_name.c_str());
    old_name.clear();
    return failure;
  }
  temp_path_.clear();
  ForgetTemporaryFile(temp_slot_);
  temp_slot_ = -1;
  return 0;
}

// Undoes ReplaceKeepingOld: the old file back, or no file where there was none.
void OutputFile::PutBack(const std::string& old_name) {
  if (in_place_) return;
  if (old_name.empty()) {
    unlink(target_.c_str());
  } else {
    rename(old_name.c_str(), target_.c_str());
  }
}

uint64_t OutputsCommitted() { return committed_outputs.load(std::memory_order_relaxed); }

void CheckListRewritable(const std::string& path) {
  switch (KindOfTarget(path)) {
    case TargetKind::kAbsent:
    case TargetKind::kDanglingLink: return;
    case TargetKind::kInPlace: {
      TarvikError refused(kErrPathFileAccess, kNotRewritable);
      refused.SetFile(path);
      throw refused;
    }
    default: {
      // The writer's own checks, and a new file made in the folder as the
      // rewrite will make it; unnamed, or removed again at once.
      OutputFile probe(path);
      return;
    }
  }
}

void CommitAll(std::span<OutputFile* const> files) {
  for (OutputFile* f : files) f->Sync();
  for (OutputFile* f : files) f->CheckUnchanged();
  for (OutputFile* f : files) f->ReadyToReplace();
  // Invariant: every target before `done` holds its new file, and the old
  // file of each is kept under a hidden name in old_names.
  StopSignalsHeld held;
  std::vector<std::string> old_names(files.size());
  size_t done = 0;
  int failure = 0;
  for (; done < files.size(); ++done)
    if ((failure = files[done]->ReplaceKeepingOld(old_names[done])) != 0) break;
  if (done < files.size()) {
    for (size_t i = 0; i < done; ++i) files[i]->PutBack(old_names[i]);
    if (failure == -1) throw TarvikError(kErrPathFileAccess, kChanged);
    RaiseSystemError(failure);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (!old_names[i].empty()) unlink(old_names[i].c_str());
    ForgetFileRead(files[i]->target_);
  }
  if (!files.empty()) SyncFolder(files[0]->target_);
}

}  // namespace tarvik
