// Logical NOT and Kill Duplicates, and the case-blind binary search that
// Logical NOT looks its lines up with.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "CodePage.h"
#include "LineFile.h"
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

}  // namespace

// Binary search over a list in ascending order of its lowercased lines. The
// probes are those of the plain search (middle rounded down, stop at the
// first equal element); the lowered rank prefixes only decide most probes
// without touching the line's bytes: when they differ, their first
// differing rank is the first difference of the lowered texts.
int64_t FindWord(const WordList& list, std::string_view word) {
  const LowerRanks& ranks = Ranks();
  const uint64_t word_prefix = LowerPrefixOfText(word, ranks.of_byte);
  const auto records = list.Records();
  int64_t low = 0;
  int64_t high = list.LastIndex();
  while (low <= high) {
    const int64_t middle = low + (high - low) / 2;
    const LineRecord& record = records[static_cast<size_t>(middle)];
    const uint64_t element_prefix = LowerPrefixOfRanks(record.prefix, ranks.of_rank);
    int order;
    if (element_prefix != word_prefix) {
      order = element_prefix < word_prefix ? -1 : 1;
    } else {
      order = CompareLowered(list.TextOf(record), word, ranks.of_byte);
    }
    if (order == 0) return middle;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

// Rewrites the first file with the lines of the second file that the first
// file does not hold, ignoring case. The first file is replaced only after
// the second was read to its end, so one file named twice loses nothing.
void RunLogicalNot(RunContext& run) {
  RunnerServices& services = run.services;
  run.Stage("Reading file into memory...");
  {
    InputFile first(run.FileToPrepare);
    LoadWordList(run.wordList, first, [&services] { services.PumpEvents(); });
  }

  run.Stage("Processing...");
  InputFile second(run.SecondFile);
  OutputFile out(run.FileToPrepare);
  const bool lowercase = services.LowercaseTicked();
  const WordList& list = run.wordList;
  while (!second.AtEndOfFile()) {
    const std::string_view line = second.ReadLine();
    if (FindWord(list, line) != -1) continue;
    if (lowercase) {
      out.WriteLowerLine(line);
    } else {
      out.WriteLine(line);
    }
    services.PumpEvents();
  }
  out.Commit();
  // The list keeps the first file's lines: Logical NOT does not reset it.
  services.ShowStatus("Done!");
}

// Copies the first file to the second without lines equal to the line
// written last (lowercased first when asked). The previous line starts
// empty, so leading empty lines are never written.
void RunKillDuplicates(RunContext& run) {
  RunnerServices& services = run.services;
  run.Stage("Killing duplicates...");
  InputFile in(run.FileToPrepare);
  OutputFile out(run.SecondFile);
  std::string previous;
  if (services.LowercaseTicked()) {
    std::string lowered;
    while (!in.AtEndOfFile()) {
      const std::string_view line = in.ReadLine();
      lowered.resize(line.size());
      LowerCaseBytes(line.data(), lowered.data(), line.size());
      if (lowered == previous) continue;
      out.WriteLine(lowered);
      previous.swap(lowered);
    }
  } else {
    while (!in.AtEndOfFile()) {
      const std::string_view line = in.ReadLine();
      if (line == previous) continue;
      out.WriteLine(line);
      previous.assign(line);
    }
  }
  out.Commit();
  services.ShowStatus("Done!");
}

}  // namespace tarvik
