// Dedupe, Remove, Common and Frequency: the command line's methods on
// whole lists in any order. In memory, the lists' bytes lie in one buffer
// and the engine's hash set of lines (LineHashSet) refers to each line by
// its offset there, so a line costs its bytes, a slot and a bit. Lists
// larger than the memory budget go to runs on disk, partitioned by hash
// (ListSpill below), and come out byte for byte the same.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/CodePage.h"
#include "io/LineFile.h"
#include "io/LineScanner.h"
#include "io/RunFile.h"
#include "io/Utf8.h"
#include "io/WordList.h"
#include "methods/Operations.h"
#include "sort/LineHashSet.h"
#include "sort/QuickSortCore.h"
#include "sys/Errors.h"
#include "sys/PageMemory.h"
#include "sys/Parallel.h"
#include "tarvik/MemoryBudget.h"
#include "tarvik/RunTypes.h"

namespace tarvik {
namespace {

// ---- Line ends ----

// A list's line ends: the classic rule (a CR ends a line, an LF right
// after it belongs to the end; results in CR LF), or LF alone (results in
// LF). Unless the run names a rule, a list whose first block holds an LF
// and no CR is an LF list.
enum class LineEnds : uint8_t { kClassic, kLineFeed };
constexpr size_t kFirstBlock = 1 << 20;

// The line ends of a list that starts with [p, p + n), n up to kFirstBlock.
LineEnds EndsOfList(LineEndMode mode, const char* p, size_t n) {
  if (mode == LineEndMode::kCr) return LineEnds::kClassic;
  if (mode == LineEndMode::kLf) return LineEnds::kLineFeed;
  return memchr(p, '\n', n) != nullptr && memchr(p, '\r', n) == nullptr ? LineEnds::kLineFeed : LineEnds::kClassic;
}
char EndByte(LineEnds ends) { return ends == LineEnds::kClassic ? '\r' : '\n'; }
std::string_view WrittenEnd(LineEnds ends) { return ends == LineEnds::kClassic ? "\r\n" : "\n"; }

// The byte that ends the line starting at p, or `end`.
const char* FindEnd(const char* p, const char* end, LineEnds ends) {
  if (ends == LineEnds::kClassic) return FindCarriageReturn(p, end);
  const void* lf = memchr(p, '\n', static_cast<size_t>(end - p));
  return lf ? static_cast<const char*>(lf) : end;
}
// The start of the next line, after the end byte at `e` (e < end).
const char* AfterEnd(const char* e, const char* end, LineEnds ends) {
  return ends == LineEnds::kClassic ? AfterTerminator(e, end) : e + 1;
}
// Whether [p, p + n), the whole of a list read so far, ends with a line end.
bool EndsWithLineEnd(const char* p, size_t n, LineEnds ends) {
  if (n == 0) return true;
  if (ends == LineEnds::kLineFeed) return p[n - 1] == '\n';
  return p[n - 1] == '\r' || (n >= 2 && p[n - 1] == '\n' && p[n - 2] == '\r');
}

// ---- The lists in memory ----

// Bytes past the end of the text that may be read (hashes load 8 bytes
// at a time).
constexpr size_t kSlack = 64;

struct ListInput {
  uint64_t begin, end;  // its bytes in the text, ending with a line end
  LineEnds ends;
  Encoding encoding;  // how the list's bytes are characters, as its reader judged
};

struct Piece;

// Several lists' bytes, one after another in one buffer, each closed by a
// line end of its own kind when its last line had none.
class ListText {
 public:
  // Reads every file to its end, its lines ending as `mode` says (see
  // EndsOfList). Progress counts the bytes read.
  void Load(const std::vector<std::unique_ptr<InputFile>>& files, LineEndMode mode, StageProgress& progress) {
    uint64_t expected = kSlack;
    for (const auto& f : files) expected += f->SizeHint() + 2;
    Reserve(static_cast<size_t>(expected));
    uint64_t done = 0;
    for (const auto& f : files) {
      const uint64_t begin = size_;
      for (;;) {
        // Room for a good read, the closing line end and the slack; a
        // list that turned out larger than its size said grows the buffer.
        constexpr size_t kLeastRead = 1 << 16;
        if (capacity_ - size_ < kLeastRead + kSlack + 2) {
          if (f->AtEndOfFile()) break;
          Reserve(std::max(capacity_ * 2, size_t{1} << 20));
        }
        const size_t room = capacity_ - size_ - kSlack - 2;
        const size_t got = f->SizeHint() > 0 ? f->ReadIntoInParallel(data_.get() + size_, room)
                                             : f->ReadInto(data_.get() + size_, room);
        if (got == 0) break;
        size_ += got;
        done += got;
        progress.Reach(done);
      }
      const char* p = data_.get() + begin;
      const size_t n = static_cast<size_t>(size_ - begin);
      const LineEnds ends = EndsOfList(mode, p, n < kFirstBlock ? n : kFirstBlock);
      if (!EndsWithLineEnd(p, n, ends)) data_[size_++] = EndByte(ends);
      inputs_.push_back({begin, size_, ends, f->TextEncoding()});
    }
    memset(data_.get() + size_, 0, kSlack);
  }

  // Lowers every list's lines by its own rule (LowerText). A UTF-8 line's
  // lowercase form may be longer or shorter, so when a list is UTF-8 the
  // lowered text goes into a buffer of its own (both are held for a moment)
  // and the inputs and `pieces` move with it.
  void Lower(std::vector<Piece>& pieces);

  char* Data() { return data_.get(); }
  const char* Base() const { return data_.get(); }
  uint64_t Size() const { return size_; }
  const std::vector<ListInput>& Inputs() const { return inputs_; }

  // The input that holds the byte at `offset`.
  const ListInput& InputAt(uint64_t offset) const {
    auto it = std::upper_bound(inputs_.begin(), inputs_.end(), offset,
                               [](uint64_t o, const ListInput& in) { return o < in.end; });
    return *it;
  }

 private:
  void Reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    auto grown = MakePageArray<char>(capacity);
    if (size_ > 0) memcpy(grown.get(), data_.get(), static_cast<size_t>(size_));
    data_ = std::move(grown);
    capacity_ = capacity;
  }

