// Lists as Linux keeps them: the LF line rule (asked for, or told from the
// first block), several files read as one list, and gzip and zstd lists
// read and written, with cut and damaged streams refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "io/LineFile.h"
#include "io/ListFiles.h"
#include "io/LineScanner.h"
#include "io/Utf8.h"
#include "io/WordList.h"
#include "sort/ExternalSort.h"
#include "sys/Errors.h"
#include "TestFiles.h"

using namespace tarvik;
using namespace tarvik::test;

namespace {

// The loop asks AtEndOfFile instead of stopping at an empty line, because an empty line is a valid
// entry of a list. Reading starts where `in` stands and leaves it at its end, so a second pass
// needs a new reader.
std::vector<std::string> ReadLines(InputFile& in) {
  std::vector<std::string> lines;
  while (!in.AtEndOfFile()) lines.emplace_back(in.ReadLine());
  return lines;
}

std::vector<std::string> LinesOf(const std::string& path, LineEndMode mode, size_t buffer) {
  InputFile in(path, ReadMode{mode, true}, buffer);
  return ReadLines(in);
}

// A list of n pseudo-random words of bytes 'a' to 'z' and 0x80 to 0xFF, each ended by `end`.
std::string RandomList(size_t n, const std::string& end, unsigned seed) {
  // The generator's sequence is fixed by its seed, so equal n and seed give the same words
  // whatever `end` is; the test that compares an LF list with a CR LF list relies on this.
  std::mt19937 rng(seed);
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    // Lengths run from 1 to 12, so no word is empty. No word holds a CR or an LF either, which
    // leaves `end` as the only source of line ends.
    const size_t length = 1 + rng() % 12;
    for (size_t k = 0; k < length; ++k)
      text += rng() % 4 == 0 ? static_cast<char>(0x80 + rng() % 128) : static_cast<char>('a' + rng() % 26);
    text += end;
  }
  return text;
}

// Runs a shell command, failing the test when it fails.
void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

}  // namespace

// Each case is opened under its mode with two buffer sizes, and neither the rule nor the lines may
// depend on the size. Text without any line end, the empty file included, reports kCr under kAuto.
TEST(ListFormats, LineRulesByModeAndFirstBlock) {
  struct Case {
    std::string bytes;
    LineEndMode mode;
    std::vector<std::string> lines;
    LineEnd rule;
  };
  const std::vector<Case> cases = {
      {"b\na\n", LineEndMode::kAuto, {"b", "a"}, LineEnd::kLf},
      {"b\na", LineEndMode::kAuto, {"b", "a"}, LineEnd::kLf},
      {"b\n\na\n", LineEndMode::kAuto, {"b", "", "a"}, LineEnd::kLf},
      {"b\r\na\r\n", LineEndMode::kAuto, {"b", "a"}, LineEnd::kCr},
      {"b\na\r", LineEndMode::kAuto, {"b\na"}, LineEnd::kCr},  // a CR anywhere in the block: the classic rule
      {"b\na\n", LineEndMode::kCr, {"b\na\n"}, LineEnd::kCr},
      {"b\r\na\n", LineEndMode::kLf, {"b\r", "a"}, LineEnd::kLf},  // under the LF rule a CR is text
      {"", LineEndMode::kAuto, {}, LineEnd::kCr},
      {"one", LineEndMode::kAuto, {"one"}, LineEnd::kCr},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    WriteFile(dir.File("l.txt"), c.bytes);
    for (size_t buffer : {16, 4096}) {
      InputFile in(dir.File("l.txt"), ReadMode{c.mode, true}, buffer);
      // The rule is checked before any line is read, so it has to be settled by the time the
      // reader is constructed.
      EXPECT_EQ(in.LineEnds(), c.rule) << c.bytes;
      EXPECT_EQ(ReadLines(in), c.lines) << c.bytes << " buffer " << buffer;
      // ReadLines has used up the first reader, so counting needs one that stands at the start of
      // the file.
      InputFile again(dir.File("l.txt"), ReadMode{c.mode, true}, buffer);
      EXPECT_EQ(again.CountRemainingLines(), c.lines.size()) << c.bytes;
    }
  }
}

TEST(ListFormats, OnlyTheFirstMebibyteTellsTheRule) {
  TempFolder dir;
  std::string bytes = RandomList(200000, "\n", 1);
  // Words average 6.5 bytes plus the LF, so 200000 of them take about 1.5 million bytes. The CR
  // added next must lie beyond the bytes used for detection, or kAuto would choose the CR rule and
  // the test would prove nothing.
  ASSERT_GT(bytes.size(), kDetectBytes);
  bytes += "late\r\n";
  WriteFile(dir.File("l.txt"), bytes);
  const auto lines = LinesOf(dir.File("l.txt"), LineEndMode::kAuto, InputFile::kDefaultBufferSize);
  // The 200000 random words and the late one. The late line keeps its CR as text, because the LF
  // rule was already chosen.
  ASSERT_EQ(lines.size(), 200001u);
  EXPECT_EQ(lines.back(), "late\r");
}

