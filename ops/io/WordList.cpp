#include "io/WordList.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "io/CodePage.h"
#include "sys/Errors.h"
#include "io/LineScanner.h"
#include "sys/Parallel.h"

namespace tarvik {

uint64_t RankWord(const char* text, size_t length, size_t from) {
  if (from + 8 <= length) {
    // Below 0x80 a byte's rank is the byte itself.
    uint64_t w;
    memcpy(&w, text + from, 8);
    if ((w & 0x8080808080808080ull) == 0) return std::endian::native == std::endian::little ? __builtin_bswap64(w) : w;
  }
  uint64_t p = 0;
  for (size_t i = from; i < from + 8; ++i) p = (p << 8) | (i < length ? kOrderRank[static_cast<uint8_t>(text[i])] : 0u);
  return p;
}

// The rank prefix of a text, as stored in LineRecord::prefix.
static uint64_t RankPrefix(const char* text, size_t length) { return RankWord(text, length, 0); }

std::string_view WordList::TextOf(const LineRecord& r) const {
  uint64_t offset = r.packed >> 24;
  uint64_t length = r.packed & kLongLine;
  const char* start = text_.get() + offset;
  if (length == kLongLine) {
    // Every line is followed by a CR in the buffer.
    length = static_cast<uint64_t>(FindCarriageReturn(start, text_.get() + text_size_ + 1) - start);
  }
  return {start, static_cast<size_t>(length)};
}

static LineRecord MakeRecord(const char* base, size_t offset, size_t length) {
  uint64_t stored = length < WordList::kLongLine ? length : WordList::kLongLine;
  return {RankPrefix(base + offset, length), (static_cast<uint64_t>(offset) << 24) | stored};
}

void WordList::Clear() {
  text_ = MakePageArray<char>(1);
  text_[0] = '\r';
  text_size_ = 0;
  records_ = MakePageArray<LineRecord>(1);
  records_[0] = LineRecord{0, 0};
  count_ = 1;
  never_filled_ = false;
}

namespace {

// Lists smaller than this are parsed and written on one thread.
constexpr size_t kParallelBytes = 4 << 20;

// A line start at or after `pos` (a line starts after CR or CR LF).
size_t NextLineStart(const char* base, size_t size, size_t pos) {
  return static_cast<size_t>(LineStartNear(base, base + pos, base + size) - base);
}

// Calls fn(offset, length) for every line that starts in [from, to); the
// buffer holds a CR at `size`, so an unterminated last line ends there.
template <typename Fn>
void ForEachLine(const char* base, size_t size, size_t from, size_t to, Fn fn) {
  const char* const end = base + size + 1;  // past the sentinel
  CarriageReturns line_ends(base + from, end);
  for (const char* line = base + from; line < base + to;) {
    const char* cr = line_ends.Next();
    fn(static_cast<size_t>(line - base), static_cast<size_t>(cr - line));
    line = AfterTerminator(cr, end);
  }
}

}  // namespace

void WordList::Adopt(PageArray<char> text, size_t size, const std::function<void()>& after_each_line,
                     StageProgress& steps) {
  if (size == 0) {
    Clear();
    return;
  }
  if (size >= (uint64_t{1} << 40)) throw TarvikError(kErrOutOfMemory, "Out of memory");
  char* base = text.get();
  base[size] = '\r';  // sentinel: the last line, too, ends at a CR

  PageArray<LineRecord> records;
  size_t count = 0;
  if (after_each_line || size < kParallelBytes) {
    // One pass on this thread, so the callback runs where the caller is.
    ForEachLine(base, size, 0, size, [&](size_t, size_t) { ++count; });
    steps.Step("lines counted");
    records = MakePageArray<LineRecord>(count);
    LineRecord* r = records.get();
    ForEachLine(base, size, 0, size, [&](size_t offset, size_t length) {
      *r++ = MakeRecord(base, offset, length);
      if (after_each_line) after_each_line();
    });
    steps.Step("records built");
  } else {
    // Pieces that begin at line starts: count each, then fill each into its
    // own stretch of the records.
    const size_t pieces = ThreadCount();
    std::vector<size_t> start(pieces + 1), first(pieces + 1, 0);
    for (size_t k = 0; k <= pieces; ++k) start[k] = NextLineStart(base, size, size * k / pieces);
    ParallelFor(pieces, [&](size_t k) {
      size_t n = 0;
      ForEachLine(base, size, start[k], start[k + 1], [&](size_t, size_t) { ++n; });
      first[k + 1] = n;
    });
    for (size_t k = 0; k < pieces; ++k) first[k + 1] += first[k];
    count = first[pieces];
    steps.Step("lines counted");
    records = MakePageArray<LineRecord>(count);
    ParallelFor(pieces, [&](size_t k) {
      LineRecord* r = records.get() + first[k];
      ForEachLine(base, size, start[k], start[k + 1],
                  [&](size_t offset, size_t length) { *r++ = MakeRecord(base, offset, length); });
    });
    steps.Step("records built");
  }
  text_ = std::move(text);
  text_size_ = size;
  records_ = std::move(records);
  count_ = count;
  never_filled_ = false;
}

void WordList::Load(InputFile& file, StageProgress& progress, const std::function<void()>& after_each_line) {
  // The file's bytes go into one buffer with room for the sentinel CR.
  size_t capacity = static_cast<size_t>(file.SizeHint()) + 1;
  if (capacity < 4096) capacity = 4096;
  auto text = MakePageArray<char>(capacity + 1);
  if (capacity >= kParallelBytes) {
    // The first touch of a fresh page clears it: done on every thread here
    // instead of on this one inside each read.
    char* base = text.get();
    const size_t threads = ThreadCount();
    // Each thread's pages run from its share's first page boundary to the
    // next share's, so no page is touched by two.
    const auto page_of = [&](size_t t) { return t == threads ? capacity : (capacity * t / threads) & ~size_t{4095}; };
    ParallelFor(threads, [&](size_t t) {
      for (size_t at = page_of(t), end = page_of(t + 1); at < end; at += 4096) base[at] = 0;
    });
    progress.Step("pages cleared");
  }
  size_t size = 0;
  for (;;) {
    if (size == capacity) {
      size_t bigger = capacity * 2;
      auto grown = MakePageArray<char>(bigger + 1);
      memcpy(grown.get(), text.get(), size);
      text = std::move(grown);
      capacity = bigger;
    }
    // Read in steps, so the progress moves while a large file comes in; a
    // large file in steps read on every thread.
    const bool parallel = capacity >= kParallelBytes;
    const size_t step = parallel ? size_t{256} << 20 : size_t{16} << 20;
    const size_t want = capacity - size < step ? capacity - size : step;
    size_t got = parallel ? file.ReadIntoInParallel(text.get() + size, want) : file.ReadInto(text.get() + size, want);
    if (got == 0) break;
    size += got;
    progress.Reach(file.Position());
  }
  progress.Step("read");
  Adopt(std::move(text), size, after_each_line, progress);
}

void WordList::Assign(const std::vector<std::string>& lines) {
  if (lines.empty()) {
    Clear();
    return;
  }
  size_t size = 0;
  for (const auto& l : lines) size += l.size() + 1;
  auto text = MakePageArray<char>(size + 1);
  auto records = MakePageArray<LineRecord>(lines.size());
  size_t pos = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    memcpy(text.get() + pos, l.data(), l.size());
    text[pos + l.size()] = '\r';
    records[i] = MakeRecord(text.get(), pos, l.size());
    pos += l.size() + 1;
  }
  text[size] = '\r';
  text_ = std::move(text);
  text_size_ = size;
  records_ = std::move(records);
  count_ = lines.size();
  never_filled_ = false;
}

