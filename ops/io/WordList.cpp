#include "io/WordList.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "io/CodePage.h"
#include "io/LineScanner.h"
#include "sys/Errors.h"
#include "sys/Parallel.h"

namespace tarvik {

uint64_t RankWord(const char* text, size_t length, size_t from, const uint8_t* ranks) {
  if (from + 8 <= length) {
    // Below 0x80 a byte's rank is the byte itself.
    uint64_t w;
    memcpy(&w, text + from, 8);
    if ((w & 0x8080808080808080ull) == 0) return std::endian::native == std::endian::little ? __builtin_bswap64(w) : w;
  }
  uint64_t p = 0;
  for (size_t i = from; i < from + 8; ++i) p = (p << 8) | (i < length ? ranks[static_cast<uint8_t>(text[i])] : 0u);
  return p;
}

// The rank prefix of a text, as stored in LineRecord::prefix.
static uint64_t RankPrefix(const char* text, size_t length, const uint8_t* ranks) {
  return RankWord(text, length, 0, ranks);
}

std::string_view WordList::TextOf(const LineRecord& r) const {
  uint64_t offset = r.packed >> 24;
  uint64_t length = r.packed & kLongLine;
  const char* start = text_.get() + offset;
  if (length == kLongLine) {
    // Every line is followed by its end byte in the buffer.
    length = static_cast<uint64_t>(FindCarriageReturn(start, text_.get() + text_size_ + 1, eol_) - start);
  }
  return {start, static_cast<size_t>(length)};
}

static LineRecord MakeRecord(const char* base, size_t offset, size_t length, const uint8_t* ranks) {
  uint64_t stored = length < WordList::kLongLine ? length : WordList::kLongLine;
  return {RankPrefix(base + offset, length, ranks), (static_cast<uint64_t>(offset) << 24) | stored};
}

// MakeRecord for a line of the buffer, whose bytes may be read up to
// `readable` (past the sentinel): a short line of bytes below 0x80, which
// rank as themselves, is ranked in one load with the bytes past it masked
// off. Inlined in every loop that makes a record a line: a call would
// cost as much as the work.
[[gnu::always_inline]] static inline LineRecord MakeRecordIn(const char* base, size_t readable, size_t offset,
                                                             size_t length, const uint8_t* ranks) {
  if constexpr (std::endian::native == std::endian::little) {
    if (length < 8 && offset + 8 <= readable) {
      uint64_t w;
      memcpy(&w, base + offset, 8);
      w &= length == 0 ? 0 : ~uint64_t{0} >> (8 * (8 - length));
      if ((w & 0x8080808080808080ull) == 0)
        return {__builtin_bswap64(w), (static_cast<uint64_t>(offset) << 24) | length};
    }
  }
  return MakeRecord(base, offset, length, ranks);
}

void WordList::Clear() {
  split_count_ = 0;
  in_prefix_dropped_ = false;
  text_given_back_ = 0;
  text_ = MakePageArray<char>(1);
  text_[0] = EndByte(eol_);
  text_size_ = 0;
  records_ = MakePageArray<LineRecord>(1);
  records_[0] = LineRecord{0, 0};
  count_ = 1;
}

void WordList::ClearInto(ListBuffers& spare) {
  spare.text = std::move(text_);
  spare.records = std::move(records_);
  Clear();
}

namespace {

// Records for `count` lines: `spare`'s when they have room (their pages are
// in memory already), else new ones, the spare's given back first.
PageArray<LineRecord> RecordsFor(size_t count, ListBuffers* spare) {
  if (spare && spare->records && spare->records.get_deleter().bytes >= count * sizeof(LineRecord))
    return std::move(spare->records);
  if (spare) spare->records.reset();
  return MakePageArray<LineRecord>(count);
}

// Lists smaller than this are parsed and written on one thread.
constexpr size_t kParallelBytes = 1 << 20;

// A line start at or after `pos` (a line starts after a terminator).
size_t NextLineStart(const char* base, size_t size, size_t pos, LineEnd eol) {
  return static_cast<size_t>(LineStartNear(base, base + pos, base + size, eol) - base);
}

// Calls fn(offset, length) for every line that starts in [from, to); the
// buffer holds an end byte at `size`, so an unterminated last line ends there.
template <typename Fn>
void ForEachLine(const char* base, size_t size, size_t from, size_t to, LineEnd eol, Fn fn) {
  const char* const end = base + size + 1;  // past the sentinel
  CarriageReturns line_ends(base + from, end, eol);
  for (const char* line = base + from; line < base + to;) {
    const char* cr = line_ends.Next();
    fn(static_cast<size_t>(line - base), static_cast<size_t>(cr - line));
    line = AfterTerminator(cr, end, eol);
  }
}

// Moves the `n` bytes at `from` down to `to` (to <= from) in a buffer of
// `size` bytes: 16 at a time, at least once, where the gap is as wide and
// the reads stay in the buffer (what is written past the n bytes lies below
// `from` + n, or below `from`, which the caller has read), else by memmove.
inline void MoveDown(char* base, size_t to, size_t from, size_t n, size_t size) {
  if (from - to < 16 || from + n + 16 > size) {
    memmove(base + to, base + from, n);
    return;
  }
  size_t i = 0;
  do {
    char chunk[16];
    memcpy(chunk, base + from + i, 16);
    memcpy(base + to + i, chunk, 16);
    i += 16;
  } while (i < n);
}

// The pieces of the parallel build: each begins at a line start.
std::vector<size_t> PieceStarts(const char* base, size_t size, size_t pieces, LineEnd eol) {
  std::vector<size_t> start(pieces + 1);
  for (size_t k = 0; k <= pieces; ++k) start[k] = NextLineStart(base, size, size * k / pieces, eol);
  return start;
}

// The bytes BuildSplit takes beside the text and records: each piece's
// digit counts, their totals, each digit's part and each piece's place in
// every part, on pages of their own.
size_t BuildSplitBytes(size_t pieces, size_t parts_wanted) {
  const auto pages = [](size_t bytes) { return (bytes + 4095) & ~size_t{4095}; };
  return pages(pieces * kSplitDigits * sizeof(uint32_t)) + pages(kSplitDigits * sizeof(size_t)) +
         pages(kSplitDigits * sizeof(uint16_t)) + pages(pieces * (2 * parts_wanted + 1) * sizeof(size_t));
}

// The records' last bytes that BuildSplit leaves untouched until the text
// it gives back has gone: more than the program itself takes (its pages,
// the heap) and the records that wait meanwhile.
constexpr size_t kUntouchedTail = size_t{12} << 20;

// Calls fn(offset, length) for the lines that start in [from, to) while it
// returns true; returns where the first line it refused starts, else `to`.
template <typename Fn>
size_t ForEachLineWhile(const char* base, size_t size, size_t from, size_t to, LineEnd eol, Fn fn) {
  const char* const end = base + size + 1;
  CarriageReturns line_ends(base + from, end, eol);
  for (const char* line = base + from; line < base + to;) {
    const char* cr = line_ends.Next();
    if (!fn(static_cast<size_t>(line - base), static_cast<size_t>(cr - line))) return static_cast<size_t>(line - base);
    line = AfterTerminator(cr, end, eol);
  }
  return to;
}

// Builds the records of a large list on every thread, each straight into
// its part of the sort's first split (PlanSplit on the prefixes' top 16
// bits), so the sort need not move them there: a count of each piece's
// digits, the plan, then each piece fills its own stretch of every part.
// False, having built nothing, when a piece holds too many lines for its
// 32-bit counts. `freed_for(lines)`: about the bytes of text to give back,
// by leaving out the texts of the records that hold them (none when empty
// or 0; see WordList::DropTextsInPrefixWhenBuilt); `dropped` says whether
// they were, and `given_back` how many bytes went.
bool BuildSplit(char* base, size_t size, LineEnd eol, const uint8_t* ranks, size_t parts_wanted,
                const std::function<size_t(size_t)>& freed_for, PageArray<LineRecord>& records, size_t& count,
                FirstSplit& split, bool& dropped, size_t& given_back, StageProgress& steps) {
  const size_t pieces = ThreadCount();
  const std::vector<size_t> start = PieceStarts(base, size, pieces, eol);
  for (size_t k = 0; k < pieces; ++k)
    if (start[k + 1] - start[k] >= (size_t{1} << 32) - 1) return false;
  auto counts = MakePageArray<uint32_t>(pieces * kSplitDigits);
  ParallelFor(pieces, [&](size_t k) {
    uint32_t* h = counts.get() + k * kSplitDigits;
    std::fill(h, h + kSplitDigits, 0u);
    ForEachLine(base, size, start[k], start[k + 1], eol, [&](size_t offset, size_t length) {
      ++h[MakeRecordIn(base, size + 1, offset, length, ranks).prefix >> 48];
    });
  });
  // Each digit's total, summed on every thread over a share of the digits.
  auto totals = MakePageArray<size_t>(kSplitDigits);
  ParallelFor(pieces, [&](size_t k) {
    for (size_t d = kSplitDigits * k / pieces, end = kSplitDigits * (k + 1) / pieces; d < end; ++d) {
      size_t total = 0;
      for (size_t j = 0; j < pieces; ++j) total += counts[j * kSplitDigits + d];
      totals[d] = total;
    }
  });
  count = 0;
  for (size_t d = 0; d < kSplitDigits; ++d) count += totals[d];
  steps.Step("lines counted");
  const size_t freed = freed_for ? freed_for(count) : 0;
  dropped = freed > 0;
  const size_t most_parts = 2 * parts_wanted + 1;
  auto part_of = MakePageArray<uint16_t>(kSplitDigits);
  split.start.assign(most_parts + 1, 0);
  split.single.assign(most_parts, 0);
  size_t distinct = 0;
  const size_t parts = PlanSplit(
      count, parts_wanted, [&](size_t d) { return totals[d]; }, part_of.get(), split.start.data(), split.single.data(),
      distinct);
  split.start.resize(parts + 1);
  split.single.resize(parts);
  // Where each piece's records of each part go: after the earlier pieces'.
  auto at = MakePageArray<size_t>(pieces * parts);
  ParallelFor(pieces, [&](size_t k) {
    size_t* mine = at.get() + k * parts;
    std::fill(mine, mine + parts, size_t{0});
    const uint32_t* h = counts.get() + k * kSplitDigits;
    // A digit no record has may name the part past the last.
    for (size_t d = 0; d < kSplitDigits; ++d)
      if (h[d] != 0) mine[part_of[d]] += h[d];
  });
  // Text to give back goes back before the records take all their pages,
  // so that the load's peak stays the text and the records: a huge page
  // is taken whole at its first touch, and the records of each piece's
  // front, built as its text closes up, would touch nearly all where the
  // parts are small. The records of the parts from `tail` on, whose pages
  // start at byte `untouched`, wait in a scratch of small pages of their
  // own until the text has gone back: piece k's at [side_at[k], side_at[k
  // + 1]).
  const size_t total = count * sizeof(LineRecord);
  constexpr size_t kHuge = size_t{1} << 21;
  size_t untouched = total, tail = parts;
  std::vector<size_t> side_at(pieces + 1, 0);
  if (freed > 0) {
    untouched = total > 2 * kUntouchedTail ? (total - kUntouchedTail) & ~(kHuge - 1) : 0;
    tail =
        static_cast<size_t>(std::upper_bound(split.start.begin(), split.start.end(), untouched / sizeof(LineRecord)) -
                            split.start.begin()) -
        1;
    for (size_t k = 0; k < pieces; ++k) {
      size_t n = 0;
      for (size_t p = tail; p < parts; ++p) n += at[k * parts + p];
      side_at[k + 1] = side_at[k] + n;
    }
  }
  for (size_t p = 0; p < parts; ++p) {
    size_t next = split.start[p];
    for (size_t k = 0; k < pieces; ++k) {
      const size_t n = at[k * parts + p];
      at[k * parts + p] = next;
      next += n;
    }
  }
  // The counts are done with: their pages go back before the records take
  // theirs.
  counts.reset();
  totals.reset();
  records = MakePageArray<LineRecord>(count);
  char* const bytes = reinterpret_cast<char*>(records.get());
  // Every piece writes all over the records: their fresh pages are cleared
  // first, each by one thread, instead of in turns inside the scatter.
  const auto clear = [&](size_t lo, size_t hi) {
    const auto page_of = [&](size_t t) { return t == pieces ? hi : lo + (((hi - lo) * t / pieces) & ~size_t{4095}); };
    ParallelFor(pieces, [&](size_t t) {
      for (size_t a = page_of(t), end = page_of(t + 1); a < end; a += 4096) bytes[a] = 0;
    });
  };
  clear(0, untouched);
  const uint16_t* const part = part_of.get();
  LineRecord* const r = records.get();
  const auto place = [&](size_t k, size_t a, size_t b) {
    size_t* mine = at.get() + k * parts;
    ForEachLine(base, size, a, b, eol, [&](size_t offset, size_t length) {
      const LineRecord x = MakeRecordIn(base, size + 1, offset, length, ranks);
      r[mine[part[x.prefix >> 48]]++] = x;
    });
  };
  given_back = 0;
  if (freed == 0) {
    ParallelFor(pieces, [&](size_t k) { place(k, start[k], start[k + 1]); });
    steps.Step("records built");
    return true;
  }
  auto side = MakePageArray<LineRecord>(side_at[pieces]);
  madvise(side.get(), side_at[pieces] * sizeof(LineRecord), MADV_NOHUGEPAGE);
  // The texts at each piece's front close up, each with its end byte (a
  // long line's length is found by it), until the piece's share of
  // `freed` is free; the other lines are placed once all have gone back.
  // The piece's first page stays as it is: the piece before reads a
  // little past its last line as it scans.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  std::vector<size_t> to(pieces), side_end(pieces), gone(pieces);
  ParallelFor(pieces, [&](size_t k) {
    size_t* mine = at.get() + k * parts;
    LineRecord* waiting = side.get() + side_at[k];
    const auto put = [&](const LineRecord& x) {
      const size_t p = part[x.prefix >> 48];
      if (p >= tail) {
        *waiting++ = x;
      } else {
        r[mine[p]++] = x;
      }
    };
    const size_t from = NextLineStart(base, size, std::min(start[k] + page, start[k + 1]), eol);
    ForEachLine(base, size, start[k], from, eol,
                [&](size_t offset, size_t length) { put(MakeRecordIn(base, size + 1, offset, length, ranks)); });
    // Invariant: [from, kept) holds the kept texts of the lines before, and
    // kept <= the line's offset, so a text only moves down over bytes
    // already read.
    const size_t want = freed / pieces;
    size_t kept = from;
    to[k] = ForEachLineWhile(base, size, from, start[k + 1], eol, [&](size_t offset, size_t length) {
      if (offset - kept >= want) return false;
      LineRecord x = MakeRecordIn(base, size + 1, offset, length, ranks);
      // Without a branch on the kind of line, which is as good as random:
      // a text its record holds is copied too, but not kept.
      const size_t n = TextInPrefix(x) ? 0 : length + 1;
      MoveDown(base, kept, offset, n, size);
      x.packed = (static_cast<uint64_t>(kept) << 24) | (x.packed & WordList::kLongLine);
      kept += n;
      put(x);
      return true;
    });
    side_end[k] = static_cast<size_t>(waiting - side.get());
    // The pages between the kept texts and the lines left in place go back;
    // the last page of the buffer, which holds the sentinel, stays.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(base + kept) + page - 1) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(base + to[k]) / page * page;
    if (first < end && madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) == 0) gone[k] = end - first;
  });
  clear(untouched, total);
  ParallelFor(pieces, [&](size_t k) {
    size_t* mine = at.get() + k * parts;
    for (size_t i = side_at[k]; i < side_end[k]; ++i) r[mine[part[side[i].prefix >> 48]]++] = side[i];
    place(k, to[k], start[k + 1]);
  });
  steps.Step("records built");
  for (size_t n : gone) given_back += n;
  return true;
}

}  // namespace

