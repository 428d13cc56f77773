// The lowercase set of a list in any order against a linear search: every
// piece of the input is looked up, alone and in batches, in a set of the
// pieces before a marker.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzFiles.h"
#include "EngineTestApi.h"
#include "io/CodePage.h"
#include "sort/LowercaseSet.h"
#include "io/WordList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // CR separates the pieces; the first byte says how many of them form the
  // list (the rest are only looked up), so lists with and without a word
  // are both common.
  if (size == 0) return 0;
  const size_t listed = data[0];
  std::vector<std::string> pieces(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == '\r') {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<std::string> lines(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(std::min(listed, pieces.size())));
  tarvik::WordList list;
  if (!lines.empty()) tarvik::test::AssignLines(list, lines);
  const tarvik::LowercaseSet set(list);

  // The words side by side in one buffer with room to read past each, as
  // the line reader's views have.
  std::string buffer;
  std::vector<std::pair<size_t, size_t>> at;
  for (const std::string& p : pieces) {
    at.emplace_back(buffer.size(), p.size());
    buffer += p;
    buffer.append(16, '\xAA');
  }
  std::vector<std::string_view> words;
  for (auto [offset, length] : at) words.emplace_back(buffer.data() + offset, length);

  for (size_t first = 0; first < words.size(); first += tarvik::LowercaseSet::kBatch) {
    const size_t n = std::min(tarvik::LowercaseSet::kBatch, words.size() - first);
    bool found[tarvik::LowercaseSet::kBatch];
    set.ContainsEach(words.data() + first, n, found);
    for (size_t i = 0; i < n; ++i) {
      const std::string lowered = tarvik::test::LowerCaseText(words[first + i]);
      // A list never filled acts as the reset list, one empty line.
      const bool present = lines.empty() ? lowered.empty()
                                         : std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                                             return tarvik::test::LowerCaseText(l) == lowered;
                                           });
      FUZZ_CHECK(found[i] == present);
      FUZZ_CHECK(set.Contains(words[first + i]) == present);
    }
  }
  return 0;
}
