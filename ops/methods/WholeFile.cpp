// The methods that take the whole file as it is: Randomize (a uniform
// shuffle of the records), Unix to Dos (a streamed CR before every LF) and
// Count Words.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "io/ListFiles.h"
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
void FisherYates(LineRecord* v, size_t n, RandomStream& random) {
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
    TextPieces pieces(file, run.options.lowercase);
    PageArray<char> expanded = MakePageArray<char>(2 * TextPieces::kRoom);
    bool after_cr = false;
    char last = '\0';
    bool empty = true;
    for (std::string_view piece = pieces.Next(); !piece.empty(); piece = pieces.Next()) {
      char* end = ExpandLineFeeds(piece.data(), piece.size(), expanded.get(), after_cr);
      out.Write(expanded.get(), static_cast<size_t>(end - expanded.get()));
      last = piece.back();
      empty = false;
      progress.Reach(file.Position());
    }
    // The text ends in a line end unless it already does.
    if (empty || (last != '\r' && last != '\n')) out.Write("\r\n", 2);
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
  {
    InputFile file(run.Inputs(), run.Reading());
    compression = run.ResultCompression(file.Compressed());
    // Out of memory is an error to report, never a reason to be killed. A
    // new file in a file system in memory takes its size from the budget.
    uint64_t budget = RunMemoryBudget(run.options.memory);
    if (FilesTakeBudget(run.options.memory, run.ResultPath()))
      budget = budget > file.SizeHint() ? budget - file.SizeHint() : 0;
    run.Tracked(file.SizeHint(), [&](StageProgress& p) { LoadWordListWithin(run.word_list, file, budget, p); });
  }
  WordList& list = run.word_list;
  run.Stage("Randomizing...");
  run.Tracked(list.Size(), [&](StageProgress& p) { RandomizeList(list, p); });
  run.Stage("Saving file...");
  run.Tracked(list.Size(),
              [&](StageProgress& p) { SaveWordList(list, run.ResultPath(), run.options.lowercase, p, compression); });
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
