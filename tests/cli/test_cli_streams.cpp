// tarvik-cli where Linux users work, as a shell runs it: LF lists beside
// CR LF ones (bytes 128-255 in both), several lists into one -o, `-` for
// standard input and output, a reader that leaves (`| head`), gzip and zstd
// lists in and out, a cut stream, and options anywhere.
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"

namespace tarvik::test {
namespace {

struct Shell {
  std::string out, err;
  int status = -1;
};

// Runs a bash script in `dir` with $T naming tarvik-cli; the script's
// standard output and error and its exit status.
Shell InShell(const std::string& dir, const std::string& script) {
  TempFolder side;
  const std::string command = "cd '" + dir + "' && T='" + TARVIK_CLI + "' bash -c '" + script + "' >'" +
                              side.File("out") + "' 2>'" + side.File("err") + "'";
  Shell r;
  const int status = system(command.c_str());
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(side.File("out"));
  r.err = ReadFile(side.File("err"));
  return r;
}

// `n` words of a-z and bytes 0x80-0xFF, mixed case, each followed by `end`.
std::string Words(int n, const std::string& end, uint64_t seed = 11) {
  std::string words;
  uint64_t x = seed;
  for (int i = 0; i < n; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const int length = 1 + static_cast<int>((x >> 59) % 10);
    for (int k = 0; k < length; ++k) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const unsigned r = static_cast<unsigned>(x >> 56);
      words += r < 32 ? static_cast<char>(0x80 + (r & 0x7F) + 32 * (r & 1)) : static_cast<char>((r & 1 ? 'A' : 'a') + r % 26);
    }
    words += end;
  }
  return words;
}

std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

}  // namespace

