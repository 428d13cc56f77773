// One table of line-ending cases read by every reader of lines in the
// engine: the scanner itself, InputFile's ReadLine, ReadLines and line
// count at many buffer sizes, the word list's parse, the chunks of the
// sort beyond memory, and the methods that stream lines (Count Words, Kill Duplicates, Logical NOT, Separate, Join).
// Each must agree line for line with the rule written the plain way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "io/CodePage.h"
#include "sort/ExternalSort.h"
#include "io/LineFile.h"
#include "io/LineScanner.h"
#include "methods/Operations.h"
#include "tarvik/Runner.h"
#include "io/ListFiles.h"
#include "TestFiles.h"
#include "io/WordList.h"
#include "EngineTestApi.h"

using namespace std::string_literals;

namespace tarvik {
namespace {

using test::FakeServices;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

// The pumps among the calls from `from` on.
size_t PumpsFrom(const FakeServices& s, const std::string& from) {
  auto start = std::find(s.calls.begin(), s.calls.end(), from);
  return static_cast<size_t>(std::count(start, s.calls.end(), "pump"));
}

// A line ends at CR; an LF right after that CR goes with it; any other LF
// is a byte of the line; a last line may lack its terminator.
std::vector<std::string> PlainLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < bytes.size()) {
    const size_t cr = bytes.find('\r', begin);
    if (cr == std::string::npos) {
      lines.push_back(bytes.substr(begin));
      break;
    }
    lines.push_back(bytes.substr(begin, cr - begin));
    begin = cr + 1 + (cr + 1 < bytes.size() && bytes[cr + 1] == '\n');
  }
  return lines;
}

std::string WithCrlf(const std::vector<std::string>& lines, bool lowercase = false) {
  std::string out;
  for (const std::string& line : lines) out += (lowercase ? test::LowerCaseText(line) : line) + "\r\n";
  return out;
}

constexpr size_t kBuffer = InputFile::kDefaultBufferSize;

// Distinct short lines up to exactly `size` bytes (the last ends in CR LF).
std::string FillerOf(size_t size) {
  std::string bytes;
  while (size - bytes.size() > 40) bytes += "filler" + std::to_string(bytes.size()) + "\r\n";
  bytes += std::string(size - bytes.size() - 2, 'q') + "\r\n";
  return bytes;
}

// Short lines of every terminator, with repeats in every letter case.
std::string ManyLines(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  const char* ends[] = {"\r\n", "\r", "\n", "\r\r\n", "\n\r"};
  const char* words[] = {"apple", "Apple", "", "b", "B", "zulu", "1", "{x", "\xc4rger", "\xe4rger", "a\0b"};
  std::string bytes;
  while (bytes.size() < size) {
    const char* word = words[rng() % std::size(words)];
    bytes += word == words[10] ? "a\0b"s : std::string(word);
    bytes += ends[rng() % std::size(ends)];
  }
  return bytes;
}

// Lines around the lengths the line copies handle apart (one register,
// a copy of their own, a write of their own), each repeated as it is and
// in another letter case; the file ends in one without terminator.
std::string LinesOfTellingLengths() {
  std::string bytes;
  for (size_t n : {1, 13, 14, 15, 16, 17, 4092, 4093, 4094, 4095, 4096, 4097}) {
    std::string line(n, 'b'), lower(n, 'b');
    line[0] = 'A';
    lower[0] = 'a';
    bytes += line + "\r" + line + "\r\n" + lower + "\r\n\r\n";
  }
  return bytes + std::string(4097, 'z');
}

struct Case {
  const char* name;
  std::string bytes;
};

std::vector<Case> Cases() {
  const std::string long_line = std::string(kBuffer * 2 + 123, 'L') + "\nL";
  return {
      {"empty file", ""},
      {"CR", "a\rb\rc\r"},
      {"CR LF", "a\r\nb\r\nc\r\n"},
      {"LF alone stays in the line", "a\nb\nc\n"},
      {"mixed", "a\r\nb\rc\nd\r\r\n\n\re\n\r\n"},
      {"empty lines", "\r\r\n\r\r\n\r\nx\r\n\r\n\r\r"},
      {"no final newline", "one\r\ntwo"},
      {"only a CR", "\r"},
      {"only an LF", "\n"},
      {"NUL bytes", "a\0b\r\n\0\r\0\0\r\n\0"s},
      {"CR at the buffer boundary", FillerOf(kBuffer - 4) + "abc\rABC\r\nabc\r\n"},
      {"CR LF split at the buffer boundary", FillerOf(kBuffer - 4) + "abc\r\nabc\r\nABC\r\nz\r\n"},
      {"LF alone opens the next buffer", FillerOf(kBuffer - 2) + "\nq\r\n\nq\r\n"},
      {"file ends with the CR that ends the buffer", FillerOf(kBuffer - 4) + "abc\r"},
      {"very long line, twice, with an LF inside",
       "first\r\n" + long_line + "\r\n" + long_line + "\r\nlast\r\n" + long_line},
      {"lines of the lengths the copies tell apart", LinesOfTellingLengths()},
      {"many short lines", ManyLines(64 << 10, 1)},
      {"many short lines over several buffers", ManyLines(kBuffer * 5 + 77, 2)},
  };
}

