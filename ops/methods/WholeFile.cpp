// The methods that take the whole file as it is: Randomize (a uniform
// shuffle of the records), Unix to Dos (a streamed CR before every LF) and
// Count Words.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "io/BackgroundWriter.h"
#include "io/CodePage.h"
#include "io/ListFiles.h"
#include "io/MappedRounds.h"
#include "io/ReservedOutput.h"
#include "io/Utf8.h"
#include "methods/Operations.h"
#include "sort/ExternalSort.h"
#include "sort/RadixSplit.h"
#include "sys/Errors.h"
#include "sys/PageMemory.h"
#include "sys/Parallel.h"
#include "tarvik/MemoryBudget.h"
#include "tarvik/RandomGenerator.h"

namespace tarvik {

namespace {

// Lists below this many records are shuffled on one thread.
constexpr size_t kParallelShuffle = size_t{1} << 16;

// 64 bits from the program's generator, to seed a stream or a label key.
uint64_t DrawSeed() {
  const uint64_t high = static_cast<uint64_t>(NextRandom() * 0x1p53);
  const uint64_t low = static_cast<uint64_t>(NextRandom() * 0x1p53);
  return (high << 11) ^ low;
}

// Fisher-Yates: every arrangement of v[0, n) equally likely.
template <typename T>
void FisherYates(T* v, size_t n, RandomStream& random) {
  for (size_t i = n; i > 1; --i) std::swap(v[i - 1], v[random.Below(i)]);
}

// A record's bucket, from a keyed mix of its offset and length (distinct for
// every record of a list): a label drawn at random, that can be found again
// wherever the record has moved.
size_t BucketOfRecord(const LineRecord& r, uint64_t key, size_t buckets) {
  uint64_t z = r.packed ^ key;
  z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCDull;
  z = (z ^ (z >> 33)) * 0xC4CEB9FE1A85EC53ull;
  z ^= z >> 33;
  return static_cast<size_t>((static_cast<unsigned __int128>(z) * buckets) >> 64);
}

}  // namespace

void ShuffleRecords(LineRecord* v, size_t n, size_t buckets, size_t threads, StageProgress& progress) {
  // Each record goes to one of the buckets at random, each bucket is
  // shuffled by a stream of its own, and the buckets follow one another.
  // Every arrangement is equally likely: for any arrangement and any bucket
  // sizes, the chance of that split is buckets^-n and the chance of each
  // bucket's order is 1 / size!, which does not depend on the arrangement.
  if (buckets < 2 || n < 2) {
    RandomStream random(DrawSeed());
    FisherYates(v, n, random);
    progress.Advance(n);
    return;
  }
  const uint64_t key = DrawSeed();
  auto seeds = MakePageArray<uint64_t>(buckets);
  auto counts = MakePageArray<size_t>(threads * buckets);
  auto start = MakePageArray<size_t>(buckets + 1);
  auto split = MakePageArray<size_t>(SplitScratch::Words(buckets, threads));
  for (size_t b = 0; b < buckets; ++b) seeds[b] = DrawSeed();
  auto bucket_of = [key, buckets](const LineRecord& r) { return BucketOfRecord(r, key, buckets); };
  ParallelFor(threads, [&](size_t t) {
    size_t* count = counts.get() + t * buckets;
    std::fill(count, count + buckets, size_t{0});
    for (size_t i = n * t / threads, end = n * (t + 1) / threads; i < end; ++i) ++count[bucket_of(v[i])];
  });
  progress.Step("buckets counted");
  start[0] = 0;
  for (size_t b = 0; b < buckets; ++b) {
    size_t size = 0;
    for (size_t t = 0; t < threads; ++t) size += counts[t * buckets + b];
    start[b + 1] = start[b] + size;
  }
  const SplitScratch scratch = SplitScratch::In(split.get(), buckets, threads);
  SplitInPlace(v, start.get(), buckets, bucket_of, scratch);
  progress.Step("records split");
  std::atomic<size_t> next{0};
  ParallelFor(threads, [&](size_t) {
    for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < buckets;) {
      RandomStream random(seeds[b]);
      FisherYates(v + start[b], start[b + 1] - start[b], random);
      progress.Advance(start[b + 1] - start[b]);
    }
  });
  progress.Step("buckets shuffled");
}

void RandomizeList(WordList& vData, StageProgress& progress) {
  auto v = vData.Records();
  const size_t n = v.size();
  size_t buckets = 1, threads = 1;
  if (n >= kParallelShuffle) {
    // Buckets small enough to be shuffled in the cache.
    threads = ThreadCount();
    buckets = std::clamp<size_t>(n >> 15, 4 * threads, 1024);
  }
  try {
    ShuffleRecords(v.data(), n, buckets, threads, progress);
  } catch (const std::bad_alloc&) {
    ShuffleRecords(v.data(), n, 1, 1, progress);  // no room for the buckets' books
  }
}