size_t WordList::SplitBytes() const { return split_parts_ > 0 ? BuildSplitBytes(ThreadCount(), split_parts_) : 0; }

FirstSplit WordList::TakeFirstSplit() {
  FirstSplit taken;
  if (split_count_ > 0 && split_count_ == count_) taken = std::move(split_);
  split_ = FirstSplit{};
  split_count_ = 0;
  return taken;
}

void WordList::Adopt(PageArray<char> text, size_t size, const std::function<void()>& after_each_line, LineEnd eol,
                     StageProgress& steps, ListBuffers* spare) {
  eol_ = eol;
  const size_t split_parts = split_parts_;
  const std::function<size_t(size_t)> freed_for = std::move(freed_for_);
  split_parts_ = 0;
  freed_for_ = nullptr;
  in_prefix_dropped_ = false;
  text_given_back_ = 0;
  split_count_ = 0;
  if (size == 0) {
    Clear();
    return;
  }
  if (size >= (uint64_t{1} << 40)) throw TarvikError(kErrOutOfMemory, "Out of memory");
  char* base = text.get();
  base[size] = EndByte(eol);  // sentinel: the last line, too, ends at an end byte
  const uint8_t* const ranks = Ranks();

  PageArray<LineRecord> records;
  size_t count = 0;
  if (split_parts > 0 && !after_each_line && size >= kParallelBytes &&
      BuildSplit(base, size, eol, ranks, split_parts, freed_for, records, count, split_, in_prefix_dropped_,
                 text_given_back_, steps)) {
    split_count_ = count;
  } else if (after_each_line || size < kParallelBytes) {
    // One pass on this thread, so the callback runs where the caller is.
    ForEachLine(base, size, 0, size, eol, [&](size_t, size_t) { ++count; });
    steps.Step("lines counted");
    records = RecordsFor(count, spare);
    LineRecord* r = records.get();
    ForEachLine(base, size, 0, size, eol, [&](size_t offset, size_t length) {
      *r++ = MakeRecord(base, offset, length, ranks);
      if (after_each_line) after_each_line();
    });
    steps.Step("records built");
  } else {
    // Pieces that begin at line starts: count each, then fill each into its
    // own stretch of the records.
    const size_t pieces = ThreadCount();
    const std::vector<size_t> start = PieceStarts(base, size, pieces, eol);
    std::vector<size_t> first(pieces + 1, 0);
    ParallelFor(pieces, [&](size_t k) {
      size_t n = 0;
      ForEachLine(base, size, start[k], start[k + 1], eol, [&](size_t, size_t) { ++n; });
      first[k + 1] = n;
    });
    for (size_t k = 0; k < pieces; ++k) first[k + 1] += first[k];
    count = first[pieces];
    steps.Step("lines counted");
    records = RecordsFor(count, spare);
    ParallelFor(pieces, [&](size_t k) {
      LineRecord* r = records.get() + first[k];
      ForEachLine(base, size, start[k], start[k + 1], eol,
                  [&](size_t offset, size_t length) { *r++ = MakeRecordIn(base, size + 1, offset, length, ranks); });
    });
    steps.Step("records built");
  }
  text_ = std::move(text);
  text_size_ = size;
  records_ = std::move(records);
  count_ = count;
}

