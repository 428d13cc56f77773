// The program's one pseudo-random generator, seeded once when the program
// starts and running on across runs.
#pragma once
#include <cstdint>

namespace tarvik {

void SeedRandomGenerator(uint64_t seed);
void SeedRandomGeneratorFromClock();
// Uniform in [0, 1), with 53 random bits.
double NextRandom();

// A stream of the same kind (xoshiro256**) for work shared out over threads:
// each piece gets a stream of its own, seeded from the program's generator.
class RandomStream {
 public:
  explicit RandomStream(uint64_t seed) { Seed(seed); }
  void Seed(uint64_t seed);
  uint64_t Next();
  // Uniform in [0, range), exactly (range > 0).
  uint64_t Below(uint64_t range);

 private:
  uint64_t s_[4];
};

}  // namespace tarvik
