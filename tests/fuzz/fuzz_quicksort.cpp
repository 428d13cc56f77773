// QuickSort and RemoveDuplicates against std::sort and std::unique on the
// code page's order.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "io/CodePage.h"
#include "methods/Operations.h"
#include "sort/QuickSort.h"
#include "EngineTestApi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines = LinesBetweenCrs(data, size);
  tarvik::WordList list;
  tarvik::test::AssignLines(list, lines);
  tarvik::QuickSort(list, 0, list.LastIndex());
  // std::sort leaves equal elements in no fixed order, so the index-by-index check below holds for
  // every input only if texts that CompareTexts ties are the same bytes.
  auto less = [](const std::string& a, const std::string& b) { return tarvik::CompareTexts(a, b) < 0; };
  std::sort(lines.begin(), lines.end(), less);
  FUZZ_CHECK(list.Size() == lines.size());
  for (size_t i = 0; i < lines.size(); ++i) FUZZ_CHECK(list.Element(i) == lines[i]);

  tarvik::RemoveDuplicates(list);
  // std::unique drops only neighbours that are equal, so this needs the sorted lines: a, a, b
  // becomes a, b.
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  FUZZ_CHECK(list.Size() == lines.size());
  for (size_t i = 0; i < lines.size(); ++i) FUZZ_CHECK(list.Element(i) == lines[i]);
  return 0;
}
