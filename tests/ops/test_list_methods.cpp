// The list methods and the hash set of lines under them, on real files in
// fresh folders: the set keeps the first of each line on any number of
// threads, lists of both kinds of line end keep theirs, and a run beyond the
// memory budget gives the bytes of a run in memory.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "sort/LineHashSet.h"
#include "sys/Parallel.h"
#include "tarvik/Runner.h"

namespace tarvik::test {
namespace {

// Lines put in on every thread at once, with many copies of each: each
// line's slot ends with its smallest reference, and every other reference
// is handed back exactly once.
TEST(LineHashSet, KeepsTheFirstOfEachLineOnEveryThread) {
  std::vector<std::string> lines;
  for (int i = 0; i < 200'000; ++i) lines.push_back(std::to_string((i * 7919) % 5000) + "w");
  LineHashSet set(lines.size());
  std::vector<int> returned(lines.size(), 0);
  const size_t pieces = 64;
  ParallelFor(pieces, [&](size_t k) {
    for (size_t i = k; i < lines.size(); i += pieces) {
      const uint64_t later = set.InsertFirst(i, HashLine<ExactFold>(lines[i], 1),
                                             [&](uint64_t ref) { return lines[ref] == lines[i]; });
      if (later != LineHashSet::kNone) __atomic_fetch_add(&returned[later], 1, __ATOMIC_RELAXED);
    }
  });
  std::map<std::string, size_t> first;
  for (size_t i = 0; i < lines.size(); ++i) first.emplace(lines[i], i);
  for (size_t i = 0; i < lines.size(); ++i) {
    const uint64_t slot =
        set.Find(HashLine<ExactFold>(lines[i], 1), [&](uint64_t ref) { return lines[ref] == lines[i]; });
    ASSERT_NE(slot, LineHashSet::kNone);
    EXPECT_EQ(set.RefAt(slot), first[lines[i]]);
    EXPECT_EQ(returned[i], first[lines[i]] == i ? 0 : 1) << i;
  }
  EXPECT_EQ(set.Find(HashLine<ExactFold>("absent", 1), [](uint64_t) { return true; }), LineHashSet::kNone);
}

TEST(LineHashSet, LowercaseFoldHashesAndComparesCaseBlind) {
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"Password", "pASSWORD"}, {"\xc9T\xc9", "\xe9t\xe9"}, {"MIXED case and a long tail 123", "mixed CASE and a long tail 123"}}) {
    EXPECT_EQ(HashLine<LowercaseFold>(a, 9), HashLine<LowercaseFold>(b, 9)) << a;
    EXPECT_TRUE(LowercaseFold::Same(a, b)) << a;
    EXPECT_NE(HashLine<ExactFold>(a, 9), HashLine<ExactFold>(b, 9)) << a;
  }
  EXPECT_FALSE(LowercaseFold::Same("password", "passwore"));
}

struct Lists {
  TempFolder dir;
  Lists() {
    WriteFile(dir.File("lf.txt"), "a\nb\nA\n\na\n\xe9t\xc9\nlast");
    // A CR list whose line holds an LF: it is no line of the LF list.
    WriteFile(dir.File("cr.txt"), "a\nb\r\nb\r\n\r\n\xc9T\xc9\r\nb\r");
    WriteFile(dir.File("empty.txt"), "");
  }
};

// Runs `code` on the lists (the first, then the rest) with the result in
// `out`, within `budget` bytes (0: the machine's).
RunResult RunList(int code, const std::vector<std::string>& lists, bool lowercase, bool first_only,
                  const std::string& out, uint64_t budget, FakeServices& observer) {
  RunRequest request;
  request.method = code;
  request.FileToPrepare = lists.front();
  request.more_files.assign(lists.begin() + 1, lists.end());
  request.options.lowercase = lowercase;
  request.options.kill_duplicates = first_only;
  request.options.memory = budget;
  request.options.output = out;
  return Run(request, observer);
}

// Each method on lists of both kinds and an empty one, in memory and with a
// budget far below the lists' size: the same bytes, each line with the
// line end of its own list.
TEST(ListMethods, SameBytesInMemoryAndBeyond) {
  Lists l;
  const std::string lf = l.dir.File("lf.txt"), cr = l.dir.File("cr.txt"), empty = l.dir.File("empty.txt");
  struct Case {
    int code;
    std::vector<std::string> lists;  // the list, then the others
    bool lowercase, first_only;
    std::string want;
  };
  const std::vector<Case> cases = {
      {kDedupe, {lf, empty, cr}, false, false, "a\nb\nA\n\n\xe9t\xc9\nlast\na\nb\r\n\xc9T\xc9\r\n"},
      {kDedupe, {cr, lf}, true, false, "a\nb\r\nb\r\n\r\n\xe9t\xe9\r\na\nlast\n"},
      {kRemove, {lf, cr, empty}, false, false, "a\nA\na\n\xe9t\xc9\nlast\n"},
      {kRemove, {lf, cr}, true, true, "a\nlast\n"},
      {kCommon, {cr, lf}, false, false, "b\r\n\r\nb\r\n"},
      {kCommon, {cr, lf}, true, true, "b\r\n\r\n\xe9t\xe9\r\n"},
      {kFrequency, {lf, cr}, false, false,
       "3\tb\n2\t\n2\ta\n1\tA\n1\ta\nb\r\n1\tlast\n1\t\xc9T\xc9\r\n1\t\xe9t\xc9\n"},
  };
  for (const Case& c : cases) {
    std::string results[2];
    for (int beyond = 0; beyond < 2; ++beyond) {
      FakeServices observer;
      const RunResult r = RunList(c.code, c.lists, c.lowercase, c.first_only, l.dir.File("out.txt"), beyond ? 64 : 0, observer);
      EXPECT_EQ(r.outcome, RunOutcome::kDone) << r.error_text;
      EXPECT_EQ(observer.LastStatus(), "Done!");
      results[beyond] = ReadFile(l.dir.File("out.txt"));
    }
    EXPECT_EQ(results[0], c.want) << c.code << " " << c.lowercase;
    EXPECT_EQ(results[1], c.want) << "beyond memory";
  }
  EXPECT_EQ(l.dir.Entries(), (std::vector<std::string>{"cr.txt", "empty.txt", "lf.txt", "out.txt"}));
}

// A missing list is the missing-file message, before anything is written.
TEST(ListMethods, MissingListWritesNothing) {
  Lists l;
  for (uint64_t budget : {uint64_t{0}, uint64_t{64}}) {
    FakeServices observer;
    const RunResult r = RunList(kRemove, {l.dir.File("lf.txt"), l.dir.File("cr.txt"), l.dir.File("gone.txt")}, false,
                                false, "", budget, observer);
    EXPECT_EQ(r.outcome, RunOutcome::kMissingFile);
    EXPECT_EQ(ReadFile(l.dir.File("lf.txt")), "a\nb\nA\n\na\n\xe9t\xc9\nlast");
    EXPECT_EQ(l.dir.Entries(), (std::vector<std::string>{"cr.txt", "empty.txt", "lf.txt"}));
  }
}

}  // namespace
}  // namespace tarvik::test
