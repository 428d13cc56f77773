// Randomize, the lowercase set and the letter buckets on a million lines and on a
// line of 100 MB.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "io/CodePage.h"
#include "io/LineFile.h"
#include "sort/LowercaseSet.h"
#include "methods/Operations.h"
#include "TestFiles.h"
#include "EngineTestApi.h"

using namespace tarvik;
using tarvik::test::FakeServices;
using tarvik::test::TempFolder;

namespace {

// The fixed seed gives the same words on every run. Each has 2 to 11 lowercase letters, and
// repeats are left in, so the lists also hold duplicates.
std::vector<std::string> MillionWords() {
  std::mt19937_64 rng(5);
  std::vector<std::string> words;
  words.reserve(1000000 / tarvik::test::kHostileScale);
  for (int i = 0; i < 1000000 / tarvik::test::kHostileScale; ++i) {
    std::string w;
    for (int k = 2 + static_cast<int>(rng() % 10); k > 0; --k) w += static_cast<char>('a' + rng() % 26);
    if (rng() % 5 == 0) w[0] = static_cast<char>(w[0] - 32);
    // Comes after the capital is set and overrides it, so about one word in fifty begins with a
    // digit, a brace, a tilde or a byte above 127.
    if (rng() % 50 == 0) w[0] = "0{~\xE9"[rng() % 4];
    words.push_back(w);
  }
  return words;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Undoes Joined: "a\r\n\r\n" gives "a" and an empty line. Every line, the last included, must end
// in CR LF, because the next start is counted from the pair that was found.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  for (size_t at = 0, next; at < bytes.size(); at = next + 2) {
    next = bytes.find("\r\n", at);
    lines.push_back(bytes.substr(at, next - at));
  }
  return lines;
}

// Takes its list by value, so the caller's order stays as it was.
std::vector<std::string> OrdinalSorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return CompareTexts(a, b) < 0; });
  return v;
}

// Built once and shared by the tests. kHostileScale must leave more than 12345 bytes, or the write
// of the LF would fall outside the string.
const std::string& GiantLine() {
  static const std::string line = [] {
    std::string l((100 << 20) / tarvik::test::kHostileScale, 'g');
    l[0] = 'q';
    l[12345] = '\n';  // an LF alone stays inside the line
    return l;
  }();
  return line;
}

}  // namespace

// The new order can't be foretold, so both sides are sorted before they are compared; a line lost,
// doubled or altered still shows.
TEST(HostileLists, RandomizeKeepsEveryLine) {
  TempFolder dir;
  for (const auto& lines : {MillionWords(), std::vector<std::string>{"a", GiantLine(), "b"}}) {
    test::WriteFile(dir.File("f.txt"), Joined(lines));
    WordList list;
    FakeServices services;
    PrepareFile(list, services, dir.File("f.txt"), "", kRandomize);
    ASSERT_EQ(services.LastStatus(), "Done!");
    EXPECT_TRUE(OrdinalSorted(Lines(test::ReadFile(dir.File("f.txt")))) == OrdinalSorted(lines));
  }
}

// Whether the set holds the word, read from a buffer with room past its end.
static bool SetHolds(const LowercaseSet& set, std::string_view word) {
  // The view ends at the word, and the filler after it is not zero, so a lookup that counted bytes
  // past the end would give a wrong answer.
  std::string padded(word);
  padded.append(InputFile::kReadAhead, '\xAA');
  return set.Contains(std::string_view(padded.data(), word.size()));
}

TEST(HostileLists, LowercaseSetOnAMillionLinesAndAGiantLine) {
  std::vector<std::string> words = MillionWords();
  for (auto& w : words) w = test::LowerCaseText(w);
  // The binary search below needs this same order.
  std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) { return CompareTexts(a, b) < 0; });
  WordList list;
  test::AssignLines(list, words);
  const LowercaseSet set(list);
  for (size_t i = 0; i < words.size(); i += 997) {
    std::string upper = words[i];
    // Only a to z are raised; other bytes go to the lookup as they are.
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    ASSERT_TRUE(SetHolds(set, upper)) << words[i];
    // The longer word is looked up in the list itself, not assumed to be missing.
    std::string absent = words[i] + "\x01";
    bool present = std::binary_search(words.begin(), words.end(), absent, [](const std::string& a, const std::string& b) {
      return CompareTexts(a, b) < 0;
    });
    EXPECT_EQ(SetHolds(set, absent), present);
  }
  std::string giant = GiantLine();
  WordList big;
  test::AssignLines(big, {"a", giant, "zz"});
  const LowercaseSet big_set(big);
  EXPECT_TRUE(SetHolds(big_set, "A"));
  EXPECT_TRUE(SetHolds(big_set, giant));
  // Differs from the stored line in its last byte alone, so a match on length or on a long prefix
  // is not enough.
  giant.back() = 'h';
  EXPECT_FALSE(SetHolds(big_set, giant));
  EXPECT_TRUE(SetHolds(big_set, "ZZ"));
}

TEST(HostileLists, BucketChainOnAMillionLinesAndAGiantLine) {
  for (const auto& lines : {MillionWords(), std::vector<std::string>{"b", GiantLine(), "", "a"}}) {
    TempFolder dir;
    test::WriteFile(dir.File("f.txt"), Joined(lines));
    WordList list;
    FakeServices services;
    services.program_dir = dir.Path();
    // The order matters: Separate fills the buckets from the file, Mass Sort sorts them in place,
    // and Join writes them back over the file.
    for (int code : {kSeparate, kMassSort, kJoin}) {
      PrepareFile(list, services, dir.File("f.txt"), "", code);
      ASSERT_EQ(services.LastStatus(), "Done!");
    }
    // Join gives the buckets in order, each sorted; empty lines are dropped.
    std::vector<std::string> expected;
    // BucketOfLine also picks the buckets here, so this checks the chain and its order, not the
    // choice of bucket.
    for (int bucket = 96; bucket <= 123; ++bucket) {
      std::vector<std::string> in_bucket;
      for (const auto& l : lines)
        if (!l.empty() && BucketOfLine(l) == bucket) in_bucket.push_back(l);
      for (auto& l : OrdinalSorted(in_bucket)) expected.push_back(l);
    }
    EXPECT_TRUE(Lines(test::ReadFile(dir.File("f.txt"))) == expected);
  }
}