  PageArray<char> data_;
  size_t capacity_ = 0;
  uint64_t size_ = 0;
  std::vector<ListInput> inputs_;
};

// A stretch of one input that begins and ends at line starts.
struct Piece {
  uint64_t begin, end;
  LineEnds ends;
  Encoding encoding;
  uint64_t lines = 0;  // counted by CountLines
};

void ListText::Lower(std::vector<Piece>& pieces) {
  char* const base = data_.get();
  auto length = [&](const Piece& p) { return static_cast<size_t>(p.end - p.begin); };
  bool utf8 = false;
  for (const ListInput& in : inputs_) utf8 |= in.encoding == Encoding::kUtf8;
  if (!utf8) {
    ParallelFor(pieces.size(), [&](size_t k) {
      char* at = base + pieces[k].begin;
      LowerCaseBytes(at, at, length(pieces[k]));
    });
    return;
  }
  // at[k]: where piece k starts in the lowered text.
  std::vector<uint64_t> at(pieces.size() + 1, 0);
  ParallelFor(pieces.size(), [&](size_t k) {
    const Piece& p = pieces[k];
    at[k + 1] = p.encoding == Encoding::kUtf8 ? LowerUtf8Size(base + p.begin, length(p)) : length(p);
  });
  for (size_t k = 0; k < pieces.size(); ++k) at[k + 1] += at[k];
  const size_t size = static_cast<size_t>(at.back());
  auto lowered = MakePageArray<char>(size + kSlack);
  ParallelFor(pieces.size(), [&](size_t k) {
    const Piece& p = pieces[k];
    LowerText(p.encoding, base + p.begin, length(p), lowered.get() + at[k]);
  });
  memset(lowered.get() + size, 0, kSlack);
  // The pieces lie in input order, each within its input.
  size_t k = 0;
  for (ListInput& in : inputs_) {
    const uint64_t begin = at[k];
    for (; k < pieces.size() && pieces[k].begin < in.end; ++k) {
      pieces[k].begin = at[k];
      pieces[k].end = at[k + 1];
    }
    in.begin = begin;
    in.end = at[k];
  }
  data_ = std::move(lowered);
  capacity_ = size + kSlack;
  size_ = size;
}

// The inputs cut into pieces of about equal size for the pool's threads.
std::vector<Piece> MakePieces(const ListText& text) {
  const uint64_t target = std::max<uint64_t>(256 << 10, text.Size() / (uint64_t{ThreadCount()} * 16));
  std::vector<Piece> pieces;
  const char* base = text.Base();
  for (const ListInput& in : text.Inputs()) {
    uint64_t at = in.begin;
    while (at < in.end) {
      uint64_t cut = at + target;
      if (cut >= in.end) {
        cut = in.end;
      } else {
        const char* e = FindEnd(base + cut - 1, base + in.end, in.ends);
        cut = static_cast<uint64_t>(AfterEnd(e, base + in.end, in.ends) - base);
      }
      pieces.push_back({at, cut, in.ends, in.encoding});
      at = cut;
    }
  }
  return pieces;
}

// The bytes before the first `end` byte from p, eight at a time: for the
// short lines of a list, faster than a library search. The line must end
// in the text, which has its slack after it.
inline size_t LengthBefore(const char* p, char end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const uint64_t wanted = kOnes * static_cast<uint8_t>(end);
  for (size_t at = 0;; at += 8) {
    uint64_t w;
    memcpy(&w, p + at, 8);
    if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
    const uint64_t x = w ^ wanted;
    // The lowest byte of x that is zero sets the lowest bit here.
    const uint64_t zero = (x - kOnes) & ~x & kHighs;
    if (zero) return at + static_cast<size_t>(std::countr_zero(zero)) / 8;
  }
}

// Calls fn(offset, length) for each line of the piece, in order.
template <typename Fn>
void ForEachLine(const char* base, const Piece& piece, Fn fn) {
  const char* const end = base + piece.end;
  const char* line = base + piece.begin;
  if (piece.ends == LineEnds::kClassic) {
    CarriageReturns line_ends(line, end);
    while (line < end) {
      const char* cr = line_ends.Next();
      fn(static_cast<uint64_t>(line - base), static_cast<size_t>(cr - line));
      line = AfterTerminator(cr, end);
    }
    return;
  }
  while (line < end) {
    const size_t length = LengthBefore(line, '\n');
    fn(static_cast<uint64_t>(line - base), length);
    line += length + 1;
  }
}

// Counts each piece's lines; returns them all.
uint64_t CountLines(const char* base, std::vector<Piece>& pieces) {
  ParallelFor(pieces.size(), [&](size_t k) {
    Piece& p = pieces[k];
    const char* at = base + p.begin;
    const size_t n = static_cast<size_t>(p.end - p.begin);
    p.lines = p.ends == LineEnds::kClassic ? CountCarriageReturns(at, n)
                                           : static_cast<uint64_t>(std::count(at, at + n, '\n'));
  });
  uint64_t lines = 0;
  for (const Piece& p : pieces) lines += p.lines;
  return lines;
}

// Whether the line at `ref` of a text is `word`. A line holds no end byte
// of its own list; a word from a list of the other kind may, and then it
// is no line of this one.
struct LineAt {
  const ListText& text;
  bool one_kind;  // every list of the run ends its lines alike

  bool operator()(uint64_t ref, std::string_view word) const {
    const char* base = text.Base();
    if (ref + word.size() >= text.Size()) return false;
    const char end = EndByte(one_kind ? text.Inputs().front().ends : text.InputAt(ref).ends);
    if (base[ref + word.size()] != end || memcmp(base + ref, word.data(), word.size()) != 0) return false;
    return one_kind || memchr(word.data(), end, word.size()) == nullptr;
  }
};

// One seed per run keeps a crafted list from piling its lines into one
// run of slots; the result does not depend on it.
uint64_t RunSeed() { return reinterpret_cast<uintptr_t>(&RunSeed) ^ static_cast<uint64_t>(time(nullptr)) * 0x9E37u; }

// A bit for each byte offset of a text: set for the lines a method drops.
class LineBits {
 public:
  explicit LineBits(uint64_t size) : bits_(MakePageArray<uint64_t>(static_cast<size_t>(size / 64 + 1))) {}
  void Set(uint64_t offset) { __atomic_fetch_or(&bits_[offset / 64], uint64_t{1} << (offset % 64), __ATOMIC_RELAXED); }
  bool Test(uint64_t offset) const { return (bits_[offset / 64] >> (offset % 64)) & 1; }

