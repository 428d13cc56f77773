// QuickSort, RemoveDuplicates, and the Sort method on real files.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "io/CodePage.h"
#include "methods/Operations.h"
#include "sort/QuickSort.h"
#include "io/ListFiles.h"
#include "TestFiles.h"
#include "EngineTestApi.h"

using namespace tarvik;
using tarvik::test::Elements;
using tarvik::test::FakeServices;
using tarvik::test::TempFolder;

namespace {


std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return CompareTexts(a, b) < 0; });
  return v;
}

// Runs QuickSort on a thread with a small stack: a recursion that grew with
// the list instead of its logarithm would overflow it.
void SortOnSmallStack(WordList& list) {
  struct Job {
    WordList* list;
  } job{&list};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  WordList& l = *static_cast<Job*>(p)->list;
                  QuickSort(l, 0, l.LastIndex());
                  return nullptr;
                },
                &job),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

std::string Word(uint64_t n) {
  std::string w;
  do {
    w += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n);
  return w;
}

}  // namespace

TEST(QuickSort, MillionLineShapes) {
  const int n = 1000000 / test::kHostileScale;
  std::mt19937_64 rng(3);
  std::vector<std::string> base;
  for (int i = 0; i < n; ++i) base.push_back(Word(rng() % 300000) + (i % 7 == 0 ? "Suffix" + Word(i) : ""));
  std::vector<std::string> sorted = Sorted(base), reversed(sorted.rbegin(), sorted.rend());
  std::vector<std::string> equal(n, "same"), pipe;
  for (int i = 0; i < n; ++i) pipe.push_back(Word(i < n / 2 ? i : n - i));
  for (auto* input : {&base, &sorted, &reversed, &equal, &pipe}) {
    WordList list;
    test::AssignLines(list, *input);
    SortOnSmallStack(list);
    ASSERT_EQ(Elements(list), Sorted(*input));
  }
}

TEST(QuickSort, SortsOnlyTheGivenRange) {
  WordList list;
  test::AssignLines(list, {"z", "d", "c", "b", "a", "0"});
  QuickSort(list, 1, 4);
  EXPECT_EQ(Elements(list), (std::vector<std::string>{"z", "a", "b", "c", "d", "0"}));
}

TEST(RemoveDuplicates, Cases) {
  struct Case {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"a"}, {"a"}},
      {{"a", "a"}, {"a"}},
      {{"a", "b"}, {"a", "b"}},
      {{"a", "a", "b", "d", "d", "e"}, {"a", "b", "d", "e"}},
      {{"a", "a", "a"}, {"a"}},
      {{"", "", ""}, {""}},
      {{"Apple", "apple"}, {"Apple", "apple"}},
      {{"a", "b", "b"}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    WordList list;
    test::AssignLines(list, c.in);
    RemoveDuplicates(list);
    EXPECT_EQ(Elements(list), c.out);
  }
}

TEST(SortMethod, WritesTheSortedFile) {
  struct Case {
    std::string in;
    bool kill, lower;
    std::string out;
  } cases[] = {
      {"cherry\r\napple\r\nbanana\r\n", false, false, "apple\r\nbanana\r\ncherry\r\n"},
      {"b\r\nB\r\na\r\nA\r\n", false, false, "A\r\nB\r\na\r\nb\r\n"},
      {"x\r\n\r\ny\r\n", false, false, "\r\nx\r\ny\r\n"},
      {"a\r\nb\r\na\r\nb\r\nb\r\n", true, false, "a\r\nb\r\n"},
      {"\r\n\r\n\r\n", true, false, "\r\n"},
      {"Apple\r\napple\r\n", true, false, "Apple\r\napple\r\n"},
      {"Banana\r\napple\r\nApple\r\n", false, true, "apple\r\nbanana\r\napple\r\n"},
      {"c\nb\na\n", false, false, "c\nb\na\n\r\n"},  // LF alone: one line
      {"only", false, false, "only\r\n"},
      {"", false, false, "\r\n"},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    test::WriteFile(dir.File("w.txt"), c.in);
    WordList list;  // never filled, as at start
    FakeServices services;
    services.kill_duplicates = c.kill;
    services.lowercase = c.lower;
    PrepareFile(list, services, dir.File("w.txt"), "", kSort);
    EXPECT_EQ(test::ReadFile(dir.File("w.txt")), c.out) << c.in;
    EXPECT_EQ(services.LastStatus(), "Done!");
    EXPECT_EQ(list.Size(), 1u);  // left reset
    EXPECT_EQ(list.Element(0), "");
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"w.txt"});
}

