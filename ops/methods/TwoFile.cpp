// Logical NOT and Kill Duplicates, and the case-blind binary search over a
// list in lowercase order (FindWord).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "io/CodePage.h"
#include "io/LineCopy.h"
#include "io/LineFile.h"
#include "sort/LowercaseSet.h"
#include "io/WordList.h"
#include "methods/Operations.h"
#include "sort/ExternalSort.h"
#include "sys/Errors.h"
#include "sys/Parallel.h"
#include "tarvik/MemoryBudget.h"

namespace tarvik {

namespace {

// The order rank of each byte's lowercase form: comparing these ranks is
// comparing the lowercased texts, without lowercasing either of them.
struct LowerRanks {
  uint8_t of_byte[256];
  // The same, indexed by the byte's own rank, to lower a rank prefix.
  uint8_t of_rank[256];

  LowerRanks() {
    for (size_t b = 0; b < 256; ++b) {
      of_byte[b] = kOrderRank[kLowerByte[b]];
      of_rank[kOrderRank[b]] = of_byte[b];
    }
  }
};

const LowerRanks& Ranks() {
  static const LowerRanks ranks;
  return ranks;
}

// The rank prefix of a text's lowercase form, laid out as LineRecord::prefix.
uint64_t LowerPrefixOfText(std::string_view text, const uint8_t* of_byte) {
  uint64_t prefix = 0;
  const size_t n = std::min<size_t>(text.size(), 8);
  for (size_t i = 0; i < n; ++i) prefix |= uint64_t{of_byte[static_cast<uint8_t>(text[i])]} << (56 - 8 * i);
  return prefix;
}

// The same, from a stored rank prefix; padding (rank 0) stays 0 because the
// byte 0 has no capital.
uint64_t LowerPrefixOfRanks(uint64_t prefix, const uint8_t* of_rank) {
  uint64_t lowered = 0;
  for (int shift = 56; shift >= 0; shift -= 8) lowered |= uint64_t{of_rank[(prefix >> shift) & 0xFF]} << shift;
  return lowered;
}

// <0, 0 or >0 as the lowercased `a` orders against the lowercased `b`;
// a proper beginning is the smaller.
int CompareLowered(std::string_view a, std::string_view b, const uint8_t* of_byte) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int d = int{of_byte[static_cast<uint8_t>(a[i])]} - int{of_byte[static_cast<uint8_t>(b[i])]};
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The next probe of a search that has not ended.
int64_t Middle(int64_t low, int64_t high) { return low + (high - low) / 2; }

// Up to this many searches run side by side: each round makes one probe of
// each and prefetches its next probe, so the cache misses of a large list
// overlap instead of following one another.
constexpr size_t kInterleaved = 16;

// One binary search of FindWords, made a probe at a time. It makes the
// probes of the plain search (middle rounded down, stop at the first equal
// element).
struct WordSearch {
  uint64_t prefix;  // the word's lowered rank prefix
  int64_t low, high, middle;
  bool text_fetched;  // the probe's text was prefetched last round
  bool done;
};

// The search for a word of lowered rank prefix `prefix` over the records
// [0, last], its first probe's record prefetched; done at once when the
// list has no records.
WordSearch StartSearch(uint64_t prefix, int64_t last, const LineRecord* records) {
  WordSearch s{prefix, 0, last, 0, false, last < 0};
  if (!s.done) {
    s.middle = Middle(s.low, s.high);
    __builtin_prefetch(&records[s.middle]);
  }
  return s;
}

// One probe of a search that has not ended; true when it has ended now,
// with *result the index found (left as it was when the word is missing).
// The lowered rank prefixes decide most probes without touching the
// line's bytes: when they differ, their first differing rank is the first
// difference of the lowered texts. When they are equal the probe only
// prefetches the text, and the next probe of this search compares it.
bool Probe(WordSearch& s, std::string_view word, const WordList& list, const LineRecord* records,
           const LowerRanks& ranks, int64_t* result) {
  const LineRecord& record = records[s.middle];
  const uint64_t element_prefix = LowerPrefixOfRanks(record.prefix, ranks.of_rank);
  int order;
  if (element_prefix != s.prefix) {
    order = element_prefix < s.prefix ? -1 : 1;
  } else if (!s.text_fetched) {
    __builtin_prefetch(list.TextOf(record).data());
    s.text_fetched = true;
    return false;
  } else {
    order = CompareLowered(list.TextOf(record), word, ranks.of_byte);
    s.text_fetched = false;
  }
  if (order == 0) {
    *result = s.middle;
    return true;
  }
  if (order < 0) {
    s.low = s.middle + 1;
  } else {
    s.high = s.middle - 1;
  }
  if (s.low > s.high) return true;
  s.middle = Middle(s.low, s.high);
  __builtin_prefetch(&records[s.middle]);
  return false;
}

// Binary searches over a list in ascending order of its lowercased lines,
// one per word: results[i] is the index found for words[i], or -1.
// Searches run kInterleaved at a time, one probe of each per round.
void FindWords(const WordList& list, const std::string_view* words, size_t count, int64_t* results) {
  const LowerRanks& ranks = Ranks();
  const LineRecord* records = list.Records().data();
  for (size_t first = 0; first < count; first += kInterleaved) {
    const size_t n = std::min(kInterleaved, count - first);
    WordSearch searches[kInterleaved];
    size_t active = 0;
    for (size_t i = 0; i < n; ++i) {
      results[first + i] = -1;
      searches[i] = StartSearch(LowerPrefixOfText(words[first + i], ranks.of_byte), list.LastIndex(), records);
      if (!searches[i].done) ++active;
    }
    while (active > 0) {
      for (size_t i = 0; i < n; ++i) {
        WordSearch& s = searches[i];
        if (s.done || !Probe(s, words[first + i], list, records, ranks, &results[first + i])) continue;
        s.done = true;
        --active;
      }
    }
  }
}

// The second file is looked up a buffer of whole lines at a time, split at
// line starts into one piece per thread; each piece gathers its kept lines,
// CR LF ended, in a block of its own, and the blocks are written in file
// order. A piece is at least this many bytes, so a small file takes fewer
// threads.
constexpr size_t kMinPieceBytes = 64 << 10;
// The second file's buffer: large, so that reading it is a small share.
constexpr size_t kSecondBuffer = 8 << 20;

// One piece of a buffer: the lines of it that the set does not hold.
struct KeptBlock {
  std::string bytes;    // reused from buffer to buffer
  std::string scratch;  // a UTF-8 batch lowered, reused too
  size_t lines = 0;