 private:
  PageArray<uint64_t> bits_;
};

// Calls fn(offset, length, hash) for each line of the piece, in order, with
// the hash of its text. The lines go in batches whose home slots in `set`
// are fetched first, so that the cache misses of a batch overlap.
template <typename Fn>
void ForEachHashedLine(const char* base, const Piece& piece, uint64_t seed, const LineHashSet& set, Fn fn) {
  constexpr size_t kBatch = 16;
  uint64_t offsets[kBatch], hashes[kBatch];
  size_t lengths[kBatch], n = 0;
  auto flush = [&] {
    for (size_t i = 0; i < n; ++i) fn(offsets[i], lengths[i], hashes[i]);
    n = 0;
  };
  ForEachLine(base, piece, [&](uint64_t offset, size_t length) {
    offsets[n] = offset;
    lengths[n] = length;
    hashes[n] = HashLine<ExactFold, true>({base + offset, length}, seed);
    set.Prefetch(hashes[n]);
    if (++n == kBatch) flush();
  });
  flush();
}

// Marks in `dropped` every line of the pieces that is not the first of its
// line among them (and among the lines already in `set`, which count as
// earlier when their references are smaller). `keep(line, hash)` chooses
// the lines that take part; the others are marked too.
template <typename Keep>
void MarkLaterCopies(const ListText& text, const std::vector<Piece>& pieces, LineHashSet& set, uint64_t seed,
                     bool one_kind, LineBits& dropped, StageProgress& progress, Keep keep) {
  const LineAt line_at{text, one_kind};
  const char* base = text.Base();
  ParallelFor(pieces.size(), [&](size_t k) {
    ForEachHashedLine(base, pieces[k], seed, set, [&](uint64_t offset, size_t length, uint64_t hash) {
      const std::string_view line(base + offset, length);
      if (!keep(line, hash)) {
        dropped.Set(offset);
        return;
      }
      const uint64_t later = set.InsertFirst(offset, hash, [&](uint64_t ref) { return line_at(ref, line); });
      if (later != LineHashSet::kNone) dropped.Set(later);
    });
    progress.Advance(pieces[k].end - pieces[k].begin);
  });
}

// ---- Writing ----

// A growing buffer of formatted output, from the system's pages.
class OutBlock {
 public:
  // Room for n more bytes at the end; Grow(n) then counts them in.
  char* Room(size_t n) {
    if (size_ + n > capacity_) {
      const size_t capacity = std::max(capacity_ * 2, size_ + n + (64 << 10));
      auto grown = MakePageArray<char>(capacity);
      if (size_ > 0) memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    return data_.get() + size_;
  }
  void Grow(size_t n) { size_ += n; }
  void Add(const char* p, size_t n) {
    memcpy(Room(n), p, n);
    size_ += n;
  }
  void Add(std::string_view s) { Add(s.data(), s.size()); }
  const char* Data() const { return data_.get(); }
  size_t Size() const { return size_; }
  void Clear() { size_ = 0; }

 private:
  PageArray<char> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// Where a result goes: the safe write of a file, or standard output, which
// is written as it is (a name such as /dev/stdout would be a link, and the
// safe write replaces what a link names).
class Result {
 public:
  Result(const std::string& path, Compression compression) {
    if (!path.empty()) file_ = std::make_unique<OutputFile>(path, compression);
  }
  void Write(const char* p, size_t n) {
    if (file_) {
      file_->Write(p, n);
      return;
    }
    while (n > 0) {
      const ssize_t put = write(STDOUT_FILENO, p, n);
      if (put < 0) {
        if (errno == EINTR) continue;
        RaiseSystemError(errno);
      }
      p += put;
      n -= static_cast<size_t>(put);
    }
  }
  void Commit() {
    if (file_) file_->Commit();
  }
  bool Positional() const { return file_ && file_->Positional(); }
  void Reserve(uint64_t bytes) { file_->Reserve(bytes); }
  void WriteAt(uint64_t offset, const char* p, size_t n) { file_->WriteAt(offset, p, n); }

 private:
  std::unique_ptr<OutputFile> file_;
};

// Writes pieces [0, count) in order: size(k) is the bytes of piece k,
// format(k, block) fills a block with them. Where the result takes
// positional writes, each thread formats whole pieces and writes each at
// its place; elsewhere the pieces are formatted a round at a time and
// written one after another. Progress counts the pieces.
template <typename Size, typename Format>
void WritePieces(size_t count, Result& out, StageProgress& progress, Size size, Format format) {
  const size_t threads = ThreadCount();
  if (!out.Positional()) {
    std::vector<OutBlock> blocks(threads);
    for (size_t round = 0; round < count; round += threads) {
      const size_t n = std::min(threads, count - round);
      ParallelFor(n, [&](size_t t) {
        blocks[t].Clear();
        format(round + t, blocks[t]);
      });
      for (size_t t = 0; t < n; ++t) out.Write(blocks[t].Data(), blocks[t].Size());
      progress.Advance(n);
    }
    return;
  }
  std::vector<uint64_t> offsets(count + 1, 0);
  ParallelFor(count, [&](size_t k) { offsets[k + 1] = size(k); });
  for (size_t k = 0; k < count; ++k) offsets[k + 1] += offsets[k];
  if (offsets[count] == 0) return;  // nothing to write, and no size to reserve
  out.Reserve(offsets[count]);
  uint64_t largest = 0;
  for (size_t k = 0; k < count; ++k) largest = std::max(largest, offsets[k + 1] - offsets[k]);
  std::atomic<size_t> next{0};
  ParallelFor(threads, [&](size_t) {
    // Room for the largest piece from the start, so the block never grows.
    OutBlock block;
    block.Room(static_cast<size_t>(largest));
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      block.Clear();
      format(k, block);
      if (block.Size() != offsets[k + 1] - offsets[k]) throw TarvikError(kErrPathFileAccess, "Path/File access error");
      out.WriteAt(offsets[k], block.Data(), block.Size());
      progress.Advance(1);
    }
  });
}

// Adds the line and the line end of its list's kind.
inline void AddLine(OutBlock& block, const char* line, size_t length, std::string_view end) {
  char* p = block.Room(length + end.size());
  memcpy(p, line, length);
  memcpy(p + length, end.data(), end.size());
  block.Grow(length + end.size());
}

// Writes the lines of the pieces that `dropped` does not mark.
void WriteKeptLines(const ListText& text, const std::vector<Piece>& pieces, const LineBits& dropped, Result& out,
                    StageProgress& progress) {
  const char* base = text.Base();
  auto size = [&](size_t k) {
    const size_t end = WrittenEnd(pieces[k].ends).size();
    uint64_t bytes = 0;
    ForEachLine(base, pieces[k], [&](uint64_t offset, size_t length) {
      if (!dropped.Test(offset)) bytes += length + end;
    });
    return bytes;
  };
  WritePieces(pieces.size(), out, progress, size, [&](size_t k, OutBlock& block) {
    const std::string_view end = WrittenEnd(pieces[k].ends);
    ForEachLine(base, pieces[k], [&](uint64_t offset, size_t length) {
      if (!dropped.Test(offset)) AddLine(block, base + offset, length, end);
    });
  });
}

size_t Digits(uint64_t count) {
  size_t n = 1;
  for (; count >= 10; count /= 10) ++n;
  return n;
}

// Adds "COUNT<TAB>".
inline void AddCount(OutBlock& block, uint64_t count) {
  char digits[24];
  char* p = digits + sizeof digits;
  *--p = '\t';
  do {
    *--p = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count > 0);
  block.Add(p, static_cast<size_t>(digits + sizeof digits - p));
}

// ---- What a run is given ----

enum class ListMethod { kDedupe, kRemove, kCommon, kFrequency };

// What a list method is asked, from the run's files and options.
struct ListRequest {
  std::vector<std::string> lists;   // Dedupe, Frequency: all; Remove, Common: the one list
  std::vector<std::string> others;  // Remove, Common: the lists looked in
  std::string output;               // empty: in place of the one list (Frequency: standard output)
  bool standard_output = false;
  bool lowercase = false;
  LineEndMode line_ends = LineEndMode::kDefault;  // how each list's lines end (EndsOfList)
  EncodingMode encoding = EncodingMode::kCp1252;  // how each list's bytes are read as characters
  bool decompress = false;                        // gzip and zstd lists read as the lists they hold
  Compression compression = Compression::kNone;   // how the result file is written
  bool first_only = false;                        // Remove, Common: each line once
  uint64_t top = 0;                               // Frequency: at most this many lines; 0: all
};

ListRequest RequestOf(ListMethod method, const RunContext& run) {
  ListRequest request;
  request.lists.push_back(run.FileToPrepare);
  const bool split = method == ListMethod::kRemove || method == ListMethod::kCommon;
  for (const std::string& file : run.more_files) (split ? request.others : request.lists).push_back(file);
  request.output = run.options.output;
  request.standard_output = run.options.standard_output;
  request.lowercase = run.options.lowercase;
  request.line_ends = run.options.line_ends;
  request.encoding = run.options.encoding;
  request.decompress = run.options.compressed_lists;
  request.first_only = split && run.options.kill_duplicates;
  request.top = method == ListMethod::kFrequency ? run.options.top : 0;
  return request;
}

// Every list of the request opened at once, so that a missing one stops
// the run before anything is read or written.
struct OpenLists {
  std::vector<std::unique_ptr<InputFile>> lists, others;
  uint64_t Bytes() const {
    uint64_t bytes = 0;
    for (const auto& f : lists) bytes += f->SizeHint();
    for (const auto& f : others) bytes += f->SizeHint();
    return bytes;
  }
  bool SizesKnown() const {
    for (const auto& f : lists)
      if (f->SizeHint() == 0) return false;
    for (const auto& f : others)
      if (f->SizeHint() == 0) return false;
    return true;
  }
};

OpenLists Open(const ListRequest& request) {
  // The lists' line ends are told by ListText and LineStream, which read
  // the bytes as they are; each reader tells its list's encoding.
  ReadMode mode;
  mode.encoding = request.encoding;
  mode.decompress = request.decompress;
  OpenLists open;
  for (const auto& path : request.lists) open.lists.push_back(std::make_unique<InputFile>(path, mode));
  for (const auto& path : request.others) open.others.push_back(std::make_unique<InputFile>(path, mode));
  return open;
}

bool OneKind(const ListText& a, const ListText* b) {
  bool classic = false, feed = false;
  for (const ListText* t : {&a, b}) {
    if (!t) continue;
    for (const ListInput& in : t->Inputs()) (in.ends == LineEnds::kClassic ? classic : feed) = true;
  }
  return !(classic && feed);
}

const char* WorkStage(ListMethod method) {
  switch (method) {
    case ListMethod::kDedupe: return "Killing duplicates...";
    case ListMethod::kRemove: return "Removing words...";
    case ListMethod::kCommon: return "Finding common words...";
    case ListMethod::kFrequency: return "Counting words...";
  }
  return "";
}

// ---- In memory ----

// Reads `files` into `text`, lowered when asked, and cuts it into pieces.
std::vector<Piece> LoadText(const std::vector<std::unique_ptr<InputFile>>& files, const ListRequest& request,
                            ListText& text, StageProgress& progress) {
  text.Load(files, request.line_ends, progress);
  std::vector<Piece> pieces = MakePieces(text);
  if (request.lowercase) text.Lower(pieces);
  return pieces;
}

// The reading stage of Dedupe and Frequency: every list into `text`, then
// the method's own stage begins. Returns the number of lines.
uint64_t ReadLists(ListMethod method, const ListRequest& request, OpenLists& open, RunContext& run, ListText& text,
                   std::vector<Piece>& pieces) {
  run.Tracked(open.Bytes(), [&](StageProgress& p) { pieces = LoadText(open.lists, request, text, p); });
  open.lists.clear();
  run.Stage(WorkStage(method));
  return CountLines(text.Base(), pieces);
}

void DedupeInMemory(const ListRequest& request, OpenLists& open, const std::string& target, RunContext& run) {
  ListText text;
  std::vector<Piece> pieces;
  const uint64_t lines = ReadLists(ListMethod::kDedupe, request, open, run, text, pieces);
  LineBits dropped(text.Size());
  {
    LineHashSet set(lines);
    run.Tracked(text.Size(), [&](StageProgress& p) {
      MarkLaterCopies(text, pieces, set, RunSeed(), OneKind(text, nullptr), dropped, p,
                      [](std::string_view, uint64_t) { return true; });
    });
  }
  run.Stage("Saving file...");
  Result out(target, request.compression);
  run.Tracked(pieces.size(), [&](StageProgress& p) { WriteKeptLines(text, pieces, dropped, out, p); });
  out.Commit();
}

// Remove and Common: the lines of the list that are in none, or in some,
// of the others.
void SplitInMemory(ListMethod method, const ListRequest& request, OpenLists& open, const std::string& target,
                   RunContext& run) {
  ListText text, others;
  std::vector<Piece> pieces, other_pieces;
  run.Tracked(open.Bytes(), [&](StageProgress& p) {
    pieces = LoadText(open.lists, request, text, p);
    other_pieces = LoadText(open.others, request, others, p);
  });
  open.lists.clear();
  open.others.clear();
  run.Stage(WorkStage(method));
  const bool one_kind = OneKind(text, &others);
  const uint64_t seed = RunSeed();
  LineHashSet known(CountLines(others.Base(), other_pieces));
  {
    const LineAt line_at{others, one_kind};
    const char* base = others.Base();
    ParallelFor(other_pieces.size(), [&](size_t k) {
      ForEachHashedLine(base, other_pieces[k], seed, known, [&](uint64_t offset, size_t length, uint64_t hash) {
        const std::string_view line(base + offset, length);
        known.InsertFirst(offset, hash, [&](uint64_t ref) { return line_at(ref, line); });
      });
    });
  }
  const bool wanted = method == ListMethod::kCommon;
  const LineAt in_others{others, one_kind};
  auto keep = [&](std::string_view line, uint64_t hash) {
    return (known.Find(hash, [&](uint64_t ref) { return in_others(ref, line); }) != LineHashSet::kNone) == wanted;
  };
  LineBits dropped(text.Size());
  const uint64_t lines = CountLines(text.Base(), pieces);
  run.Tracked(text.Size(), [&](StageProgress& p) {
    if (request.first_only) {
      LineHashSet seen(lines);
      MarkLaterCopies(text, pieces, seen, seed, one_kind, dropped, p, keep);
      return;
    }
    const char* base = text.Base();
    ParallelFor(pieces.size(), [&](size_t k) {
      ForEachHashedLine(base, pieces[k], seed, known, [&](uint64_t offset, size_t length, uint64_t hash) {
        if (!keep(std::string_view(base + offset, length), hash)) dropped.Set(offset);
      });
      p.Advance(pieces[k].end - pieces[k].begin);
    });
  });
  run.Stage("Saving file...");
  Result out(target, request.compression);
  run.Tracked(pieces.size(), [&](StageProgress& p) { WriteKeptLines(text, pieces, dropped, out, p); });
  out.Commit();
}

// Frequency's order of lines with equal counts: Sort's, which for a run
// whose first list is UTF-8 is the order of the bytes (of the code points).
struct TieOrder {
  bool bytes = false;
  const uint8_t* Ranks() const { return bytes ? kByteRank.data() : kOrderRank.data(); }
  uint64_t Rank(const char* line, size_t length, size_t from) const { return RankWord(line, length, from, Ranks()); }
  bool Less(std::string_view a, std::string_view b) const { return bytes ? a < b : CompareTexts(a, b) < 0; }
};

TieOrder TiesOf(Encoding first_list) { return TieOrder{first_list == Encoding::kUtf8}; }

// A distinct line and how often it occurs: the order ranks of its first
// eight bytes and of the four after them, its length, and its first copy
// (40 bits) with its count (24 bits; a count that does not fit is kept
// aside, see Counts).
struct Tally {
  uint64_t prefix;
  uint64_t packed;
  uint32_t length;
  uint32_t next;
};
constexpr unsigned kCountBits = 24;
constexpr uint64_t kCountLimit = (uint64_t{1} << kCountBits) - 1;

// The counts of the tallies, with the few too large for a tally kept aside.
struct Counts {
  std::vector<std::pair<uint64_t, uint64_t>> large;  // (first copy, count), by first copy
  static uint64_t RefOf(const Tally& t) { return t.packed >> kCountBits; }
  uint64_t Of(const Tally& t) const {
    const uint64_t count = t.packed & kCountLimit;
    if (count < kCountLimit) return count;
    return std::lower_bound(large.begin(), large.end(), std::make_pair(RefOf(t), uint64_t{0}))->second;
  }
};

// Most frequent first; equal counts in Sort's order. The ranks decide all
// but lines that agree in their first twelve bytes.
struct TallyOrder {
  const ListText& text;
  const Counts& counts;
  bool one_kind;
  TieOrder ties;
  LineEnds EndsOf(uint64_t ref) const { return one_kind ? text.Inputs().front().ends : text.InputAt(ref).ends; }
  std::string_view Text(const Tally& t) const { return {text.Base() + Counts::RefOf(t), t.length}; }
  bool operator()(const Tally& a, const Tally& b) const {
    if ((a.packed & kCountLimit) != (b.packed & kCountLimit) || (a.packed & kCountLimit) == kCountLimit) {
      const uint64_t ca = counts.Of(a), cb = counts.Of(b);
      if (ca != cb) return ca > cb;
    }
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.length <= 8 || b.length <= 8) return a.length < b.length;
    if (a.next != b.next) return a.next < b.next;
    if (a.length <= 12 || b.length <= 12) return a.length < b.length;
    return ties.Less(Text(a).substr(12), Text(b).substr(12));
  }
};

// Deals the tallies into buckets that already stand in TallyOrder, on
// every thread (a count of 64 or more first, then each count from 63 down
// to 1, each by the rank of the first byte), then sorts the buckets at
// once, each on one thread. `tally(i, with_prefix)` gives the i-th of n
// tallies; without the prefix, only its count and first byte are needed.
template <typename Make>
PageArray<Tally> SortTallies(size_t n, const TallyOrder& order, StageProgress& progress, Make tally) {
  constexpr uint64_t kCounts = 64;
  constexpr size_t kBuckets = (kCounts + 1) * 256;
  auto bucket_of = [&](const Tally& t) {
    const uint64_t count = order.counts.Of(t);
    const uint64_t rank = count >= kCounts ? 0 : kCounts - count;
    return static_cast<size_t>(rank * 256 + (t.prefix >> 56));
  };
  const size_t stretches = ThreadCount() * size_t{4};
  auto counts = MakePageArray<uint64_t>(stretches * kBuckets);
  memset(counts.get(), 0, stretches * kBuckets * sizeof(uint64_t));
  ParallelFor(stretches, [&](size_t k) {
    uint64_t* mine = counts.get() + k * kBuckets;
    for (size_t i = n * k / stretches; i < n * (k + 1) / stretches; ++i) ++mine[bucket_of(tally(i, false))];
  });
  // Each stretch's place in each bucket, the buckets in order.
  std::vector<uint64_t> bucket_start(kBuckets + 1, 0);
  uint64_t at = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    bucket_start[b] = at;
    for (size_t k = 0; k < stretches; ++k) {
      const uint64_t c = counts[k * kBuckets + b];
      counts[k * kBuckets + b] = at;
      at += c;
    }
  }
  bucket_start[kBuckets] = at;
  auto dealt = MakePageArray<Tally>(n);
  ParallelFor(stretches, [&](size_t k) {
    uint64_t* next = counts.get() + k * kBuckets;
    for (size_t i = n * k / stretches; i < n * (k + 1) / stretches; ++i) {
      const Tally t = tally(i, true);
      dealt[next[bucket_of(t)]++] = t;
    }
  });
  ParallelFor(kBuckets, [&](size_t b) {
    const int64_t from = static_cast<int64_t>(bucket_start[b]), to = static_cast<int64_t>(bucket_start[b + 1]);
    if (to - from > 1) {
      HoareSorter<Tally, TallyOrder> sorter(dealt.get(), order, 1);
      sorter.Sort(from, to - 1, QuickSortDepthLimit(to - from));
    }
    if (to > from) progress.Advance(static_cast<uint64_t>(to - from));
  });
  return dealt;
}

