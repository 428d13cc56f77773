#include <cstring>
#include <utility>

#include "CodePage.h"
#include "Errors.h"
#include "ExternalSort.h"
#include "MemoryBudget.h"
#include "Operations.h"
#include "RandomGenerator.h"

namespace tarvik {

void RandomizeList(WordList& vData, StageProgress& progress) {
  // Every position i, in order, is exchanged with a position drawn from the
  // whole list. The draws are made a few steps ahead so the record they name
  // can be fetched into the cache before its turn; the sequence is the same.
  auto v = vData.Records();
  const int64_t last = static_cast<int64_t>(v.size()) - 1;
  constexpr int kAhead = 8;
  int64_t drawn[kAhead];
  auto draw = [&] {
    return static_cast<int64_t>(NextRandom() * static_cast<double>(last + 1));
  };
  for (int k = 0; k < kAhead && k <= last; ++k) {
    drawn[k] = draw();
    __builtin_prefetch(&v[drawn[k]]);
  }
  constexpr int64_t kReportEvery = 1 << 16;
  for (int64_t i = 0; i <= last; ++i) {
    if ((i & (kReportEvery - 1)) == kReportEvery - 1) progress.Advance(kReportEvery);
    int64_t j = drawn[i % kAhead];
    if (i + kAhead <= last) {
      drawn[i % kAhead] = draw();
      __builtin_prefetch(&v[drawn[i % kAhead]]);
    }
    std::swap(v[i], v[j]);
  }
}

namespace {

// Copies n bytes to dst with a CR before every LF, lowercased when asked;
// returns the end of what was written (at most 2n bytes).
template <bool kLower>
char* ExpandLineFeeds(const char* src, size_t n, char* dst) {
  for (size_t i = 0; i < n; ++i) {
    char c = src[i];
    *dst = '\r';  // kept only when c is an LF
    dst += c == '\n';
    *dst++ = kLower ? static_cast<char>(kLowerByte[static_cast<uint8_t>(c)]) : c;
  }
  return dst;
}

}  // namespace

void RunUnixToDos(RunContext& run) {
  // The text is streamed from the old file into the new one; the result is
  // the same as reading it whole: a CR before every LF, CR LF at the end.
  run.Stage("Reading file into memory...");
  InputFile file(run.FileToPrepare);
  run.Stage("Converting...");
  run.services.ShowStatus("Saving file...");
  const bool lower = run.services.LowercaseTicked();
  run.Tracked(file.SizeHint(), [&](StageProgress& progress) {
    OutputFile out(run.FileToPrepare);
    static char piece[1 << 16], expanded[2 << 16];  // a piece at most doubles
    while (size_t got = file.ReadInto(piece, sizeof piece)) {
      char* end = lower ? ExpandLineFeeds<true>(piece, got, expanded) : ExpandLineFeeds<false>(piece, got, expanded);
      out.Write(expanded, static_cast<size_t>(end - expanded));
      progress.Reach(file.Position());
    }
    out.Write("\r\n", 2);
    out.Commit();
  });
  run.Stage("Clearing memory...");
  run.services.ShowStatus("Done!");
}

void RunRandomize(RunContext& run) {
  run.Stage("Reading file into memory...");
  {
    InputFile file(run.FileToPrepare);
    // Out of memory is an error to report, never a reason to be killed.
    const uint64_t budget = RunMemoryBudget(run.services);
    run.Tracked(file.SizeHint(), [&](StageProgress& p) { LoadWordListWithin(run.wordList, file, budget, p); });
  }
  WordList& list = run.wordList;
  run.Stage("Randomizing...");
  run.Tracked(list.Size(), [&](StageProgress& p) { RandomizeList(list, p); });
  run.Stage("Saving file...");
  run.Tracked(list.Size(), [&](StageProgress& p) {
    SaveWordList(list, run.FileToPrepare, run.services.LowercaseTicked(), p);
  });
  run.Stage("Clearing memory...");
  ClearWordList(run.wordList);
  run.services.ShowStatus("Done!");
}

void RunCountWords(RunContext& run) {
  run.Stage("Counting...");
  uint64_t n = 0;
  {
    InputFile file(run.FileToPrepare);
    run.Tracked(file.SizeHint(), [&](StageProgress& p) { n = file.CountRemainingLines(p); });
  }
  run.services.ShowStatus("Done! " + std::to_string(n) + " words in file.");
}

}  // namespace tarvik