TEST(SortMethod, StatusAndPumpSequence) {
  TempFolder dir;
  test::WriteFile(dir.File("w.txt"), "b\r\na\r\n");
  WordList list;
  FakeServices services;
  PrepareFile(list, services, dir.File("w.txt"), "ignored", kSort);
  EXPECT_EQ(services.calls, (std::vector<std::string>{
                                "status: Reading file into memory...", "pump", "status: Sorting...", "pump",
                                "status: Killing duplicates...", "pump", "status: Saving file...", "pump",
                                "status: Clearing memory...", "pump", "status: Done!"}));
}

TEST(SortMethod, EmptyFileAfterAnEarlierLoadIsWrittenAsOneEmptyLine) {
  // The lines of an earlier load must not end up in the file now rewritten.
  TempFolder dir;
  test::WriteFile(dir.File("full.txt"), "x\r\ny\r\n");
  WordList list;
  {
    InputFile in(dir.File("full.txt"));
    LoadWordList(list, in);
  }
  test::WriteFile(dir.File("empty.txt"), "");
  FakeServices services;
  PrepareFile(list, services, dir.File("empty.txt"), "", kSort);
  EXPECT_EQ(test::ReadFile(dir.File("empty.txt")), "\r\n");
}

// A list of 16 MB and more has its new file made and its room reserved
// while it sorts; killed repeats must cut that file to the lines kept,
// however the save then writes them (two long lines go out one by one).
TEST(SortMethod, LargeListsKeepExactlyTheirBytes) {
  constexpr size_t kWords = 400000, kRepeats = 7;
  std::vector<std::string> words;
  for (size_t k = 0; k < kWords; ++k) words.push_back(std::string("w").append(Word(k)));
  const std::vector<std::string> sorted = Sorted(words);
  std::string shuffled, once, repeated;
  for (size_t r = 0; r < kRepeats; ++r)
    for (size_t k = 0; k < kWords; ++k) shuffled.append(words[(k * 7919 + r) % kWords]).append("\r\n");
  for (const auto& w : sorted) {
    once.append(w).append("\r\n");
    for (size_t r = 0; r < kRepeats; ++r) repeated.append(w).append("\r\n");
  }
  // Lines ended by lone CRs save larger than their file, whose size the
  // room reserved ahead took.
  std::string lone_crs;
  for (size_t at = 0, cr; (cr = shuffled.find("\r\n", at)) != std::string::npos; at = cr + 2)
    lone_crs.append(shuffled, at, cr + 1 - at);
  lone_crs.append(std::string(lone_crs));  // 16 MB and more
  std::string repeated_twice;
  for (const auto& w : sorted)
    for (size_t r = 0; r < 2 * kRepeats; ++r) repeated_twice.append(w).append("\r\n");
  std::string one_long(9 << 20, 'x'), two_long;
  one_long.append("\r\n");
  two_long.append(one_long).append(one_long);
  struct Case {
    const char* what;
    const std::string& in;
    bool kill;
    const std::string& out;
  } cases[] = {
      {"repeats kept", shuffled, false, repeated},
      {"repeats killed", shuffled, true, once},
      {"lone CRs", lone_crs, false, repeated_twice},
      {"lone CRs, repeats killed", lone_crs, true, once},
      {"two long lines", two_long, false, two_long},
      {"two long lines, one killed", two_long, true, one_long},
  };
  // On a tmpfs the save writes through maps of the new file; elsewhere
  // with positional writes.
  for (const std::string& base : test::TmpdirAndTmpfs()) {
    SCOPED_TRACE(base.empty() ? "in TMPDIR" : base);
    TempFolder dir(base);
    for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(c.in.size(), size_t{16} << 20);
    test::WriteFile(dir.File("w.txt"), c.in);
    WordList list;
    FakeServices services;
    services.kill_duplicates = c.kill;
    PrepareFile(list, services, dir.File("w.txt"), "", kSort);
    EXPECT_EQ(services.LastStatus(), "Done!");
    const std::string got = test::ReadFile(dir.File("w.txt"));
    EXPECT_EQ(got.size(), c.out.size());
    EXPECT_TRUE(got == c.out);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"w.txt"});
    }
  }
}

