// Logical NOT, Kill Duplicates and their case-blind lookup on real files, run through
// PrepareFile so the runner's trap and status texts are part of every test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "io/CodePage.h"
#include "io/LineCopy.h"
#include "io/LineFile.h"
#include "methods/Operations.h"
#include "tarvik/Runner.h"
#include "io/ListFiles.h"
#include "sort/LowercaseSet.h"
#include "TestFiles.h"
#include "io/WordList.h"
#include "EngineTestApi.h"

namespace tarvik {
namespace {

using test::FakeServices;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;
using test::Crlf;
using test::kMissingMessage;




// The reader exists only during this call, so callers work with the list after the input file has
// been closed.
void LoadFrom(WordList& list, const std::string& path) {
  InputFile in(path);
  LoadWordList(list, in);
}

// ---- The case-blind lookup of Logical NOT ----

// Whether the set holds the word, looked up from a buffer that may be read
// past the word's end, as the line reader's views may.
bool SetHolds(const LowercaseSet& set, std::string_view word) {
  // The filler bytes are not zero, so a lookup that took them for part of the word, or counted on
  // zeros after it, would give a wrong answer here.
  std::string padded(word);
  padded.append(InputFile::kReadAhead, '\xAA');
  // The view carries the word's own length, which leaves the filler outside it and keeps any NUL
  // within the word.
  return set.Contains(std::string_view(padded.data(), word.size()));
}

// The list is given as raw bytes rather than as lines, so a case can pick its own line ends:
// "a\nb\r\n" is one line holding an LF, and "" is a file with no line at all.
struct FindCase {
  const char* name;
  std::string list;  // file bytes
  std::string word;
  bool present;
};

// Each case goes through a real file and the loader before the lookup, so the rules for splitting
// lines and the set's idea of equal words are checked together.
TEST(LowercaseSet, FindsTheWordIgnoringCaseOverRealFiles) {
  const std::string sorted = Crlf({"apple", "banana", "cherry"});
  // The explicit length keeps the NULs; built from the bare literal, the string would stop at the
  // first one.
  const std::string nul_lines = std::string("a\r\na\0\r\na\0b\r\n", 11);
  // The beginnings guard against matching on a prefix: with app, apple and apples in the list,
  // APPLE is found but ap and applesauce are not. The two cases with an empty file show that such
  // a list answers yes to the empty word and no to "a".
  const std::vector<FindCase> cases = {
      {"found ignoring case", sorted, "Banana", true},
      {"first", sorted, "APPLE", true},
      {"last", sorted, "cherry", true},
      {"absent", sorted, "date", false},
      {"any order", Crlf({"banana", "cherry", "apple"}), "apple", true},
      {"case-sorted list", Crlf({"Banana", "apple"}), "apple", true},
      {"a proper beginning is another word", Crlf({"app", "apple", "apples"}), "APPLE", true},
      {"a beginning of every element", Crlf({"app", "apple", "apples"}), "ap", false},
      {"longer than every element", Crlf({"app", "apple", "apples"}), "applesauce", false},
      {"bytes past ASCII", Crlf({"z", "\xe9", "\x80"}), "\x80", true},
      {"accented capital folds", Crlf({"\xe4rger"}), "\xc4RGER", true},
      {"NUL beyond a short line", nul_lines, std::string("a\0", 2), true},
      {"NUL inside", nul_lines, std::string("A\0B", 3), true},
      {"NUL inside, other letter", nul_lines, std::string("A\0C", 3), false},
      {"decided past the first eight bytes", Crlf({"abcdefghij1", "abcdefghij2"}), "ABCDEFGHIJ2", true},
      {"capitals past the first eight bytes", Crlf({"abcdefghijk"}), "ABCDEFGHIjK", true},
      {"eight-byte beginning of longer lines", Crlf({"abcdefghij1", "abcdefghij2"}), "abcdefgh", false},
      {"LF inside a line", "a\nb\r\n", "A\nB", true},
      {"empty file acts as reset: empty word", "", "", true},
      {"empty file acts as reset: other word", "", "a", false},
      {"empty line first", Crlf({"", "b"}), "", true},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("list.txt"), c.list);
    WordList list;
    LoadFrom(list, dir.File("list.txt"));
    // The set is built once the list is loaded, and the list is declared first, so it outlives the
    // set made from it.
    const LowercaseSet set(list);
    EXPECT_EQ(SetHolds(set, c.word), c.present);
  }
}

// The expected answer comes from a linear search over lowercased lines, which shares no lookup
// code with the set. Twenty lists with 300 queries each give 6000 comparisons.
TEST(LowercaseSet, AgreesWithAPlainSearchOnAnyList) {
  // Short texts over an alphabet with capitals, NUL, accented letters and the
  // euro sign, so prefixes tie, differ only in case or cross eight bytes.
  const std::string alphabet = std::string("aAbB\0\xc4\xe4\x80z", 9);
  // A fixed seed makes each run produce the same lists and queries, so the round and query numbers
  // in a failure message are enough to find the case again.
  uint64_t state = 12345;
  auto next = [&state] {
    // The multiplication is meant to wrap modulo 2^64, which unsigned arithmetic defines. The low
    // bits of such a generator repeat after short cycles, so the shift by 33 hands out only the
    // upper 31.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(state >> 33);
  };
  // Lengths run from 0 to 11, so texts can be empty, shorter than eight bytes, or longer.
  auto text = [&] {
    std::string t;
    for (unsigned n = next() % 12; n > 0; --n) t += alphabet[next() % alphabet.size()];
    return t;
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> lines;
    // There is at least one line in each list, which keeps the special case of an empty file out
    // of this comparison.
    for (unsigned n = 1 + next() % 200; n > 0; --n) lines.push_back(text());
    WordList list;
    test::AssignLines(list, lines);
    const LowercaseSet set(list);
    for (int q = 0; q < 300; ++q) {
      // Every third query is taken from the list and must be found. Random texts alone would
      // seldom match at the longer lengths, and the test would then mostly check absent words.
      const std::string word = q % 3 == 0 ? lines[next() % lines.size()] : text();
      const std::string lowered = test::LowerCaseText(word);
      const bool present = std::any_of(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return test::LowerCaseText(l) == lowered; });
      ASSERT_EQ(SetHolds(set, word), present) << "round " << round << " query " << q;
    }
  }
}