TEST(ListFormats, WordListOfAnLfListSavesLfAndSortsLikeTheClassicRule) {
  TempFolder dir;
  // The same words with LF and with CR LF: the same order, each its own line ends.
  const std::string lf = RandomList(300000, "\n", 2), crlf = RandomList(300000, "\r\n", 2);
  WriteFile(dir.File("lf.txt"), lf);
  WriteFile(dir.File("crlf.txt"), crlf);
  for (const char* name : {"lf.txt", "crlf.txt"}) {
    WordList list;
    InputFile in(dir.File(name), ReadMode{LineEndMode::kAuto, true});
    LoadWordList(list, in);
    // Only the records are reordered; LineLess is given the list along with the two records it
    // compares.
    std::sort(list.Records().begin(), list.Records().end(),
              [&](const LineRecord& a, const LineRecord& b) { return LineLess(list, a, b); });
    SaveWordList(list, dir.File(std::string("sorted-") + name), false);
  }
  // The random words contain no CR, so erasing each CR from the sorted CR LF file removes line
  // ends only and leaves the bytes the sorted LF file must have.
  std::string expected = ReadFile(dir.File("sorted-crlf.txt"));
  expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two files of megabytes each.
  EXPECT_TRUE(ReadFile(dir.File("sorted-lf.txt")) == expected);
}

// The expected bytes come from a sort in memory under an explicit kLf; the external sort must
// reach the same bytes with kAuto.
TEST(ListFormats, ExternalSortOfAnLfListKeepsItsCarriageReturnsAsText) {
  TempFolder dir;
  std::string input = RandomList(300000, "\n", 3);
  // These CRs follow about 2.25 million bytes of LF lines, past the block that kAuto looks at. At
  // the front of the file they would turn detection to the CR rule.
  input += "x\ry\n\rz\n";
  WriteFile(dir.File("in.txt"), input);
  WriteFile(dir.File("big.txt"), input);
  std::string expected;
  {
    WordList list;
    InputFile in(dir.File("in.txt"), ReadMode{LineEndMode::kLf, true});
    LoadWordList(list, in);
    std::sort(list.Records().begin(), list.Records().end(),
              [&](const LineRecord& a, const LineRecord& b) { return LineLess(list, a, b); });
    // This overwrites in.txt with the sorted list, which is why the external sort gets its own
    // copy of the input in big.txt.
    SaveWordList(list, dir.File("in.txt"), false);
    expected = ReadFile(dir.File("in.txt"));
  }
  // 2 << 20 is 2097152, a little less than the size of the input.
  ExternalSort large(dir.File("big.txt"), 2 << 20, false, ReadMode{LineEndMode::kAuto, true}, dir.File("out.txt"));
  WordList list;
  large.Load(list, StageProgress::None());
  // The steps below are meant for a sort that went external, so the test stops here if Load left
  // it inactive.
  ASSERT_TRUE(large.Active());
  large.MakeRuns(list, false, StageProgress::None());
  large.Merge(false, false, StageProgress::None());
  EXPECT_TRUE(ReadFile(dir.File("out.txt")) == expected);
  EXPECT_TRUE(ReadFile(dir.File("big.txt")) == input);  // the list itself stays as it was
}

TEST(ListFormats, SeveralFilesReadAsOneListWithNoTwoLinesRunTogether) {
  struct Case {
    std::vector<std::string> files;
    LineEndMode mode;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"a\r\n", "b\r\n"}, LineEndMode::kAuto, {"a", "b"}},
      {{"a", "b"}, LineEndMode::kAuto, {"a", "b"}},
      {{"a\r", "\nb"}, LineEndMode::kCr, {"a", "\nb"}},  // the LF opening the second file is text there
      {{"a\r\n", "b\n"}, LineEndMode::kCr, {"a", "b\n"}},
      {{"a\n", "b\n"}, LineEndMode::kAuto, {"a", "b"}},
      {{"a", "", "b\n"}, LineEndMode::kLf, {"a", "b"}},
      {{"a\n", "one", "b\n"}, LineEndMode::kAuto, {"a", "one", "b"}},  // a file with no line end fits any rule
  };
  TempFolder dir;
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    // Files are named by their index and listed in that order, which is the order their lines must
    // come out in.
    for (size_t i = 0; i < c.files.size(); ++i) {
      paths.push_back(dir.File(std::to_string(i) + ".txt"));
      WriteFile(paths.back(), c.files[i]);
    }
    for (size_t buffer : {16, 4096}) {
      InputFile in(paths, ReadMode{c.mode, true}, buffer);
      // Naming the first two files in the message is possible because each case has at least two.
      EXPECT_EQ(ReadLines(in), c.lines) << c.files[0] << c.files[1];
    }
  }
  WriteFile(dir.File("lf.txt"), "a\n");
  WriteFile(dir.File("crlf.txt"), "b\r\n");
  // The clash may be reported on opening or while reading, so both stand inside the try. The first
  // file sets LF, so the error must name the second.
  try {
    InputFile in({dir.File("lf.txt"), dir.File("crlf.txt")}, ReadMode{LineEndMode::kAuto, true});
    ReadLines(in);
    ADD_FAILURE() << "lists with different line ends were taken as one";
  } catch (const TarvikError& e) {
    EXPECT_EQ(e.Number(), kErrBadFormat);
    EXPECT_EQ(e.File(), dir.File("crlf.txt"));
  }
}