  // Looks up every line of [begin, end), which holds whole lines and may be
  // read InputFile::kReadAhead bytes past its end.
  // With `utf8`, each line is lowered by Unicode's mapping to be looked
  // up, and written so when lowercase.
  void Gather(const LowercaseSet& set, const char* begin, const char* end, bool lowercase, LineEnd eol,
              bool utf8 = false) {
    bytes.clear();
    lines = 0;
    CarriageReturns line_ends(begin, end, eol);
    std::string_view batch[LowercaseSet::kBatch], looked_up[LowercaseSet::kBatch];
    bool found[LowercaseSet::kBatch];
    for (const char* line = begin; line != end;) {
      size_t n = 0;
      for (; n < LowercaseSet::kBatch && line != end; ++n) {
        const char* cr = line_ends.Next();
        batch[n] = std::string_view(line, static_cast<size_t>(cr - line));
        line = cr == end ? end : AfterTerminator(cr, end, eol);
      }
      if (utf8) {
        // The lowered lines side by side, readable past their ends as lookups want.
        size_t room = 16;
        for (size_t i = 0; i < n; ++i) room += LowerUtf8Room(batch[i].size());
        if (scratch.size() < room) scratch.resize(room);
        size_t at = 0;
        for (size_t i = 0; i < n; ++i) {
          const size_t m = LowerUtf8(batch[i].data(), batch[i].size(), scratch.data() + at);
          looked_up[i] = std::string_view(scratch.data() + at, m);
          at += m;
        }
        set.ContainsEach(looked_up, n, found);
      } else {
        set.ContainsEach(batch, n, found);
      }
      for (size_t i = 0; i < n; ++i) {
        if (found[i]) continue;
        if (utf8 && lowercase) {
          Append(looked_up[i], false, eol);
        } else {
          Append(batch[i], lowercase, eol);
        }
        ++lines;
      }
    }
  }