// ---- Logical NOT ----

struct NotCase {
  // The first file is both the list of known lines and the place where the result goes, so
  // expected is its new content. The second file is input only and must keep its bytes.
  const char* name;
  std::string first;
  std::string second;
  bool lowercase;
  std::string expected;
};

// Lookups ignore case whether or not lowercasing is on; the setting changes only the text written.
// With apple, banana and cherry known, Banana is dropped in both of the first two cases, while
// Date comes out as Date or as date. Repeats in the second file are kept, so it comes out twice.
TEST(LogicalNot, WritesTheSecondFilesLinesThatTheFirstLacks) {
  const std::string first = Crlf({"apple", "banana", "cherry"});
  const std::string second = Crlf({"Banana", "Date", "apple", "fig", "Date"});
  // In the case on line ends, "p\rq\nr\r\nA" splits into p, "q\nr" and A: CR ends a line, with or
  // without an LF after it, and a lone LF is content. A matches a and is dropped, and the other
  // two are written with CR LF.
  const std::vector<NotCase> cases = {
      {"as read", first, second, false, Crlf({"Date", "fig", "Date"})},
      {"lowercased", first, second, true, Crlf({"date", "fig", "date"})},
      // Every line of the first file is found, whatever its order.
      {"unsorted first file", Crlf({"cherry", "apple", "banana"}), Crlf({"apple", "kiwi", "cherry", "Banana"}), false,
       Crlf({"kiwi"})},
      {"case-sorted first file", Crlf({"Banana", "apple", "cherry"}), Crlf({"banana", "apple", "Kiwi"}), false,
       Crlf({"Kiwi"})},
      {"first file with repeats", Crlf({"b", "a", "B", "a", "b"}), Crlf({"A", "c", "b", "C"}), false, Crlf({"c", "C"})},
      {"capitals past sixteen bytes", Crlf({"abcdefghijklmnopqrSTUVwxyz"}), Crlf({"ABCDEFGHIJKLMNOPQRstuvWXYZ",
       "abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxyz0"}), false,
       Crlf({"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxyz0"})},
      {"accented capitals past eight bytes", Crlf({"stra\xdf" "eN\xc4RGER"}), Crlf({"STRA\xdf" "En\xe4rger", "stra\xdf" "en\xe4rge"}),
       false, Crlf({"stra\xdf" "en\xe4rge"})},
      {"NUL bytes", Crlf({std::string("a\0b", 3)}), Crlf({std::string("A\0B", 3), std::string("a\0", 2), "a"}), false,
       Crlf({std::string("a\0", 2), "a"})},
      {"empty line dropped when held", Crlf({"", "a", "b"}), Crlf({"a", "", "c", ""}), false, Crlf({"c"})},
      {"empty line kept when not held", Crlf({"a", "b"}), Crlf({"", "c"}), false, Crlf({"", "c"})},
      {"empty first file acts as reset", "", Crlf({"x", "", "y"}), false, Crlf({"x", "y"})},
      {"empty second file", first, "", false, ""},
      {"line ends of the second file", Crlf({"a"}), "p\rq\nr\r\nA", false, "p\r\nq\nr\r\n"},
      {"accented capitals", Crlf({"\xe4rger"}), Crlf({"\xc4RGER", "\xd6l"}), true, Crlf({"\xf6l"})},
      {"accented capitals as read", Crlf({"\xe4rger"}), Crlf({"\xc4RGER", "\xd6l"}), false, Crlf({"\xd6l"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case lets the check of its entries be exact: any working file left
    // behind would show up as a third name.
    TempFolder dir;
    WriteFile(dir.File("first.txt"), c.first);
    WriteFile(dir.File("second.txt"), c.second);
    WordList list;
    FakeServices s;
    s.lowercase = c.lowercase;
    PrepareFile(list, s, dir.File("first.txt"), dir.File("second.txt"), kLogicalNot);
    EXPECT_EQ(s.LastStatus(), "Done!");
    EXPECT_EQ(ReadFile(dir.File("first.txt")), c.expected);
    EXPECT_EQ(ReadFile(dir.File("second.txt")), c.second);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"first.txt", "second.txt"}));
  }
}

