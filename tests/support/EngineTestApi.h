// What the engine's tests and fuzz targets ask of the engine beyond its
// product API, written on top of that API, so no product header carries a
// declaration for the tests alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/CodePage.h"
#include "io/LineFile.h"
#include "io/WordList.h"

namespace tarvik::test {

// The text in lowercase, byte by byte as the engine lowercases lines.
inline std::string LowerCaseText(std::string_view text) {
  std::string out(text.size(), '\0');
  LowerCaseBytes(text.data(), out.data(), text.size());
  return out;
}

// Every byte left in the file.
inline std::string ReadWholeFile(InputFile& file) {
  std::string text;
  char piece[1 << 16];
  while (size_t got = file.ReadInto(piece, sizeof piece)) text.append(piece, got);
  return text;
}

}  // namespace tarvik::test
