// A word list to and from a line file: the load that reads a whole file
// into one list, and the save that writes a list's lines with CR LF, on
// every thread for a large list.
#include "io/ListFiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "io/CodePage.h"
#include "sys/Parallel.h"

namespace tarvik {
namespace {

// Lists smaller than this are read and written on one thread.
constexpr size_t kParallelBytes = 4 << 20;

}  // namespace

void LoadWordList(WordList& list, InputFile& file, StageProgress& progress,
                  const std::function<void()>& after_each_line) {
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
  list.Adopt(std::move(text), size, after_each_line, progress);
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
void WriteInPlaces(OutputFile& out, const WordList& list, bool lowercase, StageProgress& progress) {
  const size_t n = list.Size(), threads = ThreadCount();
  const size_t blocks = (n + kSaveBlockLines - 1) / kSaveBlockLines;
  auto offsets = MakePageArray<uint64_t>(blocks + 1);
  ParallelFor(threads, [&](size_t t) {
    for (size_t b = t; b < blocks; b += threads)
      offsets[b + 1] = FormattedSize(list, b * kSaveBlockLines, std::min(n, (b + 1) * kSaveBlockLines));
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
      WriteLinesAt(list, from, to, lowercase, out, offsets[b], buffers.get() + t * kSaveBuffer);
      progress.Advance(to - from);
    }
  });
  progress.Step("written");
}

}  // namespace

void WriteWordList(OutputFile& out, const WordList& list, bool lowercase, StageProgress& progress) {
  const auto records = list.Records();
  if (list.TextSize() < kParallelBytes || records.size() < 2) {
    for (const LineRecord& record : records) out.WriteLine(list.TextOf(record), lowercase);
    progress.Step("written");
    return;
  }
  if (out.Positional())
    WriteInPlaces(out, list, lowercase, progress);
  else
    WriteInRounds(out, list, lowercase, progress);
}

void SaveWordList(const WordList& list, const std::string& path, bool lowercase, StageProgress& progress) {
  OutputFile out(path);
  progress.Step("file opened");
  WriteWordList(out, list, lowercase, progress);
  out.Commit();
  progress.Step("synced and renamed");
}

}  // namespace tarvik
