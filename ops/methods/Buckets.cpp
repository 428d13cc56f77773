// The 28 letter buckets 96.txt to 123.txt in the bucket folder: Separate
// splits a list into them by first character, Mass Sort sorts each one, Join
// puts them together again in bucket order.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/BackgroundWriter.h"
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
#include "sys/Parallel.h"
#include "tarvik/MemoryBudget.h"

namespace tarvik {

namespace {

constexpr int kFirstBucket = 96;  // the grave accent: empty lines, digits, punctuation
constexpr int kLastBucket = 123;  // the left brace: "{" and above, all non-ASCII
constexpr int kBucketCount = kLastBucket - kFirstBucket + 1;

// Lists from this size on are separated on every thread.
constexpr uint64_t kParallelSeparateBytes = 8 << 20;

// The pieces Join reads a bucket in.
constexpr size_t kJoinPiece = 4 * OutputFile::kBufferSize;
// The buffer a bucket is opened with when Join reads it into its own.
constexpr size_t kJoinOpening = 64 << 10;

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

// Separate of a large list without lowercasing, on every thread: the list
// comes in rounds of whole lines; each thread takes a share of a round's
// lines, counts the bytes each bucket gets from it, then copies its lines
// to their places in one block, where each bucket's lines stand together
// in the list's order (share by share). Each bucket's stretch then goes to
// its file in one write.
class ParallelSeparate {
 public:
  // The bytes of one round.
  static constexpr size_t kRound = 16 << 20;

  // Lines of a UTF-8 list (`utf8`) go by their first character lowered.
  ParallelSeparate(std::span<OutputFile* const> outputs, LineEnd eol, bool utf8)
      : outputs_(outputs), eol_(eol), utf8_(utf8), shares_(ThreadCount()), counts_(shares_) {}

  // The lines of one round, whole lines; returns how many of them belong
  // to the letter buckets 97 to 122 (those the window pumps after).
  uint64_t Round(std::string_view lines, StageProgress& steps) {
    steps.Step("read");
    const char* const begin = lines.data();
    const char* const end = begin + lines.size();
    std::vector<const char*> cut(shares_ + 1);
    cut[0] = begin;
    for (size_t k = 1; k < shares_; ++k)
      cut[k] = std::max(cut[k - 1], LineStartNear(begin, begin + lines.size() * k / shares_, end, eol_));
    cut[shares_] = end;
    const size_t terminator = Terminator(eol_).size();
    ParallelFor(shares_, [&](size_t k) {
      Counts c;
      ForEachLine(cut[k], cut[k + 1], [&](std::string_view line, int bucket) {
        c.bytes[static_cast<size_t>(bucket - kFirstBucket)] += line.size() + terminator;
        c.letters += bucket != kFirstBucket && bucket != kLastBucket;
      });
      counts_[k] = c;
    });
    // Bucket by bucket, share by share: where each share's lines of each bucket go.
    size_t total = 0;
    uint64_t letters = 0;
    for (size_t b = 0; b < kBucketCount; ++b) {
      bucket_start_[b] = total;
      for (Counts& c : counts_) {
        const size_t bytes = c.bytes[b];
        c.bytes[b] = total;
        total += bytes;
      }
    }
    bucket_start_[kBucketCount] = total;
    for (const Counts& c : counts_) letters += c.letters;
    if (total > capacity_) {
      block_ = MakePageArray<char>(total);
      capacity_ = total;
    }
    const std::string_view term = Terminator(eol_);
    char* const block = block_.get();
    ParallelFor(shares_, [&](size_t k) {
      size_t at[kBucketCount];  // on this thread's own stack: no line shared with another's
      std::copy(counts_[k].bytes, counts_[k].bytes + kBucketCount, at);
      ForEachLine(cut[k], cut[k + 1], [&](std::string_view line, int bucket) {
        char* p = block + at[bucket - kFirstBucket];
        memcpy(p, line.data(), line.size());
        memcpy(p + line.size(), term.data(), term.size());
        at[bucket - kFirstBucket] += line.size() + term.size();
      });
    });
    steps.Step("lines placed");
    // The files are apart, so they are written at once.
    ParallelFor(kBucketCount, [&](size_t b) {
      outputs_[b]->Write(block + bucket_start_[b], bucket_start_[b + 1] - bucket_start_[b]);
    });
    steps.Step("written");
    return letters;
  }

 private:
  struct Counts {
    size_t bytes[kBucketCount] = {};  // a bucket's bytes from this share, then where they go
    uint64_t letters = 0;
  };

  // fn(line, bucket) for each line of [from, to), whole lines.
  template <typename Fn>
  void ForEachLine(const char* from, const char* to, Fn fn) const {
    const BucketTable& table = Buckets();
    CarriageReturns line_ends(from, to, eol_);
    for (const char* start = from; start != to;) {
      const char* const cr = line_ends.Next();
      const std::string_view line(start, static_cast<size_t>(cr - start));
      fn(line, utf8_ ? table.OfUtf8(line) : table.Of(line));
      start = cr == to ? to : AfterTerminator(cr, to, eol_);
    }
  }

