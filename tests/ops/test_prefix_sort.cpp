// PrefixSort against the quicksort's order, the parallel save, and the
// parallel shuffle, on lists shaped to reach every path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "io/CodePage.h"
#include "methods/Operations.h"
#include "sort/QuickSort.h"
#include "sort/PrefixSort.h"
#include "tarvik/RandomGenerator.h"
#include "io/ListFiles.h"
#include "TestFiles.h"
#include "EngineTestApi.h"

using namespace tarvik;
using tarvik::test::Elements;
using tarvik::test::TempFolder;

namespace {


// Texts from a small alphabet that holds the bytes whose ranks are extreme
// (NUL ranks like the padding past a text's end, 0x80 above 0xFF), at
// lengths around the 8-byte words.
std::string Hostile(std::mt19937_64& rng, const std::string& stem) {
  static const char kBytes[] = {'\0', '\x01', 'a', 'b', 'A', '\x7f', '\x80', '\x81', '\x9f', '\xa0', '\xe9', '\xff', '\n'};
  std::string s = stem;
  const size_t length = rng() % 20;
  for (size_t i = 0; i < length; ++i) s += kBytes[rng() % sizeof kBytes];
  return s;
}

struct Shape {
  const char* name;
  std::vector<std::string> lines;
};

std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  std::mt19937_64 rng(7);
  auto hostile = [&](size_t n, const std::vector<std::string>& stems) {
    std::vector<std::string> v;
    for (size_t i = 0; i < n; ++i) v.push_back(Hostile(rng, stems[rng() % stems.size()]));
    return v;
  };
  // Sizes on both sides of the thresholds: the quicksort's hand-over, the
  // byte-wise sort of small parts, and a split on all threads.
  for (size_t n : {2, 16, 17, 128, 129, 4095, 4096, 4097, 65535, 65536, 65537})
    shapes.push_back({"hostile bytes", hostile(n, {""})});
  shapes.push_back({"shared prefixes", hostile(100000, {"", "password", "password1", "passwor", "0123456789abcdef"})});
  // A letter bucket: every line begins with one letter in either case, and
  // many go on alike, so that splits on few digits follow one another down
  // to the end of a word.
  shapes.push_back({"letter bucket", hostile(100000, {"t", "T", "th", "tha", "thal", "thalassa"})});
  std::string long_stem(600, 'x');  // longer than the words a part loads
  shapes.push_back({"long shared prefix", hostile(20000, {long_stem, long_stem + "y", long_stem.substr(0, 513)})});
  shapes.push_back({"all equal", std::vector<std::string>(70000, "same line")});
  shapes.push_back({"all empty", std::vector<std::string>(70000, "")});
  std::vector<std::string> empties = hostile(70000, {"", "a"});
  for (size_t i = 0; i < empties.size(); i += 3) empties[i].clear();
  shapes.push_back({"many empty lines", empties});
  std::vector<std::string> nuls;
  for (size_t i = 0; i < 70000; ++i) nuls.push_back(std::string("a").append(i % 19, '\0'));
  shapes.push_back({"NUL tails", nuls});
  std::vector<std::string> sorted = hostile(80000, {"", "k"});
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) { return CompareTexts(a, b) < 0; });
  shapes.push_back({"sorted", sorted});
  shapes.push_back({"reversed", std::vector<std::string>(sorted.rbegin(), sorted.rend())});
  std::vector<std::string> heavy;  // one digit holds most records
  for (size_t i = 0; i < 90000; ++i) heavy.push_back(i % 10 ? std::string("1").append(std::to_string(i % 5000)) : std::to_string(i));
  shapes.push_back({"one heavy digit", heavy});
  return shapes;
}