void FrequencyInMemory(const ListRequest& request, OpenLists& open, const std::string& target, RunContext& run) {
  ListText text;
  std::vector<Piece> pieces;
  const uint64_t lines = ReadLists(ListMethod::kFrequency, request, open, run, text, pieces);
  if (lines >= UINT32_MAX) throw TarvikError(kErrOutOfMemory, "Out of memory");
  const char* base = text.Base();
  const bool one_kind = OneKind(text, nullptr);
  Counts counts_aside;
  const TallyOrder order{text, counts_aside, one_kind, TiesOf(text.Inputs().front().encoding)};
  PageArray<Tally> tallies;
  size_t distinct = 0;
  {
    LineHashSet set(lines);
    auto counts = MakePageArray<uint32_t>(static_cast<size_t>(set.Slots()));
    memset(counts.get(), 0, static_cast<size_t>(set.Slots()) * sizeof(uint32_t));
    const LineAt line_at{text, one_kind};
    const uint64_t seed = RunSeed();
    run.Tracked(text.Size(), [&](StageProgress& p) {
      ParallelFor(pieces.size(), [&](size_t k) {
        ForEachHashedLine(base, pieces[k], seed, set, [&](uint64_t offset, size_t length, uint64_t hash) {
          const std::string_view line(base + offset, length);
          uint64_t slot;
          set.InsertFirst(
              offset, hash, [&](uint64_t ref) { return line_at(ref, line); }, slot);
          __atomic_fetch_add(&counts[slot], 1u, __ATOMIC_RELAXED);
        });
        p.Advance(pieces[k].end - pieces[k].begin);
      });
    });
    // The taken slots, found in stretches on every thread, are the tallies.
    const size_t stretches = ThreadCount() * size_t{4};
    const uint64_t slots = set.Slots();
    std::vector<size_t> first(stretches + 1, 0);
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> large(stretches);
    ParallelFor(stretches, [&](size_t k) {
      size_t n = 0;
      for (uint64_t s = slots * k / stretches; s < slots * (k + 1) / stretches; ++s) {
        if (counts[s] == 0) continue;
        ++n;
        if (counts[s] >= kCountLimit) large[k].push_back({set.RefAt(s), counts[s]});
      }
      first[k + 1] = n;
    });
    for (auto& l : large) counts_aside.large.insert(counts_aside.large.end(), l.begin(), l.end());
    std::sort(counts_aside.large.begin(), counts_aside.large.end());
    for (size_t k = 0; k < stretches; ++k) first[k + 1] += first[k];
    distinct = first[stretches];
    // The slots' references and counts, packed where the counts were (a
    // count takes 4 bytes of a slot's 12): the tallies without prefixes.
    auto packed = MakePageArray<uint64_t>(distinct);
    ParallelFor(stretches, [&](size_t k) {
      uint64_t* t = packed.get() + first[k];
      for (uint64_t s = slots * k / stretches; s < slots * (k + 1) / stretches; ++s)
        if (counts[s] != 0) *t++ = (set.RefAt(s) << kCountBits) | std::min<uint64_t>(counts[s], kCountLimit);
    });
    counts.reset();
    set = LineHashSet(0);
    run.Stage("Sorting...");
    run.Tracked(distinct, [&](StageProgress& p) {
      tallies = SortTallies(distinct, order, p, [&](size_t i, bool with_prefix) {
        // The texts lie anywhere: fetch a few tallies ahead.
        constexpr size_t kAhead = 16;
        if (i + kAhead < distinct) __builtin_prefetch(base + (packed[i + kAhead] >> kCountBits));
        const uint64_t ref = packed[i] >> kCountBits;
        const LineEnds ends = order.EndsOf(ref);
        const char* line = base + ref;
        if (!with_prefix) {
          const uint64_t first = *line == EndByte(ends) ? 0 : order.ties.Ranks()[static_cast<uint8_t>(*line)];
          return Tally{first << 56, packed[i], 0, 0};
        }
        const size_t length = LengthBefore(line, EndByte(ends));
        if (length >= UINT32_MAX) throw TarvikError(kErrOutOfMemory, "Out of memory");
        return Tally{order.ties.Rank(line, length, 0), packed[i], static_cast<uint32_t>(length),
                     static_cast<uint32_t>(order.ties.Rank(line, length, 8) >> 32)};
      });
    });
  }
  run.Stage("Saving file...");
  const size_t shown = request.top > 0 && request.top < distinct ? static_cast<size_t>(request.top) : distinct;
  constexpr size_t kPieceTallies = 1 << 15;
  Result out(target, request.compression);
  run.Tracked((shown + kPieceTallies - 1) / kPieceTallies, [&](StageProgress& p) {
    auto ends = [&](const Tally& t) { return order.EndsOf(Counts::RefOf(t)); };
    auto size = [&](size_t k) {
      uint64_t bytes = 0;
      for (size_t i = k * kPieceTallies; i < std::min(shown, (k + 1) * kPieceTallies); ++i)
        bytes += Digits(counts_aside.Of(tallies[i])) + 1 + tallies[i].length + WrittenEnd(ends(tallies[i])).size();
      return bytes;
    };
    WritePieces((shown + kPieceTallies - 1) / kPieceTallies, out, p, size, [&](size_t k, OutBlock& block) {
      for (size_t i = k * kPieceTallies; i < std::min(shown, (k + 1) * kPieceTallies); ++i) {
        const Tally& t = tallies[i];
        AddCount(block, counts_aside.Of(t));
        const std::string_view line = order.Text(t);
        AddLine(block, line.data(), line.size(), WrittenEnd(ends(t)));
      }
    });
  });
  out.Commit();
}

