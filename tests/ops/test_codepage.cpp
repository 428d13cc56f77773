// The code page's order and case tables, and the ordinal comparison.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "io/CodePage.h"
#include "io/ListFiles.h"
#include "TestFiles.h"
#include "io/WordList.h"
#include "EngineTestApi.h"

using namespace tarvik;

// Checks the byte tables first and then the functions that must agree with them, so a wrong table
// entry can also show up in a later test. Ranks are held against UnicodeOfByte and lowercase bytes
// against lists written out by hand. kLowerByte then serves as the expected result for
// LowerCaseBytes, and CompareTexts, itself tried on fixed pairs, as the expected order for the
// records of a WordList. The last test sends the bytes through a real file, from load to save. The
// tests share no state and can run in any order.
TEST(CodePage, RanksFollowUnicodeValuesAndAreAPermutation) {
  std::set<int> seen;
  for (int b = 0; b < 256; ++b) {
    seen.insert(kOrderRank[b]);
    // Every ordered pair is tried, a byte with itself included, so two bytes with different
    // Unicode values can't share a rank.
    for (int o = 0; o < 256; ++o)
      EXPECT_EQ(kOrderRank[b] < kOrderRank[o], UnicodeOfByte(static_cast<uint8_t>(b)) < UnicodeOfByte(static_cast<uint8_t>(o)));
  }
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(UnicodeOfByte(0x80), U'\u20AC');
  EXPECT_EQ(UnicodeOfByte(0x9D), U'\u009D');  // unassigned bytes keep their value
  EXPECT_GT(kOrderRank[0x80], kOrderRank[0xFF]);  // the euro sign sorts after y diaeresis
}

// One byte of each kind the code page has, and what lowering makes of it.
TEST(CodePage, LowercaseTable) {
  struct Case {
    const char* name;
    uint8_t byte, lower;
  } cases[] = {
      {"A", 'A', 'a'},
      {"M", 'M', 'm'},
      {"Z", 'Z', 'z'},
      {"at sign before A stays", '@', '@'},
      {"bracket after Z stays", '[', '['},
      {"a stays", 'a', 'a'},
      {"z stays", 'z', 'z'},
      {"digit stays", '7', '7'},
      {"space stays", ' ', ' '},
      {"zero byte stays", 0x00, 0x00},
      {"CR stays", '\r', '\r'},
      {"LF stays", '\n', '\n'},
      {"DEL stays", 0x7F, 0x7F},
      {"euro sign stays", 0x80, 0x80},
      {"unassigned 0x81 stays", 0x81, 0x81},
      {"unassigned 0x8D stays", 0x8D, 0x8D},
      {"unassigned 0x8F stays", 0x8F, 0x8F},
      {"unassigned 0x90 stays", 0x90, 0x90},
      {"unassigned 0x9D stays", 0x9D, 0x9D},
      {"f hook stays", 0x83, 0x83},
      {"S caron 0x8A", 0x8A, 0x9A},
      {"OE 0x8C", 0x8C, 0x9C},
      {"Z caron 0x8E", 0x8E, 0x9E},
      {"Y diaeresis 0x9F", 0x9F, 0xFF},
      {"s caron stays", 0x9A, 0x9A},
      {"oe stays", 0x9C, 0x9C},
      {"z caron stays", 0x9E, 0x9E},
      {"no-break space stays", 0xA0, 0xA0},
      {"feminine ordinal stays", 0xAA, 0xAA},
      {"micro sign stays", 0xB5, 0xB5},
      {"masculine ordinal stays", 0xBA, 0xBA},
      {"inverted question mark stays", 0xBF, 0xBF},
      {"A grave 0xC0", 0xC0, 0xE0},
      {"E acute 0xC9", 0xC9, 0xE9},
      {"O diaeresis 0xD6", 0xD6, 0xF6},
      {"multiplication sign stays", 0xD7, 0xD7},
      {"O stroke 0xD8", 0xD8, 0xF8},
      {"thorn 0xDE", 0xDE, 0xFE},
      {"sharp s stays", 0xDF, 0xDF},
      {"a grave stays", 0xE0, 0xE0},
      {"division sign stays", 0xF7, 0xF7},
      {"small thorn stays", 0xFE, 0xFE},
      {"y diaeresis stays", 0xFF, 0xFF},
  };
  // No single offset gives the small letter: 'A' to 'a' adds 0x20, 0x8A to 0x9A adds 0x10, and
  // 0x9F to 0xFF adds 0x60.
  for (const Case& c : cases) EXPECT_EQ(kLowerByte[c.byte], c.lower) << c.name;

  // Every capital of the code page, above its small letter; all other bytes
  // have none and stay.
  const std::string capitals =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ\x8A\x8C\x8E\x9F"
      "\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF"
      "\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD8\xD9\xDA\xDB\xDC\xDD\xDE";
  // Must stay in step with `capitals`, since a letter and its small form are paired by position
  // alone.
  const std::string smalls =
      "abcdefghijklmnopqrstuvwxyz\x9A\x9C\x9E\xFF"
      "\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF"
      "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF8\xF9\xFA\xFB\xFC\xFD\xFE";
  ASSERT_EQ(capitals.size(), smalls.size());
  for (int b = 0; b < 256; ++b) {
    const size_t at = capitals.find(static_cast<char>(b));
    // The cast keeps high bytes positive where char is signed: 0x9A would otherwise be -102 and
    // never match the table.
    const int expected = at == std::string::npos ? b : static_cast<uint8_t>(smalls[at]);
    EXPECT_EQ(kLowerByte[b], expected) << "byte " << b;
  }
  EXPECT_EQ(test::LowerCaseText("SaMpLe \xC9\xD7\r\n1"), "sample \xE9\xD7\r\n1");
}

