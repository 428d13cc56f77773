/*
 * Parses decimal digits and an optional unit letter into a byte count, stored only after every
 * check has passed.
 */
#include "MemoryOption.h"

#include <cstdint>

bool ParseMemoryOption(const char* text, uint64_t* bytes) {
  const char* p = text;
  if (*p < '0' || *p > '9') return false;
  uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (n > (UINT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  int shift = 0;
  switch (*p) {
    case '\0': break;
    case 'k': case 'K': shift = 10; ++p; break;
    case 'm': case 'M': shift = 20; ++p; break;
    case 'g': case 'G': shift = 30; ++p; break;
    default: return false;
  }
  // 17179869184G would be 2^34 << 30 = 2^64, one past the largest value, so it is refused.
  if (*p != '\0' || (shift > 0 && n > (UINT64_MAX >> shift))) return false;
  *bytes = n << shift;
  return true;
}