// ---- Beyond memory ----
//
// The lists are read once, line by line, and each line goes to one of P
// partitions by a hash of its text (a seed of its own, so a partition's
// lines still spread over the set's slots), as a record in a run. Equal
// lines meet in one partition, and a partition keeps the order in which
// its lines came. Each partition is then worked through alone, holding
// only its distinct lines, and what it keeps goes to a second run in the
// same order; those runs are merged back by each line's position in the
// input (Frequency: by the output's order). Records:
//   a list's line:       position (8 bytes), length (4), its bytes
//   an other's line:     length (4), its bytes
//   a line to count:     kind of line end (1), length (4), its bytes
//   a line counted:      count (8), kind of line end (1), length (4), its bytes

// Input needed in memory per byte of the lists: the text, a slot and a bit
// for every line of about eight bytes, and the output's blocks.
constexpr uint64_t kMemoryPerByte = 3;
constexpr size_t kMostPartitions = 128;

template <typename T>
void Put(char*& p, T v) {
  memcpy(p, &v, sizeof v);
  p += sizeof v;
}
template <typename T>
T Take(const char*& p) {
  T v;
  memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

// One list's lines in order, read a block at a time. Its kind of line end
// is the one `mode` names or its first block shows, as in memory; the
// bytes are the reader's own, so they may be lowered in place.
class LineStream {
 public:
  LineStream(InputFile& file, LineEndMode mode) : file_(file), mode_(mode) {}

  LineEnds Ends() const { return ends_; }

  // Calls fn(line, length) for every line, in order.
  template <typename Fn>
  void ForEach(Fn fn) {
    Grow(size_t{2} << 20);
    bool at_end = Fill(kFirstBlock);
    ends_ = EndsOfList(mode_, data_.get(), size_ < kFirstBlock ? size_ : kFirstBlock);
    for (;;) {
      // [0, size_) are bytes not yet handed out; lines start at 0.
      char* const base = data_.get();
      const char* const end = base + size_;
      const char* line = base;
      for (;;) {
        const char* e = FindEnd(line, end, ends_);
        if (e == end) break;
        if (ends_ == LineEnds::kClassic && !TerminatorKnown(e, end, at_end)) break;  // its LF may still come
        fn(const_cast<char*>(line), static_cast<size_t>(e - line));
        line = AfterEnd(e, end, ends_);
      }
      const size_t rest = static_cast<size_t>(end - line);
      if (at_end) {
        if (rest > 0) fn(const_cast<char*>(line), rest);  // the last line, without a line end
        return;
      }
      memmove(base, line, rest);
      size_ = rest;
      if (size_ + (size_t{1} << 20) > capacity_) Grow(capacity_ * 2);
      at_end = Fill(size_ + (size_t{1} << 20));
    }
  }

 private:
  // Reads until `want` bytes are held or the list ends; true at its end.
  bool Fill(size_t want) {
    while (size_ < want) {
      const size_t got = file_.ReadInto(data_.get() + size_, capacity_ - size_);
      if (got == 0) return true;
      size_ += got;
    }
    return false;
  }
  void Grow(size_t capacity) {
    auto grown = MakePageArray<char>(capacity);
    if (size_ > 0) memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }

  InputFile& file_;
  LineEndMode mode_;
  PageArray<char> data_;
  size_t capacity_ = 0, size_ = 0;
  LineEnds ends_ = LineEnds::kClassic;
};

// Records appended to a run through a block.
class RunWriter {
 public:
  RunWriter(const std::string& folder, size_t block) : run_(std::make_unique<RunFile>(folder)), block_(block) {}
  // Room for a record of n bytes; Added(n) counts it in.
  char* Room(size_t n) {
    if (out_.Size() + n > block_ && out_.Size() > 0) Flush();
    return out_.Room(n);
  }
  void Added(size_t n) { out_.Grow(n); }
  void Flush() {
    run_->Write(out_.Data(), out_.Size());
    out_.Clear();
  }
  // The run, all written.
  std::unique_ptr<RunFile> Finish() {
    Flush();
    return std::move(run_);
  }

 private:
  std::unique_ptr<RunFile> run_;
  size_t block_;
  OutBlock out_;
};

// A run's records read back in order through a window.
class RunReader {
 public:
  RunReader(const RunFile& run, size_t window) : run_(run), window_(MakePageArray<char>(window)), capacity_(window) {}

  // The next `n` bytes, or null at the run's end; valid until the next call.
  const char* Next(size_t n) {
    if (end_ - begin_ < n && !Refill(n)) return nullptr;
    const char* p = window_.get() + begin_;
    begin_ += n;
    return p;
  }

 private:
  bool Refill(size_t n) {
    const size_t left = end_ - begin_;
    if (next_read_ >= run_.Size()) {
      if (left > 0) RaiseSystemError(EIO);  // a record cut short
      return false;
    }
    if (n > capacity_) {
      size_t capacity = capacity_;
      while (capacity < n) capacity *= 2;
      auto larger = MakePageArray<char>(capacity);
      memcpy(larger.get(), window_.get() + begin_, left);
      window_ = std::move(larger);
      capacity_ = capacity;
    } else if (left > 0) {
      memmove(window_.get(), window_.get() + begin_, left);
    }
    begin_ = 0;
    end_ = left;
    while (end_ < n) {
      const size_t got = run_.ReadAt(window_.get() + end_, capacity_ - end_, next_read_);
      if (got == 0) RaiseSystemError(EIO);
      next_read_ += got;
      end_ += got;
    }
    return true;
  }

  const RunFile& run_;
  PageArray<char> window_;
  size_t capacity_;
  size_t begin_ = 0, end_ = 0;
  uint64_t next_read_ = 0;
};

// The distinct lines of one partition, each with `header` bytes of its own
// before its length and text, in a buffer that grows; the hash set refers
// to them by their offset there, and grows with them.
class DistinctLines {
 public:
  explicit DistinctLines(size_t header) : header_(header) { Rehash(1 << 16); }

  // The entry of `line`, put in (its header zeroed) when it is not there
  // yet; `added` says which.
  uint64_t Insert(std::string_view line, uint64_t hash, bool& added) {
    if (const uint64_t found = Find(line, hash); found != LineHashSet::kNone) {
      added = false;
      return found;
    }
    if (count_ == room_) Rehash(room_ * 2);
    const uint64_t ref = arena_.Size();
    char* p = arena_.Room(header_ + 4 + line.size());
    memset(p, 0, header_);
    p += header_;
    Put(p, static_cast<uint32_t>(line.size()));
    memcpy(p, line.data(), line.size());
    arena_.Grow(header_ + 4 + line.size());
    set_->InsertFirst(ref, hash, [](uint64_t) { return false; });
    ++count_;
    added = true;
    return ref;
  }

  uint64_t Find(std::string_view line, uint64_t hash) const {
    const uint64_t slot = set_->Find(hash, [&](uint64_t ref) { return Text(ref) == line; });
    return slot == LineHashSet::kNone ? LineHashSet::kNone : set_->RefAt(slot);
  }

  char* Header(uint64_t ref) { return const_cast<char*>(arena_.Data()) + ref; }
  std::string_view Text(uint64_t ref) const {
    const char* p = arena_.Data() + ref + header_;
    const uint32_t length = Take<uint32_t>(p);
    return {p, length};
  }
  // Calls fn(ref) for every entry, in the order they were put in.
  template <typename Fn>
  void ForEach(Fn fn) const {
    for (uint64_t ref = 0; ref < arena_.Size(); ref += header_ + 4 + Text(ref).size()) fn(ref);
  }
  uint64_t Count() const { return count_; }

 private:
  void Rehash(uint64_t room) {
    set_ = std::make_unique<LineHashSet>(room);
    room_ = room;
    ForEach([&](uint64_t ref) {
      set_->InsertFirst(ref, HashLine<ExactFold>(Text(ref), kSeed), [](uint64_t) { return false; });
    });
  }

 public:
  static constexpr uint64_t kSeed = 0x243F6A8885A308D3ull;

 private:
  size_t header_;
  OutBlock arena_;
  std::unique_ptr<LineHashSet> set_;
  uint64_t room_ = 0, count_ = 0;
};

// The partitions of one kind of record, in runs beside the result.
class Partitions {
 public:
  Partitions(const std::string& folder, size_t count, size_t block) {
    for (size_t i = 0; i < count; ++i) writers_.push_back(std::make_unique<RunWriter>(folder, block));
  }
  size_t Count() const { return writers_.size(); }
  // The partition of a line's text.
  size_t Of(std::string_view line) const {
    const uint64_t hash = HashLine<ExactFold>(line, kPartitionSeed);
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * writers_.size()) >> 64);
  }
  RunWriter& operator[](size_t p) { return *writers_[p]; }
  std::vector<std::unique_ptr<RunFile>> Finish() {
    std::vector<std::unique_ptr<RunFile>> runs;
    for (auto& w : writers_) runs.push_back(w->Finish());
    writers_.clear();
    return runs;
  }

 private:
  static constexpr uint64_t kPartitionSeed = 0x13198A2E03707344ull;
  std::vector<std::unique_ptr<RunWriter>> writers_;
};

