// Inputs built to hurt Sort: an order crafted against the middle pivot,
// ten million empty lines, all-equal lines and one giant line.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>

#include "methods/Operations.h"
#include "sort/QuickSortCore.h"
#include "TestFiles.h"

using namespace tarvik;
using tarvik::test::FakeServices;
using tarvik::test::TempFolder;

namespace {

// McIlroy's adversary: values are fixed lazily while the sort compares, so
// that every partition the sort makes is as bad as it can be. The values
// fixed by the end form an input that drives this very sort to its worst.
struct Adversary {
  std::vector<int64_t> value;
  int64_t gas, solid = 0, candidate = -1;
  uint64_t comparisons = 0;

  explicit Adversary(int64_t n) : value(static_cast<size_t>(n), n), gas(n) {}

  void Freeze(int64_t x) { value[static_cast<size_t>(x)] = solid++; }

  bool Less(int64_t x, int64_t y) {
    ++comparisons;
    if (value[x] == gas && value[y] == gas) Freeze(x == candidate ? x : y);
    if (value[x] == gas) {
      candidate = x;
    } else if (value[y] == gas) {
      candidate = y;
    }
    return value[x] < value[y];
  }
};

// The input that the adversary builds for a sort with the given depth limit.
std::vector<int64_t> CraftedInput(int64_t n, int depth_limit) {
  Adversary adversary(n);
  std::vector<int64_t> items(static_cast<size_t>(n));
  std::iota(items.begin(), items.end(), 0);
  auto less = [&adversary](int64_t x, int64_t y) { return adversary.Less(x, y); };
  HoareSorter<int64_t, decltype(less)>(items.data(), less, 1).Sort(0, n - 1, depth_limit);
  for (auto& v : adversary.value)
    if (v == adversary.gas) v = adversary.solid++;
  return adversary.value;
}

uint64_t ComparisonsToSort(std::vector<int64_t> input, int depth_limit) {
  uint64_t count = 0;
  auto less = [&count](int64_t a, int64_t b) {
    ++count;
    return a < b;
  };
  HoareSorter<int64_t, decltype(less)>(input.data(), less, 1).Sort(0, static_cast<int64_t>(input.size()) - 1,
                                                                   depth_limit);
  EXPECT_TRUE(std::is_sorted(input.begin(), input.end()));
  return count;
}

}  // namespace

TEST(HostileSort, CraftedOrderIsQuadraticWithoutTheDepthLimitAndNotWithIt) {
  const int64_t n = 20000;
  std::vector<int64_t> crafted = CraftedInput(n, static_cast<int>(n));  // no limit in reach
  uint64_t unlimited = ComparisonsToSort(crafted, static_cast<int>(n));
  uint64_t limited = ComparisonsToSort(crafted, QuickSortDepthLimit(n));
  EXPECT_GT(unlimited, static_cast<uint64_t>(n) * n / 8);  // the input really is hostile
  EXPECT_LT(limited, 20u * n * 15);                        // about n log n
}

TEST(HostileSort, CraftedMillionLinesSortThroughTheMethod) {
  const int64_t n = 1000000 / test::kHostileScale;
  std::vector<int64_t> crafted = CraftedInput(n, QuickSortDepthLimit(n));
  TempFolder dir;
  std::string in, expected;
  char line[16];
  for (int64_t v : crafted) {
    snprintf(line, sizeof line, "%07lld\r\n", static_cast<long long>(v));
    in += line;
  }
  for (int64_t v = 0; v < n; ++v) {
    snprintf(line, sizeof line, "%07lld\r\n", static_cast<long long>(v));
    expected += line;
  }
  test::WriteFile(dir.File("crafted.txt"), in);
  WordList list;
  FakeServices services;
  PrepareFile(list, services, dir.File("crafted.txt"), "", kSort);
  EXPECT_EQ(services.LastStatus(), "Done!");
  EXPECT_TRUE(test::ReadFile(dir.File("crafted.txt")) == expected);
}

TEST(HostileSort, DegenerateFiles) {
  struct Case {
    const char* name;
    std::string in;
    bool kill;
    std::string out;
  } cases[] = {
      {"ten million empty lines", std::string(20000000 / test::kHostileScale, '\n'), false, ""},
      {"ten million empty lines, duplicates killed", "", true, "\r\n"},
      {"all equal", "", false, ""},
      {"one line of 100 MB", std::string((100 << 20) / test::kHostileScale, 'q'), false, ""},
  };
  for (size_t i = 0; i < cases[0].in.size(); i += 2) cases[0].in[i] = '\r';
  cases[1].in = cases[0].in;
  cases[0].out = cases[0].in;
  for (int i = 0; i < 1000000 / test::kHostileScale; ++i) cases[2].in += "same\r\n";
  cases[2].out = cases[2].in;
  cases[3].out = cases[3].in + "\r\n";
  TempFolder dir;
  for (auto& c : cases) {
    test::WriteFile(dir.File("f.txt"), c.in);
    WordList list;
    FakeServices services;
    services.kill_duplicates = c.kill;
    PrepareFile(list, services, dir.File("f.txt"), "", kSort);
    EXPECT_EQ(services.LastStatus(), "Done!") << c.name;
    EXPECT_TRUE(test::ReadFile(dir.File("f.txt")) == c.out) << c.name;
    c.in.clear();
  }
}