// Tunings that reach the parallel split, its waiting list, the word limit
// and the sort through a scratch (on one thread and on several; its wide
// counters of 32 and of 16 bits; the split's histograms in it and beside
// it) with small lists.
const PrefixSortTuning kTunings[] = {
    {},
    {64, 4, 3, 2},
    {2, 1, 2, 1},
    {1000, 300, 5, 64},
    {1 << 16, 256, 1, 64, 300},
    {64, 4, 3, 2, 129},
    {1000, 300, 5, 64, 5000},
    {1 << 16, 256, 1, 64, 1 << 17},
    {1 << 16, 1, 2, 64, 1 << 17},
    {1 << 16, 1, 2, 64, 40000},
    {1 << 16, 256, 3, 64, 9000},
};

void ExpectPrefixesKept(const WordList& list, const uint8_t* ranks = kOrderRank.data()) {
  for (const LineRecord& r : list.Records()) {
    std::string_view t = list.TextOf(r);
    ASSERT_EQ(r.prefix, RankWord(t.data(), t.size(), 0, ranks));
  }
}

}  // namespace

TEST(PrefixSort, GivesTheQuicksortsOrder) {
  for (const Shape& shape : Shapes()) {
    WordList expected;
    test::AssignLines(expected, shape.lines);
    HoareQuickSort(expected, 0, expected.LastIndex());
    const std::vector<std::string> want = Elements(expected);
    for (const PrefixSortTuning& tuning : kTunings) {
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(shape.lines.size()) + " lines, threads " +
                   std::to_string(tuning.threads) + ", words " + std::to_string(tuning.words));
      WordList list;
      test::AssignLines(list, shape.lines);
      PrefixSort(list, 0, list.LastIndex(), StageProgress::None(), tuning);
      ASSERT_TRUE(Elements(list) == want);
      ExpectPrefixesKept(list);
    }
  }
}

TEST(PrefixSort, SortsOnlyTheGivenRangeAndCountsEveryRecord) {
  std::mt19937_64 rng(11);
  std::vector<std::string> lines;
  for (int i = 0; i < 70000; ++i) lines.push_back(Hostile(rng, i % 2 ? "ab" : ""));
  WordList list;
  test::AssignLines(list, lines);
  test::FakeServices services;
  StageProgress progress(&services, 69000);
  PrefixSort(list, 500, 69499, progress);
  progress.Finish();
  std::vector<std::string> want = lines;
  std::sort(want.begin() + 500, want.begin() + 69500,
            [](const std::string& a, const std::string& b) { return CompareTexts(a, b) < 0; });
  EXPECT_TRUE(Elements(list) == want);
  ASSERT_FALSE(services.progress.empty());
  EXPECT_EQ(services.progress.back().done, 69000u);
}

TEST(PrefixSort, LinesLongerThanTheStoredLength) {
  // Texts past the 24-bit length field, told apart only near their ends.
  const std::string big(WordList::kLongLine + 5, 'q');
  std::vector<std::string> lines = {big + "b", big, "q", big + "a", big + "a", "r", ""};
  for (int i = 0; i < 5000; ++i) lines.push_back(std::string("q").append(std::to_string(i)));
  WordList expected, list;
  test::AssignLines(expected, lines);
  test::AssignLines(list, lines);
  HoareQuickSort(expected, 0, expected.LastIndex());
  PrefixSort(list, 0, list.LastIndex(), StageProgress::None(), {64, 4, 3, 64});
  EXPECT_TRUE(Elements(list) == Elements(expected));
}

