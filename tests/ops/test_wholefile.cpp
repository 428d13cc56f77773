// Unix to Dos, Randomize and Count Words on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "methods/Operations.h"
#include "tarvik/RandomGenerator.h"
#include "TestFiles.h"
#include "EngineTestApi.h"

using namespace tarvik;
using tarvik::test::FakeServices;
using tarvik::test::TempFolder;

TEST(UnixToDos, Output) {
  struct Case {
    std::string in;
    bool lower;
    std::string out;
  } cases[] = {
      {"a\nb\n", false, "a\r\nb\r\n"},
      {"a\nb", false, "a\r\nb\r\n"},
      // Already in CR LF: left as it is, so a second run changes nothing.
      {"a\r\nb\r\n", false, "a\r\nb\r\n"},
      {"a\r\nb\nc", false, "a\r\nb\r\nc\r\n"},
      {"a\r\r\n\n", false, "a\r\r\n\r\n"},
      {"", false, "\r\n"},
      {"\n", false, "\r\n"},
      {"a\rb", false, "a\rb\r\n"},
      {"a\r", false, "a\r"},
      {"ApPle\n\xC9T\xC9\n", true, "apple\r\n\xE9t\xE9\r\n"},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    test::WriteFile(dir.File("f.txt"), c.in);
    WordList list;
    FakeServices services;
    services.lowercase = c.lower;
    PrepareFile(list, services, dir.File("f.txt"), "", kUnixToDos);
    EXPECT_EQ(test::ReadFile(dir.File("f.txt")), c.out);
    EXPECT_EQ(list.Size(), 0u);  // the word list is not used
  }
}

TEST(UnixToDos, LargeFileAcrossPieces) {
  TempFolder dir;
  std::string in, out;
  for (int i = 0; i < 100000; ++i) {
    std::string w = std::to_string(i) + "w";
    in += w + "\n";
    out += w + "\r\n";
  }
  test::WriteFile(dir.File("f.txt"), in);
  WordList list;
  FakeServices services;
  PrepareFile(list, services, dir.File("f.txt"), "", kUnixToDos);
  EXPECT_EQ(test::ReadFile(dir.File("f.txt")), out);
  // Again, on CR LF pairs that straddle the pieces it reads: no change.
  PrepareFile(list, services, dir.File("f.txt"), "", kUnixToDos);
  EXPECT_EQ(test::ReadFile(dir.File("f.txt")), out);
}

// A CR before every LF that lacks one, and CR LF at the end unless the text
// ends in a line end: Unix to Dos, byte by byte.
std::string ReferenceUnixToDos(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) out += '\r';
    out += in[i];
  }
  if (in.empty() || (in.back() != '\r' && in.back() != '\n')) out += "\r\n";
  return out;
}

// About `bytes` of short lines ended by LFs, CR LFs, lone CRs and empty
// lines, with a CR LF cut by each multiple of 2 MiB (a round's end), and a
// last line without a line end.
std::string MixedLineEnds(size_t bytes) {
  std::string in;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  const char* const ends[] = {"\n", "\n", "\n", "\r\n", "\r", "\n\n"};
  constexpr size_t kRound = 2 << 20;
  while (in.size() < bytes) {
    const uint64_t r = next();
    in.append(r % 13, static_cast<char>('a' + r % 26)).append(ends[(r >> 20) % 6]);
    const size_t to_cut = kRound - in.size() % kRound;
    if (to_cut > 20 && to_cut < 40) {
      in.append(to_cut - 1, 'c');
      in += "\r\n";
    }
  }
  in += "end";
  return in;
}

TEST(UnixToDos, LargeFileAcrossRoundsAndThreads) {
  // Several rounds of reading, each expanded in pieces on the threads and
  // written on a thread of its own: LFs, CR LFs and lone CRs at every kind
  // of border, a CR LF cut by the end of each round among them.
  const std::string in = MixedLineEnds(5 * (size_t{1} << 20));
  TempFolder dir;
  test::WriteFile(dir.File("f.txt"), in);
  WordList list;
  FakeServices services;
  PrepareFile(list, services, dir.File("f.txt"), "", kUnixToDos);
  const std::string want = ReferenceUnixToDos(in);
  std::string got = test::ReadFile(dir.File("f.txt"));
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  // Converted twice is converted once.
  PrepareFile(list, services, dir.File("f.txt"), "", kUnixToDos);
  got = test::ReadFile(dir.File("f.txt"));
  EXPECT_TRUE(got == want);
}