// LowerCaseBytes, eight bytes at a time where they are ASCII, gives the
// table's byte for every byte at every place in a stretch, in place or not.
TEST(CodePage, LowerCaseBytesIsTheTable) {
  std::string all;
  // Rounds 0 and 2 hold all 256 values in order. Round 1 is pure ASCII between them, 256 bytes
  // long, and has each ASCII value twice because 7 and 128 share no factor: b = 0 gives 3, b = 10
  // gives 73, 'I'.
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) all += static_cast<char>(round == 1 ? (b * 7 + 3) & 0x7F : b);
  // Nine starts shift every byte through all places of an eight-byte group. The short lengths try
  // nothing, less than a group, exactly one, and one with a tail of seven; only the longest
  // reaches the letters.
  for (size_t from = 0; from < 9; ++from)
    for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{15}, all.size() - from}) {
      std::string out(n, '?'), in_place = all.substr(from, n);
      LowerCaseBytes(all.data() + from, out.data(), n);
      LowerCaseBytes(in_place.data(), in_place.data(), n);
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(static_cast<uint8_t>(out[i]), kLowerByte[static_cast<uint8_t>(all[from + i])]) << from << " " << i;
      EXPECT_EQ(in_place, out);
    }
}

TEST(CodePage, OrdinalComparison) {
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"Apple", "apple", -1}, {"app", "apple", -1}, {"", "a", -1},       {"", "", 0},
      {"B", "a", -1},         {"b", "b", 0},        {"\xE9", "\x80", -1}, {"\x8C", "\x9F", -1},
      {"a\x01", "a", 1},      {"a\n", "a", 1},      {"zz", "\xC0", -1},
  };
  // "zz" before 0xC0 needs unsigned ranks, as a signed char would make 0xC0 negative. 0xE9 before
  // 0x80 needs Unicode order, as the euro sign is U+20AC.
  for (const auto& c : cases) {
    int got = CompareTexts(c.a, c.b);
    // Only the sign of the result is compared, so CompareTexts may return any negative or positive
    // number.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(CodePage, RecordOrderAgreesWithTextOrder) {
  // Short alphabet and lengths around the eight-byte prefix, so prefix ties,
  // zero bytes and proper beginnings all occur.
  const char alphabet[] = {'\0', 'a', 'b', '\x80', '\xFF', 'A'};
  // The fixed seed gives the same lines on every run, so the indexes printed on a failure can be
  // looked up again.
  std::mt19937 rng(7);
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) {
    std::string s(rng() % 14, 'a');
    for (char& c : s) c = alphabet[rng() % sizeof alphabet];
    lines.push_back(s);
  }
  WordList list;
  test::AssignLines(list, lines);
  auto r = list.Records();
  // Each pair is met in both directions, and i == j checks that a line is equal to itself and not
  // less than itself.
  for (size_t i = 0; i < lines.size(); ++i)
    for (size_t j = 0; j < lines.size(); ++j) {
      ASSERT_EQ(LineLess(list, r[i], r[j]), CompareTexts(lines[i], lines[j]) < 0) << i << " " << j;
      ASSERT_EQ(LineEqual(list, r[i], r[j]), lines[i] == lines[j]);
    }
}

TEST(CodePage, EveryByteButCarriageReturnSurvivesLoadAndSave) {
  test::TempFolder dir;
  std::string all;
  // CR is left out because it would end the line; LF stays in, as it doesn't end one, and the list
  // must hold a single element of 255 bytes.
  for (int b = 0; b < 256; ++b)
    if (b != '\r') all += static_cast<char>(b);
  test::WriteFile(dir.File("all.txt"), all);
  WordList list;
  {
    InputFile in(dir.File("all.txt"));
    LoadWordList(list, in);
  }
  ASSERT_EQ(list.Size(), 1u);
  EXPECT_EQ(list.Element(0), all);
  SaveWordList(list, dir.File("all.txt"), false);
  // The loaded file had no line end, but saving ends the last line with CR LF too.
  EXPECT_EQ(test::ReadFile(dir.File("all.txt")), all + "\r\n");
}
