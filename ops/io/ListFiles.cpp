// A word list to and from a line file: the load that reads a whole file
// into one list, and the save that writes a list's lines with the line end
// of its rule (lowered by Unicode's mapping for a UTF-8 list), on every
// thread for a large list.
#include "io/ListFiles.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "io/CodePage.h"
#include "io/Utf8.h"
#include "sys/Parallel.h"

namespace tarvik {
namespace {

// Lists smaller than this are read and written on one thread.
constexpr size_t kParallelBytes = 1 << 20;

}  // namespace

size_t ReadWholeText(InputFile& file, PageArray<char>& text, StageProgress& progress) {
  // The file's bytes go into one buffer with room for the sentinel CR.
  size_t capacity = static_cast<size_t>(file.SizeHint()) + 1;
  if (capacity < 4096) capacity = 4096;
  const bool reused = text && text.get_deleter().bytes >= capacity + 1;
  if (reused) {
    capacity = text.get_deleter().bytes - 1;
  } else {
    text.reset();  // given back before the new one is had
    text = MakePageArray<char>(capacity + 1);
  }
  if (capacity >= kParallelBytes && !reused) {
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
  return size;
}

void LoadWordList(WordList& list, InputFile& file, StageProgress& progress,
                  const std::function<void()>& after_each_line, ListBuffers* spare) {
  PageArray<char> text;
  if (spare) text = std::move(spare->text);
  const size_t size = ReadWholeText(file, text, progress);
  list.SetEncoding(file.TextEncoding());
  list.Adopt(std::move(text), size, after_each_line, file.LineEnds(), progress, spare);
}

namespace {

// A piece of formatted output. Its buffer comes from the system, not from
// the heap, so the threads that fill it leave no heap arenas behind.
struct Block {
  PageArray<char> data;
  size_t capacity = 0;
  size_t size = 0;
};

// Puts the `length` bytes of such a line at `at` and returns their end;
// eight bytes go at once where the stretch up to `end` has room (the next
// lines overwrite the rest).
inline char* PlacePrefix(uint64_t prefix, size_t length, char* at, const char* end) {
  const uint64_t bytes = std::endian::native == std::endian::little ? __builtin_bswap64(prefix) : prefix;
  memcpy(at, &bytes, at + 8 <= end ? 8 : length);
  return at + length;
}

// Formats the lines [from, to) with their terminator into `block`, lowercased when asked.
void FormatLines(const WordList& list, size_t from, size_t to, bool lowercase, Block& block) {
  auto records = list.Records();
  const std::string_view terminator = Terminator(list.LineEnds());
  const bool utf8_lower = lowercase && list.TextEncoding() == Encoding::kUtf8;
  size_t bytes = 0;
  for (size_t i = from; i < to; ++i) {
    const size_t length = list.TextOf(records[i]).size();
    bytes += (utf8_lower ? LowerUtf8Room(length) : length) + terminator.size();
  }
  if (bytes > block.capacity) {
    block.data = MakePageArray<char>(bytes);
    block.capacity = bytes;
  }
  char* p = block.data.get();
  const char* const end = p + bytes;
  for (size_t i = from; i < to; ++i) {
    if (!lowercase && TextInPrefix(records[i])) {  // its text may be in the record only
      p = PlacePrefix(records[i].prefix, records[i].packed & WordList::kLongLine, p, end);
      memcpy(p, terminator.data(), terminator.size());
      p += terminator.size();
      continue;
    }
    std::string_view line = list.TextOf(records[i]);
    if (utf8_lower) {
      p += LowerUtf8(line.data(), line.size(), p);
      memcpy(p, terminator.data(), terminator.size());
      p += terminator.size();
      continue;
    }
    if (lowercase) {
      LowerCaseBytes(line.data(), p, line.size());
    } else {
      memcpy(p, line.data(), line.size());
    }
    p += line.size();
    memcpy(p, terminator.data(), terminator.size());
    p += terminator.size();
  }
  block.size = static_cast<size_t>(p - block.data.get());
}

// Records per block of the parallel save, and each thread's buffer: a block
// usually goes out in one positional write.
constexpr size_t kSaveBlockLines = 1 << 12;
constexpr size_t kSaveBuffer = 64 << 10;
// Blocks one map of the file holds (about 1.2 MB of short lines: the maps
// of all threads add under 20 MB to the peak). A list that gave back text
// for the sort's scratch takes fewer where the maps of all threads, about
// three quarters full on average, would take more than that text less what
// the program itself takes (kProgramBytes): its save stays below the load's
// peak.
constexpr size_t kMapBlocks = 32;

// The blocks of one map for the save of `list`, whose `blocks` blocks take
// `bytes`, on `threads` threads.
size_t MapBlocks(const WordList& list, size_t blocks, uint64_t bytes, size_t threads) {
  size_t map_blocks = kMapBlocks;
  if (!list.TextsInPrefixDropped() || blocks == 0) return map_blocks;
  const uint64_t room = list.RoomGivenBack();
  while (map_blocks > 1 && 3 * threads * map_blocks * (bytes / blocks) / 4 > room) map_blocks /= 2;
  return map_blocks;
}
// The maps count in the process's resident memory while they are held, up
// to about 1.2 MB a thread: a smaller list (a Mass Sort bucket) is written
// with positional writes, so that its peak stays its own size.
constexpr uint64_t kMapFromBytes = 16 << 20;

// Whether line i repeats the line before it: in a sorted list, a line is
// kept once by dropping every line equal to its predecessor.
inline bool RepeatsPrevious(const WordList& list, std::span<const LineRecord> records, size_t i) {
  if (i == 0) return false;
  const LineRecord &a = records[i - 1], &b = records[i];
  // Up to eight bytes the prefix and the length are the whole text.
  const uint64_t length = a.packed & WordList::kLongLine;
  if (a.prefix != b.prefix || length != (b.packed & WordList::kLongLine)) return false;
  return length <= 8 || LineEqual(list, a, b);
}

// The bytes the lines [from, to) take with their terminators.
uint64_t FormattedSize(const WordList& list, size_t from, size_t to, bool utf8_lower, bool drop_repeats) {
  auto records = list.Records();
  const uint64_t terminator = Terminator(list.LineEnds()).size();
  uint64_t bytes = 0;
  if (utf8_lower) {
    constexpr size_t kAhead = 16;  // as in WriteLinesAt
    for (size_t i = from; i < to; ++i) {
      if (i + kAhead < to) __builtin_prefetch(list.Text() + (records[i + kAhead].packed >> 24));
      const std::string_view line = list.TextOf(records[i]);
      bytes += LowerUtf8Size(line.data(), line.size()) + terminator;
    }
    return bytes;
  }
  if (drop_repeats) {
    for (size_t i = from; i < to; ++i) {
      if (RepeatsPrevious(list, records, i)) continue;
      uint64_t length = records[i].packed & WordList::kLongLine;
      if (length == WordList::kLongLine) length = list.TextOf(records[i]).size();
      bytes += length + terminator;
    }
    return bytes;
  }
  for (size_t i = from; i < to; ++i) {
    uint64_t length = records[i].packed & WordList::kLongLine;
    if (length == WordList::kLongLine) length = list.TextOf(records[i]).size();
    bytes += length + terminator;
  }
  return bytes;
}

// WriteLinesAt for a UTF-8 list lowered: the same, each line lowered by
// LowerUtf8 (whose sizes FormattedSize counted).
void WriteLoweredUtf8LinesAt(const WordList& list, size_t from, size_t to, OutputFile& out, uint64_t offset,
                             char* buffer) {
  auto records = list.Records();
  const std::string_view terminator = Terminator(list.LineEnds());
  size_t used = 0;
  constexpr size_t kAhead = 16;  // as in WriteLinesAt
  for (size_t i = from; i < to; ++i) {
    if (i + kAhead < to) __builtin_prefetch(list.Text() + (records[i + kAhead].packed >> 24));
    const std::string_view line = list.TextOf(records[i]);
    const size_t room = LowerUtf8Room(line.size()) + terminator.size();
    if (used + room > kSaveBuffer) {
      out.WriteAt(offset, buffer, used);
      offset += used;
      used = 0;
      if (room > kSaveBuffer) {
        std::vector<char> lowered(room);
        size_t m = LowerUtf8(line.data(), line.size(), lowered.data());
        memcpy(lowered.data() + m, terminator.data(), terminator.size());
        m += terminator.size();
        out.WriteAt(offset, lowered.data(), m);
        offset += m;
        continue;
      }
    }
    used += LowerUtf8(line.data(), line.size(), buffer + used);
    memcpy(buffer + used, terminator.data(), terminator.size());
    used += terminator.size();
  }
  out.WriteAt(offset, buffer, used);
}

// Writes the lines [from, to) with their terminators, lowercased when
// asked, into `out` from `offset` on, gathered in `buffer`.
template <LineEnd kEol, bool kDropRepeats>
void WriteLinesAt(const WordList& list, size_t from, size_t to, bool lowercase, OutputFile& out, uint64_t offset,
                  char* buffer) {
  constexpr std::string_view kTerminator = Terminator(kEol);
  constexpr size_t kEnd = kTerminator.size();
  auto records = list.Records();
  size_t used = 0;
  constexpr size_t kAhead = 16;  // texts lie anywhere after a sort or a shuffle: fetch them ahead
  for (size_t i = from; i < to; ++i) {
    if (i + kAhead < to) __builtin_prefetch(list.Text() + (records[i + kAhead].packed >> 24));
    if (kDropRepeats && RepeatsPrevious(list, records, i)) continue;
    if (!lowercase && TextInPrefix(records[i])) {  // its text may be in the record only
      const size_t length = records[i].packed & WordList::kLongLine;
      if (used + length + kEnd > kSaveBuffer) {
        out.WriteAt(offset, buffer, used);
        offset += used;
        used = 0;
      }
      char* const p = PlacePrefix(records[i].prefix, length, buffer + used, buffer + kSaveBuffer);
      memcpy(p, kTerminator.data(), kEnd);
      used += length + kEnd;
      continue;
    }
    std::string_view line = list.TextOf(records[i]);
    if (used + line.size() + kEnd > kSaveBuffer) {
      out.WriteAt(offset, buffer, used);
      offset += used;
      used = 0;
      if (line.size() + kEnd > kSaveBuffer) {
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
        out.WriteAt(offset, kTerminator.data(), kEnd);
        offset += kEnd;
        continue;
      }
    }
    char* p = buffer + used;
    if (lowercase) {
      LowerCaseBytes(line.data(), p, line.size());
    } else {
      memcpy(p, line.data(), line.size());
    }
    memcpy(p + line.size(), kTerminator.data(), kEnd);
    used += line.size() + kEnd;
  }
  out.WriteAt(offset, buffer, used);
}

// Puts the lines [from, to) with their terminators, lowercased when asked,
// straight at `at` (a map of the file), and returns the end.
// `end`: the end of the stretch the lines fill exactly.
template <LineEnd kEol, bool kDropRepeats>
char* PlaceLines(const WordList& list, size_t from, size_t to, bool lowercase, char* at, const char* end) {
  constexpr std::string_view kTerminator = Terminator(kEol);
  auto records = list.Records();
  constexpr size_t kAhead = 16;  // as in WriteLinesAt
  for (size_t i = from; i < to; ++i) {
    if (i + kAhead < to && !TextInPrefix(records[i + kAhead]))
      __builtin_prefetch(list.Text() + (records[i + kAhead].packed >> 24));
    if (kDropRepeats && RepeatsPrevious(list, records, i)) continue;
    if (!lowercase && TextInPrefix(records[i])) {
      const size_t length = records[i].packed & WordList::kLongLine;
      at = PlacePrefix(records[i].prefix, length, at, end);
      memcpy(at, kTerminator.data(), kTerminator.size());
      at += kTerminator.size();
      continue;
    }
    const std::string_view line = list.TextOf(records[i]);
    if (lowercase) {
      LowerCaseBytes(line.data(), at, line.size());
    } else {
      memcpy(at, line.data(), line.size());
    }
    memcpy(at + line.size(), kTerminator.data(), kTerminator.size());
    at += line.size() + kTerminator.size();
  }
  return at;
}

// Rounds of blocks: each thread formats one block, then the blocks are
// written in order. The blocks stay small, so memory stays bounded.
void WriteInRounds(OutputFile& out, const WordList& list, bool lowercase, StageProgress& progress) {
  const size_t n = list.Size(), threads = ThreadCount();
  constexpr size_t kBlockLines = 1 << 12;
  std::vector<Block> blocks(threads);
  for (size_t round = 0; round < n; round += threads * kBlockLines) {
    ParallelFor(threads, [&](size_t k) {
      size_t from = round + k * kBlockLines;
      size_t to = from + kBlockLines;
      if (from > n) from = n;
      if (to > n) to = n;
      FormatLines(list, from, to, lowercase, blocks[k]);
    });
    progress.Step("lines formatted");
    for (const auto& b : blocks) out.Write(b.data.get(), b.size);
    progress.Step("written");
    progress.Reach(round + threads * kBlockLines);
  }
}

// One pass on every thread: the sizes of the blocks give each block its
// place in the file, then each thread formats whole blocks and writes them
// there.
template <bool kDropRepeats>
void WriteBlock(const WordList& list, size_t from, size_t to, bool lowercase, bool utf8_lower, OutputFile& out,
                uint64_t offset, char* map, const char* map_end, char* buffer) {
  if (map && list.LineEnds() == LineEnd::kLf) {
    PlaceLines<LineEnd::kLf, kDropRepeats>(list, from, to, lowercase, map, map_end);
  } else if (map) {
    PlaceLines<LineEnd::kCr, kDropRepeats>(list, from, to, lowercase, map, map_end);
  } else if (utf8_lower) {
    WriteLoweredUtf8LinesAt(list, from, to, out, offset, buffer);  // never with repeats to drop
  } else if (list.LineEnds() == LineEnd::kLf) {
    WriteLinesAt<LineEnd::kLf, kDropRepeats>(list, from, to, lowercase, out, offset, buffer);
  } else {
    WriteLinesAt<LineEnd::kCr, kDropRepeats>(list, from, to, lowercase, out, offset, buffer);
  }
}

// `drop_repeats`: a sorted list's lines each once (never with a UTF-8 list
// lowered).
void WriteInPlaces(OutputFile& out, const WordList& list, bool lowercase, StageProgress& progress, bool drop_repeats) {
  const size_t n = list.Size(), threads = ThreadCount();
  const bool utf8_lower = lowercase && list.TextEncoding() == Encoding::kUtf8;
  const size_t blocks = (n + kSaveBlockLines - 1) / kSaveBlockLines;
  auto offsets = MakePageArray<uint64_t>(blocks + 1);
  ParallelFor(threads, [&](size_t t) {
    for (size_t b = t; b < blocks; b += threads)
      offsets[b + 1] =
          FormattedSize(list, b * kSaveBlockLines, std::min(n, (b + 1) * kSaveBlockLines), utf8_lower, drop_repeats);
  });
  offsets[0] = 0;
  for (size_t b = 0; b < blocks; ++b) offsets[b + 1] += offsets[b];
  progress.Step("sizes summed");
  // Room reserved ahead beyond the bytes (repeats dropped) is cut on one
  // of the threads while the others write; the lines go only below the cut.
  const bool cut_beside = out.CutLater(offsets[blocks]);
  if (!cut_beside) out.Reserve(offsets[blocks]);
  progress.Step("space reserved");
  auto buffers = MakePageArray<char>(threads * kSaveBuffer);
  // Threads take groups of blocks. Where the file can be mapped (a tmpfs,
  // whose writes all queue on one lock of the file), a group's lines go
  // straight into a map of its stretch; a map holds a few MB, so memory
  // stays bounded.
  std::atomic<size_t> next{0};
  const size_t map_blocks = MapBlocks(list, blocks, offsets[blocks], threads);
  const size_t groups = (blocks + map_blocks - 1) / map_blocks;
  // The disk is told to write the file in order, a long stretch at a time,
  // as the groups before each stretch's end are all written: groups are
  // taken in order, so that end trails the writing by about one group a
  // thread. Stretches from every thread at once reach the disk as short,
  // scattered writes, which it takes more slowly than one stream.
  std::mutex behind_lock;
  std::vector<bool> group_done(groups);
  size_t groups_done = 0;  // groups [0, groups_done) are all written
  uint64_t behind = 0;     // the bytes the disk was told to write
  const auto written = [&](size_t g) {
    constexpr uint64_t kStretch = 16 << 20;
    uint64_t from = 0, to = 0;
    {
      std::lock_guard<std::mutex> hold(behind_lock);
      group_done[g] = true;
      while (groups_done < groups && group_done[groups_done]) ++groups_done;
      const uint64_t end = offsets[std::min(blocks, groups_done * map_blocks)];
      if (end - behind < kStretch && groups_done < groups) return;
      from = behind;
      to = behind = end;
    }
    out.WriteBehind(from, to - from);
  };
  ParallelFor(threads, [&](size_t t) {
    if (t == 0 && cut_beside) out.Cut();
    for (size_t g; (g = next.fetch_add(1, std::memory_order_relaxed)) < groups;) {
      const size_t first = g * map_blocks, last = std::min(blocks, first + map_blocks);
      const uint64_t begin = offsets[first];
      const size_t bytes = static_cast<size_t>(offsets[last] - begin);
      char* const map = utf8_lower || list.TextSize() < kMapFromBytes ? nullptr : out.Map(begin, bytes);
      // Released however the group ends (a stop, a failed write).
      struct Release {
        char* map;
        size_t bytes;
        ~Release() {
          if (map) OutputFile::Unmap(map, bytes);
        }
      } release{map, bytes};
      for (size_t b = first; b < last; ++b) {
        const size_t from = b * kSaveBlockLines, to = std::min(n, from + kSaveBlockLines);
        char* const buffer = buffers.get() + t * kSaveBuffer;
        char* const at = map ? map + (offsets[b] - begin) : nullptr;
        const char* const at_end = map ? map + (offsets[b + 1] - begin) : nullptr;
        if (drop_repeats)
          WriteBlock<true>(list, from, to, lowercase, utf8_lower, out, offsets[b], at, at_end, buffer);
        else
          WriteBlock<false>(list, from, to, lowercase, utf8_lower, out, offsets[b], at, at_end, buffer);
        progress.Advance(to - from);
      }
      if (!map) written(g);
    }
  });
  progress.Step("written");
}

// One line after another, for a small list.
void WriteOneByOne(OutputFile& out, const WordList& list, bool lowercase, StageProgress& progress) {
  for (const LineRecord& record : list.Records())
    out.WriteLine(list.TextOf(record), lowercase, list.LineEnds(), list.TextEncoding());
  progress.Step("written");
}

}  // namespace

void WriteWordList(OutputFile& out, const WordList& list, bool lowercase, StageProgress& progress) {
  const auto records = list.Records();
  if (list.TextSize() < kParallelBytes || records.size() < 2) {
    WriteOneByOne(out, list, lowercase, progress);
    return;
  }
  if (out.Positional())
    WriteInPlaces(out, list, lowercase, progress, false);
  else
    WriteInRounds(out, list, lowercase, progress);
}

bool WritesWithoutRepeats(const OutputFile& out, const WordList& list, bool lowercase) {
  return out.Positional() && list.TextSize() >= kParallelBytes && list.Size() >= 2 &&
         !(lowercase && list.TextEncoding() == Encoding::kUtf8);
}

void WriteWordListWithoutRepeats(OutputFile& out, const WordList& list, bool lowercase, StageProgress& progress) {
  WriteInPlaces(out, list, lowercase, progress, true);
}

void SaveWordList(const WordList& list, const std::string& path, bool lowercase, StageProgress& progress,
                  Compression compression) {
  OutputFile out(path, compression);
  progress.Step("file opened");
  WriteWordList(out, list, lowercase, progress);
  out.Commit();
  progress.Step("synced and renamed");
}

}  // namespace tarvik