// How the budget is shared out beyond memory.
struct SpillPlan {
  std::string folder;
  size_t partitions;
  size_t block;   // each partition's write block
  size_t window;  // each run's read window while merging
};

SpillPlan PlanSpill(uint64_t bytes, uint64_t budget, const std::string& folder) {
  SpillPlan plan;
  plan.folder = folder;
  const uint64_t share = std::max<uint64_t>(budget / kMemoryPerByte, 1);
  plan.partitions = static_cast<size_t>(std::clamp<uint64_t>((bytes + share - 1) / share + 1, 2, kMostPartitions));
  // A partition's two runs, the lists and the result open at once: what
  // the descriptor limit leaves. Fewer partitions are larger ones, which
  // hold their distinct lines only, so any number works.
  const size_t free = FreeDescriptors();
  constexpr size_t kSpareDescriptors = 8;
  if (free < kSpareDescriptors + 4) RaiseSystemError(EMFILE);
  plan.partitions = std::min(plan.partitions, (free - kSpareDescriptors) / 2);
  plan.block = static_cast<size_t>(std::clamp<uint64_t>(budget / 4 / plan.partitions, 16 << 10, 1 << 20));
  plan.window = plan.block;
  return plan;
}

// Where each list's lines begin among all the lines read, and how they end.
struct Positions {
  std::vector<uint64_t> first;
  std::vector<LineEnds> ends;
  LineEnds EndsOf(uint64_t position) const {
    const size_t i = static_cast<size_t>(std::upper_bound(first.begin(), first.end(), position) - first.begin());
    return ends[i - 1];
  }
};