  void Append(std::string_view line, bool lowercase, LineEnd eol) {
    const std::string_view terminator = Terminator(eol);
    const size_t at = bytes.size();
    bytes.resize(at + line.size() + terminator.size());
    char* out = bytes.data() + at;
    if (lowercase) {
      for (size_t i = 0; i < line.size(); ++i) out[i] = static_cast<char>(kLowerByte[static_cast<uint8_t>(line[i])]);
    } else if (!line.empty()) {
      memcpy(out, line.data(), line.size());
    }
    memcpy(out + line.size(), terminator.data(), terminator.size());
  }
};

}  // namespace

int64_t FindWord(const WordList& list, std::string_view word) {
  int64_t result;
  FindWords(list, &word, 1, &result);
  return result;
}

// Rewrites the first file with the lines of the second file whose
// lowercase form is not that of any line of the first, whatever the first
// file's order. The first file is replaced only after the second was read
// to its end, so one file named twice loses nothing.
void RunLogicalNot(RunContext& run) {
  RunObserver& services = run.observer;
  run.Stage("Reading file into memory...");
  run.CheckRewritable();
  // Out of memory is an error to report, never a reason to be killed.
  const uint64_t budget = RunMemoryBudget(run.options.memory);
  uint64_t list_bytes = 0;
  Compression compression = Compression::kNone;
  {
    InputFile first(run.FileToPrepare, run.Reading());
    compression = run.ResultCompression(first.Compressed());
    list_bytes = first.SizeHint();
    // Read on all threads; the pumps, one for each line read, follow.
    run.Tracked(first.SizeHint(), [&](StageProgress& p) { LoadWordListWithin(run.word_list, first, budget, p); });
    if (first.Position() > 0)
      for (size_t i = 0; i < run.word_list.Size(); ++i) services.PumpEvents();
  }

  run.Stage("Processing...");
  InputFile second(run.SecondFile, run.Reading(), kSecondBuffer);
  // The lines written are the second file's, ended by its rule.
  const LineEnd eol = second.LineEnds();
  OutputFile out(run.ResultPath(), compression);
  const WordList& list = run.word_list;
  list_bytes += sizeof(LineRecord) * uint64_t{list.Size()};
  if (list_bytes + LowercaseSet::BytesFor(list.Size()) > budget) throw TarvikError(kErrOutOfMemory, "Out of memory");
  // A UTF-8 list folds by Unicode's mapping: the set holds its lines
  // lowered so, and each line of the second file is lowered so to be looked up.
  const bool utf8 = list.TextEncoding() == Encoding::kUtf8;
  WordList lowered;
  if (utf8) {
    if (2 * list_bytes + LowercaseSet::BytesFor(list.Size()) > budget)
      throw TarvikError(kErrOutOfMemory, "Out of memory");
    lowered.AssignLoweredUtf8(list);
  }
  const LowercaseSet set(utf8 ? lowered : list, utf8);
  StageProgress processing(&services, second.SizeHint());
  const bool lowercase = run.options.lowercase;
  std::vector<KeptBlock> blocks(ThreadCount());
  for (std::string_view lines = second.ReadLines(); !lines.empty(); lines = second.ReadLines()) {
    const char* const begin = lines.data();
    const char* const end = begin + lines.size();
    const size_t count = std::clamp<size_t>(lines.size() / kMinPieceBytes, 1, blocks.size());
    ParallelFor(count, [&](size_t k) {
      blocks[k].Gather(set, LineStartNear(begin, begin + lines.size() * k / count, end, eol),
                       LineStartNear(begin, begin + lines.size() * (k + 1) / count, end, eol), lowercase, eol, utf8);
    });
    // The kept lines in file order, a pump after each; the pumps stay on
    // this thread.
    for (size_t k = 0; k < count; ++k) {
      out.Write(blocks[k].bytes);
      for (size_t i = 0; i < blocks[k].lines; ++i) services.PumpEvents();
    }
    processing.Reach(second.Position());
  }
  out.Commit();
  processing.Finish();
  // The list keeps the first file's lines: Logical NOT does not reset it.
  services.ShowStatus("Done!");
}

namespace {

// Equality of two texts whose views may be read InputFile::kReadAhead
// bytes past their ends; the short ones, most words, by one compare of 16
// bytes and no branch on where they differ.
bool SameText(std::string_view a, std::string_view b) {
  const size_t n = a.size();
#ifdef __SSE2__
  static_assert(InputFile::kReadAhead >= 16);
  if (n <= 16 && b.size() <= 16 && n > 0 && b.size() > 0) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data()));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data()));
    const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & ((1u << n) - 1);
    return (n == b.size()) & (differ == 0);
  }
