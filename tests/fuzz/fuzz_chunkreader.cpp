// The chunk reader of the sort beyond memory: for any bytes, piece size and
// limit, the chunks hold the lines ReadLine gives, in order, each once; every
// chunk keeps within the limit; and "Out of memory" comes only when the next
// line alone, with its line end, its record and the end byte, is over it.
#include <cstdlib>
#include <string>
#include <vector>

#include "sys/Errors.h"
#include "sort/ExternalSort.h"
#include "FuzzFiles.h"
#include "io/LineFile.h"
#include "io/WordList.h"
#include "EngineTestApi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] % 16;
  const uint64_t limit = 18 + data[1];  // a record, the end byte and a line of 1 byte at least
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  MemoryFile file(data + 2, size - 2);

  std::vector<std::string> expected;
  {
    tarvik::InputFile in(file.Path());
    while (!in.AtEndOfFile()) expected.emplace_back(in.ReadLine());
  }

  std::vector<std::string> got;
  tarvik::InputFile in(file.Path());
  tarvik::ChunkReader reader(in, piece);
  bool refused = false;
  do {
    tarvik::WordList list;
    const uint64_t before = reader.Consumed();
    try {
      reader.Next(list, limit);
    } catch (const tarvik::TarvikError& e) {
      FUZZ_CHECK(e.Number() == tarvik::kErrOutOfMemory);
      // The line that did not fit, from its start to the end of its line end.
      size_t end = input.find('\r', before);
      if (end == std::string::npos) {
        end = input.size();
      } else if (++end < input.size() && input[end] == '\n') {
        ++end;
      }
      FUZZ_CHECK(end - before + 1 + 16 > limit);
      refused = true;
      break;
    }
    const uint64_t bytes = reader.Consumed() - before;
    FUZZ_CHECK(bytes + 1 + 16 * list.Size() <= limit || bytes == 0);
    if (bytes == 0) {
      // Only an empty file gives an empty chunk: the list reset, one empty line.
      FUZZ_CHECK(input.empty() && list.Size() == 1 && list.Element(0).empty());
    } else {
      for (size_t i = 0; i < list.Size(); ++i) got.emplace_back(list.Element(i));
    }
  } while (!reader.AtEnd());

  if (refused) {
    FUZZ_CHECK(got.size() < expected.size());
    for (size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == expected[i]);
  } else {
    FUZZ_CHECK(got == expected);
  }
  return 0;
}