TEST(LogicalNot, WritesExactlyTheLinesWhoseLowercaseFormTheFirstFileLacks) {
  // A first file in no order, with capitals, repeats and accented letters,
  // and a second file larger than one read buffer, so lookups run in many
  // pieces on many threads; compared with a plain set of lowercased lines.
  uint64_t state = 2024;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(state >> 33);
  };
  const std::string alphabet = "aAbBcC\xe4\xc4zZ";
  auto word = [&](unsigned n) {
    std::string w;
    for (unsigned i = 0; i < n; ++i) w += alphabet[next() % alphabet.size()];
    return w;
  };
  std::string first, second;
  std::set<std::string> known;
  for (int i = 0; i < 20000; ++i) {
    // Words here have 1 to 24 letters, so the first file has no empty line. Those for the second
    // file have 0 to 11, and its empty lines must therefore be kept.
    std::string w = word(1 + next() % 24);
    first += w + "\r\n";
    known.insert(test::LowerCaseText(w));
  }
  std::string expected;
  size_t kept = 0, lines = 0;
  while (second.size() < (10u << 20)) {
    const std::string w = word(next() % 12);
    second += w + "\r\n";
    ++lines;
    if (known.count(test::LowerCaseText(w)) == 0) {
      expected += w + "\r\n";
      ++kept;
    }
  }
  // Some lines must be kept and some dropped; otherwise an operation that copied everything, or
  // wrote nothing, could pass.
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, lines);
  TempFolder dir;
  WriteFile(dir.File("first.txt"), first);
  WriteFile(dir.File("second.txt"), second);
  WordList list;
  FakeServices s;
  PrepareFile(list, s, dir.File("first.txt"), dir.File("second.txt"), kLogicalNot);
  ASSERT_EQ(s.LastStatus(), "Done!");
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(ReadFile(dir.File("first.txt")) == expected);
}