namespace {

// A piece of formatted output. Its buffer comes from the system, not from
// the heap, so the threads that fill it leave no heap arenas behind.
struct Block {
  PageArray<char> data;
  size_t capacity = 0;
  size_t size = 0;
};

// Formats the lines [from, to) with CR LF into `block`, lowercased when asked.
void FormatLines(const WordList& list, size_t from, size_t to, bool lowercase, Block& block) {
  auto records = list.Records();
  size_t bytes = 0;
  for (size_t i = from; i < to; ++i) bytes += list.TextOf(records[i]).size() + 2;
  if (bytes > block.capacity) {
    block.data = MakePageArray<char>(bytes);
    block.capacity = bytes;
  }
  char* p = block.data.get();
  for (size_t i = from; i < to; ++i) {
    std::string_view line = list.TextOf(records[i]);
    if (lowercase) {
      LowerCaseBytes(line.data(), p, line.size());
    } else {
      memcpy(p, line.data(), line.size());
    }
    p += line.size();
    *p++ = '\r';
    *p++ = '\n';
  }
  block.size = bytes;
}

// Records per block of the parallel save, and each thread's buffer: a block
// usually goes out in one positional write.
constexpr size_t kSaveBlockLines = 1 << 12;
constexpr size_t kSaveBuffer = 64 << 10;

// The bytes the lines [from, to) take with their CR LF.
uint64_t FormattedSize(const WordList& list, size_t from, size_t to) {
  auto records = list.Records();
  uint64_t bytes = 0;
  for (size_t i = from; i < to; ++i) {
    uint64_t length = records[i].packed & WordList::kLongLine;
    if (length == WordList::kLongLine) length = list.TextOf(records[i]).size();
    bytes += length + 2;
  }
  return bytes;
}

// Writes the lines [from, to) with CR LF, lowercased when asked, into `out`
// from `offset` on, gathered in `buffer`.
void WriteLinesAt(const WordList& list, size_t from, size_t to, bool lowercase, OutputFile& out, uint64_t offset,
                  char* buffer) {
  auto records = list.Records();
  size_t used = 0;
  constexpr size_t kAhead = 16;  // texts lie anywhere after a sort or a shuffle: fetch them ahead
  for (size_t i = from; i < to; ++i) {
    if (i + kAhead < to) __builtin_prefetch(list.Text() + (records[i + kAhead].packed >> 24));
    std::string_view line = list.TextOf(records[i]);
    if (used + line.size() + 2 > kSaveBuffer) {
      out.WriteAt(offset, buffer, used);
      offset += used;
      used = 0;
      if (line.size() + 2 > kSaveBuffer) {
        // Longer than the buffer: it goes out in pieces of its own.
        for (size_t at = 0; at < line.size();) {
          size_t take = std::min(line.size() - at, kSaveBuffer);
          const char* piece = line.data() + at;
          if (lowercase) {
            LowerCaseBytes(piece, buffer, take);
            piece = buffer;
          }
          out.WriteAt(offset, piece, take);
          offset += take;
          at += take;
        }
        out.WriteAt(offset, "\r\n", 2);
        offset += 2;
        continue;
      }
    }
    char* p = buffer + used;
    if (lowercase) {
      LowerCaseBytes(line.data(), p, line.size());
    } else {
      memcpy(p, line.data(), line.size());
    }
    p[line.size()] = '\r';
    p[line.size() + 1] = '\n';
    used += line.size() + 2;
  }
  out.WriteAt(offset, buffer, used);
}

}  // namespace

