// The system's 8-bit code page (Windows-1252). Texts stay as their bytes;
// these two tables give the order and the case of each byte.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik {

// kOrderRank[b] is the position of byte b when all 256 bytes are ordered by
// the Unicode value the code page gives them, so comparing ranks is comparing
// Unicode values (0x80, the euro sign, ranks above 0xFF).
extern const std::array<uint8_t, 256> kOrderRank;

// kLowerByte[b] is the lowercase byte of b (b itself when it has none in the
// code page).
extern const std::array<uint8_t, 256> kLowerByte;

// The Unicode value that the code page assigns to a byte.
char32_t UnicodeOfByte(uint8_t b);

// Ordinal comparison of two texts on their Unicode values: <0, 0 or >0.
int CompareTexts(std::string_view a, std::string_view b);

// Lowers n bytes from src into dst (they may be the same buffer).
void LowerCaseBytes(const char* src, char* dst, size_t n);

}  // namespace tarvik