namespace {

// Randomize of a large list by moving its text, which suits the cache
// better than moving records and gathering the lines from all over the
// text to write them: each line goes, with its terminator, to a bucket
// chosen at random (BucketOfRecord), copied in file order; each bucket,
// small enough for the cache, is shuffled by a stream of its own as it is
// written, and the buckets follow one another. So every arrangement is
// equally likely, as with ShuffleRecords.
struct BucketedText {
  PageArray<char> text;         // the buckets' lines one after another, each with its terminator
  std::vector<uint64_t> start;  // bucket b is [start[b], start[b + 1])
  std::vector<uint64_t> seeds;  // each bucket's stream
  size_t most_lines = 0;        // the lines of the largest bucket
};

// Buckets of about this many bytes are shuffled in the cache.
constexpr size_t kBucketBytes = 256 << 10;
// Lists of fewer bytes are shuffled by their records.
constexpr size_t kBucketedBytes = 4 << 20;
// Memory the buckets take besides the text twice: the threads' books, the
// rounds on their way to the file and their lines' places, which grow
// with the list (a quarter of its size is more than they take).
constexpr uint64_t kBucketedSpare = 64 << 20;

// A line's bucket, from a keyed mix of its offset in the text.
size_t BucketOfOffset(uint64_t offset, uint64_t key, size_t buckets) {
  LineRecord r{0, offset};
  return BucketOfRecord(r, key, buckets);
}

// A text's lines counted per bucket as it is read, a step at a time: the
// whole lines of each step are cut into a piece per thread, and thread t
// counts its piece of every step, so the split, taking the same pieces in
// the same order, puts each thread's lines of a bucket where it counted
// them.
struct BucketCount {
  size_t threads = 0;
  size_t buckets = 0;
  uint64_t key = 0;                  // the buckets' label key (BucketOfRecord)
  std::vector<uint64_t> cuts;        // step s's piece t: [cuts[s * (threads + 1) + t], the next cut)
  PageArray<uint64_t> bytes, lines;  // thread t's bytes and lines of bucket k, at t * buckets + k
};

// Calls line(start, length, bucket) for each line of text[from, to), which
// holds whole lines.
template <LineEnd kEol, typename Line>
void EachLineOf(const char* text, uint64_t from, uint64_t to, const BucketCount& count, Line&& line) {
  const char* const begin = text + from;
  const char* const end = text + to;
  CarriageReturns line_ends(begin, end, kEol);
  for (const char* p = begin; p != end;) {
    const char* const cr = line_ends.Next();
    line(p, static_cast<size_t>(cr - p), BucketOfOffset(static_cast<uint64_t>(p - text), count.key, count.buckets));
    p = cr == end ? cr : AfterTerminator(cr, end, kEol);
  }
}

// Where the whole lines of text[from, size) end while more may follow: after
// the last terminator whose every byte is known; `from` when there is none.
template <LineEnd kEol>
uint64_t WholeLinesUpTo(const char* text, uint64_t from, uint64_t size) {
  if (kEol == LineEnd::kLf) {
    const void* const lf = memrchr(text + from, '\n', size - from);
    return lf ? static_cast<uint64_t>(static_cast<const char*>(lf) - text) + 1 : from;
  }
  // A CR ends its line with the LF after it, if any: that byte must be in.
  if (size - from < 2) return from;
  const void* const cr = memrchr(text + from, '\r', size - 1 - from);
  return cr ? static_cast<uint64_t>(AfterTerminator(static_cast<const char*>(cr), text + size, kEol) - text) : from;
}

// Counts the lines of text[from, to), whole lines, as one step (BucketCount).
template <LineEnd kEol>
void CountStep(const char* text, uint64_t from, uint64_t to, BucketCount& count) {
  constexpr size_t kEnd = Terminator(kEol).size();
  const size_t threads = count.threads, buckets = count.buckets;
  const size_t first = count.cuts.size();
  count.cuts.resize(first + threads + 1);
  uint64_t* const cut = count.cuts.data() + first;
  cut[0] = from;
  cut[threads] = to;
  for (size_t t = 1; t < threads; ++t)
    cut[t] = static_cast<uint64_t>(
        LineStartNear(text + from, text + from + (to - from) * t / threads, text + to, kEol) - text);
  ParallelFor(threads, [&](size_t t) {
    uint64_t* const b = count.bytes.get() + t * buckets;
    uint64_t* const l = count.lines.get() + t * buckets;
    EachLineOf<kEol>(text, cut[t], cut[t + 1], count, [&](const char*, size_t n, size_t k) {
      b[k] += n + kEnd;
      ++l[k];
    });
  });
}

// Reads the list into `text`, as ReadWholeText does, and counts its lines
// per bucket a step at a time as they come in, while the step is still in
// the cache. Returns the text's size.
template <LineEnd kEol>
size_t ReadAndCountBy(InputFile& file, PageArray<char>& text, BucketCount& count, StageProgress& progress) {
  constexpr size_t kStep = size_t{16} << 20;
  // Room for the sentinel CR that the records' text keeps after it.
  size_t capacity = std::max<size_t>(static_cast<size_t>(file.SizeHint()) + 1, 4096);
  text = MakePageArray<char>(capacity + 1);
  const size_t threads = ThreadCount();
  {
    // The first touch of a fresh page clears it: done on every thread here
    // instead of on one inside each read; no page is touched by two.
    char* const base = text.get();
    const auto page_of = [&](size_t t) { return t == threads ? capacity : (capacity * t / threads) & ~size_t{4095}; };
    ParallelFor(threads, [&](size_t t) {
      for (size_t at = page_of(t), end = page_of(t + 1); at < end; at += 4096) base[at] = 0;
    });
  }
  progress.Step("pages cleared");
  count.threads = threads;
  count.buckets = std::clamp<size_t>(capacity / kBucketBytes, 4 * threads, 4096);
  count.key = DrawSeed();
  count.cuts.clear();
  count.bytes = MakePageArray<uint64_t>(threads * count.buckets);
  count.lines = MakePageArray<uint64_t>(threads * count.buckets);
  std::fill(count.bytes.get(), count.bytes.get() + threads * count.buckets, uint64_t{0});
  std::fill(count.lines.get(), count.lines.get() + threads * count.buckets, uint64_t{0});
  size_t size = 0;
  uint64_t counted = 0;  // text[0, counted) is counted
  for (;;) {
    if (size == capacity) {
      // The file grew since it was measured.
      const size_t bigger = capacity * 2;
      auto grown = MakePageArray<char>(bigger + 1);
      memcpy(grown.get(), text.get(), size);
      text = std::move(grown);
      capacity = bigger;
    }
    const size_t got = file.ReadIntoInParallel(text.get() + size, std::min(kStep, capacity - size));
    size += got;
    const uint64_t upto = got == 0 ? size : WholeLinesUpTo<kEol>(text.get(), counted, size);
    if (upto > counted) CountStep<kEol>(text.get(), counted, upto, count);
    counted = upto;
    progress.Reach(file.Position());
    if (got == 0) break;
  }
  progress.Step("read and counted");
  return size;
}

size_t ReadAndCount(InputFile& file, PageArray<char>& text, BucketCount& count, StageProgress& progress) {
  return file.LineEnds() == LineEnd::kLf ? ReadAndCountBy<LineEnd::kLf>(file, text, count, progress)
                                         : ReadAndCountBy<LineEnd::kCr>(file, text, count, progress);
}

// Moves the lines of the text [text, text + size), whose lines end by the
// rule `kEol` and are counted in `count`, into buckets (see BucketedText),
// calling counted(bytes) with the buckets' bytes first. False, with
// nothing done, when it has fewer than kParallelShuffle lines.
template <LineEnd kEol, typename Counted>
bool SplitIntoBucketsBy(const char* text, size_t size, BucketCount& count, BucketedText& out, Counted&& counted,
                        StageProgress& progress) {
  constexpr std::string_view end_of_line = Terminator(kEol);
  const size_t threads = count.threads, buckets = count.buckets;
  const size_t steps = count.cuts.size() / (threads + 1);
  const char* const end = text + size;
  uint64_t* const bytes = count.bytes.get();
  uint64_t* const lines = count.lines.get();
  // Where each thread's lines of a bucket go, and where they end.
  out.start.assign(buckets + 1, 0);
  out.most_lines = 0;
  uint64_t at = 0, total_lines = 0;
  for (size_t k = 0; k < buckets; ++k) {
    out.start[k] = at;
    uint64_t in_bucket = 0;
    for (size_t t = 0; t < threads; ++t) {
      const uint64_t share = bytes[t * buckets + k];
      in_bucket += lines[t * buckets + k];
      bytes[t * buckets + k] = at;
      at += share;
      lines[t * buckets + k] = at;  // now where its stretch ends
    }
    out.most_lines = std::max<size_t>(out.most_lines, in_bucket);
    total_lines += in_bucket;
  }
  out.start[buckets] = at;
  if (total_lines < kParallelShuffle) return false;
  counted(at);
  try {
    out.text = MakePageArray<char>(at + 16);  // 16 to spare: a short line is read a register at a time
  } catch (const std::bad_alloc&) {
    throw TarvikError(kErrOutOfMemory, "Out of memory");
  }
  out.seeds.resize(buckets);
  for (uint64_t& seed : out.seeds) seed = DrawSeed();
  progress.Step("buckets counted");
  ParallelFor(threads, [&](size_t t) {
    uint64_t* const to = bytes + t * buckets;
    const uint64_t* const ends = lines + t * buckets;
    char* const moved = out.text.get();
    for (size_t s = 0; s < steps; ++s) {
      const uint64_t* const cut = count.cuts.data() + s * (threads + 1);
      EachLineOf<kEol>(text, cut[t], cut[t + 1], count, [&](const char* line, size_t n, size_t k) {
        char* const p = moved + to[k];
        // A short line in one 16-byte copy, when the bytes past it are the
        // text's to read and this thread's to overwrite.
        if (n <= 14 && line + 16 <= end && to[k] + 16 <= ends[k]) {
          memcpy(p, line, 16);
        } else {
          memcpy(p, line, n);
        }
        memcpy(p + n, end_of_line.data(), end_of_line.size());
        to[k] += n + end_of_line.size();
      });
    }
  });
  progress.Advance(size);
  progress.Step("text split");
  return true;
}

template <typename Counted>
bool SplitIntoBuckets(const char* text, size_t size, LineEnd eol, BucketCount& count, BucketedText& out,
                      Counted&& counted, StageProgress& progress) {
  return eol == LineEnd::kLf ? SplitIntoBucketsBy<LineEnd::kLf>(text, size, count, out, counted, progress)
                             : SplitIntoBucketsBy<LineEnd::kCr>(text, size, count, out, counted, progress);
}

// Where a line of a bucket starts and how long it is, terminator included.
struct LineSpan {
  uint64_t at;
  uint64_t size;
};

// Writes the lines of the bucket [src, src + size), each ended by its
// rule's terminator, to dst in a uniformly random order drawn from `seed`,
// lowercased (by the code page) when asked. `spans` has room for its lines.
template <LineEnd kEol>
void ShuffleBucketInto(const char* src, size_t size, uint64_t seed, bool lowercase, LineSpan* spans, char* dst) {
  constexpr size_t kEnd = Terminator(kEol).size();
  size_t n = 0;
  CarriageReturns line_ends(src, src + size, kEol);
  for (const char* line = src; line != src + size; ++n) {
    const char* const cr = line_ends.Next();
    spans[n] = {static_cast<uint64_t>(line - src), static_cast<uint64_t>(cr - line) + kEnd};
    line = cr + kEnd;
  }
  RandomStream random(seed);
  FisherYates(spans, n, random);
  // A short line goes out in one 16-byte copy while the bytes past it are
  // this bucket's (the text has 16 bytes to spare past its last bucket).
  char* const dst_end = dst + size;
  for (size_t i = 0; i < n; ++i) {
    const LineSpan& line = spans[i];
    if (lowercase) {
      LowerCaseBytes(src + line.at, dst, line.size);
    } else if (line.size <= 16 && dst + 16 <= dst_end) {
      memcpy(dst, src + line.at, 16);
    } else {
      memcpy(dst, src + line.at, line.size);
    }
    dst += line.size;
  }
}

// Writes the buckets, each shuffled, to `out`: as many buckets as threads at
// a time, shuffled on the threads and written on a thread of their own
// while the next are shuffled.
void WriteBuckets(const BucketedText& buckets, LineEnd eol, bool lowercase, OutputFile& out, StageProgress& progress) {
  const size_t count = buckets.seeds.size();
  const size_t threads = ThreadCount();
  uint64_t most = 0;  // the bytes of the largest round
  for (size_t b = 0; b < count; b += threads)
    most = std::max(most, buckets.start[std::min(count, b + threads)] - buckets.start[b]);
  PageArray<char> rounds[2] = {MakePageArray<char>(most), MakePageArray<char>(most)};
  auto spans = MakePageArray<LineSpan>(threads * buckets.most_lines);
  int r = 0;
  BackgroundWriter writer(out);
  for (size_t first = 0; first < count; first += threads) {
    const size_t last = std::min(count, first + threads);
    char* const round = rounds[r].get();
    r ^= 1;
    ParallelFor(last - first, [&](size_t k) {
      const size_t b = first + k;
      const char* const src = buckets.text.get() + buckets.start[b];
      const size_t size = buckets.start[b + 1] - buckets.start[b];
      char* const dst = round + (buckets.start[b] - buckets.start[first]);
      LineSpan* const room = spans.get() + k * buckets.most_lines;
      if (eol == LineEnd::kLf) {
        ShuffleBucketInto<LineEnd::kLf>(src, size, buckets.seeds[b], lowercase, room, dst);
      } else {
        ShuffleBucketInto<LineEnd::kCr>(src, size, buckets.seeds[b], lowercase, room, dst);
      }
    });
    progress.Step("buckets shuffled");
    writer.Put(std::string_view(round, buckets.start[last] - buckets.start[first]));
    progress.Step("written");
    progress.Reach(buckets.start[last]);
  }
  writer.Finish();
  progress.Step("written");
}

// Writes the buckets, each shuffled, straight into `map`, a map of the
// whole new file, on every thread: threads take groups of neighbouring
// buckets, and let go of a group's pages once it is written, so resident
// memory grows by no more than a few groups.
void ShuffleBucketsInto(char* map, const BucketedText& buckets, LineEnd eol, bool lowercase, StageProgress& progress) {
  const size_t count = buckets.seeds.size();
  constexpr size_t kGroup = 8;
  const size_t groups = (count + kGroup - 1) / kGroup;
  const size_t threads = std::min<size_t>(ThreadCount(), groups);
  auto spans = MakePageArray<LineSpan>(threads * buckets.most_lines);
  std::atomic<size_t> next{0};
  ParallelFor(threads, [&](size_t t) {
    LineSpan* const lines = spans.get() + t * buckets.most_lines;
    for (size_t g; (g = next.fetch_add(1, std::memory_order_relaxed)) < groups;) {
      const size_t first = g * kGroup, last = std::min(count, first + kGroup);
      for (size_t b = first; b < last; ++b) {
        const char* const src = buckets.text.get() + buckets.start[b];
        const size_t size = buckets.start[b + 1] - buckets.start[b];
        if (eol == LineEnd::kLf) {
          ShuffleBucketInto<LineEnd::kLf>(src, size, buckets.seeds[b], lowercase, lines, map + buckets.start[b]);
        } else {
          ShuffleBucketInto<LineEnd::kCr>(src, size, buckets.seeds[b], lowercase, lines, map + buckets.start[b]);
        }
      }
      const uint64_t from = buckets.start[first], to = buckets.start[last];
      OutputFile::LetGo(map + from, static_cast<size_t>(to - from));
      progress.Advance(to - from);
    }
  });
  progress.Step("buckets shuffled");
}

// The list's bytes a piece of at most kPiece at a time, lowered when asked
// by the list's own rule (LowerText). In a UTF-8 list, a character that the
// end of a read cuts short waits for the next piece, so it is lowered whole.
class TextPieces {
 public:
  static constexpr size_t kPiece = 1 << 16;
  // Room for a piece and a character carried over, lowered or not.
  static constexpr size_t kRoom = LowerUtf8Room(kPiece + 4);

