#include "io/CodePage.h"

#include <cstring>

namespace tarvik {
namespace {

// Unicode values of the bytes 0x80-0x9F; the rest of the code page maps
// each byte to the code point of the same value. The five unassigned bytes
// keep their own value, so every byte survives a round trip.
// clang-format off: eight to a row, as the code page is laid out
constexpr char32_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

constexpr char32_t Unicode(unsigned b) { return (b >= 0x80 && b < 0xA0) ? kHighControls[b - 0x80] : b; }

constexpr std::array<uint8_t, 256> BuildOrderRank() {
  std::array<uint8_t, 256> rank{};
  // The code points are distinct, so a byte's rank is the number of bytes
  // whose code point is smaller.
  for (unsigned b = 0; b < 256; ++b) {
    unsigned smaller = 0;
    for (unsigned o = 0; o < 256; ++o) smaller += Unicode(o) < Unicode(b);
    rank[b] = static_cast<uint8_t>(smaller);
  }
  return rank;
}

constexpr std::array<uint8_t, 256> BuildLowerByte() {
  std::array<uint8_t, 256> lower{};
  for (unsigned b = 0; b < 256; ++b) lower[b] = static_cast<uint8_t>(b);
  for (unsigned b = 'A'; b <= 'Z'; ++b) lower[b] = static_cast<uint8_t>(b + 32);
  // Latin-1 capitals; 0xD7 is the multiplication sign.
  for (unsigned b = 0xC0; b <= 0xDE; ++b)
    if (b != 0xD7) lower[b] = static_cast<uint8_t>(b + 32);
  lower[0x8A] = 0x9A;  // S caron
  lower[0x8C] = 0x9C;  // OE ligature
  lower[0x8E] = 0x9E;  // Z caron
  lower[0x9F] = 0xFF;  // Y diaeresis
  return lower;
}

}  // namespace

extern const std::array<uint8_t, 256> kOrderRank = BuildOrderRank();
extern const std::array<uint8_t, 256> kLowerByte = BuildLowerByte();
extern const std::array<uint8_t, 256> kByteRank = [] {
  std::array<uint8_t, 256> rank{};
  for (unsigned b = 0; b < 256; ++b) rank[b] = static_cast<uint8_t>(b);
  return rank;
}();

char32_t UnicodeOfByte(uint8_t b) { return Unicode(b); }

int CompareTexts(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int d = kOrderRank[static_cast<uint8_t>(a[i])] - kOrderRank[static_cast<uint8_t>(b[i])];
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void LowerCaseBytes(const char* src, char* dst, size_t n) {
  size_t i = 0;
  // Eight ASCII bytes at once, where the table's answer is a capital plus
  // 0x20: a byte is a capital when adding 0x3F sets its high bit (>= 'A')
  // and adding 0x25 does not (<= 'Z'); no sum carries into the next byte.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, src + i, 8);
    if (w & 0x8080808080808080ull) {
      for (size_t k = i; k < i + 8; ++k) dst[k] = static_cast<char>(kLowerByte[static_cast<uint8_t>(src[k])]);
      continue;
    }
    w |= (((w + 0x3F3F3F3F3F3F3F3Full) ^ (w + 0x2525252525252525ull)) & 0x8080808080808080ull) >> 2;
    memcpy(dst + i, &w, 8);
  }
  for (; i < n; ++i) dst[i] = static_cast<char>(kLowerByte[static_cast<uint8_t>(src[i])]);
}

}  // namespace tarvik
