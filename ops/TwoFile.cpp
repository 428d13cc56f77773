// Logical NOT and Kill Duplicates, and the case-blind binary search that
// Logical NOT looks its lines up with.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CodePage.h"
#include "ExternalSort.h"
#include "LineFile.h"
#include "MemoryBudget.h"
#include "Operations.h"
#include "WordList.h"

namespace tarvik {

namespace {

// The order rank of each byte's lowercase form: comparing these ranks is
// comparing the lowercased texts, without lowercasing either of them.
struct LowerRanks {
  uint8_t of_byte[256];
  // The same, indexed by the byte's own rank, to lower a rank prefix.
  uint8_t of_rank[256];

  LowerRanks() {
    for (int b = 0; b < 256; ++b) {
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

// Binary searches over a list in ascending order of its lowercased lines,
// one per word: results[i] is the index found for words[i], or -1. Each
// search makes the probes of the plain search (middle rounded down, stop at
// the first equal element). The lowered rank prefixes decide most probes
// without touching the line's bytes: when they differ, their first
// differing rank is the first difference of the lowered texts.
void FindWords(const WordList& list, const std::string_view* words, size_t count, int64_t* results) {
  struct Search {
    uint64_t prefix;
    int64_t low, high, middle;
    bool text_fetched;  // the probe's text was prefetched last round
    bool done;
  };
  const LowerRanks& ranks = Ranks();
  const LineRecord* records = list.Records().data();
  for (size_t first = 0; first < count; first += kInterleaved) {
    const size_t n = std::min(kInterleaved, count - first);
    Search searches[kInterleaved];
    size_t active = 0;
    for (size_t i = 0; i < n; ++i) {
      Search& s = searches[i];
      s = {LowerPrefixOfText(words[first + i], ranks.of_byte), 0, list.LastIndex(), 0, false, false};
      results[first + i] = -1;
      if (s.low > s.high) {
        s.done = true;
        continue;
      }
      s.middle = Middle(s.low, s.high);
      __builtin_prefetch(&records[s.middle]);
      ++active;
    }
    while (active > 0) {
      for (size_t i = 0; i < n; ++i) {
        Search& s = searches[i];
        if (s.done) continue;
        const LineRecord& record = records[s.middle];
        const uint64_t element_prefix = LowerPrefixOfRanks(record.prefix, ranks.of_rank);
        int order;
        if (element_prefix != s.prefix) {
          order = element_prefix < s.prefix ? -1 : 1;
        } else if (!s.text_fetched) {
          // The text decides: fetch it now, compare it next round.
          __builtin_prefetch(list.TextOf(record).data());
          s.text_fetched = true;
          continue;
        } else {
          order = CompareLowered(list.TextOf(record), words[first + i], ranks.of_byte);
          s.text_fetched = false;
        }
        if (order == 0) {
          results[first + i] = s.middle;
          s.done = true;
          --active;
          continue;
        }
        if (order < 0) {
          s.low = s.middle + 1;
        } else {
          s.high = s.middle - 1;
        }
        if (s.low > s.high) {
          s.done = true;
          --active;
          continue;
        }
        s.middle = Middle(s.low, s.high);
        __builtin_prefetch(&records[s.middle]);
      }
    }
  }
}

// Lines of the second file wait in a batch so their searches can overlap;
// a batch ends at this many lines or bytes, whichever comes first.
constexpr size_t kBatchLines = 4096;
constexpr size_t kBatchBytes = 1 << 18;

}  // namespace

int64_t FindWord(const WordList& list, std::string_view word) {
  int64_t result;
  FindWords(list, &word, 1, &result);
  return result;
}

// Rewrites the first file with the lines of the second file that the first
// file does not hold, ignoring case. The first file is replaced only after
// the second was read to its end, so one file named twice loses nothing.
void RunLogicalNot(RunContext& run) {
  RunnerServices& services = run.services;
  run.Stage("Reading file into memory...");
  {
    InputFile first(run.FileToPrepare);
    // Out of memory is an error to report, never a reason to be killed.
    const uint64_t budget = RunMemoryBudget(services);
    run.Tracked(first.SizeHint(), [&](StageProgress& p) {
      LoadWordListWithin(run.wordList, first, budget, p, [&services] { services.PumpEvents(); });
    });
  }

  run.Stage("Processing...");
  InputFile second(run.SecondFile);
  OutputFile out(run.FileToPrepare);
  StageProgress processing(&services, second.SizeHint());
  const bool lowercase = services.LowercaseTicked();
  const WordList& list = run.wordList;
  // The batch's lines, copied out of the reader; the buffers are reused.
  std::string text;
  std::vector<size_t> ends;
  std::vector<std::string_view> lines;
  int64_t found[kBatchLines];
  ends.reserve(kBatchLines);
  lines.reserve(kBatchLines);
  while (!second.AtEndOfFile()) {
    text.clear();
    ends.clear();
    do {
      text += second.ReadLine();
      ends.push_back(text.size());
    } while (ends.size() < kBatchLines && text.size() < kBatchBytes && !second.AtEndOfFile());
    lines.clear();
    size_t begin = 0;
    for (size_t end : ends) {
      lines.emplace_back(text.data() + begin, end - begin);
      begin = end;
    }
    FindWords(list, lines.data(), lines.size(), found);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (found[i] != -1) continue;
      if (lowercase) {
        out.WriteLowerLine(lines[i]);
      } else {
        out.WriteLine(lines[i]);
      }
      services.PumpEvents();
    }
    processing.Reach(second.Position());
  }
  out.Commit();
  processing.Finish();
  // The list keeps the first file's lines: Logical NOT does not reset it.
  services.ShowStatus("Done!");
}

namespace {

// The first CR in [p, end), or end; eight bytes at a time, since most lines
// are shorter than a call of memchr is worth.
const char* FindCarriageReturn(const char* p, const char* end) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kCRs = 0x0D0D0D0D0D0D0D0Dull;
  for (; end - p >= 8; p += 8) {
    uint64_t x;
    memcpy(&x, p, 8);
    const uint64_t t = x ^ kCRs;
    // The high bit of each byte that is a CR, exactly (no carry between bytes).
    const uint64_t crs = ~(((t & kLow7) + kLow7) | t | kLow7);
    if (crs != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(crs) : std::countl_zero(crs);
      return p + bit / 8;
    }
  }
  while (p < end && *p != '\r') ++p;
  return p;
}

// Equality of two texts; the short ones, most words, by two overlapping
// loads that stay inside both texts instead of a call.
bool SameText(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n == 0) return true;  // an empty view may have no data pointer
  if (n >= 8 && n <= 16) {
    uint64_t a0, a1, b0, b1;
    memcpy(&a0, a.data(), 8);
    memcpy(&a1, a.data() + n - 8, 8);
    memcpy(&b0, b.data(), 8);
    memcpy(&b1, b.data() + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    uint32_t a0, a1, b0, b1;
    memcpy(&a0, a.data(), 4);
    memcpy(&a1, a.data() + n - 4, 4);
    memcpy(&b0, b.data(), 4);
    memcpy(&b1, b.data() + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return memcmp(a.data(), b.data(), n) == 0;
}

bool SameLowered(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (kLowerByte[static_cast<uint8_t>(a[i])] != kLowerByte[static_cast<uint8_t>(b[i])]) return false;
  return true;
}

// Kill Duplicates over the reader's raw pieces, by the line rules of
// ReadLine. A line is compared where it lies (copied only when the end of a
// piece cuts it), and a run of kept lines that already end in CR LF is
// written as one piece. `previous` is the line written last, as read; with
// kLower both sides are compared lowercased and everything is written so.
template <bool kLower>
void CopyWithoutRepeats(InputFile& in, OutputFile& out, StageProgress& progress) {
  auto same = [](std::string_view a, std::string_view b) { return kLower ? SameLowered(a, b) : SameText(a, b); };
  auto write = [&out](const char* p, size_t n) {
    if constexpr (kLower) {
      out.WriteLower(p, n);
    } else {
      out.Write(p, n);
    }
  };
  std::string_view previous;  // starts as the empty text
  bool previous_in_piece = false;
  std::string previous_copy;  // holds the previous line once its piece is gone
  std::string cut;            // a line that the end of a piece cut, gathered
  bool in_cut = false;
  bool skip_lf = false;  // a CR ended the last piece: an LF opening this one belongs to it

  // A line gathered in `cut` is complete: write it unless it repeats.
  auto finish_cut = [&] {
    in_cut = false;
    if (same(cut, previous)) return;
    write(cut.data(), cut.size());
    write("\r\n", 2);
    previous_copy.swap(cut);
    previous = previous_copy;
    previous_in_piece = false;
  };

  for (std::string_view piece = in.ReadChunk(); !piece.empty(); piece = in.ReadChunk()) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    if (skip_lf) {
      skip_lf = false;
      if (*p == '\n') ++p;
    }
    if (in_cut) {
      const char* cr = FindCarriageReturn(p, end);
      cut.append(p, cr);
      if (cr == end) continue;
      finish_cut();
      cut.clear();
      p = cr + 1;
      if (p == end) {
        skip_lf = true;
        continue;
      }
      if (*p == '\n') ++p;
    }
    // [run, p) holds kept lines not yet written, each ending in CR LF.
    const char* run = p;
    for (;;) {
      const char* cr = FindCarriageReturn(p, end);
      if (cr == end) break;
      const std::string_view line(p, static_cast<size_t>(cr - p));
      const char* next = cr + 1;
      const bool lf = next < end && *next == '\n';
      if (same(line, previous)) {
        write(run, static_cast<size_t>(p - run));
        run = next + lf;
      } else {
        previous = line;
        previous_in_piece = true;
        if (!lf) {
          // A CR alone (or one whose LF is in the next piece) ends the line:
          // the copy gets CR LF.
          write(run, static_cast<size_t>(cr - run));
          write("\r\n", 2);
          run = next;
        }
      }
      p = next + lf;
      if (next == end) {
        skip_lf = true;
        break;
      }
    }
    write(run, static_cast<size_t>(p - run));
    if (p < end) {
      cut.assign(p, end);
      in_cut = true;
    }
    progress.Reach(in.Position());
    // The next piece overwrites this one.
    if (previous_in_piece) {
      previous_copy.assign(previous);
      previous = previous_copy;
      previous_in_piece = false;
    }
  }
  // A last line without terminator.
  if (in_cut) finish_cut();
}

}  // namespace

// Copies the first file to the second without lines equal to the line
// written last (lowercased first when asked). The previous line starts
// empty, so leading empty lines are never written.
void RunKillDuplicates(RunContext& run) {
  RunnerServices& services = run.services;
  run.Stage("Killing duplicates...");
  InputFile in(run.FileToPrepare);
  OutputFile out(run.SecondFile);
  run.Tracked(in.SizeHint(), [&](StageProgress& p) {
    if (services.LowercaseTicked()) {
      CopyWithoutRepeats<true>(in, out, p);
    } else {
      CopyWithoutRepeats<false>(in, out, p);
    }
    out.Commit();
  });
  services.ShowStatus("Done!");
}

}  // namespace tarvik