  TextPieces(InputFile& file, bool lower)
      : file_(file),
        lower_(lower),
        encoding_(file.TextEncoding()),
        // On a page boundary, where the kernel copies into it fastest.
        buffer_(MakePageArray<char>(2 * kRoom)) {}

  // The next piece; empty at the end of the list.
  std::string_view Next() {
    char* const piece = buffer_.get();
    size_t held = carried_;
    for (;;) {
      const size_t got = file_.ReadInto(piece + held, kPiece);
      held += got;
      carried_ = 0;
      if (got == 0) break;  // the end: a cut character stays as it is
      if (!lower_ || encoding_ != Encoding::kUtf8) break;
      const size_t whole = WithoutCutCharacter(piece, held);
      carried_ = held - whole;
      if (whole > 0) {
        held = whole;
        break;
      }
    }
    std::string_view text(piece, held);
    if (lower_ && held > 0) {
      // Windows-1252 lowers in place; a UTF-8 text may grow.
      char* const lowered = encoding_ == Encoding::kUtf8 ? piece + kRoom : piece;
      text = {lowered, LowerText(encoding_, piece, held, lowered)};
    }
    // The bytes carried over go first in the next piece (they are UTF-8's,
    // whose lowered text is elsewhere, so they may move now).
    if (carried_ > 0) memmove(piece, piece + held, carried_);
    return text;
  }