TEST(LogicalNot, FirstFileOfOneLineManyTimes) {
  // Every repeat of a line would lengthen one run of slots of the set: the
  // set keeps each text once, so this does not take quadratic time.
  std::string first;
  // The two spellings alternate but have one lowercase form, so all 300000 lines are the same text
  // to the set.
  for (int i = 0; i < 300000; ++i) first += i % 2 ? "Word\r\n" : "wORD\r\n";
  TempFolder dir;
  WriteFile(dir.File("first.txt"), first);
  WriteFile(dir.File("second.txt"), Crlf({"word", "other"}));
  WordList list;
  FakeServices s;
  PrepareFile(list, s, dir.File("first.txt"), dir.File("second.txt"), kLogicalNot);
  EXPECT_EQ(ReadFile(dir.File("first.txt")), Crlf({"other"}));
}

TEST(LogicalNot, PumpsAfterEveryLineLoadedAndEveryLineWritten) {
  TempFolder dir;
  WriteFile(dir.File("first.txt"), Crlf({"apple", "banana", "cherry"}));
  WriteFile(dir.File("second.txt"), Crlf({"fig", "apple", "Banana", "kiwi"}));
  WordList list;
  FakeServices s;
  PrepareFile(list, s, dir.File("first.txt"), dir.File("second.txt"), kLogicalNot);
  // Loading pumps four times: once after the status, then once for each of the three lines. Of the
  // second file's four lines only fig and kiwi are written, so processing pumps three times: once
  // after its status and twice for those lines.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"status: Reading file into memory...", "pump", "pump", "pump",
                                               "pump", "status: Processing...", "pump", "pump", "pump",
                                               "status: Done!"}));
}

TEST(LogicalNot, KeepsTheFirstFilesLinesInTheList) {
  TempFolder dir;
  WriteFile(dir.File("first.txt"), Crlf({"apple", "banana"}));
  WriteFile(dir.File("second.txt"), Crlf({"fig"}));
  WordList list;
  FakeServices s;
  PrepareFile(list, s, dir.File("first.txt"), dir.File("second.txt"), kLogicalNot);
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.Element(0), "apple");
  EXPECT_EQ(list.Element(1), "banana");

  // The next load of an empty file acts as reset, not as the old lines.
  WriteFile(dir.File("first.txt"), "");
  WriteFile(dir.File("second.txt"), Crlf({"apple", "", "banana"}));
  // The same list object is used again, still holding apple and banana from the first run. Had
  // they survived the empty load, both would be dropped and the empty line kept; the expected
  // result is the exact reverse.
  PrepareFile(list, s, dir.File("first.txt"), dir.File("second.txt"), kLogicalNot);
  EXPECT_EQ(ReadFile(dir.File("first.txt")), Crlf({"apple", "banana"}));
}

TEST(LogicalNot, MissingSecondFileLeavesTheFirstAsItWas) {
  TempFolder dir;
  // Mixed line ends and an unterminated last line make any rewrite visible, since the operation
  // writes CR LF after each line.
  const std::string first = "apple\r\nbanana\rcherry";
  WriteFile(dir.File("first.txt"), first);
  WordList list;
  FakeServices s;
  PrepareFile(list, s, dir.File("first.txt"), dir.File("absent.txt"), kLogicalNot);
  // A missing second file is reported by a message and does not end the program. The status stays
  // at Processing because the first file has already been loaded by then.
  EXPECT_EQ(s.calls.back(), kMissingMessage);
  EXPECT_EQ(s.LastStatus(), "Processing...");
  EXPECT_FALSE(s.ended);
  EXPECT_EQ(ReadFile(dir.File("first.txt")), first);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"first.txt"});
  EXPECT_EQ(list.Size(), 3u);  // loaded, as after a completed run
}

