// The line reader under the LF rule, asked for or told from the first
// block: for any bytes and any read-buffer size, the lines it yields rebuild
// the input with the rule's terminators, its whole lines at a time end where
// lines end, and the line count and the word list agree with it.
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "io/LineFile.h"
#include "io/ListFiles.h"
#include "io/WordList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t buffer = 16 + data[0];
  const tarvik::ReadMode mode{data[1] & 1 ? tarvik::LineEndMode::kLf : tarvik::LineEndMode::kAuto, false,
                              data[1] & 2 ? tarvik::EncodingMode::kAuto : tarvik::EncodingMode::kCp1252};
  std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  MemoryFile file(data + 2, size - 2);

  std::vector<std::string> lines;
  tarvik::LineEnd eol;
  {
    tarvik::InputFile in(file.Path(), mode, buffer);
    eol = in.LineEnds();
    while (!in.AtEndOfFile()) lines.emplace_back(in.ReadLine());
  }
  if (eol == tarvik::LineEnd::kCr) {
    // Told from the first block: a CR in it, or no LF.
    const std::string first = input.substr(0, buffer < tarvik::kDetectBytes ? buffer : tarvik::kDetectBytes);
    FUZZ_CHECK(mode.line_ends == tarvik::LineEndMode::kAuto);
    FUZZ_CHECK(first.find('\r') != std::string::npos || first.find('\n') == std::string::npos);
    return 0;  // the classic rule has its own target
  }
  size_t pos = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(input.compare(pos, line.size(), line) == 0);
    pos += line.size();
    if (pos == input.size()) {
      FUZZ_CHECK(i + 1 == lines.size() && !line.empty());
      break;
    }
    FUZZ_CHECK(input[pos] == '\n');
    ++pos;
  }
  FUZZ_CHECK(pos == input.size());

  {
    tarvik::InputFile in(file.Path(), mode, buffer);
    std::string joined;
    for (std::string_view whole = in.ReadLines(); !whole.empty(); whole = in.ReadLines()) {
      joined.append(whole);
      FUZZ_CHECK(joined.back() == '\n' || joined.size() == input.size());
    }
    FUZZ_CHECK(joined == input);
  }
  tarvik::InputFile counted(file.Path(), mode, buffer);
  FUZZ_CHECK(counted.CountRemainingLines() == lines.size());

  tarvik::WordList list;
  tarvik::InputFile loaded(file.Path(), mode, buffer);
  tarvik::LoadWordList(list, loaded);
  if (lines.empty()) {
    FUZZ_CHECK(list.Size() == 1 && list.Element(0).empty());
  } else {
    FUZZ_CHECK(list.Size() == lines.size());
    for (size_t i = 0; i < lines.size(); ++i) FUZZ_CHECK(list.Element(i) == lines[i]);
  }
  return 0;
}