// Buffer sizes for InputFile: tiny ones put a boundary in every line.
std::vector<size_t> BufferSizes(const std::string& bytes) {
  if (bytes.size() > (1 << 20)) return {4093, kBuffer};
  return {16, 17, 64, 65, 4096, kBuffer};
}

TEST(LineScanner, EveryReaderAgreesWithTheRule) {
  TempFolder dir;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = PlainLines(c.bytes);
    const std::string path = dir.File("lines.txt");
    WriteFile(path, c.bytes);

    // The scanner over the bytes as one piece.
    {
      std::vector<std::string> got;
      const char* const begin = c.bytes.data();
      const char* const end = begin + c.bytes.size();
      CarriageReturns line_ends(begin, end);
      for (const char* line = begin; line != end;) {
        const char* cr = line_ends.Next();
        got.emplace_back(line, cr);
        line = cr == end ? end : AfterTerminator(cr, end);
      }
      EXPECT_EQ(got, lines) << "scanner";
      EXPECT_EQ(LinesOfRest(CountCarriageReturns(begin, c.bytes.size()), c.bytes.size(),
                            c.bytes.size() >= 2 ? c.bytes[c.bytes.size() - 2] : 0, c.bytes.empty() ? 0 : c.bytes.back()),
                lines.size());
    }

    for (size_t buffer : BufferSizes(c.bytes)) {
      SCOPED_TRACE(testing::Message() << "buffer " << buffer);
      {
        InputFile in(path, buffer);
        std::vector<std::string> got;
        while (!in.AtEndOfFile()) got.emplace_back(in.ReadLine());
        EXPECT_EQ(got, lines) << "ReadLine";
      }
      {
        // Whole lines at a time: split where lines start, so the pieces'
        // lines are the file's lines.
        InputFile in(path, buffer);
        std::vector<std::string> got;
        std::string joined;
        for (std::string_view piece = in.ReadLines(); !piece.empty(); piece = in.ReadLines()) {
          joined.append(piece);
          for (std::string& line : PlainLines(std::string(piece))) got.push_back(std::move(line));
        }
        EXPECT_EQ(joined.size(), c.bytes.size());
        EXPECT_TRUE(joined == c.bytes);
        EXPECT_EQ(got, lines) << "ReadLines";
      }
      {
        InputFile in(path, buffer);
        EXPECT_EQ(in.CountRemainingLines(), lines.size()) << "count";
      }
      if (lines.size() >= 2) {
        // Counting what is left after a line was read.
        InputFile in(path, buffer);
        in.ReadLine();
        EXPECT_EQ(in.CountRemainingLines(), lines.size() - 1) << "count after a line";
      }
    }

    {
      InputFile in(path);
      WordList list;
      LoadWordList(list, in);
      std::vector<std::string> got;
      for (size_t i = 0; i < list.Size(); ++i) got.emplace_back(list.Element(i));
      // An empty file leaves the list reset: one empty element.
      EXPECT_EQ(got, lines.empty() ? std::vector<std::string>{""} : lines) << "word list";
    }

    {
      // Chunks of the sort beyond memory: the tightest limit that holds the
      // longest line with its terminator, its record and the end byte, one
      // a few lines more, and one that holds the file. A large file is cut
      // into a few chunks only, read in large pieces.
      size_t longest = 0;
      for (const std::string& line : lines) longest = std::max(longest, line.size());
      const uint64_t tightest = longest + 2 + 1 + sizeof(LineRecord);
      std::vector<uint64_t> limits = {tightest, 4 * tightest + 64, uint64_t{64} << 20};
      std::vector<size_t> pieces = {7, 64 << 10};
      if (c.bytes.size() > (256 << 10)) {
        limits = {tightest + c.bytes.size() / 5, uint64_t{64} << 20};
        pieces = {64 << 10};
      }
      for (uint64_t limit : limits) {
        for (size_t piece : pieces) {
          SCOPED_TRACE(testing::Message() << "chunks within " << limit << ", pieces of " << piece);
          InputFile in(path);
          ChunkReader reader(in, piece);
          std::vector<std::string> got;
          do {
            WordList list;
            reader.Next(list, limit);
            for (size_t i = 0; i < list.Size(); ++i) got.emplace_back(list.Element(i));
          } while (!reader.AtEnd());
          EXPECT_EQ(got, lines.empty() ? std::vector<std::string>{""} : lines) << "chunk reader";
        }
      }
    }
  }
}