TEST(LogicalNot, MissingFirstFileTouchesNothing) {
  TempFolder dir;
  WriteFile(dir.File("second.txt"), Crlf({"x"}));
  WordList list;
  FakeServices s;
  PrepareFile(list, s, dir.File("absent.txt"), dir.File("second.txt"), kLogicalNot);
  // The run stops before Processing, and the check of the folder shows that no empty first file
  // was created in place of the missing one.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"status: Reading file into memory...", "pump", kMissingMessage}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"second.txt"});
}

TEST(LogicalNot, OneFileNamedTwiceIsReadWholeBeforeItIsReplaced) {
  // Every line of the file is in the file, so the result is empty, and the
  // file is still whole when its lines are looked up.
  TempFolder dir;
  WriteFile(dir.File("f.txt"), Crlf({"banana", "cherry", "apple"}));
  WordList list;
  FakeServices s;
  // Both paths are equal, so the file is the known list, the lines to look up and the target at
  // once. Replacing it before the lookups had finished would lose input.
  PrepareFile(list, s, dir.File("f.txt"), dir.File("f.txt"), kLogicalNot);
  EXPECT_EQ(s.LastStatus(), "Done!");
  EXPECT_EQ(ReadFile(dir.File("f.txt")), "");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f.txt"});
}

// ---- Failed writes under a file-size limit ----

struct LimitedRun {
  // Everything the child needs, passed through one untyped pointer; code selects the operation to
  // run.
  std::string main;
  std::string second;
  int code;
  bool lowercase;
};

// In the child: 0 when the run ended with the general report, 1 otherwise.
void RunLimited(void* arg) {
  // The pointer must be to a LimitedRun that is still alive, as the callers' local one is while
  // they wait for the child's result.
  auto* run = static_cast<LimitedRun*>(arg);
  WordList list;
  FakeServices s;
  s.lowercase = run->lowercase;
  PrepareFile(list, s, run->main, run->second, run->code);
  // _exit ends the child at once, without running destructors or exit handlers, so it never
  // returns into the test program it was started from.
  _exit(s.EndedWithGeneralReport() ? 0 : 1);
}

// The running number makes the lines distinct, so neither operation drops any as repeats. With a
// stem of four letters, 3000 lines come to 28890 bytes.
std::string ManyLines(int n, const std::string& stem) {
  std::string bytes;
  for (int i = 0; i < n; ++i) bytes += stem + std::to_string(i) + "\r\n";
  return bytes;
}

TEST(LogicalNot, FailedWriteLeavesTheFirstFileAsItWas) {
  TempFolder dir;
  const std::string first = Crlf({"apple", "banana"});
  // None of these words is in the first file, so all 28890 bytes have to be written, well past the
  // limit of 4096.
  const std::string second = ManyLines(3000, "word");
  WriteFile(dir.File("first.txt"), first);
  WriteFile(dir.File("second.txt"), second);
  LimitedRun run{dir.File("first.txt"), dir.File("second.txt"), kLogicalNot, false};
  EXPECT_EQ(test::RunWithFileSizeLimit(4096, RunLimited, &run), 0);
  EXPECT_EQ(ReadFile(dir.File("first.txt")), first);
  EXPECT_EQ(ReadFile(dir.File("second.txt")), second);
  // Besides leaving both files unchanged, the failed run must remove its partly written output.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"first.txt", "second.txt"}));
}

// ---- Kill Duplicates ----

struct KillCase {
  const char* name;
  std::string input;
  bool lowercase;
  std::string expected;
};

