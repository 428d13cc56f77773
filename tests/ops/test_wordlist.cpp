// The word list's three states and what loading and saving do to them.
#include <gtest/gtest.h>

#include "io/ListFiles.h"
#include "TestFiles.h"
#include "io/WordList.h"
#include "EngineTestApi.h"

using namespace tarvik;
using tarvik::test::TempFolder;

namespace {

void Load(WordList& list, const std::string& path) {
  InputFile in(path);
  LoadWordList(list, in);
}

}  // namespace

TEST(WordList, States) {
  TempFolder dir;
  test::WriteFile(dir.File("five.txt"), "1\r\n2\r\n3\r\n4\r\n5\r\n");
  test::WriteFile(dir.File("three.txt"), "a\r\nb\rc");
  test::WriteFile(dir.File("empty.txt"), "");

  WordList list;
  EXPECT_EQ(list.Size(), 0u);

  Load(list, dir.File("five.txt"));
  EXPECT_EQ(list.Size(), 5u);
  Load(list, dir.File("three.txt"));  // the old lines do not survive
  ASSERT_EQ(list.Size(), 3u);
  EXPECT_EQ(list.Element(0), "a");
  EXPECT_EQ(list.Element(2), "c");

  // An empty file leaves the list reset, whatever it held.
  Load(list, dir.File("empty.txt"));
  ASSERT_EQ(list.Size(), 1u);
  EXPECT_EQ(list.Element(0), "");
  WordList fresh;
  Load(fresh, dir.File("empty.txt"));
  EXPECT_EQ(fresh.Size(), 1u);

  Load(list, dir.File("five.txt"));
  ClearWordList(list);
  ASSERT_EQ(list.Size(), 1u);
  EXPECT_EQ(list.Element(0), "");
}

TEST(WordList, Save) {
  TempFolder dir;
  WordList list;
  ClearWordList(list);
  SaveWordList(list, dir.File("reset.txt"), false);
  EXPECT_EQ(test::ReadFile(dir.File("reset.txt")), "\r\n");

  test::AssignLines(list, {"b", "Apple", "x\ny"});
  SaveWordList(list, dir.File("out.txt"), false);
  EXPECT_EQ(test::ReadFile(dir.File("out.txt")), "b\r\nApple\r\nx\ny\r\n");
  SaveWordList(list, dir.File("lower.txt"), true);
  EXPECT_EQ(test::ReadFile(dir.File("lower.txt")), "b\r\napple\r\nx\ny\r\n");
  EXPECT_EQ(list.Element(1), "Apple");  // lowercasing touches only what is written
}

TEST(WordList, LargeFilesParseAndSaveInPieces) {
  // Big enough for the parallel paths, with every kind of terminator and an
  // unterminated last line.
  TempFolder dir;
  std::string bytes;
  std::vector<std::string> lines;
  const char* ends[] = {"\r\n", "\r", "\r\r\n"};
  for (uint64_t i = 0; bytes.size() < (12u << 20); ++i) {
    std::string w = std::to_string(i * 7919 % 100003) + "w";
    bytes += w;
    bytes += ends[i % 3];
    lines.push_back(w);
    if (i % 3 == 2) lines.push_back("");
  }
  bytes += "tail";
  lines.push_back("tail");
  test::WriteFile(dir.File("big.txt"), bytes);
  WordList list;
  Load(list, dir.File("big.txt"));
  ASSERT_EQ(list.Size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(list.Element(i), lines[i]);
  SaveWordList(list, dir.File("out.txt"), false);
  std::string expected;
  for (const auto& l : lines) expected += l + "\r\n";
  EXPECT_TRUE(test::ReadFile(dir.File("out.txt")) == expected);
}
