// PrefixSort against the quicksort it stands in for, on every way of
// sharing out its work: the first four bytes choose the tuning and how
// often the lines repeat, the rest are the lines.
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "methods/Operations.h"
#include "sort/QuickSort.h"
#include "sort/PrefixSort.h"
#include "EngineTestApi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  tarvik::PrefixSortTuning tuning;
  tuning.parallel_minimum = 2 + data[0] % 64;
  tuning.parts = 1 + data[1] % 16;
  tuning.threads = 1 + data[2] % 4;
  tuning.words = 1 + (data[3] & 7);
  tuning.scratch = data[2] & 4 ? 129 + data[0] : 0;  // through a scratch, or all in place
  const int copies = 1 + (data[3] >> 3) % 4;  // repeats reach the equal-prefix paths
  data += 4;
  size -= 4;
  std::vector<std::string> lines = LinesBetweenCrs(data, size);
  const size_t distinct = lines.size();
  for (int c = 1; c < copies; ++c) lines.insert(lines.end(), lines.begin(), lines.begin() + distinct);
  tarvik::WordList expected, list;
  tarvik::test::AssignLines(expected, lines);
  tarvik::test::AssignLines(list, lines);
  tarvik::HoareQuickSort(expected, 0, expected.LastIndex());
  tarvik::PrefixSort(list, 0, list.LastIndex(), tarvik::StageProgress::None(), tuning);
  for (size_t i = 0; i < list.Size(); ++i) {
    FUZZ_CHECK(list.Element(i) == expected.Element(i));
    std::string_view t = list.Element(i);
    FUZZ_CHECK(list.Records()[i].prefix == tarvik::RankWord(t.data(), t.size(), 0));
  }
  return 0;
}