TEST(ListFormats, CompressedListsReadAsTheirPlainBytes) {
  TempFolder dir;
  const std::string plain = RandomList(300000, "\n", 4);
  WriteFile(dir.File("l.txt"), plain);
  Shell("gzip -c " + dir.File("l.txt") + " > " + dir.File("l.gz"));
  Shell("zstd -q -c " + dir.File("l.txt") + " > " + dir.File("l.zst"));
  // Two gzip members one after the other, as `cat a.gz b.gz` makes them.
  Shell("cat " + dir.File("l.gz") + " " + dir.File("l.gz") + " > " + dir.File("twice"));
  // This name and "twice" have no compression suffix, so the reader has to recognise the format
  // from the bytes.
  Shell("cat " + dir.File("l.zst") + " | cat > " + dir.File("fifo-like"));
  const auto expected = LinesOf(dir.File("l.txt"), LineEndMode::kAuto, InputFile::kDefaultBufferSize);
  for (const char* name : {"l.gz", "l.zst", "fifo-like"}) {
    InputFile in(dir.File(name), ReadMode{LineEndMode::kAuto, true});
    EXPECT_NE(in.Compressed(), Compression::kNone) << name;
    EXPECT_EQ(in.LineEnds(), LineEnd::kLf) << name;
    // A compressed list gives 0 as its size hint, so the load further down has to work without a
    // size known beforehand.
    EXPECT_EQ(in.SizeHint(), 0u);
    EXPECT_EQ(ReadLines(in), expected) << name;
  }
  InputFile twice(dir.File("twice"), ReadMode{LineEndMode::kAuto, true});
  // Stopping after the first gzip member would give half this count. The plain text ends with an
  // LF, so no line runs across the join.
  EXPECT_EQ(twice.CountRemainingLines(), 2 * expected.size());
  WordList list;
  InputFile gz(dir.File("l.gz"), ReadMode{LineEndMode::kAuto, true});
  LoadWordList(list, gz);
  EXPECT_EQ(list.Size(), expected.size());
}