// A line lowered by its list's rule (LowerText): a Windows-1252 line in
// place, a UTF-8 one into a buffer that grows to the longest line.
class LineLowerer {
 public:
  explicit LineLowerer(Encoding encoding) : encoding_(encoding) {}
  std::string_view operator()(char* line, size_t length) {
    if (encoding_ != Encoding::kUtf8) {
      LowerCaseBytes(line, line, length);
      return {line, length};
    }
    if (lowered_.size() < LowerUtf8Room(length)) lowered_.resize(LowerUtf8Room(length));
    return {lowered_.data(), LowerUtf8(line, length, lowered_.data())};
  }

 private:
  Encoding encoding_;
  std::vector<char> lowered_;
};

// Writes every line of the files to the partitions as a list's lines, with
// their positions. Progress counts bytes read.
void PartitionList(std::vector<std::unique_ptr<InputFile>>& files, const ListRequest& request, Partitions& parts,
                   Positions& positions, StageProgress& progress, uint64_t& read) {
  const bool lowercase = request.lowercase;
  uint64_t position = 0;
  for (auto& file : files) {
    LineStream stream(*file, request.line_ends);
    LineLowerer lower(file->TextEncoding());
    positions.first.push_back(position);
    stream.ForEach([&](char* line, size_t length) {
      read += length + 1;
      const std::string_view text = lowercase ? lower(line, length) : std::string_view(line, length);
      RunWriter& w = parts[parts.Of(text)];
      char* p = w.Room(12 + text.size());
      Put(p, position++);
      Put(p, static_cast<uint32_t>(text.size()));
      memcpy(p, text.data(), text.size());
      w.Added(12 + text.size());
      progress.Reach(read);
    });
    positions.ends.push_back(stream.Ends());
  }
  files.clear();
}

// The same for lines without positions; with `ends`, each record says
// how its list ends lines.
void PartitionLines(std::vector<std::unique_ptr<InputFile>>& files, const ListRequest& request, bool ends,
                    Partitions& parts, StageProgress& progress, uint64_t& read) {
  const bool lowercase = request.lowercase;
  for (auto& file : files) {
    LineStream stream(*file, request.line_ends);
    LineLowerer lower(file->TextEncoding());
    stream.ForEach([&](char* line, size_t length) {
      read += length + 1;
      const std::string_view text = lowercase ? lower(line, length) : std::string_view(line, length);
      RunWriter& w = parts[parts.Of(text)];
      const size_t head = ends ? 5 : 4;
      char* p = w.Room(head + text.size());
      if (ends) Put(p, static_cast<uint8_t>(stream.Ends()));
      Put(p, static_cast<uint32_t>(text.size()));
      memcpy(p, text.data(), text.size());
      w.Added(head + text.size());
      progress.Reach(read);
    });
  }
  files.clear();
}

// Reads a list's record: false at the run's end.
bool NextListLine(RunReader& in, uint64_t& position, std::string_view& line) {
  const char* p = in.Next(12);
  if (!p) return false;
  position = Take<uint64_t>(p);
  const uint32_t length = Take<uint32_t>(p);
  line = {in.Next(length), length};
  return true;
}