 private:
  InputFile& file_;
  bool lower_;
  Encoding encoding_;
  PageArray<char> buffer_;  // the piece read, then its lowered form
  size_t carried_ = 0;      // bytes of a cut character at the start of the buffer
};

// Copies n bytes to dst with a CR before every LF that does not already
// follow one; returns the end of what was written (at most 2n bytes).
// `after_cr` says whether the byte before src[0] was a CR, and on return
// whether src[n - 1] was.
char* ExpandLineFeeds(const char* src, size_t n, char* dst, bool& after_cr) {
  char before = after_cr ? '\r' : '\0';
  for (size_t i = 0; i < n; ++i) {
    const char c = src[i];
    *dst = '\r';  // kept only when c is an LF without its CR
    dst += (c == '\n') & (before != '\r');
    *dst++ = c;
    before = c;
  }
  after_cr = before == '\r';
  return dst;
}

#ifdef __SSE2__
// The LF bytes among the 64 at p, one bit each, the first lowest.
uint64_t LineFeedBits(const char* p) {
  const __m128i lf = _mm_set1_epi8('\n');
  uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    bits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))} << (16 * k);
  }
  return bits;
}
#endif

// The CRs ExpandLineFeeds adds to src[0, n): the LFs that do not follow a
// CR. `before` is the byte before src[0].
size_t CountBareLineFeeds(const char* src, size_t n, char before) {
  size_t count = 0, i = 0;
  if (n > 0) {
    count = (src[0] == '\n') & (before != '\r');
    i = 1;
  }
#ifdef __SSE2__
  // Each byte of `hits` counts, up to 255, the bare LFs at its place in
  // the blocks since it was last summed.
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i hits = zero;
    for (int block = 0; block < 255 && i + 16 <= n; ++block, i += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - 1));
      hits = _mm_sub_epi8(hits, _mm_andnot_si128(_mm_cmpeq_epi8(back, cr), _mm_cmpeq_epi8(here, lf)));
    }
    const __m128i sums = _mm_sad_epu8(hits, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) count += (src[i] == '\n') & (src[i - 1] != '\r');
  return count;
}

