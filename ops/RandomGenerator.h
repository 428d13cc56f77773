// The program's one pseudo-random generator, seeded once when the program
// starts and running on across runs.
#pragma once
#include <cstdint>

namespace tarvik {

void SeedRandomGenerator(uint64_t seed);
void SeedRandomGeneratorFromClock();
// Uniform in [0, 1), with 53 random bits.
double NextRandom();

}  // namespace tarvik
