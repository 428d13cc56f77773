// FindWord on a list in ascending lowercase order against a linear search.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "io/CodePage.h"
#include "methods/Operations.h"
#include "EngineTestApi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first CR-separated piece is the word looked up; the rest is the list.
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\r') {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  std::string word = pieces[0];
  std::vector<std::string> lines(pieces.begin() + 1, pieces.end());
  if (lines.empty()) lines.emplace_back();  // a loaded list has one element at least
  auto lower_less = [](const std::string& a, const std::string& b) {
    return tarvik::CompareTexts(tarvik::test::LowerCaseText(a), tarvik::test::LowerCaseText(b)) < 0;
  };
  std::stable_sort(lines.begin(), lines.end(), lower_less);
  tarvik::WordList list;
  list.Assign(lines);

  int64_t found = tarvik::FindWord(list, word);
  std::string lowered = tarvik::test::LowerCaseText(word);
  bool present = std::any_of(lines.begin(), lines.end(),
                             [&](const std::string& l) { return tarvik::test::LowerCaseText(l) == lowered; });
  if (present) {
    FUZZ_CHECK(found >= 0 && static_cast<size_t>(found) < list.Size());
    FUZZ_CHECK(tarvik::test::LowerCaseText(list.Element(static_cast<size_t>(found))) == lowered);
  } else {
    FUZZ_CHECK(found == -1);
  }
  return 0;
}