TEST(ParallelSave, BytesAsWrittenLineByLine) {
  // Large enough for the parallel save through maps on a tmpfs, with a
  // line longer than a thread's buffer, short lines of every kind (those
  // written from their prefixes among them), lowercased and not; and the
  // same list sorted, written without its repeats.
  std::mt19937_64 rng(5);
  std::vector<std::string> lines;
  size_t bytes = 0;
  while (bytes < (17u << 20)) {  // the text, each line with one CR
    lines.push_back(Hostile(rng, lines.size() % 4 == 0 ? "\xC9T\xC9" : lines.size() % 4 == 1 ? "" : "Word"));
    if (lines.size() == 1000) lines.push_back(std::string(300 << 10, 'Z'));
    bytes += lines.back().size() + 1;
  }
  WordList list;
  test::AssignLines(list, lines);
  ASSERT_GE(list.TextSize(), size_t{16} << 20);
  WordList sorted;
  test::AssignLines(sorted, lines);
  PrefixSort(sorted, 0, sorted.LastIndex());
  std::string once;
  {
    const std::vector<std::string> in_order = Elements(sorted);
    for (size_t i = 0; i < in_order.size(); ++i)
      if (i == 0 || in_order[i] != in_order[i - 1]) once += in_order[i] + "\r\n";
  }
  for (const std::string& base : test::TmpdirAndTmpfs()) {
    SCOPED_TRACE(base.empty() ? "in TMPDIR" : base);
    TempFolder dir(base);
    for (bool lower : {false, true}) {
      std::string expected;
      for (const auto& l : lines) expected += (lower ? test::LowerCaseText(l) : l) + "\r\n";
      SaveWordList(list, dir.File("out.txt"), lower);
      EXPECT_TRUE(test::ReadFile(dir.File("out.txt")) == expected) << "lowercase " << lower;
    }
    {
      OutputFile out(dir.File("once.txt"));
      ASSERT_TRUE(WritesWithoutRepeats(out, sorted, false));
      WriteWordListWithoutRepeats(out, sorted, false);
      out.Commit();
    }
    const std::string got = test::ReadFile(dir.File("once.txt"));
    EXPECT_EQ(got.size(), once.size());
    EXPECT_TRUE(got == once);
  }
}

TEST(ParallelShuffle, KeepsEveryLine) {
  std::vector<std::string> lines;
  for (int i = 0; i < 300000; ++i) lines.push_back(std::string("w").append(std::to_string(i % 100000)));
  WordList list;
  test::AssignLines(list, lines);
  SeedRandomGenerator(9);
  RandomizeList(list);
  std::vector<std::string> got = Elements(list);
  EXPECT_FALSE(got == lines);
  std::sort(got.begin(), got.end());
  std::sort(lines.begin(), lines.end());
  EXPECT_TRUE(got == lines);
}

TEST(ParallelShuffle, EveryArrangementAboutEquallyOften) {
  // Four records over three buckets on two threads: each of the 24
  // arrangements should come up about 1/24 of the time. The seed is fixed,
  // so the counts are too.
  SeedRandomGenerator(2024);
  const int runs = 24000;
  for (size_t buckets : {1, 3}) {
    // Shuffling the same list again and again: a uniform shuffle of any
    // order is uniform.
    WordList list;
    test::AssignLines(list, {"a", "b", "c", "d"});
    std::map<std::string, int> seen;
    for (int run = 0; run < runs; ++run) {
      auto v = list.Records();
      ShuffleRecords(v.data(), v.size(), buckets, 2);
      std::string order;
      for (int64_t i = 0; i < 4; ++i) order += list.Element(i);
      ++seen[order];
    }
    ASSERT_EQ(seen.size(), 24u) << buckets << " buckets";
    for (const auto& [order, count] : seen) {
      EXPECT_GT(count, runs / 24 * 85 / 100) << order << ", " << buckets << " buckets";
      EXPECT_LT(count, runs / 24 * 115 / 100) << order << ", " << buckets << " buckets";
    }
  }
}