void WordList::AssignLoweredUtf8(const WordList& from) {
  split_count_ = 0;
  in_prefix_dropped_ = false;
  text_given_back_ = 0;
  eol_ = from.eol_;
  encoding_ = Encoding::kUtf8;
  const size_t n = from.count_;
  if (n == 0) {
    Clear();
    return;
  }
  size_t room = 1;
  for (size_t i = 0; i < n; ++i) room += LowerUtf8Room(from.TextOf(from.records_[i]).size()) + 1;
  auto text = MakePageArray<char>(room);
  auto records = MakePageArray<LineRecord>(n);
  const char end = EndByte(eol_);  // in no line of the rule's, lowered or not
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view line = from.TextOf(from.records_[i]);
    const size_t length = LowerUtf8(line.data(), line.size(), text.get() + pos);
    text[pos + length] = end;
    records[i] = MakeRecord(text.get(), pos, length, kByteRank.data());
    pos += length + 1;
  }
  text[pos] = end;
  text_ = std::move(text);
  text_size_ = pos;
  records_ = std::move(records);
  count_ = n;
}

bool LineLessSlow(const WordList& list, const LineRecord& a, const LineRecord& b) {
  uint64_t la = a.packed & WordList::kLongLine, lb = b.packed & WordList::kLongLine;
  if (la <= 8 || lb <= 8) return la < lb;  // equal so far: the shorter is a beginning of the other
  std::string_view ta = list.TextOf(a), tb = list.TextOf(b);
  size_t n = ta.size() < tb.size() ? ta.size() : tb.size();
  for (size_t i = 8; i < n; ++i) {
    const uint8_t* const ranks = list.Ranks();
    uint8_t ra = ranks[static_cast<uint8_t>(ta[i])], rb = ranks[static_cast<uint8_t>(tb[i])];
    if (ra != rb) return ra < rb;
  }
  return ta.size() < tb.size();
}

bool LineEqual(const WordList& list, const LineRecord& a, const LineRecord& b) {
  if (a.prefix != b.prefix || (a.packed & WordList::kLongLine) != (b.packed & WordList::kLongLine)) return false;
  if (TextInPrefix(a)) return true;  // the prefix and the length are the whole text
  std::string_view ta = list.TextOf(a), tb = list.TextOf(b);
  return ta.size() == tb.size() && memcmp(ta.data(), tb.data(), ta.size()) == 0;
}

void ClearWordList(WordList& list) { list.Clear(); }

void ClearWordList(WordList& list, ListBuffers& spare) { list.ClearInto(spare); }

}  // namespace tarvik