void WordList::Save(OutputFile& out, bool lowercase, StageProgress& progress) const {
  const size_t n = count_;
  if (text_size_ < kParallelBytes || n < 2) {
    for (size_t i = 0; i < n; ++i) {
      std::string_view line = TextOf(records_[i]);
      out.WriteLine(line, lowercase);
    }
    progress.Step("written");
    return;
  }
  const size_t threads = ThreadCount();
  if (!out.Positional()) {
    // Rounds of blocks: each thread formats one block, then the blocks are
    // written in order. The blocks stay small, so memory stays bounded.
    constexpr size_t kBlockLines = 1 << 12;
    std::vector<Block> blocks(threads);
    for (size_t round = 0; round < n; round += threads * kBlockLines) {
      ParallelFor(threads, [&](size_t k) {
        size_t from = round + k * kBlockLines;
        size_t to = from + kBlockLines;
        if (from > n) from = n;
        if (to > n) to = n;
        FormatLines(*this, from, to, lowercase, blocks[k]);
      });
      progress.Step("lines formatted");
      for (const auto& b : blocks) out.Write(b.data.get(), b.size);
      progress.Step("written");
      progress.Reach(round + threads * kBlockLines);
    }
    return;
  }
  // One pass on every thread: the sizes of the blocks give each block its
  // place in the file, then each thread formats whole blocks and writes
  // them there.
  const size_t blocks = (n + kSaveBlockLines - 1) / kSaveBlockLines;
  auto offsets = MakePageArray<uint64_t>(blocks + 1);
  ParallelFor(threads, [&](size_t t) {
    for (size_t b = t; b < blocks; b += threads)
      offsets[b + 1] = FormattedSize(*this, b * kSaveBlockLines, std::min(n, (b + 1) * kSaveBlockLines));
  });
  offsets[0] = 0;
  for (size_t b = 0; b < blocks; ++b) offsets[b + 1] += offsets[b];
  progress.Step("sizes summed");
  out.Reserve(offsets[blocks]);
  progress.Step("space reserved");
  auto buffers = MakePageArray<char>(threads * kSaveBuffer);
  std::atomic<size_t> next{0};
  ParallelFor(threads, [&](size_t t) {
    for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
      const size_t from = b * kSaveBlockLines, to = std::min(n, from + kSaveBlockLines);
      WriteLinesAt(*this, from, to, lowercase, out, offsets[b], buffers.get() + t * kSaveBuffer);
      progress.Advance(to - from);
    }
  });
  progress.Step("written");
}