#endif
  if (n != b.size()) return false;
  if (n == 0) return true;  // an empty view may have no data pointer
  return memcmp(a.data(), b.data(), n) == 0;
}

bool SameLowered(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (kLowerByte[static_cast<uint8_t>(a[i])] != kLowerByte[static_cast<uint8_t>(b[i])]) return false;
  return true;
}

// Kill Duplicates keeps a line when it differs from the line written last
// (both lowercased first with kLower), which starts as the empty text. The
// line written last is always the line before in the file, since a line
// that is dropped equals it: so each line is compared with the one before.
template <bool kLower>
void CopyWithoutRepeats(InputFile& in, OutputFile& out, StageProgress& progress) {
  CopyKeptLines<kLower>(
      in, out,
      [](std::string_view line, std::string_view before) {
        return kLower ? !SameLowered(line, before) : !SameText(line, before);
      },
      [&progress](uint64_t position) { progress.Reach(position); }, progress);
}

// The same for a UTF-8 list with kLower: a line and its lowercase form
// may differ in length, so each line is lowered into a buffer of its own
// and compared with the one written last.
void CopyWithoutRepeatsUtf8Lowered(InputFile& in, OutputFile& out, StageProgress& progress) {
  const std::string_view terminator = Terminator(in.LineEnds());
  std::vector<char> lowered, before;  // before: the line written last, lowered (starts empty)
  while (!in.AtEndOfFile()) {
    const std::string_view line = in.ReadLine();
    lowered.resize(LowerUtf8Room(line.size()));
    lowered.resize(LowerUtf8(line.data(), line.size(), lowered.data()));
    if (lowered != before) {
      out.Write(lowered.data(), lowered.size());
      out.Write(terminator);
      before.swap(lowered);
    }
    progress.Reach(in.Position());
  }
}

}  // namespace

// Copies the first file to the second without lines equal to the line
// written last (lowercased first when asked). The previous line starts
// empty, so leading empty lines are never written.
void RunKillDuplicates(RunContext& run) {
  RunObserver& services = run.observer;
  run.Stage("Killing duplicates...");
  InputFile in(run.FileToPrepare, run.Reading());
  OutputFile out(run.SecondFile, run.CompressionOfNew(run.SecondFile));
  run.Tracked(in.SizeHint(), [&](StageProgress& p) {
    if (run.options.lowercase && in.TextEncoding() == Encoding::kUtf8) {
      CopyWithoutRepeatsUtf8Lowered(in, out, p);
    } else if (run.options.lowercase) {
      CopyWithoutRepeats<true>(in, out, p);
    } else {
      CopyWithoutRepeats<false>(in, out, p);
    }
    out.Commit();
    p.Step("synced and renamed");
  });
  services.ShowStatus("Done!");
}

}  // namespace tarvik
