// Line files: the CR / CR LF line rules at every buffer boundary, reading a
// file whole, and the safe replacement of a file that is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

using namespace std::string_literals;

#include "Errors.h"
#include "LineFile.h"
#include "TestFiles.h"

using namespace tarvik;
using tarvik::test::TempDir;

namespace {

// The line rules written the plain way: a line ends at CR, an LF right after
// that CR belongs to the terminator, any other LF stays in the line.
std::vector<std::string> ReferenceLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == '\r') {
      lines.push_back(line);
      line.clear();
      ++i;
      if (i < bytes.size() && bytes[i] == '\n') ++i;
    } else {
      line += bytes[i++];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> ReadAllLines(const std::string& path, size_t buffer) {
  InputFile in(path, buffer);
  std::vector<std::string> lines;
  while (!in.AtEndOfFile()) lines.emplace_back(in.ReadLine());
  return lines;
}

}  // namespace

TEST(LineFile, LineRules) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\nb\n", {"a\nb\n"}},
      {"\r", {""}},
      {"\n", {"\n"}},
      {"\r\n\r", {"", ""}},
      {"a\n\rb", {"a\n", "b"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    test::WriteFile(dir.File("f"), c.bytes);
    for (size_t buffer : {16, 17, 1 << 20}) {
      EXPECT_EQ(ReadAllLines(dir.File("f"), buffer), c.lines) << "buffer " << buffer;
      InputFile in(dir.File("f"), buffer);
      EXPECT_EQ(in.CountRemainingLines(), c.lines.size());
    }
  }
}

TEST(LineFile, TerminatorsSplitAcrossBufferBoundaries) {
  // Many short lines with every kind of terminator and lines longer than
  // the buffer, read through buffers of several sizes.
  std::mt19937 rng(11);
  const char* ends[] = {"\r\n", "\r", "\n", "\r\r\n"};
  std::string bytes;
  while (bytes.size() < 200000) {
    bytes += std::string(rng() % 7 == 0 ? 100 + rng() % 900 : rng() % 12, 'a' + static_cast<char>(rng() % 26));
    bytes += ends[rng() % 4];
  }
  bytes += "last";
  TempDir dir;
  test::WriteFile(dir.File("f"), bytes);
  auto expected = ReferenceLines(bytes);
  for (size_t buffer : {16, 31, 64, 4096, 1 << 20}) {
    EXPECT_EQ(ReadAllLines(dir.File("f"), buffer), expected) << "buffer " << buffer;
    InputFile in(dir.File("f"), buffer);
    EXPECT_EQ(in.CountRemainingLines(), expected.size());
  }
}

TEST(LineFile, ReadWholeFileKeepsEveryByte) {
  TempDir dir;
  std::string bytes = "a\r\nb\rc\n\x1A\0z"s;
  test::WriteFile(dir.File("f"), bytes);
  InputFile in(dir.File("f"));
  EXPECT_EQ(in.ReadWholeFile(), bytes);
  test::WriteFile(dir.File("empty"), "");
  InputFile empty(dir.File("empty"));
  EXPECT_TRUE(empty.AtEndOfFile());
  EXPECT_EQ(empty.ReadWholeFile(), "");
}

TEST(LineFile, OpeningErrors) {
  TempDir dir;
  auto number_of = [](auto fn) {
    try {
      fn();
    } catch (const TarvikError& e) {
      return e.Number();
    }
    return 0;
  };
  EXPECT_EQ(number_of([&] { InputFile in(dir.File("missing")); }), 53);
  EXPECT_EQ(number_of([&] { InputFile in(dir.Path()); }), 75);
  EXPECT_EQ(number_of([&] { OutputFile out(dir.File("no/such/folder")); }), 76);
  EXPECT_EQ(number_of([&] { OutputFile out(dir.Path()); }), 75);
}

TEST(SafeWrite, ReplacesOnlyOnCommitAndLeavesNoTemporaryFile) {
  TempDir dir;
  test::WriteFile(dir.File("t.txt"), "old");
  {
    OutputFile out(dir.File("t.txt"));
    out.WriteLine("new");
    EXPECT_EQ(test::ReadFile(dir.File("t.txt")), "old");  // nothing replaced yet
  }
  EXPECT_EQ(test::ReadFile(dir.File("t.txt")), "old");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.txt"});
  {
    OutputFile out(dir.File("t.txt"));
    out.WriteLine("new");
    out.WriteLowerLine("MiXeD");
    out.Commit();
  }
  EXPECT_EQ(test::ReadFile(dir.File("t.txt")), "new\r\nmixed\r\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.txt"});
}

TEST(SafeWrite, KeepsPermissionsAndWritesThroughLinks) {
  TempDir dir;
  test::WriteFile(dir.File("real.txt"), "old");
  chmod(dir.File("real.txt").c_str(), 0640);
  ASSERT_EQ(symlink("real.txt", dir.File("link.txt").c_str()), 0);
  {
    OutputFile out(dir.File("link.txt"));
    out.Write("new");
    out.Commit();
  }
  struct stat st;
  ASSERT_EQ(lstat(dir.File("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test::ReadFile(dir.File("real.txt")), "new");
  ASSERT_EQ(stat(dir.File("real.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

namespace {

struct LimitArgs {
  std::string path;
};

void WriteTooMuch(void* p) {
  auto* args = static_cast<LimitArgs*>(p);
  try {
    OutputFile out(args->path);
    std::string big(1 << 20, 'x');
    for (int i = 0; i < 4; ++i) out.Write(big);
    out.Commit();
  } catch (const TarvikError& e) {
    _exit(e.Number() == 75 && e.Description() == "Path/File access error: File too large" ? 10 : 11);
  }
  _exit(12);
}

void WriteReadOnly(void* p) {
  auto* args = static_cast<LimitArgs*>(p);
  try {
    OutputFile out(args->path);
  } catch (const TarvikError& e) {
    _exit(e.Number() == 70 && e.Description() == "Permission denied" ? 10 : 11);
  }
  _exit(12);
}

}  // namespace

TEST(SafeWrite, FailedWriteLeavesTheTargetAsItWas) {
  TempDir dir;
  test::WriteFile(dir.File("t.txt"), "precious");
  LimitArgs args{dir.File("t.txt")};
  EXPECT_EQ(test::RunWithFileSizeLimit(1 << 20, WriteTooMuch, &args), 10);
  EXPECT_EQ(test::ReadFile(dir.File("t.txt")), "precious");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.txt"});
}

TEST(SafeWrite, ReadOnlyTargetIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  chmod(dir.Path().c_str(), 0777);
  test::WriteFile(dir.File("t.txt"), "precious");
  chmod(dir.File("t.txt").c_str(), 0444);
  LimitArgs args{dir.File("t.txt")};
  EXPECT_EQ(test::RunUnprivileged(WriteReadOnly, &args), 10);
  EXPECT_EQ(test::ReadFile(dir.File("t.txt")), "precious");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.txt"});
}
