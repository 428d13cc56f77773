// The code page's order and case tables, and the ordinal comparison.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "CodePage.h"
#include "TestFiles.h"
#include "WordList.h"

using namespace tarvik;

TEST(CodePage, RanksFollowUnicodeValuesAndAreAPermutation) {
  std::set<int> seen;
  for (int b = 0; b < 256; ++b) {
    seen.insert(kOrderRank[b]);
    for (int o = 0; o < 256; ++o)
      EXPECT_EQ(kOrderRank[b] < kOrderRank[o], UnicodeOfByte(static_cast<uint8_t>(b)) < UnicodeOfByte(static_cast<uint8_t>(o)));
  }
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(UnicodeOfByte(0x80), U'\u20AC');
  EXPECT_EQ(UnicodeOfByte(0x9D), U'\u009D');  // unassigned bytes keep their value
  EXPECT_GT(kOrderRank[0x80], kOrderRank[0xFF]);  // the euro sign sorts after y diaeresis
}

TEST(CodePage, LowercaseTable) {
  for (int b = 0; b < 256; ++b) {
    int expected = b;
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) expected = b + 32;
    if (b == 0x8A) expected = 0x9A;
    if (b == 0x8C) expected = 0x9C;
    if (b == 0x8E) expected = 0x9E;
    if (b == 0x9F) expected = 0xFF;
    EXPECT_EQ(kLowerByte[b], expected) << "byte " << b;
  }
  EXPECT_EQ(LowerCaseText("SaMpLe \xC9\xD7\r\n1"), "sample \xE9\xD7\r\n1");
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
  for (const auto& c : cases) {
    int got = CompareTexts(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(CodePage, RecordOrderAgreesWithTextOrder) {
  // Short alphabet and lengths around the eight-byte prefix, so prefix ties,
  // zero bytes and proper beginnings all occur.
  const char alphabet[] = {'\0', 'a', 'b', '\x80', '\xFF', 'A'};
  std::mt19937 rng(7);
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) {
    std::string s(rng() % 14, 'a');
    for (char& c : s) c = alphabet[rng() % sizeof alphabet];
    lines.push_back(s);
  }
  WordList list;
  list.Assign(lines);
  auto r = list.Records();
  for (size_t i = 0; i < lines.size(); ++i)
    for (size_t j = 0; j < lines.size(); ++j) {
      ASSERT_EQ(LineLess(list, r[i], r[j]), CompareTexts(lines[i], lines[j]) < 0) << i << " " << j;
      ASSERT_EQ(LineEqual(list, r[i], r[j]), lines[i] == lines[j]);
    }
}

TEST(CodePage, EveryByteButCarriageReturnSurvivesLoadAndSave) {
  test::TempFolder dir;
  std::string all;
  for (int b = 0; b < 256; ++b)
    if (b != '\r') all += static_cast<char>(b);
  test::WriteFile(dir.File("all.txt"), all);
  WordList list;
  {
    InputFile in(dir.File("all.txt"));
    LoadWordList(list, in);
  }
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Element(0), all);
  SaveWordList(list, dir.File("all.txt"), false);
  EXPECT_EQ(test::ReadFile(dir.File("all.txt")), all + "\r\n");
}