  std::span<OutputFile* const> outputs_;
  LineEnd eol_;
  bool utf8_;
  size_t shares_;
  std::vector<Counts> counts_;
  size_t bucket_start_[kBucketCount + 1] = {};
  PageArray<char> block_;
  size_t capacity_ = 0;
};

// Join keeps the buckets' lines that are not empty (a type of its own, so
// the copy's loop inlines it).
struct NotEmpty {
  bool operator()(std::string_view line, std::string_view) const { return !line.empty(); }
};

// Eight bytes from p, the first in the lowest bits.
uint64_t LoadWord(const char* p) {
  uint64_t w;
  memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The top bit of each byte of w that is `byte` (exact: no borrow crosses bytes).
uint64_t BytesEqual(uint64_t w, char byte) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t x = w ^ (0x0101010101010101ULL * static_cast<uint8_t>(byte));
  return ~(((x & kLow7) + kLow7) | x) & ~kLow7;
}

// Whether whole lines (as InputFile::ReadLines gives them) are already what
// Join would write: no empty line, and each line ending in the terminator
// Join writes (CR LF under the classic rule, so no lone CR; LF under the LF
// rule). Such lines go out as they are, without a look at each line. The
// bytes may be read InputFile::kReadAhead past their end.
bool JoinsAsTheyAre(std::string_view lines, LineEnd eol) {
  const char* const p = lines.data();
  const size_t n = lines.size();
  const char end_byte = EndByte(eol);
  const std::string_view terminator = Terminator(eol);
  if (n <= terminator.size() || p[0] == end_byte || lines.substr(n - terminator.size()) != terminator) return false;
  // Every end byte before the last terminator must begin a terminator
  // that a line, not another end byte, follows: under the classic rule a
  // CR at i needs an LF at i + 1 and no CR at i + 2; under the LF rule an
  // LF at i needs no LF at i + 1.
  const size_t checked = n - terminator.size();  // the positions i < checked
  const size_t ahead = terminator.size();        // the bytes after i looked at
  static_assert(InputFile::kReadAhead >= 8 + 2);
  uint64_t bad = 0;
  for (size_t i = 0; i < checked; i += 8) {
    const uint64_t ends = BytesEqual(LoadWord(p + i), end_byte);
    uint64_t wrong = BytesEqual(LoadWord(p + i + ahead), end_byte);
    if (eol == LineEnd::kCr) wrong |= ~BytesEqual(LoadWord(p + i + 1), '\n') & ~0x7F7F7F7F7F7F7F7FULL;
    uint64_t here = ends & wrong;
    if (checked - i < 8) here &= (uint64_t{1} << (8 * (checked - i))) - 1;
    bad |= here;
  }
  return bad == 0;
}

// Join's copy of the buckets without lowercasing, with the writes on a
// thread of their own: each bucket is read in pieces of whole lines into
// two buffers in turn, and one piece is written while the next is read.
// Stretches of lines that are already as Join writes them go out as read;
// the others line by line, as CopyKeptLines does.
class JoinCopy {
 public:
  explicit JoinCopy(OutputFile& out) : writer_(out) {}

  // Copies the rest of `in`; reached(position) follows its reads.
  template <LineEnd kEol, typename Reached>
  void Bucket(InputFile& in, Reached& reached) {
    size_t carry = 0;  // the start of a line, read with the piece before, at the front of this turn's buffer
    for (bool end_of_file = false; !end_of_file;) {
      Turn& turn = turns_[next_];
      size_t have = carry;
      // Whole pieces where the file has them: a read may give fewer bytes.
      for (;;) {
        if (have == turn.room) turn.Grow(have);
        const size_t got = in.ReadInto(turn.bytes.get() + have, turn.room - have);
        if (got == 0) {
          end_of_file = true;
          break;
        }
        have += got;
        if (have == turn.room) {
          if (WholeLinesEnd(turn.bytes.get(), turn.bytes.get() + have, false, kEol) != turn.bytes.get()) break;
        }
      }
      reached(in.Position());
      const char* const begin = turn.bytes.get();
      const char* const cut = end_of_file ? begin + have : WholeLinesEnd(begin, begin + have, false, kEol);
      // Nothing is left to write only at the end of the file, with no byte read.
      if (cut == begin) break;
      const std::string_view lines(begin, static_cast<size_t>(cut - begin));
      if (JoinsAsTheyAre(lines, kEol)) {
        writer_.Put(lines);
      } else {
        // The line before each one matters only to other filters than Join's.
        NotEmpty keep;
        line_copy_detail::GatherKept<false, kEol>(begin, cut, {}, turn.kept, keep, in.TextEncoding());
        writer_.Put(std::string_view(turn.kept.bytes.get(), turn.kept.size));
      }
      // The writer holds this turn's buffer now; the next turn's is free
      // (Put waited for its piece), and takes the unfinished line.
      carry = static_cast<size_t>(begin + have - cut);
      next_ ^= 1;
      if (carry > 0) {
        Turn& other = turns_[next_];
        while (other.room < carry) other.Grow(0);
        memcpy(other.bytes.get(), cut, carry);
      }
    }
  }

