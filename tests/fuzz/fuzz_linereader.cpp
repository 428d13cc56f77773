// The line reader: for any bytes and any read-buffer size, the lines it
// yields, with the terminators between them, rebuild the input; its whole
// lines at a time end where lines end; the line count and the word list
// agree with it.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "io/LineFile.h"
#include "io/ListFiles.h"
#include "io/WordList.h"
#include "EngineTestApi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t buffer = 16 + data[0];  // the reader's smallest buffer is 16 bytes
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  MemoryFile file(data + 1, size - 1);

  std::vector<std::string> lines;
  {
    tarvik::InputFile in(file.Path(), buffer);
    while (!in.AtEndOfFile()) lines.emplace_back(in.ReadLine());
  }
  // Rebuild: each line stands at the reading position and holds no CR; a CR,
  // and an LF right after it, end every line but an unterminated last one.
  size_t pos = 0;
  std::vector<size_t> next_starts;  // where each line's successor starts
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    FUZZ_CHECK(line.find('\r') == std::string::npos);
    FUZZ_CHECK(input.compare(pos, line.size(), line) == 0);
    pos += line.size();
    if (pos == input.size()) {
      FUZZ_CHECK(i + 1 == lines.size() && !line.empty());
      break;
    }
    FUZZ_CHECK(input[pos] == '\r');
    ++pos;
    if (pos < input.size() && input[pos] == '\n') ++pos;
    next_starts.push_back(pos);
  }
  FUZZ_CHECK(pos == input.size());
  next_starts.push_back(input.size());

  {
    tarvik::InputFile in(file.Path(), buffer);
    std::string joined;
    for (std::string_view whole = in.ReadLines(); !whole.empty(); whole = in.ReadLines()) {
      joined.append(whole);
      FUZZ_CHECK(std::binary_search(next_starts.begin(), next_starts.end(), joined.size()));
    }
    FUZZ_CHECK(joined == input);
  }

  if (!lines.empty()) {
    tarvik::InputFile in(file.Path(), buffer);
    FUZZ_CHECK(in.ReadLine() == lines[0]);
    FUZZ_CHECK(in.CountRemainingLines() == lines.size() - 1);
  }

  tarvik::InputFile counted(file.Path(), buffer);
  FUZZ_CHECK(counted.CountRemainingLines() == lines.size());

  tarvik::WordList list;
  tarvik::InputFile loaded(file.Path(), buffer);
  tarvik::LoadWordList(list, loaded);
  if (lines.empty()) {
    FUZZ_CHECK(list.Size() == 1 && list.Element(0).empty());
  } else {
    FUZZ_CHECK(list.Size() == lines.size());
    for (size_t i = 0; i < lines.size(); ++i) FUZZ_CHECK(list.Element(i) == lines[i]);
  }
  return 0;
}