// A list of 4 MB and more asked to (SplitWhenBuilt) has its records built
// straight into the parts of the sort's first split: parts in digit order,
// a single part's records sharing their top 16 bits; the sort that starts
// from them, or ignores them under another tuning, gives the quicksort's
// order; and a changed list has no split to give.
TEST(PrefixSort, RecordsBuiltInTheFirstSplit) {
  std::mt19937_64 rng(23);
  struct BigShape {
    const char* name;
    std::vector<std::string> lines;
    Encoding encoding;
  };
  std::vector<BigShape> shapes;
  std::vector<std::string> hostile;
  for (size_t i = 0; i < 600000; ++i) hostile.push_back(Hostile(rng, ""));
  shapes.push_back({"hostile bytes", hostile, Encoding::kCp1252});
  shapes.push_back({"hostile bytes, UTF-8 ranks", hostile, Encoding::kUtf8});
  std::vector<std::string> heavy, equal(500000, "same line"), empties;
  for (size_t i = 0; i < 900000; ++i) heavy.push_back(i % 10 ? std::string("1").append(std::to_string(i % 5000)) : std::to_string(i));
  for (size_t i = 0; i < 700000; ++i) empties.push_back(i % 3 ? Hostile(rng, "a") : std::string());
  shapes.push_back({"one heavy digit", heavy, Encoding::kCp1252});
  shapes.push_back({"all equal", equal, Encoding::kCp1252});
  shapes.push_back({"many empty lines", empties, Encoding::kCp1252});
  for (const BigShape& shape : shapes) {
    WordList expected;
    expected.SetEncoding(shape.encoding);
    test::AssignLines(expected, shape.lines);
    ASSERT_GE(expected.TextSize(), size_t{4} << 20);
    HoareQuickSort(expected, 0, expected.LastIndex());
    const std::vector<std::string> want = Elements(expected);
    {
      SCOPED_TRACE(std::string(shape.name) + ": the split as built");
      WordList list;
      list.SetEncoding(shape.encoding);
      list.SplitWhenBuilt(256);
      test::AssignLines(list, shape.lines);
      ASSERT_EQ(list.Size(), shape.lines.size());
      ExpectPrefixesKept(list, list.Ranks());
      const FirstSplit split = list.TakeFirstSplit();
      ASSERT_FALSE(split.single.empty());
      ASSERT_EQ(split.start.size(), split.single.size() + 1);
      EXPECT_LE(split.single.size(), 2u * 256 + 1);
      EXPECT_EQ(split.start.front(), 0u);
      EXPECT_EQ(split.start.back(), list.Size());
      auto records = list.Records();
      uint64_t last_digit = 0;
      for (size_t p = 0; p < split.single.size(); ++p) {
        ASSERT_LT(split.start[p], split.start[p + 1]);
        const uint64_t first_digit = records[split.start[p]].prefix >> 48;
        uint64_t low = first_digit, high = first_digit;
        for (size_t i = split.start[p]; i < split.start[p + 1]; ++i) {
          low = std::min<uint64_t>(low, records[i].prefix >> 48);
          high = std::max<uint64_t>(high, records[i].prefix >> 48);
        }
        if (p > 0) {
          ASSERT_GT(low, last_digit);
        }
        if (split.single[p]) {
          ASSERT_EQ(low, high);
        }
        last_digit = high;
      }
      EXPECT_TRUE(list.TakeFirstSplit().single.empty());  // taken once
    }
    for (const PrefixSortTuning& tuning : kTunings) {
      SCOPED_TRACE(std::string(shape.name) + ", parts " + std::to_string(tuning.parts) + ", threads " +
                   std::to_string(tuning.threads));
      WordList list;
      list.SetEncoding(shape.encoding);
      list.SplitWhenBuilt(tuning.parts);
      test::AssignLines(list, shape.lines);
      PrefixSort(list, 0, list.LastIndex(), StageProgress::None(), tuning);
      ASSERT_TRUE(Elements(list) == want);
      ExpectPrefixesKept(list, list.Ranks());
    }
    {
      SCOPED_TRACE(std::string(shape.name) + ": built for 256 parts, sorted for 4");
      WordList list;
      list.SetEncoding(shape.encoding);
      list.SplitWhenBuilt(256);
      test::AssignLines(list, shape.lines);
      PrefixSort(list, 0, list.LastIndex(), StageProgress::None(), {64, 4, 3, 2});
      ASSERT_TRUE(Elements(list) == want);
    }
  }
  WordList list;
  list.SplitWhenBuilt(256);
  test::AssignLines(list, hostile);
  list.Truncate(list.Size() - 1);
  EXPECT_TRUE(list.TakeFirstSplit().single.empty());
}