// ExpandLineFeeds for long stretches: the LFs of 64 bytes are found
// at once and the bytes before each go out in one 16-byte copy when they
// are few (past them it writes bytes that the next copy overwrites), so dst
// needs room for 2n + 16 bytes. `before` is the byte before src[0].
char* ExpandLineFeedsFast(const char* src, size_t n, char* dst, char before) {
  size_t from = 0;
#ifdef __SSE2__
  // Invariant: src[0, from) is written to [dst, out), and src[from, i)
  // holds no LF; out <= dst + 2 * from.
  char* out = dst;
  for (size_t i = 0; i + 64 <= n; i += 64) {
    for (uint64_t bits = LineFeedBits(src + i); bits != 0; bits &= bits - 1) {
      const size_t lf = i + static_cast<size_t>(__builtin_ctzll(bits));
      const size_t len = lf - from;
      if (len <= 16 && from + 16 <= n) {
        memcpy(out, src + from, 16);
      } else {
        memcpy(out, src + from, len);
      }
      out += len;
      *out = '\r';  // kept only when the LF has no CR before it
      out += (lf > 0 ? src[lf - 1] : before) != '\r';
      *out++ = '\n';
      from = lf + 1;
    }
  }
  dst = out;
#endif
  bool after_cr = (from > 0 ? src[from - 1] : before) == '\r';
  return ExpandLineFeeds(src + from, n - from, dst, after_cr);
}