// Each line is compared with the last one written, after lowercasing if that is on, and nothing
// written yet counts as an empty line. So the mixed input gives a, A, an empty line and b as read,
// but a, an empty line and b when lowercased, where A has become a repeat.
TEST(KillDuplicates, DropsLinesEqualToTheLineWrittenLast) {
  const std::string mixed = Crlf({"", "", "a", "a", "A", "", "", "b"});
  const std::vector<KillCase> cases = {
      {"leading empty lines never written", mixed, false, Crlf({"a", "A", "", "b"})},
      {"lowercased", mixed, true, Crlf({"a", "", "b"})},
      {"only adjacent repeats", Crlf({"a", "b", "a"}), false, Crlf({"a", "b", "a"})},
      {"last line without terminator", "a\r\nb", false, Crlf({"a", "b"})},
      {"trailing repeat without terminator", "a\r\na\r\na", false, Crlf({"a"})},
      {"empty file", "", false, ""},
      {"only empty lines", Crlf({"", "", ""}), false, ""},
      {"CR alone ends a line, LF alone does not", "x\ry\rx\nz\r\nx\nz", false, "x\r\ny\r\nx\nz\r\n"},
      {"equal lengths differing inside",
       Crlf({"abXd", "abXd", "abYd", "abcXefgh", "abcXefgh", "abcYefgh", "abcdefXhijkl", "abcdefXhijkl",
             "abcdefYhijkl", "abcdefghXjklmnop", "abcdefghYjklmnop", "abcdefghXjklmnopq", "abcdefghYjklmnopq"}),
       false,
       Crlf({"abXd", "abYd", "abcXefgh", "abcYefgh", "abcdefXhijkl", "abcdefYhijkl", "abcdefghXjklmnop",
             "abcdefghYjklmnop", "abcdefghXjklmnopq", "abcdefghYjklmnopq"})},
      {"accented capitals lowercased", Crlf({"\xc4", "\xe4", "\xe4"}), true, Crlf({"\xe4"})},
      {"accented capitals as read", Crlf({"\xc4", "\xe4", "\xe4"}), false, Crlf({"\xc4", "\xe4"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir.File("in.txt"), c.input);
    // The second file exists beforehand, so a case fails if any of its old bytes survive the run.
    WriteFile(dir.File("out.txt"), "old content that is longer than any result\r\n");
    WordList list;
    FakeServices s;
    s.lowercase = c.lowercase;
    PrepareFile(list, s, dir.File("in.txt"), dir.File("out.txt"), kKillDuplicates);
    EXPECT_EQ(s.LastStatus(), "Done!");
    EXPECT_EQ(ReadFile(dir.File("out.txt")), c.expected);
    EXPECT_EQ(ReadFile(dir.File("in.txt")), c.input);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.txt", "out.txt"}));
  }
}

// The lines of a file by the reading rules, and Kill Duplicates over them,
// the plain way.
std::string ReferenceKillDuplicates(const std::string& bytes, bool lowercase) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < bytes.size()) {
    size_t cr = bytes.find('\r', begin);
    if (cr == std::string::npos) {
      lines.push_back(bytes.substr(begin));
      break;
    }
    lines.push_back(bytes.substr(begin, cr - begin));
    // The comparison adds one when an LF follows the CR: in "a\r\nb" the next line begins at 3, in
    // "a\rb" at 2. The bounds test comes first because the CR may be the last byte.
    begin = cr + 1 + (cr + 1 < bytes.size() && bytes[cr + 1] == '\n');
  }
  // Starting from an empty previous line is what drops leading empty lines.
  std::string out, previous;
  for (std::string& line : lines) {
    if (lowercase) line = test::LowerCaseText(line);
    if (line == previous) continue;
    out += line + "\r\n";
    previous = line;
  }
  return out;
}

// Distinct filler lines up to exactly `size` bytes.
void FillTo(std::string& bytes, size_t size) {
  while (size - bytes.size() > 40) bytes += "filler" + std::to_string(bytes.size()) + "\r\n";
  // The loop stops with at most 40 bytes to go, and this line takes up the rest. From empty to 100
  // bytes, the numbered lines reach 68, then come 30 letters and CR LF. The text must start at
  // least two bytes short of the size, or the unsigned subtraction wraps.
  bytes += std::string(size - bytes.size() - 2, 'q') + "\r\n";
}

