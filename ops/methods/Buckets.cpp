// The 28 letter buckets 96.txt to 123.txt in the bucket folder: Separate
// splits a list into them by first character, Mass Sort sorts each one, Join
// puts them together again in bucket order.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/CodePage.h"
#include "io/LineCopy.h"
#include "io/LineFile.h"
#include "io/LineScanner.h"
#include "io/ListFiles.h"
#include "io/Utf8.h"
#include "io/WordList.h"
#include "methods/LetterBuckets.h"
#include "methods/Operations.h"
#include "sort/ExternalSort.h"
#include "sort/QuickSort.h"
#include "sys/PageMemory.h"
#include "tarvik/MemoryBudget.h"

namespace tarvik {

namespace {

constexpr int kFirstBucket = 96;  // the grave accent: empty lines, digits, punctuation
constexpr int kLastBucket = 123;  // the left brace: "{" and above, all non-ASCII
constexpr int kBucketCount = kLastBucket - kFirstBucket + 1;

// The bucket of each possible first byte, chosen by the Unicode value of the
// byte's lowercase form.
struct BucketTable {
  uint8_t of_byte[256];

  BucketTable() {
    for (size_t b = 0; b < 256; ++b) {
      const char32_t c = UnicodeOfByte(kLowerByte[b]);
      of_byte[b] = static_cast<uint8_t>(c < U'a' ? kFirstBucket : (c <= U'z' ? c : kLastBucket));
    }
  }
  // The bucket of a line: the empty line goes with the digits.
  int Of(std::string_view line) const { return line.empty() ? kFirstBucket : of_byte[static_cast<uint8_t>(line[0])]; }
  // The same for a line of a UTF-8 list, by its first character lowered
  // (LowerUtf8): a capital whose small letter is ASCII (İ, the Kelvin sign)
  // goes with that letter, every other character outside ASCII to 123.
  int OfUtf8(std::string_view line) const {
    if (line.empty() || static_cast<uint8_t>(line[0]) < 0x80) return Of(line);
    char lowered[LowerUtf8Room(4)];
    LowerUtf8(line.data(), line.size() < 4 ? line.size() : 4, lowered);
    return of_byte[static_cast<uint8_t>(lowered[0])];
  }
};

const BucketTable& Buckets() {
  static const BucketTable table;
  return table;
}

// The character a bucket is named by in status texts.
std::string BucketCharacter(int bucket) { return std::string(1, static_cast<char>(bucket)); }

// Separate's writer for one bucket: its lines gather in a small buffer
// that stays in the cache (all 28 of them do), which goes to the output in
// one piece when full; a short line is copied in one move of 16 bytes (the
// reader's lines may be read that far past their ends).
class BucketBuffer {
 public:
  // Its lines end by the rule `eol` and are lowered by the rule of `encoding`.
  BucketBuffer(OutputFile& out, LineEnd eol, Encoding encoding)
      : out_(out),
        buffer_(MakePageArray<char>(kCapacity)),
        eol_(eol),
        encoding_(encoding),
        terminator_(Terminator(eol).size()) {}

  // The line and CR LF, lowercased when asked (LowerText).
  void WriteLine(std::string_view line, bool lowercase) {
    // Invariant: used_ < kFlushAt, so a short line and CR LF fit.
    size_t n = line.size();
    char* p = buffer_.get() + used_;
    if (lowercase) {
      if (LowerTextRoom(encoding_, n) > kCapacity - used_ - 2) return Spill(line, lowercase);
      n = LowerText(encoding_, line.data(), n, p);
    } else if (n <= kShortLine) {
      memcpy(p, line.data(), kShortLine);
    } else {
      if (n > kCapacity - used_ - 2) return Spill(line, lowercase);
      memcpy(p, line.data(), n);
    }
    // Two bytes either way: an LF's second is written over by the next line.
    p[n] = eol_ == LineEnd::kLf ? '\n' : '\r';
    p[n + 1] = '\n';
    used_ += n + terminator_;
    if (used_ >= kFlushAt) Flush();
  }

  void Flush() {
    out_.Write(buffer_.get(), used_);
    used_ = 0;
  }

 private:
  static constexpr size_t kShortLine = 16;
  static_assert(InputFile::kReadAhead >= kShortLine);
  static constexpr size_t kFlushAt = 64 << 10;
  static constexpr size_t kCapacity = kFlushAt + LowerUtf8Room(kShortLine) + 2;

  // A line too long for what is left of the buffer goes straight on.
  void Spill(std::string_view line, bool lowercase) {
    Flush();
    out_.WriteLine(line, lowercase, eol_, encoding_);
  }