TEST(UnixToDos, LargeFileOnTmpfsThroughMaps) {
  // On a tmpfs a large file is expanded straight into maps of the new file,
  // whose pages each thread allocates before it writes them: the same
  // bytes; and where the file system cannot hold the result, Disk full
  // with the file as it was and nothing left behind.
  TempFolder dir;
  test::SmallTmpfs roomy(dir.File("roomy"), "64m"), tight(dir.File("tight"), "20m");
  if (!roomy.Mounted() || !tight.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  const std::string in = MixedLineEnds(12 * (size_t{1} << 20));
  const std::string want = ReferenceUnixToDos(in);
  {
    const std::string path = dir.File("roomy/f.txt");
    test::WriteFile(path, in);
    WordList list;
    FakeServices services;
    PrepareFile(list, services, path, "", kUnixToDos);
    EXPECT_EQ(services.LastStatus(), "Done!");
    std::string got = test::ReadFile(path);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    PrepareFile(list, services, path, "", kUnixToDos);
    got = test::ReadFile(path);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(test::FolderEntries(dir.File("roomy")), std::vector<std::string>{"f.txt"});
  }
  {
    // 12 MB in, about 14 MB out: 8 MB short.
    const std::string path = dir.File("tight/f.txt");
    test::WriteFile(path, in);
    WordList list;
    FakeServices services;
    PrepareFile(list, services, path, "", kUnixToDos);
    EXPECT_TRUE(services.EndedWithGeneralReport());
    EXPECT_EQ(services.calls[services.calls.size() - 2],
              "message: Unrecoverable error: Error number 61 occured.\r\nError description is: Disk full");
    EXPECT_TRUE(test::ReadFile(path) == in);
    EXPECT_EQ(test::FolderEntries(dir.File("tight")), std::vector<std::string>{"f.txt"});
  }
}

TEST(Randomize, KeepsEveryLineAndOnlyChangesTheOrder) {
  TempFolder dir;
  std::string in;
  std::multiset<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    std::string w = "line" + std::to_string(i % 300);
    in += w + "\r\n";
    lines.insert(w + "\r\n");
  }
  test::WriteFile(dir.File("f.txt"), in);
  WordList list;
  FakeServices services;
  SeedRandomGenerator(1);
  PrepareFile(list, services, dir.File("f.txt"), "", kRandomize);
  std::string out = test::ReadFile(dir.File("f.txt"));
  std::multiset<std::string> got;
  for (size_t at = 0, next; at < out.size(); at = next) {
    next = out.find("\r\n", at) + 2;
    got.insert(out.substr(at, next - at));
  }
  EXPECT_EQ(got, lines);
  EXPECT_NE(out, in);
  EXPECT_EQ(list.Size(), 1u);  // reset
}

// The lines of a list, each with the terminator `end`, sorted.
std::vector<std::string> SortedLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  for (size_t at = 0, next; at < text.size(); at = next) {
    next = text.find(end, at);
    if (next == std::string::npos) next = text.size();
    next = std::min(text.size(), next + end.size());
    lines.push_back(text.substr(at, next - at));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(Randomize, ListCountedInStepsAsItIsReadKeepsEveryLine) {
  // A large list's lines are counted a step of 16 MB at a time as it comes
  // in: a line cut by a step's end, a CR LF split between two steps and a
  // lone CR at a step's last byte each still come out once, whole, under
  // either line rule.
  constexpr size_t kStep = size_t{16} << 20;
  struct Case {
    const char* what;
    std::string end;
  } cases[] = {{"CR LF", "\r\n"}, {"LF", "\n"}};
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool cr = c.end == "\r\n";
    std::string in, expected;
    for (int i = 0; in.size() < 2 * kStep + 4096; ++i) {
      std::string line = "w" + std::to_string(i % 700001);
      const size_t boundary = (in.size() / kStep + 1) * kStep;
      if (in.size() + line.size() + c.end.size() > boundary && in.size() + line.size() < boundary + 8) {
        // The line's terminator at the step's end: after the first step
        // its CR is the step's last byte; after the second a lone CR is.
        const size_t pad = boundary - 1 - in.size();
        line = std::string(pad, 'x');
        if (cr && boundary == 2 * kStep) {
          in += line + "\r";
          expected += line + "\r\n";
          continue;
        }
      }
      in += line + c.end;
      expected += line + c.end;
    }
    in += "last";
    expected += "last" + c.end;
    ASSERT_EQ(in[kStep - 1], cr ? '\r' : '\n');
    if (cr) {
      ASSERT_EQ(in.substr(2 * kStep - 1, 2), "\rw");
    }
    test::WriteFile(dir.File("f.txt"), in);
    FakeServices services;
    RunRequest request;
    request.method = kRandomize;
    request.FileToPrepare = dir.File("f.txt");
    request.options.line_ends = cr ? LineEndMode::kCr : LineEndMode::kLf;
    ASSERT_EQ(tarvik::Run(request, services).outcome, RunOutcome::kDone);
    const std::string out = test::ReadFile(dir.File("f.txt"));
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(SortedLines(out, c.end) == SortedLines(expected, c.end));
    EXPECT_NE(out.substr(0, 4096), expected.substr(0, 4096));
  }
}

