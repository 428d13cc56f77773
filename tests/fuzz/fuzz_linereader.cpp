// The line reader: for any bytes and any read-buffer size, the lines it
// yields, with the terminators between them, rebuild the input; its whole
// lines at a time end where lines end; the line count and the word list
// agree with it.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "LineFile.h"
#include "WordList.h"

#define CHECK(x) \
  if (!(x)) abort()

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
    CHECK(line.find('\r') == std::string::npos);
    CHECK(input.compare(pos, line.size(), line) == 0);
    pos += line.size();
    if (pos == input.size()) {
      CHECK(i + 1 == lines.size() && !line.empty());
      break;
    }
    CHECK(input[pos] == '\r');
    ++pos;
    if (pos < input.size() && input[pos] == '\n') ++pos;
    next_starts.push_back(pos);
  }
  CHECK(pos == input.size());
  next_starts.push_back(input.size());

  {
    tarvik::InputFile in(file.Path(), buffer);
    std::string joined;
    for (std::string_view whole = in.ReadLines(); !whole.empty(); whole = in.ReadLines()) {
      joined.append(whole);
      CHECK(std::binary_search(next_starts.begin(), next_starts.end(), joined.size()));
    }
    CHECK(joined == input);
  }

  if (!lines.empty()) {
    tarvik::InputFile in(file.Path(), buffer);
    CHECK(in.ReadLine() == lines[0]);
    CHECK(in.CountRemainingLines() == lines.size() - 1);
  }

  tarvik::InputFile counted(file.Path(), buffer);
  CHECK(counted.CountRemainingLines() == lines.size());

  tarvik::WordList list;
  tarvik::InputFile loaded(file.Path(), buffer);
  tarvik::LoadWordList(list, loaded);
  if (lines.empty()) {
    CHECK(list.Count() == 1 && list.Element(0).empty());
  } else {
    CHECK(list.Count() == static_cast<int64_t>(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i) CHECK(list.Element(static_cast<int64_t>(i)) == lines[i]);
  }
  return 0;
}