  OutputFile& out_;
  PageArray<char> buffer_;
  LineEnd eol_;
  Encoding encoding_;
  size_t terminator_;
  size_t used_ = 0;
};

// Join keeps the buckets' lines that are not empty (a type of its own, so
// the copy's loop inlines it).
struct NotEmpty {
  bool operator()(std::string_view line, std::string_view) const { return !line.empty(); }
};

}  // namespace

std::string BucketPath(const std::string& bucket_folder, int bucket) {
  std::string path = bucket_folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += kLettersFolder;
  path += '/';
  path += std::to_string(bucket);
  path += ".txt";
  return path;
}

int BucketOfLine(std::string_view line) { return Buckets().Of(line); }

// One pass over the main file with all 28 buckets open. The new buckets are
// written into a private folder of their own, which takes the old ones'
// place in one rename once the pass is complete: a run stopped at any
// moment, even by kill -9, leaves all the old buckets or all the new.
void RunSeparate(RunContext& run) {
  RunObserver& services = run.observer;
  run.Stage("Separating...");
  LetterBuckets folder(run.options.bucket_folder, false);
  folder.CheckAll(true);
  InputFile in(run.FileToPrepare, run.Reading());
  std::array<std::unique_ptr<OutputFile>, kBucketCount> buckets;
  std::array<OutputFile*, kBucketCount> outputs;
  for (size_t i = 0; i < kBucketCount; ++i) {
    buckets[i] = std::make_unique<OutputFile>(folder.New(kFirstBucket + static_cast<int>(i)));
    outputs[i] = buckets[i].get();
  }
  const bool lowercase = run.options.lowercase;
  const BucketTable& bucket_table = Buckets();
  std::vector<BucketBuffer> buffers;
  buffers.reserve(kBucketCount);
  for (OutputFile* out : outputs) buffers.emplace_back(*out, in.LineEnds(), in.TextEncoding());
  const bool utf8 = in.TextEncoding() == Encoding::kUtf8;
  StageProgress separating(&services, in.SizeHint());
  for (std::string_view lines = in.ReadLines(); !lines.empty(); lines = in.ReadLines()) {
    const char* const end = lines.data() + lines.size();
    CarriageReturns line_ends(lines.data(), end, in.LineEnds());
    for (const char* start = lines.data(); start != end;) {
      const char* const cr = line_ends.Next();
      const std::string_view line(start, static_cast<size_t>(cr - start));
      const int bucket = utf8 ? bucket_table.OfUtf8(line) : bucket_table.Of(line);
      buffers[static_cast<size_t>(bucket - kFirstBucket)].WriteLine(line, lowercase);
      // Only the letter buckets pump, as the window has always done.
      if (bucket != kFirstBucket && bucket != kLastBucket) services.PumpEvents();
      start = cr == end ? end : AfterTerminator(cr, end, in.LineEnds());
    }
    separating.Reach(in.Position());
  }
  for (BucketBuffer& buffer : buffers) buffer.Flush();
  CommitAll(outputs);
  folder.SwapInNew();
  separating.Finish();
  services.ShowStatus("Done!");
}

// Sorts each bucket by itself, one in memory at a time. A bucket that is
// missing stops the run: the buckets before it are sorted, the rest as they
// were.
void RunMassSort(RunContext& run) {
  RunObserver& services = run.observer;
  WordList& list = run.word_list;
  run.Stage("Mass sorting...");
  LetterBuckets folder(run.options.bucket_folder, true);
  folder.CheckAll(false);
  // Progress counts the buckets done.
  StageProgress sorted(&services, kBucketCount);
  for (int bucket = kFirstBucket; bucket <= kLastBucket; ++bucket) {
    const std::string path = folder.Rewritable(bucket);
    const std::string letter = BucketCharacter(bucket);
    // A bucket larger than the memory budget is sorted in runs on disk.
    ExternalSort large(path, RunMemoryBudget(run.options.memory), FilesTakeBudget(run.options.memory, path),
                       run.Reading());
    run.Stage("Reading letter " + letter + " into memory...");
    large.Load(list, StageProgress::None());
    run.Stage("Sorting " + letter + "...");
    if (large.Active()) {
      large.MakeRuns(list, run.options.kill_duplicates, StageProgress::None());
    } else {
      QuickSort(list, 0, list.LastIndex());
    }
    services.PumpEvents();
    services.ShowStatus("Killing duplicates...");
    if (run.options.kill_duplicates && !large.Active()) RemoveDuplicates(list);
    run.Stage("Saving file...");
    if (large.Active()) {
      large.Merge(run.options.kill_duplicates, run.options.lowercase, StageProgress::None());
    } else {
      SaveWordList(list, path, run.options.lowercase);
    }
    run.Stage("Clearing memory...");
    ClearWordList(list);
    services.PumpEvents();
    sorted.Advance(1);
  }
  sorted.Finish();
  services.ShowStatus("Done!");
}

// Writes the buckets' non-empty lines to the main file in bucket order. The
// main file is replaced only when every bucket was read, so a missing
// bucket leaves it as it was.
void RunJoin(RunContext& run) {
  RunObserver& services = run.observer;
  run.Stage("Joining...");
  LetterBuckets folder(run.options.bucket_folder, true);
  folder.CheckAll(false);
  const bool lowercase = run.options.lowercase;
  OutputFile out(run.FileToPrepare, run.CompressionOfNew(run.FileToPrepare));
  // Progress counts the bytes of all the buckets.
  StageProgress joining(&services, folder.Bytes());
  uint64_t joined = 0;  // bytes of the buckets before this one
  for (int bucket = kFirstBucket; bucket <= kLastBucket; ++bucket) {
    run.Stage("Processing letter " + BucketCharacter(bucket) + "...");
    InputFile in(folder.Existing(bucket), run.Reading());
    auto reached = [&](uint64_t position) { joining.Reach(joined + position); };
    if (lowercase) {
      CopyKeptLines<true>(in, out, NotEmpty{}, reached);
    } else {
      CopyKeptLines<false>(in, out, NotEmpty{}, reached);
    }
    joined += in.Position();
    joining.Reach(joined);
  }
  out.Commit();
  joining.Finish();
  services.ShowStatus("Done!");
}

}  // namespace tarvik
