#include "RandomGenerator.h"

#include <chrono>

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

}  // namespace tarvik