// The methods that stream lines, each against its plain form.
TEST(LineScanner, StreamingMethodsReadLinesByTheRule) {
  for (const Case& c : Cases()) {
    const std::vector<std::string> lines = PlainLines(c.bytes);
    for (bool lowercase : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (lowercase ? ", lowercased" : ""));
      TempFolder dir;
      const std::string in = dir.File("in.txt"), out = dir.File("out.txt");
      WriteFile(in, c.bytes);
      auto run = [&](int method, const std::string& second, FakeServices& s) {
        s.lowercase = lowercase;
        s.program_dir = dir.File("prog");
        WordList list;
        PrepareFile(list, s, in, second, method);
      };

      {
        FakeServices s;
        run(kCountWords, "", s);
        EXPECT_EQ(s.LastStatus(), "Done! " + std::to_string(lines.size()) + " words in file.");
      }
      {
        std::vector<std::string> kept;
        std::string previous;
        for (const std::string& line : lines) {
          const std::string as_written = lowercase ? test::LowerCaseText(line) : line;
          if (as_written == previous) continue;
          kept.push_back(as_written);
          previous = as_written;
        }
        FakeServices s;
        run(kKillDuplicates, out, s);
        EXPECT_EQ(s.LastStatus(), "Done!");
        EXPECT_TRUE(ReadFile(out) == WithCrlf(kept)) << "Kill Duplicates";
        EXPECT_EQ(PumpsFrom(s, "status: Killing duplicates..."), 1u);
      }
      {
        // The first file's words, in lowercase order, looked up in the lines.
        const std::string first = dir.File("first.txt");
        WriteFile(first, "apple\r\nb\r\nfiller1000\r\n");
        std::vector<std::string> missing;
        for (const std::string& line : lines) {
          const std::string lowered = test::LowerCaseText(line);
          if (lowered != "apple" && lowered != "b" && lowered != "filler1000") missing.push_back(line);
        }
        FakeServices s;
        s.lowercase = lowercase;
        WordList list;
        PrepareFile(list, s, first, in, kLogicalNot);
        EXPECT_EQ(s.LastStatus(), "Done!");
        EXPECT_TRUE(ReadFile(first) == WithCrlf(missing, lowercase)) << "Logical NOT";
        // One pump after the status, one after each line written.
        EXPECT_EQ(PumpsFrom(s, "status: Processing..."), 1 + missing.size());
      }
      {
        mkdir(dir.File("prog").c_str(), 0755);
        std::vector<std::string> by_bucket[28];
        size_t letter_lines = 0;
        for (const std::string& line : lines) {
          const int bucket = BucketOfLine(line);
          by_bucket[bucket - 96].push_back(line);
          letter_lines += bucket != 96 && bucket != 123;
        }
        FakeServices s;
        run(kSeparate, "", s);
        EXPECT_EQ(s.LastStatus(), "Done!");
        // One pump after the status, one after each line of a letter bucket.
        EXPECT_EQ(PumpsFrom(s, "status: Separating..."), 1 + letter_lines);
        std::string joined;
        for (int bucket = 96; bucket <= 123; ++bucket) {
          EXPECT_TRUE(ReadFile(BucketPath(dir.File("prog"), bucket)) == WithCrlf(by_bucket[bucket - 96], lowercase))
              << "Separate, bucket " << bucket;
          for (const std::string& line : by_bucket[bucket - 96])
            if (!line.empty()) joined += (lowercase ? test::LowerCaseText(line) : line) + "\r\n";
        }
        // Join of those buckets, lowercased once more (which changes nothing).
        FakeServices j;
        run(kJoin, "", j);
        EXPECT_EQ(j.LastStatus(), "Done!");
        EXPECT_TRUE(ReadFile(in) == joined) << "Join";
      }
    }
  }
}

// CRs at every offset of a block of the scanner, and stretches without one
// of every length around the block size.
TEST(LineScanner, FindsEveryCarriageReturnAtAnyOffset) {
  std::mt19937 rng(5);
  for (size_t size : std::initializer_list<size_t>{0, 1, 63, 64, 65, 127, 128, 129, 200, 1000, 5000}) {
    for (int round = 0; round < 20; ++round) {
      std::string bytes(size, 'x');
      const auto gap = 1 + rng() % (round < 10 ? 8 : 300);
      for (size_t i = 0; i < size; ++i)
        if (rng() % gap == 0) bytes[i] = '\r';
      for (size_t skip = 0; skip < 3 && skip <= size; ++skip) {
        std::vector<size_t> want, got;
        for (size_t i = skip; i < size; ++i)
          if (bytes[i] == '\r') want.push_back(i);
        CarriageReturns crs(bytes.data() + skip, bytes.data() + size);
        for (const char* cr = crs.Next(); cr != bytes.data() + size; cr = crs.Next())
          got.push_back(static_cast<size_t>(cr - bytes.data()));
        EXPECT_EQ(got, want) << "size " << size << ", gap " << gap << ", from " << skip;
      }
    }
  }
}

}  // namespace
}  // namespace tarvik