TEST(KillDuplicates, LinesCutByTheReadersPieces) {
  // The reader hands the file out in pieces of its buffer's size; every way
  // a piece can end inside or between lines gets a case.
  const size_t piece = kCopyLinesBuffer;
  struct Case {
    const char* name;
    size_t fill_to;
    std::string then;
  };
  // Each text starts at fill_to, counted back from the end of the first piece. At piece - 4, "abc"
  // and its CR fill the piece and the LF opens the next; at piece - 10, the first "repeat" line
  // takes eight bytes and the second is cut after two letters.
  const std::vector<Case> cases = {
      {"CR LF split", piece - 4, "abc\r\nabc\r\nABC\r\nabd\r\n"},
      {"CR alone ends a piece", piece - 4, "abc\rABC\r\nzz\r\n"},
      {"repeat cut", piece - 10, "repeat\r\nRepeat\r\nrepeat\r\nother\r\n"},
      {"new line cut", piece - 3, "crossing\r\ncrossing\r\n"},
      {"line longer than a piece", 100, std::string(piece * 5 / 2, 'L') + "\r\n" + std::string(piece * 5 / 2, 'l') +
                                            "\r\n" + std::string(piece * 5 / 2, 'L') + "\r\nend"},
      {"last line starts a piece, repeats, no terminator", piece - 6, "last\r\nLast"},
      {"last line cut, repeats, no terminator", piece - 2, "last\r\nlast"},
      {"file ends with a CR that ends a piece", piece - 4, "abc\r"},
      {"empty lines around the end of a piece", piece - 1, "\r\r\n\r\nx\r\n"},
      {"LF alone at the start of a piece", piece - 2, "\nq\r\n\nq\r\n"},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    std::string input;
    FillTo(input, c.fill_to);
    input += c.then + c.then;  // the second copy lands at other offsets
    WriteFile(dir.File("in.txt"), input);
    for (bool lowercase : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (lowercase ? ", lowercased" : ""));
      WordList list;
      FakeServices s;
      s.lowercase = lowercase;
      PrepareFile(list, s, dir.File("in.txt"), dir.File("out.txt"), kKillDuplicates);
      ASSERT_EQ(s.LastStatus(), "Done!");
      const std::string got = ReadFile(dir.File("out.txt"));
      const std::string want = ReferenceKillDuplicates(input, lowercase);
      // Sizes are compared first because they print as two short numbers, while a mismatch in the
      // content would print the whole file.
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
  }
}

