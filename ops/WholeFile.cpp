#include <chrono>
#include <cstring>
#include <utility>

#include "CodePage.h"
#include "Errors.h"
#include "Operations.h"

namespace tarvik {
namespace {

// xoshiro256**: the program's one generator, seeded once at start.
struct Generator {
  uint64_t s[4] = {0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull, 0x2545F4914F6CDD1Dull};

  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  uint64_t Next() {
    uint64_t result = Rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = Rotl(s[3], 45);
    return result;
  }

  void Seed(uint64_t seed) {
    for (auto& word : s) {  // splitmix64 spreads one seed over the state
      seed += 0x9E3779B97F4A7C15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
  }
};

Generator generator;

}  // namespace

void SeedRandomGenerator(uint64_t seed) { generator.Seed(seed); }

void SeedRandomGeneratorFromClock() {
  SeedRandomGenerator(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
}

// 53 random bits: every position of even a huge list can be drawn.
double NextRandom() { return static_cast<double>(generator.Next() >> 11) * 0x1.0p-53; }

void RandomizeList(WordList& vData) {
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
  for (int64_t i = 0; i <= last; ++i) {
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
  {
    OutputFile out(run.FileToPrepare);
    static char piece[1 << 16], expanded[2 << 16];  // a piece at most doubles
    while (size_t got = file.ReadInto(piece, sizeof piece)) {
      char* end = lower ? ExpandLineFeeds<true>(piece, got, expanded) : ExpandLineFeeds<false>(piece, got, expanded);
      out.Write(expanded, static_cast<size_t>(end - expanded));
    }
    out.Write("\r\n", 2);
    out.Commit();
  }
  run.Stage("Clearing memory...");
  run.services.ShowStatus("Done!");
}

void RunRandomize(RunContext& run) {
  run.Stage("Reading file into memory...");
  {
    InputFile file(run.FileToPrepare);
    LoadWordList(run.wordList, file);
  }
  run.Stage("Randomizing...");
  RandomizeList(run.wordList);
  run.Stage("Saving file...");
  SaveWordList(run.wordList, run.FileToPrepare, run.services.LowercaseTicked());
  run.Stage("Clearing memory...");
  ClearWordList(run.wordList);
  run.services.ShowStatus("Done!");
}

void RunCountWords(RunContext& run) {
  run.Stage("Counting...");
  uint64_t n;
  {
    InputFile file(run.FileToPrepare);
    n = file.CountRemainingLines();
  }
  run.services.ShowStatus("Done! " + std::to_string(n) + " words in file.");
}

}  // namespace tarvik