// Files from this size on go through maps where they can (MappedRounds).
constexpr uint64_t kMappedUnixToDos = 8 << 20;

// Unix to Dos without lowering: the file is read a round of kRound bytes at
// a time (a regular file on every thread), each round is expanded in
// pieces on every thread, and written on a thread of its own while the
// next is read and expanded. `last` is the last byte read and `empty`
// whether there was none.
void ExpandLineFeedsInRounds(InputFile& file, OutputFile& out, StageProgress& progress, char& last, bool& empty) {
  constexpr size_t kRound = 2 << 20;
  constexpr size_t kMinPiece = 256 << 10;
  const size_t threads = ThreadCount();
  // Piece k of a round goes to 2 * (its start) + 64 * k in the round's
  // output: its room of twice its bytes and 16 more ends before the next.
  const size_t room = 2 * kRound + 64 * (threads + 1);
  PageArray<char> input = MakePageArray<char>(kRound);
  PageArray<char> output[2] = {MakePageArray<char>(room), MakePageArray<char>(room)};
  std::vector<std::string_view> stretches(threads);
  int r = 0;
  char before = '\0';
  BackgroundWriter writer(out, file.SizeHint() >= kRound);
  for (;;) {
    size_t got = 0;
    while (got < kRound) {
      const size_t more = file.ReadIntoInParallel(input.get() + got, kRound - got);
      if (more == 0) break;
      got += more;
    }
    if (got == 0) break;
    progress.Step("read");
    const char* const src = input.get();
    char* const dst = output[r].get();
    r ^= 1;
    const size_t count = std::clamp<size_t>(got / kMinPiece, 1, threads);
    auto expand = [&](size_t k) {
      const size_t lo = got * k / count, hi = got * (k + 1) / count;
      char* const at = dst + 2 * lo + 64 * k;
      char* const end = ExpandLineFeedsFast(src + lo, hi - lo, at, lo > 0 ? src[lo - 1] : before);
      stretches[k] = {at, static_cast<size_t>(end - at)};
    };
    if (count == 1) {
      expand(0);
    } else {
      ParallelFor(count, expand);
    }
    before = last = src[got - 1];
    empty = false;
    progress.Step("converted");
    writer.Put({stretches.begin(), stretches.begin() + static_cast<ptrdiff_t>(count)});
    progress.Step("written");
    progress.Reach(file.Position());
  }
  writer.Finish();
  progress.Step("written");
}

// ExpandLineFeedsInRounds into a new file on a tmpfs (MappedRounds): each
// round's pieces are counted first, so that each knows where its bytes go,
// then expanded straight into the file's pages, allocated by the threads
// that fill them, while the next round is read.
void ExpandLineFeedsIntoMaps(InputFile& file, MappedRounds& rounds, StageProgress& progress, char& last, bool& empty) {
  constexpr size_t kRound = 8 << 20;
  constexpr size_t kMinPiece = 256 << 10;
  const size_t threads = ThreadCount();
  PageArray<char> input[2] = {MakePageArray<char>(kRound), MakePageArray<char>(kRound)};
  // Room for the pieces whose pages the system refused, laid out as in
  // ExpandLineFeedsInRounds; untouched unless that happens.
  PageArray<char> refused = MakePageArray<char>(2 * kRound + 64 * (threads + 1));
  std::vector<size_t> added(threads), at(threads + 1);
  std::vector<char> allocated(threads);
  auto read_round = [&file](char* into) {
    size_t got = 0;
    while (got < kRound) {
      const size_t more = file.ReadIntoInParallel(into + got, kRound - got);
      if (more == 0) break;
      got += more;
    }
    return got;
  };
  // Expands the round src[0, got), `before` the byte before it.
  auto expand_round = [&](const char* src, size_t got, char before) {
    const size_t count = std::clamp<size_t>(got / kMinPiece, 1, threads);
    auto lo_of = [got, count](size_t k) { return got * k / count; };
    auto before_of = [&](size_t k) { return k > 0 ? src[lo_of(k) - 1] : before; };
    ParallelFor(
        count, [&](size_t k) { added[k] = CountBareLineFeeds(src + lo_of(k), lo_of(k + 1) - lo_of(k), before_of(k)); });
    // Piece k's bytes start at at[k] in the round: its input's start plus
    // the CRs added before it.
    at[0] = 0;
    for (size_t k = 0; k < count; ++k) at[k + 1] = at[k] + (lo_of(k + 1) - lo_of(k)) + added[k];
    char* const dst = rounds.Begin(at[count]);
    ParallelFor(count, [&](size_t k) {
      const size_t lo = lo_of(k), n = lo_of(k + 1) - lo;
      allocated[k] = rounds.Allocate(dst + at[k], at[k + 1] - at[k]);
      char* const into = allocated[k] ? dst + at[k] : refused.get() + 2 * lo + 64 * k;
      ExpandLineFeedsFast(src + lo, n, into, before_of(k));
      if (allocated[k]) rounds.Release(into, at[k + 1] - at[k]);
    });
    for (size_t k = 0; k < count; ++k) {
      if (!allocated[k]) rounds.WriteInstead(dst + at[k], refused.get() + 2 * lo_of(k) + 64 * k, at[k + 1] - at[k]);
    }
    rounds.End();
  };
  int r = 0;
  size_t got = read_round(input[r].get());
  char before = '\0';
  while (got > 0) {
    // One thread reads the next round into the other buffer while another
    // expands this one; each spreads its work over the pool.
    size_t next = 0;
    const char* const src = input[r].get();
    ParallelFor(2, [&](size_t k) {
      if (k == 0) {
        expand_round(src, got, before);
      } else {
        next = read_round(input[r ^ 1].get());
      }
    });
    before = last = src[got - 1];
    empty = false;
    progress.Step("read, converted and written");
    progress.Reach(file.Position());
    got = next;
    r ^= 1;
  }
}