  // Waits for the last piece; rethrows a write's failure.
  void Finish() { writer_.Finish(); }

 private:
  struct Turn {
    PageArray<char> bytes;
    size_t room = 0;  // the bytes read into it at most (InputFile::kReadAhead more may be read)
    line_copy_detail::KeptPiece kept;

    // Room for more than `kept_bytes`, which it holds at its front.
    void Grow(size_t kept_bytes) {
      const size_t bigger = room == 0 ? kJoinPiece : 2 * room;
      auto grown = MakePageArray<char>(bigger + InputFile::kReadAhead);
      if (kept_bytes > 0) memcpy(grown.get(), bytes.get(), kept_bytes);
      bytes = std::move(grown);
      room = bigger;
    }
  };

  BackgroundWriter writer_;
  Turn turns_[2];
  int next_ = 0;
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
  InputFile in(run.FileToPrepare, run.Reading(), ParallelSeparate::kRound);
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
  if (!lowercase && in.SizeHint() >= kParallelSeparateBytes && ThreadCount() > 1) {
    ParallelSeparate parallel(outputs, in.LineEnds(), utf8);
    for (std::string_view lines = in.ReadLines(); !lines.empty(); lines = in.ReadLines()) {
      // The window pumps after each line of a letter bucket, as before.
      for (uint64_t n = parallel.Round(lines, separating); n > 0; --n) services.PumpEvents();
      separating.Reach(in.Position());
    }
  }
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
  separating.Step("written");
  CommitAll(outputs);
  separating.Step("synced and renamed");
  folder.SwapInNew();
  separating.Step("swapped in");
  separating.Finish();
  services.ShowStatus("Done!");
}

// Passes on the steps of a bucket's load, sort and save for a profile, and
// nothing else: the window's progress counts the buckets done.
class StepsOnly : public RunObserver {
 public:
  explicit StepsOnly(RunObserver& to) : to_(to) {}
  void ShowStatus(const std::string&) override {}
  void PumpEvents() override {}
  void ShowStep(const char* step) override { to_.ShowStep(step); }

 private:
  RunObserver& to_;
};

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
  StepsOnly step_observer(services);
  // Each bucket reuses the pages of the one before.
  ListBuffers spare;
  for (int bucket = kFirstBucket; bucket <= kLastBucket; ++bucket) {
    const std::string path = folder.Rewritable(bucket);
    const std::string letter = BucketCharacter(bucket);
    // A bucket larger than the memory budget is sorted in runs on disk.
    ExternalSort large(path, RunMemoryBudget(run.options.memory), FilesTakeBudget(run.options.memory, path),
                       run.Reading());
    run.Stage("Reading letter " + letter + " into memory...");
    StageProgress steps(&step_observer, 0);
    large.Load(list, steps, &spare);
    run.Stage("Sorting " + letter + "...");
    if (large.Active()) {
      large.MakeRuns(list, run.options.kill_duplicates, steps);
    } else {
      QuickSort(list, 0, list.LastIndex(), steps);
    }
    services.PumpEvents();
    services.ShowStatus("Killing duplicates...");
    if (run.options.kill_duplicates && !large.Active()) RemoveDuplicates(list);
    run.Stage("Saving file...");
    if (large.Active()) {
      large.Merge(run.options.kill_duplicates, run.options.lowercase, steps);
    } else {
      SaveWordList(list, path, run.options.lowercase, steps);
    }
    run.Stage("Clearing memory...");
    ClearWordList(list, spare);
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
  std::unique_ptr<JoinCopy> copy;
  if (!lowercase) copy = std::make_unique<JoinCopy>(out);
  for (int bucket = kFirstBucket; bucket <= kLastBucket; ++bucket) {
    run.Stage("Processing letter " + BucketCharacter(bucket) + "...");
    // Pieces larger than the output's buffer go straight to the system.
    InputFile in(folder.Existing(bucket), run.Reading(), lowercase ? kJoinPiece : kJoinOpening);
    auto reached = [&](uint64_t position) { joining.Reach(joined + position); };
    if (lowercase) {
      CopyKeptLines<true>(in, out, NotEmpty{}, reached);
    } else if (in.LineEnds() == LineEnd::kLf) {
      copy->Bucket<LineEnd::kLf>(in, reached);
    } else {
      copy->Bucket<LineEnd::kCr>(in, reached);
    }
    joined += in.Position();
    joining.Reach(joined);
  }
  if (copy) copy->Finish();
  out.Commit();
  joining.Finish();
  services.ShowStatus("Done!");
}

}  // namespace tarvik
