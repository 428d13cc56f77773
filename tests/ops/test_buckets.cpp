// Separate, Mass Sort and Join over the 28 letter buckets of a program
// folder in a temporary folder, run through PrepareFile.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "io/CodePage.h"
#include "methods/Operations.h"
#include "tarvik/Runner.h"
#include "TestFiles.h"
#include "io/WordList.h"
#include "EngineTestApi.h"

namespace tarvik {
namespace {

using test::FakeServices;
using test::FileExists;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;
using test::Crlf;
using test::kMissingMessage;

constexpr int kFirst = 96;
constexpr int kLast = 123;



std::string Letter(int bucket) { return std::string(1, static_cast<char>(bucket)); }

// A bucket folder inside a temporary folder, and the main file beside it.
struct Workspace {
  TempFolder dir;
  std::string prog = dir.File("prog");
  std::string main = dir.File("main.txt");
  WordList list;
  test::ChangingServices s;  // makes no change unless a test asks

  Workspace() {
    test::MakeBucketFolder(prog);
    s.program_dir = prog;
  }
  std::string Bucket(int n) const { return BucketPath(prog, n); }
  void Run(int code) { PrepareFile(list, s, main, "", code); }

  // Every bucket's bytes, by bucket number; absent buckets are left out.
  std::map<int, std::string> Buckets() const {
    std::map<int, std::string> out;
    for (int n = kFirst; n <= kLast; ++n)
      if (FileExists(Bucket(n))) out[n] = ReadFile(Bucket(n));
    return out;
  }
  // Fills every bucket with its own recognisable content.
  void FillBuckets(const std::string& stem) {
    for (int n = kFirst; n <= kLast; ++n) WriteFile(Bucket(n), Crlf({stem + std::to_string(n)}));
  }
  // The names in the bucket folder but its lock, and then those in
  // letters/, sorted (a temporary file or folder left would show here).
  std::vector<std::string> ProgEntries() const {
    std::vector<std::string> names;
    for (const std::string& name : test::FolderEntries(prog))
      if (name != ".tarvik-lock") names.push_back(name);
    for (const std::string& name : test::FolderEntries(prog + "/letters")) names.push_back("letters/" + name);
    return names;
  }
};

// letters/ and the names of all 28 buckets in it, sorted.
std::vector<std::string> AllBucketNames() {
  std::vector<std::string> names;
  for (int n = kFirst; n <= kLast; ++n) names.push_back("letters/" + std::to_string(n) + ".txt");
  std::sort(names.begin(), names.end());
  names.insert(names.begin(), "letters");
  return names;
}

// ---- Bucket choice ----

TEST(Buckets, PathIsTheLettersFolderAndTheNumber) {
  EXPECT_EQ(BucketPath("/p", 96), "/p/letters/96.txt");
  EXPECT_EQ(BucketPath("/p/", 123), "/p/letters/123.txt");
  EXPECT_EQ(BucketPath("/a b/c", 100), "/a b/c/letters/100.txt");
}

TEST(Buckets, EveryKindOfFirstCharacter) {
  struct Case {
    std::string line;
    int bucket;
  };
  const std::vector<Case> cases = {
      {"", 96},       {std::string(1, '\0'), 96}, {"\x01x", 96}, {"\tx", 96}, {"\nx", 96},  {" x", 96},
      {"0", 96},      {"42", 96},     {"9x", 96},   {"@x", 96},   {"[x", 96},   {"\\x", 96},   {"]x", 96},
      {"^x", 96},     {"_x", 96},     {"`x", 96},   {"Apple", 97}, {"apple", 97}, {"Mx", 109}, {"m", 109},
      {"Zulu", 122},  {"zebra", 122}, {"{x", 123},  {"|x", 123},  {"}x", 123},  {"~tilde", 123},
      {"\x7fx", 123}, {"\x80x", 123}, {"\x8ax", 123}, {"\xc4rger", 123}, {"\xe4rger", 123}, {"\xff", 123},
  };
  for (const auto& c : cases) EXPECT_EQ(BucketOfLine(c.line), c.bucket) << "first byte " << int(uint8_t(c.line[0]));
}

// ---- Separate ----

TEST(Separate, SendsEachLineToTheBucketOfItsFirstCharacter) {
  // One line for every byte that can start a line (a CR would end it).
  std::string input;
  std::map<int, std::string> expected, expected_lower;
  for (int n = kFirst; n <= kLast; ++n) expected[n] = expected_lower[n] = "";
  for (int b = 0; b < 256; ++b) {
    if (b == '\r') continue;
    const std::string line = std::string(1, static_cast<char>(b)) + "Qx";
    input += line + "\r\n";
    int bucket = b >= 'A' && b <= 'Z' ? b + 32 : (b >= 'a' && b <= 'z' ? b : (b < 'a' ? 96 : 123));
    expected[bucket] += line + "\r\n";
    expected_lower[bucket] += test::LowerCaseText(line) + "\r\n";
  }
  for (bool lowercase : {false, true}) {
    SCOPED_TRACE(lowercase ? "lowercased" : "as read");
    Workspace w;
    WriteFile(w.main, input);
    w.s.lowercase = lowercase;
    w.Run(kSeparate);
    EXPECT_EQ(w.s.LastStatus(), "Done!");
    EXPECT_EQ(w.Buckets(), lowercase ? expected_lower : expected);
    EXPECT_EQ(ReadFile(w.main), input);
  }
}

TEST(Separate, KeepsLinesAsReadOrLowercasesThem) {
  const std::string input = Crlf({"Apple", "zebra", "Zulu", "42", "", "{x", "~tilde", "\xc4rger", "apple"});
  struct Case {
    bool lowercase;
    std::map<int, std::string> filled;
  };
  const std::vector<Case> cases = {
      {false,
       {{96, Crlf({"42", ""})}, {97, Crlf({"Apple", "apple"})}, {122, Crlf({"zebra", "Zulu"})},
        {123, Crlf({"{x", "~tilde", "\xc4rger"})}}},
      {true,
       {{96, Crlf({"42", ""})}, {97, Crlf({"apple", "apple"})}, {122, Crlf({"zebra", "zulu"})},
        {123, Crlf({"{x", "~tilde", "\xe4rger"})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lowercase);
    Workspace w;
    w.FillBuckets("old");
    WriteFile(w.main, input);
    w.s.lowercase = c.lowercase;
    w.Run(kSeparate);
    std::map<int, std::string> expected;
    for (int n = kFirst; n <= kLast; ++n) expected[n] = c.filled.count(n) ? c.filled.at(n) : "";
    EXPECT_EQ(w.Buckets(), expected);
    EXPECT_EQ(w.ProgEntries(), AllBucketNames());
  }
}

TEST(Separate, EmptyMainFileLeavesAllBucketsEmpty) {
  Workspace w;
  WriteFile(w.main, "");
  w.FillBuckets("old");
  w.Run(kSeparate);
  EXPECT_EQ(w.s.LastStatus(), "Done!");
  std::map<int, std::string> expected;
  for (int n = kFirst; n <= kLast; ++n) expected[n] = "";
  EXPECT_EQ(w.Buckets(), expected);
  EXPECT_EQ(w.ProgEntries(), AllBucketNames());
}

// The buckets that Separate and Mass Sort write are files of the user's
// with the mode the umask gives, whatever the old ones had; the folder
// that holds them is the user's alone.
TEST(Separate, NewBucketsAreTheUsersOwnWithTheUmasksMode) {
  Workspace w;
  w.FillBuckets("old");
  ASSERT_EQ(chmod((w.prog + "/letters").c_str(), 0755), 0);
  WriteFile(w.main, Crlf({"apple"}));
  const mode_t umask_before = umask(027);
  for (int code : {kSeparate, kMassSort}) {
    SCOPED_TRACE(code);
    for (int n = kFirst; n <= kLast; ++n) ASSERT_EQ(chmod(w.Bucket(n).c_str(), n == 97 ? 0666 : 0600), 0);
    w.Run(code);
    EXPECT_EQ(w.s.LastStatus(), "Done!");
    for (int n = kFirst; n <= kLast; ++n) {
      struct stat st;
      ASSERT_EQ(lstat(w.Bucket(n).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u) << n;
      EXPECT_EQ(st.st_uid, geteuid()) << n;
    }
  }
  umask(umask_before);
  struct stat st;
  ASSERT_EQ(stat((w.prog + "/letters").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(Separate, PumpsOnlyAfterLinesOfTheLetterBuckets) {
  Workspace w;
  WriteFile(w.main, Crlf({"Apple", "42", "{x", "", "b", "~"}));
  w.Run(kSeparate);
  EXPECT_EQ(w.s.calls, (std::vector<std::string>{"status: Separating...", "pump", "pump", "pump", "status: Done!"}));
}

// A list large enough to be separated on every thread, in several rounds,
// and joined in pieces: lines with a lone CR or a lone LF, empty lines,
// bytes from 0x80 on, lines longer than a round, and a last line without its
// terminator, here and there among plain words. Each bucket must hold its
// lines in the list's order, each ended by CR LF, with a pump after each
// line of a letter bucket; Join must give the non-empty lines of the
// buckets in order, however each piece of a bucket is written.
TEST(Separate, LargeListGivesTheBucketsOfItsLinesInOrder) {
  std::string list;
  std::map<int, std::string> expected;
  uint64_t letter_lines = 0;
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  auto add = [&](const std::string& line, const char* terminator) {
    list += line;
    list += terminator;
    const int bucket = BucketOfLine(line);
    expected[bucket] += line + "\r\n";
    if (bucket != kFirst && bucket != kLast) ++letter_lines;
  };
  const std::string long_line = "L" + std::string(17 << 20, 'o') + "ng";
  while (list.size() < (40u << 20)) {
    const unsigned r = next();
    std::string word;
    const size_t length = 1 + r % 12;
    for (size_t i = 0; i < length; ++i) word += static_cast<char>((i == 0 && r % 3 == 0 ? 'A' : 'a') + next() % 26);
    // Mostly plain words; the odd ones come in runs, so some pieces are clean.
    const unsigned odd = (list.size() >> 20) % 5 == 3 ? next() % 64 : 64;
    if (odd == 0) {
      add("", "\r\n");
    } else if (odd == 1) {
      add(word, "\r");  // a lone CR ends the line as well
    } else if (odd == 2) {
      add(word + "\n" + word, "\r\n");  // a lone LF is text
    } else if (odd == 3) {
      add("\xE9" + word, "\r\n");
    } else if (odd == 4) {
      add("7" + word, "\r\n");
    } else {
      add(word, "\r\n");
    }
    if (list.size() > (22u << 20) && list.size() < (22u << 20) + 16) add(long_line, "\r\n");
  }
  add("last", "");
  for (int n = kFirst; n <= kLast; ++n) expected.try_emplace(n, "");

  Workspace w;
  WriteFile(w.main, list);
  w.Run(kSeparate);
  ASSERT_EQ(w.s.LastStatus(), "Done!");
  EXPECT_EQ(static_cast<uint64_t>(std::count(w.s.calls.begin(), w.s.calls.end(), "pump")), letter_lines + 1);
  const auto buckets = w.Buckets();
  ASSERT_EQ(buckets.size(), expected.size());
  for (const auto& [n, bytes] : expected) EXPECT_TRUE(buckets.at(n) == bytes) << "bucket " << n;

  w.Run(kJoin);
  ASSERT_EQ(w.s.LastStatus(), "Done!");
  std::string in_order;
  for (const auto& [n, bytes] : expected) {
    for (size_t at = 0; at < bytes.size();) {
      const size_t end = bytes.find("\r\n", at);
      if (end > at) in_order.append(bytes, at, end + 2 - at);
      at = end + 2;
    }
  }
  EXPECT_TRUE(ReadFile(w.main) == in_order);
}

TEST(Separate, MissingMainFileTouchesNoBucket) {
  Workspace w;
  w.FillBuckets("old");
  const auto before = w.Buckets();
  w.Run(kSeparate);
  EXPECT_EQ(w.s.calls, (std::vector<std::string>{"status: Separating...", "pump", kMissingMessage}));
  EXPECT_EQ(w.Buckets(), before);
  EXPECT_EQ(w.ProgEntries(), AllBucketNames());
}

TEST(Separate, MissingProgramFolderEndsTheProgram) {
  Workspace w;
  WriteFile(w.main, Crlf({"a"}));
  w.s.program_dir = w.dir.File("no-folder");
  w.Run(kSeparate);
  EXPECT_TRUE(w.s.EndedWithGeneralReport());
  EXPECT_EQ(w.s.LastStatus(), "Separating...");
  EXPECT_EQ(ReadFile(w.main), Crlf({"a"}));
  EXPECT_EQ(w.dir.Entries(), (std::vector<std::string>{"main.txt", "prog"}));
}

// ---- Failed writes under a file-size limit ----

struct LimitedRun {
  Workspace* w;
  int code;
};

// In the child: 0 when the run ended with the general report, 1 otherwise.
void RunLimited(void* arg) {
  auto* run = static_cast<LimitedRun*>(arg);
  run->w->Run(run->code);
  _exit(run->w->s.EndedWithGeneralReport() ? 0 : 1);
}

std::string ManyLines(int n, const std::string& stem) {
  std::string bytes;
  for (int i = n; i > 0; --i) bytes += stem + std::to_string(i) + "\r\n";
  return bytes;
}

TEST(Separate, FailedWriteLeavesTheOldBuckets) {
  // A small list goes line by line; a large one on every thread, where a
  // worker's write fails.
  for (int lines : {3000, 800000}) {
    Workspace w;
    w.FillBuckets("old");
    const auto before = w.Buckets();
    const std::string input = Crlf({"apple", "42"}) + ManyLines(lines, "melon");
    WriteFile(w.main, input);
    LimitedRun run{&w, kSeparate};
    EXPECT_EQ(test::RunWithFileSizeLimit(4096, RunLimited, &run), 0) << lines;
    EXPECT_EQ(w.Buckets(), before);
    EXPECT_EQ(w.ProgEntries(), AllBucketNames());
    EXPECT_TRUE(ReadFile(w.main) == input);
  }
}

TEST(MassSort, FailedWriteLeavesTheBucketAsItWas) {
  Workspace w;
  for (int n = kFirst; n <= kLast; ++n) WriteFile(w.Bucket(n), "");
  WriteFile(w.Bucket(96), Crlf({"9", "1"}));
  const std::string big = ManyLines(3000, "apple");
  WriteFile(w.Bucket(97), big);
  WriteFile(w.Bucket(98), Crlf({"bz", "ba"}));
  LimitedRun run{&w, kMassSort};
  EXPECT_EQ(test::RunWithFileSizeLimit(4096, RunLimited, &run), 0);
  EXPECT_EQ(ReadFile(w.Bucket(96)), Crlf({"1", "9"}));  // sorted before the failure
  EXPECT_EQ(ReadFile(w.Bucket(97)), big);
  EXPECT_EQ(ReadFile(w.Bucket(98)), Crlf({"bz", "ba"}));
  EXPECT_EQ(w.ProgEntries(), AllBucketNames());
}

TEST(Join, FailedWriteLeavesTheMainFileAsItWas) {
  Workspace w;
  for (int n = kFirst; n <= kLast; ++n) WriteFile(w.Bucket(n), ManyLines(100, Letter(n)));
  WriteFile(w.main, "before\r\n");
  LimitedRun run{&w, kJoin};
  EXPECT_EQ(test::RunWithFileSizeLimit(4096, RunLimited, &run), 0);
  EXPECT_EQ(ReadFile(w.main), "before\r\n");
  EXPECT_EQ(w.dir.Entries(), (std::vector<std::string>{"main.txt", "prog"}));
}

// ---- Separate replaces the 28 buckets all together ----

std::string Report(int number, const std::string& description) {
  return "message: Unrecoverable error: Error number " + std::to_string(number) +
         " occured.\r\nError description is: " + description;
}

struct HookedSeparate {
  Workspace* w;
  std::string expected;  // the last message before the end
};

// In the child: 0 when the change was made and the run ended with the
// expected report, 1 otherwise.
void RunHookedSeparate(void* arg) {
  auto* run = static_cast<HookedSeparate*>(arg);
  run->w->Run(kSeparate);
  const auto& calls = run->w->s.calls;
  const bool reported = run->w->s.EndedWithGeneralReport() && calls[calls.size() - 2] == run->expected;
  _exit(run->w->s.change == nullptr && reported ? 0 : 1);
}

TEST(Separate, FailureAtABucketInTheMiddleLeavesAllTheOldBuckets) {
  // The new buckets are put in place in their own new folder: bucket 110,
  // the fifteenth, fails there after the fourteen before it, its name
  // taken by a folder; or the new folder stops taking files (for a user
  // without privileges). Either way the old buckets stay and the new
  // folder goes.
  for (bool folder_stops : {true, false}) {
    SCOPED_TRACE(folder_stops ? "new folder made read-only" : "bucket name taken by a folder");
    Workspace w;
    w.FillBuckets("old");
    WriteFile(w.main, Crlf({"apple", "night", "zebra", "42", "{x"}));
    const auto before = w.Buckets();
    w.s.stage = "Separating...";
    w.s.on_progress = true;  // the buckets are open by then
    auto new_folder = [&w] {
      for (const std::string& name : test::FolderEntries(w.prog))
        if (name.rfind(".tarvik-new-", 0) == 0) return w.prog + "/" + name;
      return std::string("(no new folder)");
    };
    if (folder_stops) {
      // The child's own folders and files, in folders only root may write.
      ASSERT_EQ(chmod(w.dir.Path().c_str(), 0755), 0);
      ASSERT_EQ(chmod(w.main.c_str(), 0644), 0);
      if (test::RunningAsRoot()) {
        for (int n = kFirst; n <= kLast; ++n) ASSERT_EQ(chown(w.Bucket(n).c_str(), test::kNobody, test::kNobody), 0);
        for (const std::string& path : {w.prog, w.prog + "/letters", w.prog + "/.tarvik-lock"})
          ASSERT_EQ(chown(path.c_str(), test::kNobody, test::kNobody), 0);
      }
      w.s.change = [&] { chmod(new_folder().c_str(), 0500); };
      HookedSeparate run{&w, Report(70, "Permission denied")};
      EXPECT_EQ(test::RunUnprivileged(RunHookedSeparate, &run), 0);
    } else {
      w.s.change = [&] { mkdir((new_folder() + "/110.txt").c_str(), 0700); };
      HookedSeparate run{&w, Report(75, "Path/File access error: Is a directory")};
      EXPECT_EQ(test::RunForked(RunHookedSeparate, &run), 0);
    }
    EXPECT_EQ(w.Buckets(), before);
    EXPECT_EQ(w.ProgEntries(), AllBucketNames());
  }
}

// ---- Mass Sort ----

TEST(MassSort, SortsEachBucketAndRewritesEmptyOnesAsOneEmptyLine) {
  struct Case {
    bool kill_duplicates;
    bool lowercase;
    std::string bucket97;
  };
  const std::vector<Case> cases = {
      {true, false, Crlf({"Apple", "apple"})},
      {false, false, Crlf({"Apple", "apple", "apple"})},
      {true, true, Crlf({"apple", "apple"})},  // repeats go before lowercasing
      {false, true, Crlf({"apple", "apple", "apple"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kill " << c.kill_duplicates << " lower " << c.lowercase);
    Workspace w;
    WriteFile(w.main, Crlf({"zebra", "apple", "Apple", "apple", "42"}));
    w.Run(kSeparate);
    w.s.kill_duplicates = c.kill_duplicates;
    w.s.lowercase = c.lowercase;
    w.Run(kMassSort);
    EXPECT_EQ(w.s.LastStatus(), "Done!");
    std::map<int, std::string> expected;
    for (int n = kFirst; n <= kLast; ++n) expected[n] = "\r\n";
    expected[96] = Crlf({"42"});
    expected[97] = c.bucket97;
    expected[122] = Crlf({"zebra"});
    EXPECT_EQ(w.Buckets(), expected);
    EXPECT_EQ(w.ProgEntries(), AllBucketNames());
  }
}

TEST(MassSort, BucketsLargerAndSmallerThanTheOneBeforeEachHoldOnlyTheirOwnLines) {
  // Each bucket reuses the buffers of the one before: a small bucket after
  // a large one, and a bucket of more but shorter lines, must come out as
  // their own lines sorted, with nothing of the earlier buckets.
  auto lines = [](char letter, size_t count, size_t length, uint64_t seed) {
    std::vector<std::string> v;
    uint64_t x = seed;
    for (size_t i = 0; i < count; ++i) {
      std::string line(1, letter);
      for (size_t k = 1; k < length + i % 7; ++k) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        line += static_cast<char>('a' + (x >> 59) % 26);
      }
      v.push_back(i % 5 == 0 ? std::string(1, static_cast<char>(letter - 32)) + line.substr(1) : line);
    }
    return v;
  };
  const std::map<int, std::vector<std::string>> buckets = {
      {97, lines('a', 60000, 30, 1)},   // about 2 MB: read and sorted on every thread
      {98, lines('b', 300, 4, 2)},      // a few short lines
      {99, lines('c', 100000, 3, 3)},   // more lines than the first, in fewer bytes
      {100, lines('d', 40000, 40, 4)},  // the largest text again
      {101, {}},                        // empty
      {102, lines('f', 7, 60, 5)},
  };
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill duplicates" : "keep duplicates");
    Workspace w;
    for (int n = kFirst; n <= kLast; ++n) WriteFile(w.Bucket(n), "");
    std::map<int, std::string> expected;
    for (int n = kFirst; n <= kLast; ++n) expected[n] = "\r\n";
    for (const auto& [n, v] : buckets) {
      std::string text;
      for (const auto& l : v) text += l + "\r\n";
      WriteFile(w.Bucket(n), text);
      if (v.empty()) continue;
      std::vector<std::string> sorted = v;
      std::sort(sorted.begin(), sorted.end());
      if (kill) sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
      std::string want;
      for (const auto& l : sorted) want += l + "\r\n";
      expected[n] = want;
    }
    w.s.kill_duplicates = kill;
    w.Run(kMassSort);
    EXPECT_EQ(w.s.LastStatus(), "Done!");
    EXPECT_TRUE(w.Buckets() == expected);
  }
}

TEST(MassSort, ReportsEveryBucketWithItsCharacter) {
  Workspace w;
  for (int n = kFirst; n <= kLast; ++n) WriteFile(w.Bucket(n), "");
  w.Run(kMassSort);
  std::vector<std::string> expected = {"status: Mass sorting...", "pump"};
  for (int n = kFirst; n <= kLast; ++n) {
    const std::string c = Letter(n);
    for (const std::string& call :
         {"status: Reading letter " + c + " into memory...", std::string("pump"), "status: Sorting " + c + "...",
          std::string("pump"), std::string("pump"), std::string("status: Killing duplicates..."),
          std::string("status: Saving file..."), std::string("pump"), std::string("status: Clearing memory..."),
          std::string("pump"), std::string("pump")})
      expected.push_back(call);
  }
  expected.push_back("status: Done!");
  EXPECT_EQ(w.s.calls, expected);
  // The grave accent and the left brace name the outer buckets.
  EXPECT_EQ(w.s.calls[2], "status: Reading letter ` into memory...");
  EXPECT_EQ(w.s.calls[w.s.calls.size() - 10], "status: Sorting {...");
}

TEST(MassSort, MissingBucketStopsWithTheLaterBucketsUnchanged) {
  struct Case {
    int missing;
    std::string last_status;
  };
  for (const Case& c : {Case{96, "Mass sorting..."}, Case{100, "Clearing memory..."}}) {
    SCOPED_TRACE(c.missing);
    Workspace w;
    for (int n = kFirst; n <= kLast; ++n) WriteFile(w.Bucket(n), Crlf({Letter(n) + "2", Letter(n) + "1"}));
    unlink(w.Bucket(c.missing).c_str());
    w.Run(kMassSort);
    EXPECT_EQ(w.s.calls.back(), kMissingMessage);
    EXPECT_EQ(w.s.LastStatus(), c.last_status);
    EXPECT_FALSE(w.s.ended);
    for (int n = kFirst; n <= kLast; ++n) {
      if (n == c.missing) {
        EXPECT_FALSE(FileExists(w.Bucket(n)));
      } else if (n < c.missing) {
        EXPECT_EQ(ReadFile(w.Bucket(n)), Crlf({Letter(n) + "1", Letter(n) + "2"})) << n;
      } else {
        EXPECT_EQ(ReadFile(w.Bucket(n)), Crlf({Letter(n) + "2", Letter(n) + "1"})) << n;
      }
    }
    EXPECT_EQ(w.ProgEntries().size(), 28u);  // letters/ and 27 buckets
  }
}

TEST(MassSort, EmptyFirstBucketAfterLogicalNotIsOneEmptyLine) {
  Workspace w;
  for (int n = kFirst; n <= kLast; ++n) WriteFile(w.Bucket(n), "");
  test::AssignLines(w.list, {"left", "by", "logical not"});  // loaded and never reset
  w.Run(kMassSort);
  EXPECT_EQ(ReadFile(w.Bucket(96)), "\r\n");
}

// ---- Join ----

TEST(Join, WritesTheBucketsInOrderWithoutEmptyLines) {
  struct Case {
    bool lowercase;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {false, Crlf({"1", "9", "Apple", "apple", "Zulu", "{x", "\xc4rger"})},
      {true, Crlf({"1", "9", "apple", "apple", "zulu", "{x", "\xe4rger"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lowercase);
    Workspace w;
    for (int n = kFirst; n <= kLast; ++n) WriteFile(w.Bucket(n), "\r\n");
    WriteFile(w.Bucket(96), Crlf({"", "1", "9"}));
    WriteFile(w.Bucket(97), "Apple\r\n\r\napple");  // an empty line inside, no last terminator
    WriteFile(w.Bucket(122), Crlf({"Zulu"}));
    WriteFile(w.Bucket(123), Crlf({"{x", "\xc4rger", ""}));
    const auto before = w.Buckets();
    WriteFile(w.main, "old main content\r\n");
    w.s.lowercase = c.lowercase;
    w.Run(kJoin);
    EXPECT_EQ(w.s.LastStatus(), "Done!");
    EXPECT_EQ(ReadFile(w.main), c.expected);
    EXPECT_EQ(w.Buckets(), before);
    EXPECT_EQ(w.dir.Entries(), (std::vector<std::string>{"main.txt", "prog"}));
  }
}

// Join of large buckets, written by hand: most pieces hold only plain
// lines ended by CR LF and go out as they are; others hold lone CRs, CRs
// in a row, empty lines first or last, or lack the last terminator, and
// must come out line by line as always.
TEST(Join, LargeBucketsKeepEveryLineWhetherCopiedAsTheyAreOrNot) {
  Workspace w;
  std::string in_order;
  const std::vector<std::string> odd = {"\r", "\r\r", "\r\n\r\n", "x\r\r\n", "y\r\ry\r\n", "\n\r\n", "z\r"};
  uint32_t seed = 11;
  for (int n = kFirst; n <= kLast; ++n) {
    std::string bucket;
    const size_t size = n % 4 == 0 ? (9u << 20) : 100;
    // A line longer than the pieces a bucket is read in.
    if (n == 104) bucket = std::string(5u << 20, 'q') + "\r\n";
    while (bucket.size() < size) {
      seed = seed * 1103515245u + 12345u;
      // Odd bytes of one kind in the third and eighth MB, now and then,
      // so each kind is the only one in some piece.
      const size_t mb = bucket.size() >> 20;
      if (mb % 5 == 2 && (seed >> 16) % 97 == 0) {
        bucket += odd[(static_cast<size_t>(n) / 4 + mb) % odd.size()];
      } else {
        bucket += std::string(1 + (seed >> 8) % 9, static_cast<char>('a' + (seed >> 20) % 26)) + "\r\n";
      }
    }
    if (n % 8 == 0) bucket += "end";  // no terminator
    if (n == kLast) bucket = "\r\n" + bucket + "\r";
    WriteFile(w.Bucket(n), bucket);
    // What Join writes: each non-empty line by the classic rule, with CR LF.
    for (size_t at = 0; at < bucket.size();) {
      size_t cr = bucket.find('\r', at);
      if (cr == std::string::npos) cr = bucket.size();
      if (cr > at) in_order.append(bucket, at, cr - at).append("\r\n");
      at = cr + 1 < bucket.size() && bucket[cr + 1] == '\n' ? cr + 2 : cr + 1;
    }
  }
  w.Run(kJoin);
  ASSERT_EQ(w.s.LastStatus(), "Done!");
  EXPECT_TRUE(ReadFile(w.main) == in_order);
}

TEST(Join, ReportsEveryBucketAndPumpsBetweenThemOnly) {
  Workspace w;
  for (int n = kFirst; n <= kLast; ++n) WriteFile(w.Bucket(n), Crlf({Letter(n) + "1", Letter(n) + "2"}));
  w.Run(kJoin);
  std::vector<std::string> expected = {"status: Joining...", "pump"};
  for (int n = kFirst; n <= kLast; ++n) {
    expected.push_back("status: Processing letter " + Letter(n) + "...");
    expected.push_back("pump");
  }
  expected.push_back("status: Done!");
  EXPECT_EQ(w.s.calls, expected);
  EXPECT_EQ(w.s.calls[2], "status: Processing letter `...");
  EXPECT_EQ(w.s.calls[w.s.calls.size() - 3], "status: Processing letter {...");
}

TEST(Join, MissingBucketLeavesTheMainFileAsItWas) {
  for (bool main_existed : {true, false}) {
    SCOPED_TRACE(main_existed);
    Workspace w;
    for (int n = kFirst; n <= kLast; ++n) WriteFile(w.Bucket(n), Crlf({Letter(n) + "1"}));
    unlink(w.Bucket(100).c_str());
    if (main_existed) WriteFile(w.main, "held before\r\n");
    w.Run(kJoin);
    EXPECT_EQ(w.s.calls.back(), kMissingMessage);
    EXPECT_EQ(w.s.LastStatus(), "Processing letter d...");
    EXPECT_FALSE(w.s.ended);
    if (main_existed) {
      EXPECT_EQ(ReadFile(w.main), "held before\r\n");
      EXPECT_EQ(w.dir.Entries(), (std::vector<std::string>{"main.txt", "prog"}));
    } else {
      EXPECT_EQ(w.dir.Entries(), std::vector<std::string>{"prog"});
    }
  }
}

TEST(Join, EmptyMainPathFailsBeforeAnyBucketIsRead) {
  Workspace w;
  for (int n = kFirst; n <= kLast; ++n) WriteFile(w.Bucket(n), Crlf({Letter(n) + "1"}));
  const auto before = w.Buckets();
  PrepareFile(w.list, w.s, "", "", kJoin);
  EXPECT_EQ(w.s.calls, (std::vector<std::string>{"status: Joining...", "pump",
                                                 "message: Unrecoverable error: Error number 76 occured.\r\n"
                                                 "Error description is: Path not found",
                                                 "end"}));
  EXPECT_TRUE(w.s.EndedWithGeneralReport());
  EXPECT_EQ(w.Buckets(), before);
  EXPECT_EQ(w.dir.Entries(), std::vector<std::string>{"prog"});
}

TEST(Join, MainFileThatIsABucketIsReadBeforeItIsReplaced) {
  Workspace w;
  for (int n = kFirst; n <= kLast; ++n) WriteFile(w.Bucket(n), "\r\n");
  WriteFile(w.Bucket(97), Crlf({"apple"}));
  WriteFile(w.Bucket(98), Crlf({"berry"}));
  PrepareFile(w.list, w.s, w.Bucket(97), "", kJoin);
  EXPECT_EQ(w.s.LastStatus(), "Done!");
  EXPECT_EQ(ReadFile(w.Bucket(97)), Crlf({"apple", "berry"}));
  EXPECT_EQ(w.ProgEntries(), AllBucketNames());
}

// ---- The three in a row ----

TEST(Buckets, SeparateMassSortJoinSortsTheListByBucket) {
  Workspace w;
  WriteFile(w.main, "pear\r\nApple\r\n42\r\n\r\nzoo\r\napple\rBanana\r\n{x\r\npear\r\n~\r\n1");
  w.s.kill_duplicates = true;
  for (int code : {kSeparate, kMassSort, kJoin}) {
    w.Run(code);
    ASSERT_EQ(w.s.LastStatus(), "Done!") << code;
  }
  EXPECT_EQ(ReadFile(w.main), Crlf({"1", "42", "Apple", "apple", "Banana", "pear", "zoo", "{x", "~"}));
}

}  // namespace
}  // namespace tarvik
