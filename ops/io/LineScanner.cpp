#include "io/LineScanner.h"

#include <string.h>

namespace tarvik {

const char* FindCarriageReturn(const char* p, const char* end) {
  if (p == end) return end;  // an empty stretch may have no address
  const void* cr = memchr(p, '\r', static_cast<size_t>(end - p));
  return cr ? static_cast<const char*>(cr) : end;
}

const char* FindLastCarriageReturn(const char* p, const char* end) {
  if (p == end) return end;
  const void* cr = memrchr(p, '\r', static_cast<size_t>(end - p));
  return cr ? static_cast<const char*>(cr) : end;
}

uint64_t CountCarriageReturns(const char* p, size_t n) {
  uint64_t count = 0;
  size_t i = 0;
#ifdef __SSE2__
  // Each compare adds -1 to a byte counter where a CR stands; at most 255
  // rounds go into the counters before they are summed, so none overflows.
  const __m128i cr = _mm_set1_epi8('\r');
  while (i + 16 <= n) {
    __m128i counters = _mm_setzero_si128();
    size_t rounds = (n - i) / 16;
    if (rounds > 255) rounds = 255;
    for (size_t r = 0; r < rounds; ++r, i += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, cr));
    }
    __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\r';
  return count;
}

}  // namespace tarvik