// An LF list gives what its CR LF twin gives, with LF ends; count-words
// counts its lines; a CR LF list keeps the classic bytes.
TEST(CliStreams, LfListsLikeTheirCrLfTwins) {
  TempFolder dir;
  const int n = 20000;
  WriteFile(dir.File("lf.txt"), Words(n, "\n"));
  WriteFile(dir.File("crlf.txt"), Words(n, "\r\n"));
  for (const char* options : {"", "-u", "-l -u"}) {
    Shell r = InShell(dir.Path(), std::string("cp lf.txt a.txt && cp crlf.txt b.txt && $T -q ") + options +
                                  " sort a.txt && $T -q " + options + " sort b.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string lf = ReadFile(dir.File("a.txt")), crlf = ReadFile(dir.File("b.txt"));
    EXPECT_EQ(lf.find('\r'), std::string::npos) << options;
    EXPECT_TRUE(lf == WithoutCarriageReturns(crlf)) << options;
  }
  Shell r = InShell(dir.Path(), "$T count-words lf.txt; wc -l < lf.txt; $T --eol=cr count-words lf.txt");
  EXPECT_EQ(r.out, std::to_string(n) + "\n" + std::to_string(n) + "\n1\n");
  // Forced the other way, an LF list is one line again, and the LF rule makes every CR text.
  r = InShell(dir.Path(), "cp lf.txt c.txt && $T -q --eol=cr sort c.txt && cmp c.txt <(cat lf.txt; printf \"\\r\\n\") && "
                      "printf \"b\\r\\na\\r\\n\" > d.txt && $T -q sort d.txt --eol=lf && od -An -c d.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "   a  \\r  \\n   b  \\r  \\n\n");
}

// Logical NOT and Kill Duplicates of LF lists write LF lines, a gzip first file stays gzip.
TEST(CliStreams, TwoFileMethodsOfLfLists) {
  TempFolder dir;
  WriteFile(dir.File("k.txt"), "apple\nBanana\n");
  WriteFile(dir.File("n.txt"), "banana\ndate\nApple\nfig\nfig\n");
  const Shell r = InShell(dir.Path(), "$T -q logical-not k.txt n.txt && cat k.txt && $T -q kill-duplicates k.txt - && "
                                      "printf \"apple\\n\" | gzip > k.gz && $T -q logical-not k.gz n.txt && zcat k.gz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "date\nfig\nfig\ndate\nfig\nbanana\ndate\nfig\nfig\n");
}

// Separate, Mass Sort and Join keep an LF list's line ends through the buckets.
TEST(CliStreams, BucketsOfAnLfList) {
  TempFolder dir;
  WriteFile(dir.File("s.txt"), "pear\napple\nZed\nbanana\napple\n123\n");
  const Shell r = InShell(dir.Path(), "mkdir b && $T -q -b b separate s.txt && $T -q -b b -u mass-sort && "
                                      "$T -q -b b join j.txt && cat j.txt b/letters/97.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "123\napple\nbanana\npear\nZed\napple\n");
}

TEST(CliStreams, DosToUnixAndBack) {
  TempFolder dir;
  WriteFile(dir.File("w.txt"), "a\r\nb\rc\nd");
  const Shell r = InShell(dir.Path(), "$T -q dos-to-unix w.txt && od -An -c w.txt && $T -q unix-to-dos -o - w.txt | od -An -c");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "   a  \\n   b  \\n   c  \\n   d\n   a  \\r  \\n   b  \\r  \\n   c  \\r  \\n   d  \\r  \\n\n");
}

// Several lists into one output leave every input as it was; the same
// words through one file give the same bytes.
TEST(CliStreams, SeveralListsIntoOneOutput) {
  TempFolder dir;
  WriteFile(dir.File("a.txt"), Words(3000, "\n", 1));
  WriteFile(dir.File("b.txt"), Words(3000, "\n", 2) + "no end");
  WriteFile(dir.File("c.txt"), Words(3000, "\n", 1));
  const Shell r = InShell(dir.Path(),
                      "cat a.txt b.txt > joined.txt && echo >> joined.txt && cat c.txt >> joined.txt && "
                      "$T -q -u sort -o all.txt a.txt b.txt c.txt && $T -q -u sort joined.txt && cmp all.txt joined.txt && "
                      "$T -q randomize -o r.txt a.txt b.txt c.txt && sort r.txt | cmp - <(sort joined.txt -u | "
                      "sort) >/dev/null; $T -q sort -o - a.txt b.txt | wc -l");
  EXPECT_EQ(r.out, "6001\n") << r.err;
  EXPECT_EQ(ReadFile(dir.File("a.txt")), Words(3000, "\n", 1));
  EXPECT_EQ(ReadFile(dir.File("b.txt")), Words(3000, "\n", 2) + "no end");
  const Shell lines = InShell(dir.Path(), "wc -l < r.txt");
  EXPECT_EQ(lines.out, "9001\n");
}

// `-` is standard input; a method whose only file is `-` writes to
// standard output; -o - too; nothing named `-` is made.
TEST(CliStreams, StandardInputAndOutput) {
  TempFolder dir;
  WriteFile(dir.File("w.txt"), "pear\nApple\nzoë\n");
  const Shell r = InShell(dir.Path(),
                      "$T -q sort - < w.txt; $T -q sort -o - w.txt; printf \"b\\r\\na\\r\\n\" | $T -q sort - | od -An -c; "
                      "cat w.txt | $T count-words -; $T -q kill-duplicates w.txt -; cat w.txt | $T -q sort -o s.txt -");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Apple\npear\nzoë\nApple\npear\nzoë\n   a  \\r  \\n   b  \\r  \\n\n3\npear\nApple\nzoë\n");
  EXPECT_EQ(ReadFile(dir.File("w.txt")), "pear\nApple\nzoë\n");
  EXPECT_EQ(ReadFile(dir.File("s.txt")), "Apple\npear\nzoë\n");
  EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"s.txt", "w.txt"}));
  // A list from a pipe larger than the memory given: sorted in runs (in the
  // temporary folder, as neither side is a file) into the pipe.
  const Shell runs = InShell(dir.Path(), "seq 600000 | $T -q --memory 2M sort - | tee o.txt | LC_ALL=C sort -c && wc -l < o.txt");
  EXPECT_EQ(runs.out, "600000\n") << runs.err;
  // Standard output that is a file opened for appending grows.
  const Shell append = InShell(dir.Path(), "echo first > o.txt && $T -q sort -o - w.txt >> o.txt && cat o.txt");
  EXPECT_EQ(append.out, "first\nApple\npear\nzoë\n");
}