// Unix to Dos with lowering by the list's rule (TextPieces), a piece at a
// time; `last` and `empty` as for ExpandLineFeedsInRounds.
void LowerAndExpand(InputFile& file, OutputFile& out, StageProgress& progress, char& last, bool& empty) {
  TextPieces pieces(file, true);
  PageArray<char> expanded = MakePageArray<char>(2 * TextPieces::kRoom);
  bool after_cr = false;
  for (std::string_view piece = pieces.Next(); !piece.empty(); piece = pieces.Next()) {
    char* end = ExpandLineFeeds(piece.data(), piece.size(), expanded.get(), after_cr);
    out.Write(expanded.get(), static_cast<size_t>(end - expanded.get()));
    last = piece.back();
    empty = false;
    progress.Reach(file.Position());
  }
}

}  // namespace

void RunUnixToDos(RunContext& run) {
  // The text is streamed from the old file into the new one; the result is
  // the same as reading it whole: a CR before every LF that lacks one, and
  // CR LF at the end unless the text ends in a line end already. So a file
  // converted twice is converted once.
  run.Stage("Reading file into memory...");
  run.CheckRewritable();
  InputFile file(run.FileToPrepare, run.Reading());
  run.Stage("Converting...");
  run.observer.ShowStatus("Saving file...");
  run.Tracked(file.SizeHint(), [&](StageProgress& progress) {
    OutputFile out(run.ResultPath(), run.ResultCompression(file.Compressed()));
    char last = '\0';
    bool empty = true;
    // A large file on a tmpfs is written through maps, on every thread.
    MappedRounds rounds(out);
    const bool mapped = !run.options.lowercase && rounds.Usable() && file.SizeHint() >= kMappedUnixToDos;
    if (mapped) {
      ExpandLineFeedsIntoMaps(file, rounds, progress, last, empty);
    } else if (!run.options.lowercase) {
      ExpandLineFeedsInRounds(file, out, progress, last, empty);
    } else {
      LowerAndExpand(file, out, progress, last, empty);
    }
    // The text ends in a line end unless it already does.
    if (empty || (last != '\r' && last != '\n')) {
      if (mapped) {
        out.WriteAt(rounds.Size(), "\r\n", 2);
      } else {
        out.Write("\r\n", 2);
      }
    }
    out.Commit();
  });
  run.Stage("Clearing memory...");
  run.observer.ShowStatus("Done!");
}

namespace {

// Copies n bytes to dst with every CR LF and every lone CR made one LF;
// `after_cr` says whether the byte before src was a CR (whose LF, if src
// starts with one, is already written) and is left saying it of the last
// byte. Returns the end of what was written (at most n bytes).
char* FoldCarriageReturns(const char* src, size_t n, char* dst, bool& after_cr) {
  for (size_t i = 0; i < n; ++i) {
    const char c = src[i];
    if (c == '\n' && after_cr) {
      after_cr = false;
      continue;
    }
    after_cr = c == '\r';
    *dst++ = c == '\r' ? '\n' : c;
  }
  return dst;
}

}  // namespace

// The reverse of Unix to Dos, for the command line: every CR LF and every
// lone CR becomes an LF; a last line without a line end is left so.
void RunDosToUnix(RunContext& run) {
  run.Stage("Converting...");
  InputFile file(run.FileToPrepare, run.Reading());
  run.Tracked(file.SizeHint(), [&](StageProgress& progress) {
    OutputFile out(run.ResultPath(), run.ResultCompression(file.Compressed()));
    TextPieces pieces(file, run.options.lowercase);
    PageArray<char> folded = MakePageArray<char>(TextPieces::kRoom);
    bool after_cr = false;
    for (std::string_view piece = pieces.Next(); !piece.empty(); piece = pieces.Next()) {
      char* end = FoldCarriageReturns(piece.data(), piece.size(), folded.get(), after_cr);
      out.Write(folded.get(), static_cast<size_t>(end - folded.get()));
      progress.Reach(file.Position());
    }
    out.Commit();
  });
  run.observer.ShowStatus("Done!");
}