// A list asked to give back text as its records are built keeps only the
// texts its records do not hold at the front of each piece, closed up: the
// sort, the kill of repeats and every way of writing it (through maps on a
// tmpfs, positional writes, a gzip stream) give the bytes of the list that
// kept its text. 4 MB leave the sort no scratch and the save maps of one
// block; more than the list holds closes up every piece to its end, with
// the records of the last parts waiting aside.
TEST(PrefixSort, TextGivenBackAsRecordsAreBuilt) {
  std::mt19937_64 rng(29);
  std::string in;
  while (in.size() < (size_t{18} << 20)) {
    std::string s = rng() % 3 ? Hostile(rng, "") : Hostile(rng, "password");
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    if (rng() % 6 == 0) in.append(s).append("\r\n");  // repeats
    in.append(s).append("\r\n");
  }
  TempFolder dir;
  test::WriteFile(dir.File("in.txt"), in);
  // Each list is read as a run reads it, once keeping its text and once
  // giving back 4 MB of it.
  auto load = [&](WordList& list, size_t given_back) {
    InputFile file(dir.File("in.txt"));
    list.SplitWhenBuilt(256);
    list.DropTextsInPrefixWhenBuilt(given_back);
    LoadWordList(list, file);
    list.SplitWhenBuilt(0);
  };
  std::vector<std::string> folders{dir.Path()};
  if (const std::string tmpfs = test::WritableTmpfs(); !tmpfs.empty()) folders.push_back(tmpfs);
  for (const bool kill : {false, true}) {
    for (const Compression compression : {Compression::kNone, Compression::kGzip}) {
      for (const std::string& folder : folders) {
        if (compression == Compression::kGzip && folder != dir.Path()) continue;
        SCOPED_TRACE(std::string(kill ? "repeats killed, " : "") +
                     (compression == Compression::kGzip ? "gzip" : "plain") + ", in " + folder);
        std::string want;
        for (const size_t given_back : {size_t{0}, size_t{4} << 20, size_t{1} << 30}) {
          SCOPED_TRACE("given back " + std::to_string(given_back));
          WordList list;
          load(list, given_back);
          ASSERT_EQ(list.TextsInPrefixDropped(), given_back > 0);
          if (given_back > 0) {
            EXPECT_GT(list.TextGivenBack(), size_t{0});
          }
          PrefixSort(list, 0, list.LastIndex());
          if (kill) RemoveDuplicates(list);
          const std::string out = folder + "/tarvik-given-back-" + std::to_string(getpid()) + ".out";
          SaveWordList(list, out, false, StageProgress::None(), compression);
          const std::string bytes = test::ReadFile(out);
          unlink(out.c_str());
          if (given_back == 0) {
            want = bytes;
            ASSERT_GE(want.size(), size_t{1} << 20);
          } else {
            EXPECT_TRUE(bytes == want);
          }
        }
      }
    }
  }
  {
    SCOPED_TRACE("written without repeats");
    std::string want;
    for (const size_t given_back : {size_t{0}, size_t{4} << 20, size_t{1} << 30}) {
      WordList list;
      load(list, given_back);
      PrefixSort(list, 0, list.LastIndex());
      const std::string out = dir.File("norepeats.out");
      OutputFile file(out);
      ASSERT_TRUE(WritesWithoutRepeats(file, list, false));
      WriteWordListWithoutRepeats(file, list, false);
      file.Commit();
      if (given_back == 0) {
        want = test::ReadFile(out);
      } else {
        EXPECT_TRUE(test::ReadFile(out) == want);
      }
    }
  }
}