TEST(Randomize, LargeListMovedInBucketsKeepsEveryLine) {
  // A list large enough for its text to move into buckets: lone CRs, CR LFs,
  // lone LFs inside lines, empty lines and a last line without its end all
  // come out as lines ended by CR LF, each once, lowercased when asked;
  // and under a budget with room for the text and its records but not for
  // the text twice, the records are shuffled instead, with the same lines.
  std::string in;
  std::multiset<std::string> lines, lowered;
  for (int i = 0; in.size() < (6 << 20); ++i) {
    std::string w = i % 97 == 0 ? std::string() : "Li\nne" + std::to_string(i % 50000);
    in += w + (i % 5 == 0 ? "\r" : "\r\n");
    lines.insert(w + "\r\n");
    for (char& c : w) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    lowered.insert(w + "\r\n");
  }
  in += "Last";
  lines.insert("Last\r\n");
  lowered.insert("last\r\n");
  const uint64_t enough_for_records = in.size() + 16 * lines.size() + in.size() * 3 / 4;
  struct Case {
    bool lowercase;
    uint64_t budget;
  } cases[] = {{false, 0}, {true, 0}, {false, enough_for_records}};
  // On a tmpfs the buckets are split into a map of the new file and
  // shuffled there; elsewhere they are written from memory.
  for (const std::string& base : test::TmpdirAndTmpfs()) {
  SCOPED_TRACE(base.empty() ? "in TMPDIR" : base);
  TempFolder dir(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.lowercase ? "lowercased" : "as it is") << ", budget " << c.budget);
    test::WriteFile(dir.File("f.txt"), in);
    WordList list;
    FakeServices services;
    services.lowercase = c.lowercase;
    services.memory_budget = c.budget;
    PrepareFile(list, services, dir.File("f.txt"), "", kRandomize);
    ASSERT_EQ(services.LastStatus(), "Done!");
    const std::string out = test::ReadFile(dir.File("f.txt"));
    std::multiset<std::string> got;
    for (size_t at = 0, next; at < out.size(); at = next) {
      next = out.find("\r\n", at);
      ASSERT_NE(next, std::string::npos);
      next += 2;
      got.insert(out.substr(at, next - at));
    }
    EXPECT_TRUE(got == (c.lowercase ? lowered : lines));
    EXPECT_NE(out.substr(0, 4096), in.substr(0, 4096));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f.txt"});
  }
  }
}

TEST(Randomize, SmallFiles) {
  TempFolder dir;
  std::set<std::string> seen;
  for (int run = 0; run < 50; ++run) {
    test::WriteFile(dir.File("two.txt"), "a\r\nb");
    WordList list;
    FakeServices services;
    PrepareFile(list, services, dir.File("two.txt"), "", kRandomize);
    seen.insert(test::ReadFile(dir.File("two.txt")));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"a\r\nb\r\n", "b\r\na\r\n"}));
  test::WriteFile(dir.File("one.txt"), "ONE");
  WordList list;
  FakeServices services;
  services.lowercase = true;
  PrepareFile(list, services, dir.File("one.txt"), "", kRandomize);
  EXPECT_EQ(test::ReadFile(dir.File("one.txt")), "one\r\n");
  test::WriteFile(dir.File("empty.txt"), "");
  PrepareFile(list, services, dir.File("empty.txt"), "", kRandomize);
  EXPECT_EQ(test::ReadFile(dir.File("empty.txt")), "\r\n");
}

TEST(Randomize, EveryPositionIsReached) {
  // Each element ends up in every position over many shuffles.
  std::map<std::pair<std::string, int>, int> where;
  SeedRandomGenerator(42);
  for (int run = 0; run < 2000; ++run) {
    WordList list;
    test::AssignLines(list, {"a", "b", "c", "d"});
    RandomizeList(list);
    for (int i = 0; i < 4; ++i) ++where[{std::string(list.Element(i)), i}];
  }
  EXPECT_EQ(where.size(), 16u);
}

TEST(CountWords, Counts) {
  struct Case {
    std::string in;
    std::string status;
  } cases[] = {
      {"", "Done! 0 words in file."},
      {"a\r\n\r\n", "Done! 2 words in file."},
      {"a\nb\nd", "Done! 1 words in file."},
      {"a\rb\r\nc", "Done! 3 words in file."},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    test::WriteFile(dir.File("f.txt"), c.in);
    WordList list;
    FakeServices services;
    PrepareFile(list, services, dir.File("f.txt"), "", kCountWords);
    EXPECT_EQ(services.calls, (std::vector<std::string>{"status: Counting...", "pump", "status: " + c.status}));
    EXPECT_EQ(test::ReadFile(dir.File("f.txt")), c.in);
  }
}

TEST(WholeFileMethods, StatusAndPumpSequences) {
  TempFolder dir;
  struct Case {
    int code;
    std::vector<std::string> calls;
  } cases[] = {
      {kUnixToDos,
       {"status: Reading file into memory...", "pump", "status: Converting...", "pump", "status: Saving file...",
        "status: Clearing memory...", "pump", "status: Done!"}},
      {kRandomize,
       {"status: Reading file into memory...", "pump", "status: Randomizing...", "pump", "status: Saving file...",
        "pump", "status: Clearing memory...", "pump", "status: Done!"}},
  };
  for (const auto& c : cases) {
    test::WriteFile(dir.File("f.txt"), "a\nb\n");
    WordList list;
    FakeServices services;
    PrepareFile(list, services, dir.File("f.txt"), "", c.code);
    EXPECT_EQ(services.calls, c.calls);
  }
}