// A list the budget would not hold at a line a byte comes in in pieces
// (pieces of 8 MB and more on every thread) and, when it fits after all,
// is sorted in memory: the same bytes.
TEST(SortMethod, ListReadInLargePiecesKeepsItsBytes) {
  constexpr size_t kWords = 400000, kRepeats = 17;
  std::vector<std::string> words;
  for (size_t k = 0; k < kWords; ++k) words.push_back(std::string("p").append(Word(k * 31)));
  const std::vector<std::string> sorted = Sorted(words);
  std::string in, want;
  for (size_t r = 0; r < kRepeats; ++r)
    for (size_t k = 0; k < kWords; ++k) in.append(words[(k * 7919 + r) % kWords]).append("\r\n");
  for (const auto& w : sorted)
    for (size_t r = 0; r < kRepeats; ++r) want.append(w).append("\r\n");
  constexpr uint64_t kBudget = uint64_t{600} << 20;  // pieces of 8.2 MB; 17 bytes a byte exceed it
  ASSERT_GT(in.size() * 17, kBudget);
  TempFolder dir;
  test::WriteFile(dir.File("w.txt"), in);
  WordList list;
  FakeServices services;
  services.memory_budget = kBudget;
  PrepareFile(list, services, dir.File("w.txt"), "", kSort);
  EXPECT_EQ(services.LastStatus(), "Done!");
  const std::string got = test::ReadFile(dir.File("w.txt"));
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"w.txt"});
}

// Lines of up to eight bytes below 0x80 are written from their records on
// every way of writing (the text of a large list may not hold them), next
// to lines of high bytes and long lines; lowered, from their texts.
TEST(SortMethod, LinesHeldByTheirRecordsAreWrittenOnEveryPath) {
  std::mt19937_64 rng(41);
  static const char kBytes[] = {'\0', '\x01', 'a', 'Z', '\x7f', '\n', '\x80', '\xe9', '\xff'};
  std::vector<std::string> lines;
  while (lines.size() < 400000) {
    const size_t kind = rng() % 4;
    const size_t length = kind == 3 ? 9 + rng() % 40 : rng() % 9;
    std::string s;
    for (size_t i = 0; i < length; ++i) s += kind == 2 ? kBytes[rng() % sizeof kBytes] : kBytes[rng() % 6];
    lines.push_back(s);
    if (rng() % 5 == 0) lines.push_back(s);  // repeats for the kill
  }
  std::string in;
  for (const auto& line : lines) in.append(line).append("\r\n");
  ASSERT_GE(in.size(), size_t{4} << 20);
  const std::vector<std::string> sorted = Sorted(lines);
  std::vector<std::string> once = sorted;
  once.erase(std::unique(once.begin(), once.end()), once.end());
  std::vector<std::string> lowered;  // sorted as they are, written lowered
  for (const auto& line : sorted) lowered.push_back(test::LowerCaseText(line));
  auto text_of = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& line : v) s.append(line).append("\r\n");
    return s;
  };
  struct Case {
    const char* what;
    bool kill, lowercase, gzip;
    std::string want;
  } cases[] = {
      {"in place", false, false, false, text_of(sorted)},
      {"in place, repeats killed", true, false, false, text_of(once)},
      {"in place, lowered", false, true, false, text_of(lowered)},
      {"to a gzip file", false, false, true, text_of(sorted)},
      {"to a gzip file, repeats killed", true, false, true, text_of(once)},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(dir.File("w.txt"), in);
    WordList list;
    FakeServices services;
    RunOptions options = services.Options();
    options.kill_duplicates = c.kill;
    options.lowercase = c.lowercase;
    if (c.gzip) {
      options.compressed_lists = true;
      options.output = dir.File("s.gz");
    }
    PrepareFile(list, services, options, dir.File("w.txt"), "", kSort);
    EXPECT_EQ(services.LastStatus(), "Done!");
    if (c.gzip) {
      ASSERT_EQ(std::system(("gzip -dc " + dir.File("s.gz") + " > " + dir.File("s.txt")).c_str()), 0);
      EXPECT_TRUE(test::ReadFile(dir.File("s.txt")) == c.want);
      unlink(dir.File("s.gz").c_str());
      unlink(dir.File("s.txt").c_str());
    } else {
      EXPECT_TRUE(test::ReadFile(dir.File("w.txt")) == c.want);
    }
  }
}