// A reader that leaves ends the run as it ends sort's: no message, the
// status of SIGPIPE (141), and no file left behind.
TEST(CliStreams, AReaderThatLeavesEndsTheRunQuietly) {
  TempFolder dir;
  const Shell r = InShell(dir.Path(),
                      "seq 300000 > n.txt; $T sort - < n.txt | head -2; echo \"${PIPESTATUS[0]}\"; "
                      "$T kill-duplicates n.txt - | head -1; echo \"${PIPESTATUS[0]}\"");
  EXPECT_EQ(r.out, "1\n10\n141\n1\n141\n");
  EXPECT_EQ(r.err.find("tarvik-cli:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Done!"), std::string::npos) << r.err;
  EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"n.txt"}));
}

// Compressed lists by their magic bytes, not their names; a rewrite in
// place keeps the compression, -o NAME.gz / NAME.zst writes it.
TEST(CliStreams, CompressedListsInAndOut) {
  TempFolder dir;
  WriteFile(dir.File("w.txt"), Words(5000, "\n", 3));
  const Shell r = InShell(dir.Path(),
                      "$T -q -u sort -o sorted.txt w.txt && gzip -c w.txt > list && zstd -q -c w.txt > w.zst && "
                      "$T -q -u sort list && gzip -t list && zcat list | cmp - sorted.txt && "
                      "$T -q -u sort w.zst && zstd -q -dc w.zst | cmp - sorted.txt && "
                      "$T -q -u sort -o out.gz w.txt && zcat out.gz | cmp - sorted.txt && "
                      "$T -q -u sort -o out.zst list && zstd -q -dc out.zst | cmp - sorted.txt && "
                      "$T count-words w.zst && wc -l < sorted.txt && gzip -c w.txt | $T count-words - && "
                      "$T -q -u sort -o - w.zst | cmp - sorted.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string unique = r.out.substr(0, r.out.find('\n') + 1);
  EXPECT_EQ(r.out, unique + unique + "5000\n");
}

// The list methods read compressed lists as the lists they hold; a list
// rewritten in place keeps its compression, -o NAME.zst writes one; a cut
// stream fails and leaves the list as it was.
TEST(CliStreams, CompressedListsInTheListMethods) {
  TempFolder dir;
  WriteFile(dir.File("w.txt"), Words(5000, "\n", 5) + Words(3000, "\n", 5));
  Shell r = InShell(dir.Path(), "$T -q dedupe -o d.txt w.txt && gzip -c w.txt > w.gz && zstd -q -c d.txt > d.zst && "
                                "$T -q dedupe w.gz && zcat w.gz | cmp - d.txt && $T -q remove -o r.zst w.txt d.zst && "
                                "zstd -q -dc r.zst | wc -c && $T -q frequency d.zst > f && $T -q frequency d.txt | cmp - f && "
                                "gzip -c w.txt | head -c 9000 > cut.gz && cp cut.gz before.gz && $T -q dedupe cut.gz; "
                                "echo $? && cmp cut.gz before.gz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n1\n");
  EXPECT_EQ(r.err, "tarvik-cli: cut.gz: Input past end of file: the compressed list is cut short\n");
}

// A cut or damaged stream is a failure that names the file; the list and
// the folder are as they were.
TEST(CliStreams, ACutStreamIsAFailure) {
  TempFolder dir;
  WriteFile(dir.File("w.txt"), Words(50000, "\n", 4));
  Shell r = InShell(dir.Path(), "gzip -c w.txt | head -c 30000 > cut.gz && cp cut.gz before.gz && $T -q sort cut.gz");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvik-cli: cut.gz: Input past end of file: the compressed list is cut short\n");
  EXPECT_EQ(ReadFile(dir.File("cut.gz")), ReadFile(dir.File("before.gz")));
  r = InShell(dir.Path(), "$T -q sort -o out.txt cut.gz; echo $?; ls; gzip -c w.txt | head -c 30000 | $T count-words -");
  EXPECT_EQ(r.out, "1\nbefore.gz\ncut.gz\nw.txt\n");
  EXPECT_EQ(r.err, "tarvik-cli: cut.gz: Input past end of file: the compressed list is cut short\n"
                   "Counting...\ntarvik-cli: -: Input past end of file: the compressed list is cut short\n");
}

// A UTF-8 list sorts in byte order (what LC_ALL=C sort -c and comm want)
// and lowers by Unicode's mapping, in memory and in runs on disk; an ASCII
// list gives the same bytes under either encoding; Windows-1252 stays the
// classic table.
TEST(CliStreams, Utf8Lists) {
  TempFolder dir;
  WriteFile(dir.File("u.txt"), "Ångström\r\nZoë\r\nzebra\r\nÉcole\r\napple\r\nİstanbul\r\nȺ\r\nÿ\r\n");
  Shell r = InShell(dir.Path(), "$T -q sort -o - u.txt | tr -d \"\\r\" | LC_ALL=C sort -c && "
                                "printf \"Ångström\\r\\nZoë\\r\\n\" | $T -q -l sort - | iconv -f utf-8 -t utf-8 && "
                                "$T -q -l sort -o - u.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "zoë\r\nångström\r\n"
                   "zoë\r\napple\r\nzebra\r\nångström\r\nécole\r\nÿ\r\nistanbul\r\nⱥ\r\n");
  r = InShell(dir.Path(), "printf \"École\\nécole\\nÉCOLE\\nzoë\\n\" | $T -q -l kill-duplicates - -");
  EXPECT_EQ(r.out, "école\nzoë\n") << r.err;
  // Logical NOT folds a UTF-8 list by Unicode's mapping: Ъ is ъ, which is not њ.
  WriteFile(dir.File("k.txt"), "Ångström\nZOË\nъ\n");
  WriteFile(dir.File("n.txt"), "ångström\nzoë\nÉcole\nécole\nњ\nЪ\n");
  r = InShell(dir.Path(), "$T -q logical-not -o - k.txt n.txt && $T -q -l logical-not -o - k.txt n.txt");
  EXPECT_EQ(r.out, "École\nécole\nњ\nécole\nécole\nњ\n") << r.err;
  // Many lines, in memory and in runs on disk (a quarter of the list as memory).
  std::string many;
  for (int i = 0; i < 300000; ++i) many += std::string(i % 3 ? "Ä" : "é") + Words(1, "", static_cast<uint64_t>(i)) + "É\n";
  WriteFile(dir.File("many.txt"), many);
  r = InShell(dir.Path(), "iconv -c -f utf-8 -t utf-8 many.txt > valid.txt && $T -q -l -u sort -o mem.txt valid.txt && "
                          "$T -q -l -u --memory 2M sort -o runs.txt valid.txt && cmp mem.txt runs.txt && "
                          "iconv -f utf-8 -t utf-8 mem.txt > /dev/null && $T -q sort -o s.txt valid.txt && "
                          "LC_ALL=C sort -c s.txt && LC_ALL=C sort valid.txt | cmp - s.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  // ASCII: the same bytes either way; Windows-1252 forced: the classic table.
  WriteFile(dir.File("a.txt"), "Pear\r\napple\r\nZed\r\n");
  r = InShell(dir.Path(), "$T -q -l --encoding=utf-8 sort -o - a.txt | md5sum && $T -q -l --encoding=cp1252 sort -o - a.txt | "
                          "md5sum && printf \"\\xc9cole\\r\\n\" > w.txt && $T -q -l sort w.txt && od -An -tx1 w.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), r.out.substr(r.out.find('\n') + 1, r.out.find('\n')));
  EXPECT_NE(r.out.find(" e9 63 6f 6c 65 0d 0a"), std::string::npos) << r.out;
}

// Under -l, a UTF-8 list lowers by Unicode's mapping in the streamed
// methods and the buckets too: Unix to Dos and Dos to Unix, with
// characters cut by the pieces they are read in; Separate, whose bucket is
// that of the lowered first letter (İ is i, other letters outside a-z go to
// 123.txt); Join; lines longer than any buffer. A Windows-1252 list keeps
// the classic table.
TEST(CliStreams, Utf8ListsInStreamsAndBuckets) {
  TempFolder dir;
  WriteFile(dir.File("u.txt"), "Ångström\nZoë\nÉCOLE\nİstanbul\nȺx\nApple\n");
  Shell r = InShell(dir.Path(), "$T -q -l unix-to-dos -o - u.txt && $T -q unix-to-dos -o crlf.txt u.txt && "
                                "$T -q -l dos-to-unix -o - crlf.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ångström\r\nzoë\r\nécole\r\nistanbul\r\nⱥx\r\napple\r\n"
                   "ångström\nzoë\nécole\nistanbul\nⱥx\napple\n");
  r = InShell(dir.Path(), "mkdir b && $T -q -l -b b separate u.txt && cd b/letters && cat 97.txt 105.txt 122.txt 123.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "apple\nistanbul\nzoë\nångström\nécole\nⱥx\n");
  r = InShell(dir.Path(), "$T -q -b b separate u.txt && cat b/letters/105.txt && $T -q -l -b b join j.txt && cat j.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "İstanbul\napple\nistanbul\nzoë\nångström\nécole\nⱥx\n");
  // Pieces of 64 KiB cut the five-byte lines inside a letter; a line of
  // 300 KB spills past the buckets' and Join's buffers.
  std::string cut, long_line;
  for (int i = 0; i < 40000; ++i) cut += "ÄÖ\n";
  for (int i = 0; i < 100000; ++i) long_line += "ÉȺ";
  WriteFile(dir.File("cut.txt"), cut + "É" + long_line + "\n");
  r = InShell(dir.Path(), "$T -q -l dos-to-unix -o - cut.txt > a && $T -q -l unix-to-dos -o - cut.txt | tr -d \"\\r\" > b2 && "
                          "cmp a b2 && mkdir c && $T -q -l -b c separate cut.txt && $T -q -b c join j2.txt && "
                          "$T -q -b c separate cut.txt && $T -q -l -b c join j3.txt && cmp j2.txt j3.txt && "
                          "cmp a j2.txt && cat a");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string want;
  for (int i = 0; i < 40000; ++i) want += "äö\n";
  want += "é";
  for (int i = 0; i < 100000; ++i) want += "éⱥ";
  want += "\n";
  EXPECT_EQ(r.out == want, true) << r.out.size() << " bytes, not " << want.size();
  // A UTF-8 list that ends inside a character keeps its last bytes as they are.
  r = InShell(dir.Path(), "printf \"\xc3\x89T\xc3\" | $T -q -l --encoding=utf-8 dos-to-unix - | od -An -tx1");
  EXPECT_EQ(r.out, " c3 a9 74 c3\n") << r.err;
  // ASCII: the same bytes either way; Windows-1252: the classic table.
  WriteFile(dir.File("a.txt"), "Pear\nApple\nZed\n");
  WriteFile(dir.File("w.txt"), "\xc9" "cole\r\nZo\xcb\r\n");
  r = InShell(dir.Path(), "for e in utf-8 cp1252; do $T -q -l --encoding=$e unix-to-dos -o - a.txt; done && "
                          "$T -q -l unix-to-dos -o - w.txt && $T -q -l dos-to-unix -o - w.txt && "
                          "mkdir d && $T -q -l -b d separate w.txt && cat d/letters/123.txt d/letters/122.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "pear\r\napple\r\nzed\r\npear\r\napple\r\nzed\r\n\xe9" "cole\r\nzo\xeb\r\n\xe9" "cole\nzo\xeb\n"
                   "\xe9" "cole\r\nzo\xeb\r\n");
}

// The list methods fold a UTF-8 list by Unicode's mapping under -l, in
// memory and in runs on disk, each list judged on its own: the same lines
// as the method without -l on the list lowered first.
TEST(CliStreams, Utf8ListsInTheListMethods) {
  TempFolder dir;
  WriteFile(dir.File("u.txt"), "École\nécole\nÉCOLE\nZoë\nzoë\nȺ\nⱥ\nİ\ni\n");
  WriteFile(dir.File("k.txt"), "ZOË\r\nI\r\n");
  Shell r = InShell(dir.Path(), "$T -q -l dedupe -o - u.txt && $T -q -l remove -o - u.txt k.txt && "
                                "$T -q -l -u common -o - u.txt k.txt && $T -q -l frequency u.txt && "
                                "$T -q -l --encoding=cp1252 dedupe -o - k.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "école\nzoë\nⱥ\ni\nécole\nécole\nécole\nⱥ\nⱥ\nzoë\ni\n3\técole\n2\ti\n2\tzoë\n2\tⱥ\nzo\xe3\x8b\r\ni\r\n");
  // Equal counts in Sort's order, which for UTF-8 is that of the bytes: Ë
  // (C3 8B) before é (C3 A9), in memory and in runs.
  std::string ties;
  for (int i = 0; i < 60000; ++i) ties += "é\nË\n";
  WriteFile(dir.File("t.txt"), ties + "z\n");
  r = InShell(dir.Path(), "$T -q frequency t.txt && $T -q --memory 100K frequency t.txt");
  EXPECT_EQ(r.out, "60000\tË\n60000\té\n1\tz\n60000\tË\n60000\té\n1\tz\n") << r.err;
  std::string many;
  for (int i = 0; i < 200000; ++i) many += std::string(i % 3 ? "Ä" : "é") + Words(1, "", static_cast<uint64_t>(i % 50000)) + (i % 7 ? "É\n" : "Ⱥ\n");
  WriteFile(dir.File("many.txt"), many);
  r = InShell(dir.Path(), "iconv -c -f utf-8 -t utf-8 many.txt > v.txt && $T -q -l dos-to-unix -o low.txt v.txt && "
                          "for m in dedupe frequency; do $T -q $m -o $m.txt low.txt && $T -q -l $m -o mem.txt v.txt && "
                          "cmp $m.txt mem.txt && $T -q -l --memory 1M $m -o runs.txt v.txt && cmp $m.txt runs.txt; done && "
                          "head -n 30000 v.txt > k.txt && $T -q -l dos-to-unix -o klow.txt k.txt && $T -q remove -o r.txt low.txt klow.txt && "
                          "$T -q -l remove -o mem.txt v.txt k.txt && cmp r.txt mem.txt && "
                          "$T -q -l --memory 1M remove -o runs.txt v.txt k.txt && cmp r.txt runs.txt && wc -l < r.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out, "0\n");
}

// GNU style: options after the method and the files, -h for --help.
TEST(CliStreams, OptionsAnywhereAndShortHelp) {
  TempFolder dir;
  WriteFile(dir.File("w.txt"), "b\na\nb\n");
  const Shell r = InShell(dir.Path(), "$T sort w.txt -u -q && cat w.txt && $T -h | head -1 && $T --help | head -1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\nb\nusage: tarvik-cli [OPTIONS] METHOD FILE [SECOND]\nusage: tarvik-cli [OPTIONS] METHOD FILE [SECOND]\n");
}

// A UTF-8 list large enough for Separate to split on every thread goes
// by the lowered first letters as a small one does: İ with the i's, Å and
// Ⱥ to 123.txt, each bucket's lines in the list's order.
TEST(CliStreams, LargeUtf8ListSeparatedByItsLoweredFirstLetters) {
  TempFolder dir;
  std::string list, i_bucket, last_bucket;
  for (int n = 0; list.size() < (12u << 20); ++n) {
    const std::string k = std::to_string(n);
    list += "İstanbul" + k + "\nÅngström" + k + "\nice" + k + "\nȺx" + k + "\n";
    i_bucket += "İstanbul" + k + "\nice" + k + "\n";
    last_bucket += "Ångström" + k + "\nȺx" + k + "\n";
  }
  WriteFile(dir.File("u.txt"), list);
  Shell r = InShell(dir.Path(), "mkdir b && $T -q -b b separate u.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFile(dir.File("b/letters/105.txt")) == i_bucket);
  EXPECT_TRUE(ReadFile(dir.File("b/letters/123.txt")) == last_bucket);
}

}  // namespace tarvik::test