TEST(KillDuplicates, RepeatsAcrossThreadsAndRoundsOfALargeFile) {
  // Several buffers, each cut into pieces for the threads and written on a
  // thread of its own: runs of repeats of every length (in other cases, and
  // empty lines among them) fall across every kind of border.
  std::string input;
  // The state must not start at zero: shifts and exclusive ors would keep it there for good.
  uint64_t x = 88172645463325252ull;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  // One entry in four is a lone CR, so both kinds of line end occur throughout the file.
  const char* const ends[] = {"\r\n", "\r\n", "\r\n", "\r"};
  while (input.size() < 3 * kCopyLinesBuffer + 12345) {
    const uint64_t r = next();
    std::string word(1, r % 7 == 0 ? 'W' : 'w');
    word += std::to_string(r % 1000);
    if (r % 50 == 0) word.clear();
    // The word and its line end are fixed for the whole run of one to five copies, so the copies
    // are identical lines.
    for (uint64_t n = 1 + (r >> 20) % 5; n > 0; --n) input.append(word).append(ends[(r >> 30) % 4]);
  }
  // The file ends without a terminator, so the last thread's piece ends with an unfinished line
  // that must still be written.
  input += "last";
  TempFolder dir;
  WriteFile(dir.File("in.txt"), input);
  for (bool lowercase : {false, true}) {
    SCOPED_TRACE(lowercase ? "lowercased" : "as it is");
    WordList list;
    FakeServices s;
    s.lowercase = lowercase;
    PrepareFile(list, s, dir.File("in.txt"), dir.File("out.txt"), kKillDuplicates);
    ASSERT_EQ(s.LastStatus(), "Done!");
    const std::string got = ReadFile(dir.File("out.txt"));
    const std::string want = ReferenceKillDuplicates(input, lowercase);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

TEST(KillDuplicates, PumpsOnceAndLeavesTheListAlone) {
  TempFolder dir;
  WriteFile(dir.File("in.txt"), Crlf({"a", "a", "b", "c"}));
  WordList list;
  // The list is filled beforehand so that the test can tell whether this operation, unlike Logical
  // NOT, leaves it untouched.
  test::AssignLines(list, {"kept", "here"});
  FakeServices s;
  PrepareFile(list, s, dir.File("in.txt"), dir.File("out.txt"), kKillDuplicates);
  // There is one pump for the whole run, although three lines are written.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"status: Killing duplicates...", "pump", "status: Done!"}));
  EXPECT_EQ(ReadFile(dir.File("out.txt")), Crlf({"a", "b", "c"}));
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.Element(0), "kept");
}

TEST(KillDuplicates, MissingFirstFileCreatesNoSecondFile) {
  TempFolder dir;
  WordList list;
  FakeServices s;
  PrepareFile(list, s, dir.File("absent.txt"), dir.File("out.txt"), kKillDuplicates);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"status: Killing duplicates...", "pump", kMissingMessage}));
  // The first file has to be found missing before anything is created for the second.
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(KillDuplicates, SecondFileInAMissingFolderEndsTheProgram) {
  TempFolder dir;
  WriteFile(dir.File("in.txt"), Crlf({"a"}));
  WordList list;
  FakeServices s;
  PrepareFile(list, s, dir.File("in.txt"), dir.File("no-folder/out.txt"), kKillDuplicates);
  // An output that cannot be created ends the program with the general report, unlike a missing
  // input, which only gives a message.
  EXPECT_TRUE(s.EndedWithGeneralReport());
  EXPECT_EQ(s.LastStatus(), "Killing duplicates...");
  EXPECT_EQ(ReadFile(dir.File("in.txt")), Crlf({"a"}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.txt"});
}

TEST(KillDuplicates, TwoTextsNamingOneFileLoseNothing) {
  TempFolder dir;
  WriteFile(dir.File("f.txt"), Crlf({"a", "a", "b", "b", "c"}));
  WordList list;
  FakeServices s;
  // The two paths differ as text but name one file, so comparing the strings would not reveal it.
  // The result may replace the file only after its lines have been read.
  PrepareFile(list, s, dir.File("f.txt"), dir.Path() + "/./f.txt", kKillDuplicates);
  EXPECT_EQ(s.LastStatus(), "Done!");
  EXPECT_EQ(ReadFile(dir.File("f.txt")), Crlf({"a", "b", "c"}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f.txt"});
}

TEST(KillDuplicates, FailedWriteLeavesTheSecondFileAsItWas) {
  TempFolder dir;
  const std::string input = ManyLines(3000, "line");
  WriteFile(dir.File("in.txt"), input);
  WriteFile(dir.File("out.txt"), "before\r\n");
  // Lowercasing is on here and off in the next test, so a failed write is covered in both modes.
  LimitedRun run{dir.File("in.txt"), dir.File("out.txt"), kKillDuplicates, true};
  EXPECT_EQ(test::RunWithFileSizeLimit(4096, RunLimited, &run), 0);
  EXPECT_EQ(ReadFile(dir.File("out.txt")), "before\r\n");
  EXPECT_EQ(ReadFile(dir.File("in.txt")), input);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.txt", "out.txt"}));
}

TEST(KillDuplicates, FailedWriteOnTheWritersThreadLeavesTheSecondFileAsItWas) {
  // A file large enough to be written on a thread of its own, past a limit
  // the first buffers fit under.
  TempFolder dir;
  // A million lines with this stem come to 11888890 bytes, all distinct, so the output is as large
  // as the input.
  const std::string input = ManyLines(1000000, "line");
  WriteFile(dir.File("in.txt"), input);
  WriteFile(dir.File("out.txt"), "before\r\n");
  LimitedRun run{dir.File("in.txt"), dir.File("out.txt"), kKillDuplicates, false};
  EXPECT_EQ(test::RunWithFileSizeLimit(3 * kCopyLinesBuffer, RunLimited, &run), 0);
  EXPECT_EQ(ReadFile(dir.File("out.txt")), "before\r\n");
  EXPECT_EQ(ReadFile(dir.File("in.txt")), input);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.txt", "out.txt"}));
}

}  // namespace
}  // namespace tarvik