// Merges runs of list records by position into the result, each line with
// the line end of its list.
void MergeByPosition(std::vector<std::unique_ptr<RunFile>>& runs, const Positions& positions, size_t window,
                     Result& out, StageProgress& progress) {
  struct Head {
    uint64_t position;
    size_t run;
  };
  std::vector<std::unique_ptr<RunReader>> readers;
  std::vector<std::string_view> lines(runs.size());
  std::vector<Head> heap;
  auto later = [](const Head& a, const Head& b) { return a.position > b.position; };
  for (size_t r = 0; r < runs.size(); ++r) {
    readers.push_back(std::make_unique<RunReader>(*runs[r], window));
    uint64_t position;
    if (NextListLine(*readers[r], position, lines[r])) heap.push_back({position, r});
  }
  std::make_heap(heap.begin(), heap.end(), later);
  OutBlock block;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const Head head = heap.back();
    heap.pop_back();
    const std::string_view line = lines[head.run];
    AddLine(block, line.data(), line.size(), WrittenEnd(positions.EndsOf(head.position)));
    if (block.Size() >= (1 << 20)) {
      out.Write(block.Data(), block.Size());
      progress.Advance(block.Size());
      block.Clear();
    }
    uint64_t position;
    if (NextListLine(*readers[head.run], position, lines[head.run])) {
      heap.push_back({position, head.run});
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  out.Write(block.Data(), block.Size());
  progress.Advance(block.Size());
}

uint64_t RunBytes(const std::vector<std::unique_ptr<RunFile>>& runs) {
  uint64_t bytes = 0;
  for (const auto& r : runs) bytes += r->Size();
  return bytes;
}

// Dedupe, Remove and Common beyond memory.
void KeepBeyondMemory(ListMethod method, const ListRequest& request, OpenLists& open, const std::string& target,
                      const SpillPlan& plan, RunContext& run) {
  CheckRoom(plan.folder, 2 * open.Bytes());
  Partitions list_parts(plan.folder, plan.partitions, plan.block);
  Partitions other_parts(plan.folder, method == ListMethod::kDedupe ? 0 : plan.partitions, plan.block);
  Positions positions;
  run.Tracked(open.Bytes(), [&](StageProgress& p) {
    uint64_t read = 0;
    PartitionList(open.lists, request, list_parts, positions, p, read);
    PartitionLines(open.others, request, false, other_parts, p, read);
  });
  run.Stage(WorkStage(method));
  std::vector<std::unique_ptr<RunFile>> lists = list_parts.Finish(), others = other_parts.Finish();
  std::vector<std::unique_ptr<RunFile>> kept;
  run.Tracked(RunBytes(lists) + RunBytes(others), [&](StageProgress& p) {
    for (size_t part = 0; part < lists.size(); ++part) {
      DistinctLines known(0), seen(0);
      if (method != ListMethod::kDedupe) {
        RunReader in(*others[part], plan.window);
        for (const char* h; (h = in.Next(4));) {
          const uint32_t length = Take<uint32_t>(h);
          const std::string_view line(in.Next(length), length);
          bool added;
          known.Insert(line, HashLine<ExactFold>(line, DistinctLines::kSeed), added);
        }
        p.Advance(others[part]->Size());
        others[part].reset();
      }
      RunWriter out(plan.folder, plan.block);
      RunReader in(*lists[part], plan.window);
      uint64_t position;
      std::string_view line;
      while (NextListLine(in, position, line)) {
        const uint64_t hash = HashLine<ExactFold>(line, DistinctLines::kSeed);
        bool keep = true;
        if (method != ListMethod::kDedupe)
          keep = (known.Find(line, hash) != LineHashSet::kNone) == (method == ListMethod::kCommon);
        if (keep && (method == ListMethod::kDedupe || request.first_only)) seen.Insert(line, hash, keep);
        if (!keep) continue;
        char* q = out.Room(12 + line.size());
        Put(q, position);
        Put(q, static_cast<uint32_t>(line.size()));
        memcpy(q, line.data(), line.size());
        out.Added(12 + line.size());
      }
      p.Advance(lists[part]->Size());
      lists[part].reset();
      kept.push_back(out.Finish());
    }
  });
  run.Stage("Saving file...");
  Result out(target, request.compression);
  run.Tracked(RunBytes(kept), [&](StageProgress& p) { MergeByPosition(kept, positions, plan.window, out, p); });
  kept.clear();
  out.Commit();
}

// A counted line read back from its run.
struct Counted {
  uint64_t count;
  LineEnds ends;
  std::string_view line;
  uint64_t prefix;
};

bool NextCounted(RunReader& in, const TieOrder& ties, Counted& c) {
  const char* p = in.Next(13);
  if (!p) return false;
  c.count = Take<uint64_t>(p);
  c.ends = static_cast<LineEnds>(Take<uint8_t>(p));
  const uint32_t length = Take<uint32_t>(p);
  c.line = {in.Next(length), length};
  c.prefix = ties.Rank(c.line.data(), c.line.size(), 0);
  return true;
}

// Most frequent first; equal counts in Sort's order.
struct CountedBefore {
  TieOrder ties;
  bool operator()(const Counted& a, const Counted& b) const {
    if (a.count != b.count) return a.count > b.count;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return ties.Less(a.line, b.line);
  }
};

void FrequencyBeyondMemory(const ListRequest& request, OpenLists& open, const std::string& target,
                           const SpillPlan& plan, RunContext& run) {
  CheckRoom(plan.folder, 2 * open.Bytes());
  const TieOrder ties = TiesOf(open.lists.front()->TextEncoding());
  const CountedBefore before{ties};
  Partitions parts(plan.folder, plan.partitions, plan.block);
  run.Tracked(open.Bytes(), [&](StageProgress& p) {
    uint64_t read = 0;
    PartitionLines(open.lists, request, true, parts, p, read);
  });
  run.Stage(WorkStage(ListMethod::kFrequency));
  std::vector<std::unique_ptr<RunFile>> lines = parts.Finish(), counted;
  run.Tracked(RunBytes(lines), [&](StageProgress& p) {
    for (auto& part : lines) {
      // Header: the count (8 bytes) and the kind of line end (1).
      DistinctLines distinct(9);
      RunReader in(*part, plan.window);
      for (const char* h; (h = in.Next(5));) {
        const uint8_t ends = Take<uint8_t>(h);
        const uint32_t length = Take<uint32_t>(h);
        const std::string_view line(in.Next(length), length);
        bool added;
        char* header = distinct.Header(distinct.Insert(line, HashLine<ExactFold>(line, DistinctLines::kSeed), added));
        uint64_t count;
        memcpy(&count, header, 8);
        ++count;
        memcpy(header, &count, 8);
        if (added) header[8] = static_cast<char>(ends);
      }
      p.Advance(part->Size());
      part.reset();
      std::vector<Counted> order;
      order.reserve(static_cast<size_t>(distinct.Count()));
      distinct.ForEach([&](uint64_t ref) {
        const char* header = distinct.Header(ref);
        const std::string_view line = distinct.Text(ref);
        order.push_back(
            {Take<uint64_t>(header), static_cast<LineEnds>(*header), line, ties.Rank(line.data(), line.size(), 0)});
      });
      std::sort(order.begin(), order.end(), before);
      RunWriter out(plan.folder, plan.block);
      for (const Counted& c : order) {
        char* q = out.Room(13 + c.line.size());
        Put(q, c.count);
        Put(q, static_cast<uint8_t>(c.ends));
        Put(q, static_cast<uint32_t>(c.line.size()));
        memcpy(q, c.line.data(), c.line.size());
        out.Added(13 + c.line.size());
      }
      counted.push_back(out.Finish());
    }
  });
  run.Stage("Saving file...");
  Result out(target, request.compression);
  run.Tracked(RunBytes(counted), [&](StageProgress& p) {
    std::vector<std::unique_ptr<RunReader>> readers;
    std::vector<Counted> heads(counted.size());
    std::vector<size_t> heap;
    auto later = [&](size_t a, size_t b) { return before(heads[b], heads[a]); };
    for (size_t r = 0; r < counted.size(); ++r) {
      readers.push_back(std::make_unique<RunReader>(*counted[r], plan.window));
      if (NextCounted(*readers[r], ties, heads[r])) heap.push_back(r);
    }
    std::make_heap(heap.begin(), heap.end(), later);
    OutBlock block;
    for (uint64_t shown = 0; !heap.empty() && (request.top == 0 || shown < request.top); ++shown) {
      std::pop_heap(heap.begin(), heap.end(), later);
      const size_t r = heap.back();
      heap.pop_back();
      AddCount(block, heads[r].count);
      AddLine(block, heads[r].line.data(), heads[r].line.size(), WrittenEnd(heads[r].ends));
      if (block.Size() >= (1 << 20)) {
        out.Write(block.Data(), block.Size());
        p.Advance(block.Size());
        block.Clear();
      }
      if (NextCounted(*readers[r], ties, heads[r])) {
        heap.push_back(r);
        std::push_heap(heap.begin(), heap.end(), later);
      }
    }
    out.Write(block.Data(), block.Size());
  });
  counted.clear();
  out.Commit();
}

// The whole step sequence of one list method.
void RunLists(ListMethod method, RunContext& run) {
  ListRequest request = RequestOf(method, run);
  run.Stage("Reading file into memory...");
  // Empty: standard output.
  std::string target = request.output;
  if (!request.standard_output && target.empty() && method != ListMethod::kFrequency) {
    // In place: refused before the lists are read when it could not be
    // rewritten (a pipe, a device, a file that may not be written).
    target = request.lists.front();
    CheckListRewritable(target);
  }
  if (request.standard_output) target.clear();
  OpenLists open = Open(request);
  // In place, the list's own compression; to a file, what its name says.
  if (!target.empty()) request.compression = run.ResultCompression(open.lists.front()->Compressed());
  // Lists of unknown size (pipes) are read into memory.
  const uint64_t budget = RunMemoryBudget(run.options.memory);
  const bool in_memory = !open.SizesKnown() || open.Bytes() <= budget / kMemoryPerByte;
  if (!in_memory) {
    const SpillPlan plan =
        PlanSpill(open.Bytes(), budget, FolderOfTarget(target.empty() ? request.lists.front() : target));
    if (method == ListMethod::kFrequency) {
      FrequencyBeyondMemory(request, open, target, plan, run);
    } else {
      KeepBeyondMemory(method, request, open, target, plan, run);
    }
  } else {
    switch (method) {
      case ListMethod::kDedupe: DedupeInMemory(request, open, target, run); break;
      case ListMethod::kRemove:
      case ListMethod::kCommon: SplitInMemory(method, request, open, target, run); break;
      case ListMethod::kFrequency: FrequencyInMemory(request, open, target, run); break;
    }
  }
  run.Stage("Clearing memory...");
  run.observer.ShowStatus("Done!");
}

}  // namespace

void RunDedupe(RunContext& run) { RunLists(ListMethod::kDedupe, run); }
void RunRemove(RunContext& run) { RunLists(ListMethod::kRemove, run); }
void RunCommon(RunContext& run) { RunLists(ListMethod::kCommon, run); }
void RunFrequency(RunContext& run) { RunLists(ListMethod::kFrequency, run); }

}  // namespace tarvik
