#include "tarvik/RandomGenerator.h"

#include <chrono>

namespace tarvik {
namespace {

uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// The program's one generator, seeded once at start.
RandomStream generator(0);

}  // namespace

void RandomStream::Seed(uint64_t seed) {
  for (auto& word : s_) {  // splitmix64 spreads one seed over the state
    seed += 0x9E3779B97F4A7C15ull;
    uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    word = z ^ (z >> 31);
  }
}

uint64_t RandomStream::Next() {
  uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

uint64_t RandomStream::Below(uint64_t range) {
  // The high half of a 128-bit product, redrawn in the few cases that would
  // make some results likelier than others (Lemire's method).
  unsigned __int128 m = static_cast<unsigned __int128>(Next()) * range;
  if (static_cast<uint64_t>(m) < range) {
    const uint64_t threshold = (0 - range) % range;
    while (static_cast<uint64_t>(m) < threshold) m = static_cast<unsigned __int128>(Next()) * range;
  }
  return static_cast<uint64_t>(m >> 64);
}

void SeedRandomGenerator(uint64_t seed) { generator.Seed(seed); }

void SeedRandomGeneratorFromClock() {
  SeedRandomGenerator(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
}

// 53 random bits: every position of even a huge list can be drawn.
double NextRandom() { return static_cast<double>(generator.Next() >> 11) * 0x1.0p-53; }

}  // namespace tarvik
