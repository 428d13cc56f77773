// The value of --memory: a number of bytes with an optional K, M or G
// (1024, 1024^2, 1024^3; either case). A stopgap of the command line's own
// until the engine's size parser takes its place.
#pragma once
#include <cstdint>

// False for anything else (empty, other letters, a sign, an overflow).
bool ParseMemoryOption(const char* text, uint64_t* bytes);