void RunRandomize(RunContext& run) {
  run.Stage("Reading file into memory...");
  Compression compression = Compression::kNone;
  run.CheckRewritable();
  const bool lowercase = run.options.lowercase;
  // A large list is read as text, and its text moved into buckets, where
  // memory holds it twice and a lowercase form keeps each line's size
  // (BucketedText); else its records are shuffled.
  PageArray<char> text;
  size_t text_size = 0;
  LineEnd eol = LineEnd::kCr;
  Encoding encoding = Encoding::kCp1252;
  bool as_text = false;
  std::unique_ptr<ReservedOutput> reserved;
  BucketCount count;
  {
    InputFile file(run.Inputs(), run.Reading());
    compression = run.ResultCompression(file.Compressed());
    // Out of memory is an error to report, never a reason to be killed. A
    // new file in a file system in memory takes its size from the budget.
    uint64_t budget = RunMemoryBudget(run.options.memory);
    if (FilesTakeBudget(run.options.memory, run.ResultPath()))
      budget = budget > file.SizeHint() ? budget - file.SizeHint() : 0;
    const uint64_t size = file.SizeHint();
    as_text = size >= kBucketedBytes && 2 * size + size / 4 + kBucketedSpare <= budget &&
              !(lowercase && file.TextEncoding() == Encoding::kUtf8);
    if (as_text) {
      // The new file's room, reserved while the list is read and split:
      // the list's size and one more terminator, cut or grown to the
      // buckets' size once they are counted.
      if (compression == Compression::kNone)
        reserved = std::make_unique<ReservedOutput>(
            run.ResultPath(), compression, size + Terminator(file.LineEnds()).size(), ReservedOutput::Priority::kOwn);
      run.Tracked(size, [&](StageProgress& p) { text_size = ReadAndCount(file, text, count, p); });
      eol = file.LineEnds();
      encoding = file.TextEncoding();
    } else {
      run.Tracked(size, [&](StageProgress& p) { LoadWordListWithin(run.word_list, file, budget, p); });
    }
  }
  WordList& list = run.word_list;
  run.Stage("Randomizing...");
  BucketedText buckets;
  bool moved = false;
  auto counted = [&](uint64_t bytes) {
    if (reserved) reserved->Resize(bytes);
  };
  if (as_text) {
    run.Tracked(text_size, [&](StageProgress& p) {
      moved = SplitIntoBuckets(text.get(), text_size, eol, count, buckets, counted, p);
    });
    if (moved) {
      text.reset();  // its lines are in the buckets now
    } else {
      // Too few lines for buckets: the records of the text, shuffled.
      reserved.reset();
      list.SetEncoding(encoding);
      list.Adopt(std::move(text), text_size, {}, eol);
    }
  }
  if (!moved) run.Tracked(list.Size(), [&](StageProgress& p) { RandomizeList(list, p); });
  run.Stage("Saving file...");
  if (moved) {
    // On a tmpfs each bucket is shuffled straight into a map of the new
    // file on every thread, with no writer to copy it again; elsewhere the
    // writer writes it.
    run.Tracked(buckets.start.back(), [&](StageProgress& p) {
      OutputFile* out = reserved ? reserved->Take() : nullptr;
      std::unique_ptr<OutputFile> made;
      if (!out) {
        made = std::make_unique<OutputFile>(run.ResultPath(), compression);
        out = made.get();
      }
      p.Step("file opened");
      const uint64_t bytes = buckets.start.back();
      char* const map = reserved ? out->Map(0, static_cast<size_t>(bytes)) : nullptr;
      if (map) {
        struct Release {
          char* map;
          size_t bytes;
          ~Release() { OutputFile::Unmap(map, bytes); }
        } release{map, static_cast<size_t>(bytes)};
        ShuffleBucketsInto(map, buckets, eol, lowercase, p);
      } else {
        WriteBuckets(buckets, eol, lowercase, *out, p);
      }
      out->Commit();
      p.Step("synced and renamed");
    });
  } else {
    run.Tracked(list.Size(),
                [&](StageProgress& p) { SaveWordList(list, run.ResultPath(), lowercase, p, compression); });
  }
  run.Stage("Clearing memory...");
  ClearWordList(run.word_list);
  run.observer.ShowStatus("Done!");
}

void RunCountWords(RunContext& run) {
  run.Stage("Counting...");
  uint64_t n = 0;
  {
    InputFile file(run.FileToPrepare, run.Reading());
    run.Tracked(file.SizeHint(), [&](StageProgress& p) { n = file.CountRemainingLines(p); });
  }
  run.result.words = n;
  run.observer.ShowStatus("Done! " + std::to_string(n) + " words in file.");
}

}  // namespace tarvik
