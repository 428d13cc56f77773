// What the engine's tests and fuzz targets ask of the engine beyond its
// product API, written on top of that API, so no product header carries a
// declaration for the tests alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/CodePage.h"
#include "io/LineFile.h"
#include "io/WordList.h"
#include "sys/PageMemory.h"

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

// Makes the list hold exactly these lines, as loading a file of them would.
// Each line ends with a CR; a CR LF where the next line begins with LF, so
// that LF stays in that line. No lines leave the list reset.
inline void AssignLines(WordList& list, const std::vector<std::string>& lines) {
  size_t size = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool next_starts_lf = i + 1 < lines.size() && !lines[i + 1].empty() && lines[i + 1][0] == '\n';
    size += lines[i].size() + (next_starts_lf ? 2 : 1);
  }
  PageArray<char> text = MakePageArray<char>(size + 1);
  size_t at = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].empty()) memcpy(text.get() + at, lines[i].data(), lines[i].size());
    at += lines[i].size();
    text[at++] = '\r';
    if (i + 1 < lines.size() && !lines[i + 1].empty() && lines[i + 1][0] == '\n') text[at++] = '\n';
  }
  list.Adopt(std::move(text), size);
}

}  // namespace tarvik::test