bool LineLessSlow(const WordList& list, const LineRecord& a, const LineRecord& b) {
  uint64_t la = a.packed & WordList::kLongLine, lb = b.packed & WordList::kLongLine;
  if (la <= 8 || lb <= 8) return la < lb;  // equal so far: the shorter is a beginning of the other
  std::string_view ta = list.TextOf(a), tb = list.TextOf(b);
  size_t n = ta.size() < tb.size() ? ta.size() : tb.size();
  for (size_t i = 8; i < n; ++i) {
    uint8_t ra = kOrderRank[static_cast<uint8_t>(ta[i])], rb = kOrderRank[static_cast<uint8_t>(tb[i])];
    if (ra != rb) return ra < rb;
  }
  return ta.size() < tb.size();
}

bool LineEqual(const WordList& list, const LineRecord& a, const LineRecord& b) {
  if (a.prefix != b.prefix || (a.packed & WordList::kLongLine) != (b.packed & WordList::kLongLine)) return false;
  std::string_view ta = list.TextOf(a), tb = list.TextOf(b);
  return ta.size() == tb.size() && memcmp(ta.data(), tb.data(), ta.size()) == 0;
}

void LoadWordList(WordList& list, InputFile& file, StageProgress& progress,
                  const std::function<void()>& after_each_line) {
  list.Load(file, progress, after_each_line);
}

void SaveWordList(const WordList& list, const std::string& path, bool lowercase, StageProgress& progress) {
  OutputFile out(path);
  progress.Step("file opened");
  list.Save(out, lowercase, progress);
  out.Commit();
  progress.Step("synced and renamed");
}

void ClearWordList(WordList& list) { list.Clear(); }

}  // namespace tarvik