TEST(ListFormats, CutOrDamagedStreamsAreErrorsNamingTheFile) {
  TempFolder dir;
  const std::string plain = RandomList(100000, "\n", 5);
  WriteFile(dir.File("l.txt"), plain);
  Shell("gzip -c " + dir.File("l.txt") + " > " + dir.File("l.gz"));
  Shell("zstd -q -c " + dir.File("l.txt") + " > " + dir.File("l.zst"));
  struct Case {
    std::string name;
    std::string bytes;
    int error;
  };
  const std::string gz = ReadFile(dir.File("l.gz")), zst = ReadFile(dir.File("l.zst"));
  std::string damaged = gz;
  // XOR with a nonzero value changes each of these 100 bytes. They lie past the short gzip header,
  // so the file is still recognised as gzip and fails in its data.
  for (size_t i = 100; i < 200; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  // A gzip member ends with an 8-byte trailer of checksum and length. Dropping 4 bytes leaves the
  // compressed data whole, yet the stream must still count as cut.
  const std::vector<Case> cases = {
      {"cut.gz", gz.substr(0, gz.size() / 2), kErrPastEnd},
      {"trailer.gz", gz.substr(0, gz.size() - 4), kErrPastEnd},
      {"cut.zst", zst.substr(0, zst.size() / 2), kErrPastEnd},
      {"damaged.gz", damaged, kErrBadFormat},
      {"magic-only.gz", "\x1f\x8b", kErrPastEnd},
  };
  for (const Case& c : cases) {
    WriteFile(dir.File(c.name), c.bytes);
    // Opening and loading share one try, since a stream of two bytes may fail sooner than one cut
    // halfway.
    try {
      InputFile in(dir.File(c.name), ReadMode{LineEndMode::kAuto, true});
      WordList list;
      LoadWordList(list, in);
      ADD_FAILURE() << c.name << " read as a whole list";
    } catch (const TarvikError& e) {
      EXPECT_EQ(e.Number(), c.error) << c.name << ": " << e.Description();
      EXPECT_EQ(e.File(), dir.File(c.name));
    }
  }
}

TEST(ListFormats, OutputsWrittenCompressedReadBackByTheRealTools) {
  TempFolder dir;
  const std::string plain = RandomList(200000, "\r\n", 6);
  for (auto [name, kind, tool] : {std::tuple{"o.gz", Compression::kGzip, "gzip -dc "},
                                  std::tuple{"o.zst", Compression::kZstd, "zstd -q -dc "}}) {
    EXPECT_EQ(CompressionOfName(name), kind);
    OutputFile out(dir.File(name), kind);
    // A compressed stream has to be produced in order, so this output must not offer writes at
    // chosen positions.
    EXPECT_FALSE(out.Positional());
    // The split at byte 1000 ignores line ends; the two writes must join into one unbroken stream.
    out.Write(plain.substr(0, 1000));
    out.Write(plain.substr(1000));
    // The output is committed before the tool opens it by name, so the tool finds the finished
    // stream.
    out.Commit();
    Shell(tool + dir.File(name) + " > " + dir.File("back.txt"));
    EXPECT_TRUE(ReadFile(dir.File("back.txt")) == plain) << name;
  }
  EXPECT_EQ(CompressionOfName("list.txt"), Compression::kNone);
  // A name that is nothing but the suffix does not count as compressed.
  EXPECT_EQ(CompressionOfName(".gz"), Compression::kNone);
}

TEST(ListFormats, Utf8LowercaseAndDetection) {
  struct Case {
    std::string text, lower;
  };
  const std::vector<Case> cases = {
      {"Ångström ZOË", "ångström zoë"},  // two-byte capitals
      {"ÀÉÎÕÜÝŸŒŠŽ", "àéîõüýÿœšž"},
      {"ΑΒΓ ДЖЯ", "αβγ джя"},             // Greek, Cyrillic
      {"İ", "i"},                         // shorter: two bytes to one
      {"Ⱥ", "ⱥ"},                         // longer: two bytes to three
      {"K", "k"},                         // the Kelvin sign: three bytes to one
      {"ẞ", "ß"},                         // three bytes to two
      {"𐐀", "𐐨"},                        // four bytes (Deseret)
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{", "abcdefghijklmnopqrstuvwxyz@[`{"},
      {"bad \xC3 \xFF\xFE byte\xE2\x82", "bad \xC3 \xFF\xFE byte\xE2\x82"},  // no valid UTF-8: kept
  };
  for (const Case& c : cases) {
    // Lowercasing can lengthen text, as when a two-byte capital becomes three bytes, so the buffer
    // is sized by LowerUtf8Room and not by the input's length.
    std::string out(LowerUtf8Room(c.text.size()), '\0');
    // LowerUtf8 returns the number of bytes it wrote, and the resize trims the spare room.
    out.resize(LowerUtf8(c.text.data(), c.text.size(), out.data()));
    EXPECT_EQ(out, c.lower) << c.text;
    // The size computed without writing must agree with the conversion; a caller that allocates by
    // it would otherwise get a wrong length.
    EXPECT_EQ(LowerUtf8Size(c.text.data(), c.text.size()), c.lower.size()) << c.text;
  }
  // `cut` says that the bytes are a block with more of the list behind it, so an unfinished
  // character at the end does not count against UTF-8. Pure ASCII fits both encodings and is
  // reported as kCp1252.
  struct Detection {
    std::string bytes;
    bool cut;
    Encoding encoding;
  };
  const std::vector<Detection> detections = {
      {"plain ascii\n", false, Encoding::kCp1252},
      {"zoë\n", false, Encoding::kUtf8},
      {"zo\xEB\n", false, Encoding::kCp1252},   // Windows-1252's ë
      {"zo\xC3", true, Encoding::kUtf8},        // a character cut by the block's end
      {"zo\xC3", false, Encoding::kCp1252},     // ...or by the list's: not UTF-8
      {"\xC0\x80", false, Encoding::kCp1252},   // an overlong form
      {"zoë \xE2\x82", true, Encoding::kUtf8},
  };
  for (const Detection& d : detections) EXPECT_EQ(DetectEncoding(d.bytes.data(), d.bytes.size(), d.cut), d.encoding) << d.bytes;
}
