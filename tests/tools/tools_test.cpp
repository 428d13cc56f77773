// The four console tools, each run as a real process in a fresh folder on
// real files, through one table of cases per tool: the input, the arguments,
// what the tool prints, its exit status and the output file afterwards.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Files.h"
#include "TempFolder.h"

namespace {

using tarvik::test::ReadFile;
using tarvik::test::TempFolder;
using tarvik::test::WriteFile;

const std::string kOld = "OLD\n";  // what out.txt holds before every run

struct Result {
  std::string out;  // standard output
  std::string err;  // standard error
  int status;       // exit code, or 128 + signal
};

struct Limits {
  bool unprivileged = false;  // as root, run as nobody
  rlim_t file_size = RLIM_INFINITY;
  rlim_t address_space = RLIM_INFINITY;
  int stdin_fd = -1;  // standard input; /dev/null when -1
  // Standard output is a pipe that the test reads to its end, unless it is
  // this file (named from the case's folder) or a pipe with no reader.
  std::string stdout_file;
  bool stdout_closed = false;
};

// Exit codes of the child when it could not become the tool.
constexpr int kNoPrivilegeDrop = 126;
constexpr int kNoExec = 127;

// A tool still running after this long is stopped by SIGALRM, so that one
// that hangs fails its case instead of blocking the run.
constexpr unsigned kWatchdogSeconds = 120;

// Runs `tool` with `args` in folder `dir` and waits for it.
Result RunTool(const std::string& tool, const std::vector<std::string>& args, const std::string& dir,
               const Limits& limits = {}) {
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0)
    ADD_FAILURE() << "pipe: " << strerror(errno);
  if (limits.stdout_closed)
    close(out_pipe[0]);  // before the fork, so the pipe never has a reader
  std::string err_path = dir + "/.stderr";
  // Made before the fork: a child forked beside other threads (a FIFO
  // reader) must not allocate, and under a memory limit it may not be able to.
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  tarvik::test::ChildSetup setup{.unprivileged = limits.unprivileged,
                                 .limit_failed = kNoExec,
                                 .drop_failed = kNoPrivilegeDrop};
  if (limits.file_size != RLIM_INFINITY) setup.limits.push_back({RLIMIT_FSIZE, limits.file_size, limits.file_size});
  if (limits.address_space != RLIM_INFINITY)
    setup.limits.push_back({RLIMIT_AS, limits.address_space, limits.address_space});
  // The redirections come first, with the test's rights: the folder is
  // the test's own.
  const pid_t pid = tarvik::test::StartChild(
      setup,
      [&] {
        alarm(kWatchdogSeconds);  // survives exec
        execv(tool.c_str(), argv.data());
        _exit(kNoExec);
      },
      [&] {
        if (chdir(dir.c_str()) != 0)
          _exit(kNoExec);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = limits.stdin_fd >= 0 ? limits.stdin_fd : open("/dev/null", O_RDONLY);
        int out = limits.stdout_file.empty() ? out_pipe[1]
                                             : open(limits.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
          _exit(kNoExec);
        // As a shell starts it: SIGPIPE and SIGXFSZ kill, unless the tool
        // itself ignores them.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
      });
  close(out_pipe[1]);
  Result r{};
  if (!limits.stdout_closed) {
    char buf[4096];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(out_pipe[0]);
  }
  r.status = tarvik::test::ExitCodeOf(tarvik::test::WaitForChild(pid));
  r.err = ReadFile(err_path);
  return r;
}

// ---- Inputs and what the tools make of them ----

// File contents, shared: the test framework copies its parameters freely,
// and some inputs are megabytes long. The largest are made by `make` only
// when a case looks at them, not in every test process.
class Bytes {
 public:
  Bytes(std::string s) : p_(std::make_shared<const std::string>(std::move(s))) {}
  Bytes(const char* s) : Bytes(std::string(s)) {}
  explicit Bytes(const std::string& (*make)()) : make_(make) {}
  const std::string& operator*() const { return make_ != nullptr ? make_() : *p_; }
  const std::string* operator->() const { return &**this; }

 private:
  std::shared_ptr<const std::string> p_;
  const std::string& (*make_)() = nullptr;
};

std::string Repeat(const std::string& s, size_t times) {
  std::string r;
  r.reserve(s.size() * times);
  for (size_t i = 0; i < times; i++)
    r += s;
  return r;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return s;
}

// "x" then 8-byte lines ending in CR LF: every CR sits at 2^k - 1 and its LF
// at 2^k, so whatever power-of-two buffer a tool reads through, a CR LF pair
// is cut by every buffer boundary. 3.2 MB, more than any read buffer.
constexpr size_t kCrossingLines = 400000;
const Bytes& Crossing() {
  static const Bytes s = "x" + Repeat("Abcdef\r\n", kCrossingLines);
  return s;
}

// A line of 3 MiB of mixed-case letters, longer than any buffer.
const std::string& LongLine() {
  static const std::string s = [] {
    std::string l(3 << 20, 'a');
    for (size_t i = 0; i < l.size(); i++)
      l[i] = static_cast<char>((i % 7 == 0 ? 'A' : 'a') + i % 26);
    return l;
  }();
  return s;
}

// Two lines of 24 MiB, the second a repeat of the first in other case, and
// a short last line.
const std::string& HugeLines() {
  static const std::string s = [] {
    std::string l(24 << 20, 'a');
    for (size_t i = 0; i < l.size(); i++)
      l[i] = static_cast<char>((i % 7 == 0 ? 'A' : 'a') + i % 26);
    return l + "\n" + Lower(l) + "\nend\n";
  }();
  return s;
}

// About 3 MB of short lines from a small vocabulary in varied case, often
// repeated, with CR LF, LF and lone CR ends, NUL and high bytes, and a CR LF
// forced across every power-of-two offset from 4 KiB on.
const Bytes& Mixed() {
  static const Bytes s = [] {
    const char* words[] = {"apple", "Apple", "APPLE", "pear", "x", "", "caf\xC3\xA9", "nul\0byte", "don't", "a, b."};
    const char* ends[] = {"\r\n", "\n", "\r\n", "\r", "\r\n"};
    std::string t;
    unsigned state = 12345;
    auto next = [&state] { return state = state * 1103515245 + 12345, state >> 16; };
    while (t.size() < 3000000) {
      unsigned w = next() % 10;
      std::string word = w == 7 ? std::string("nul\0byte", 8) : words[w];
      const char* end = ends[next() % 5];
      for (unsigned k = next() % 3 + 1; k > 0; k--)
        t += word + end;
    }
    for (size_t at = 4096; at < t.size(); at *= 2) {
      t[at - 1] = '\r';
      t[at] = '\n';
    }
    return t;
  }();
  return s;
}

// The rules of each tool, byte by byte, as a yardstick for the large inputs.
std::string EolfixRule(const std::string& in) {
  std::string out;
  for (char c : in) {
    if (c == '\x1A')
      break;
    if (c == '\r')
      continue;
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

bool IsSeparator(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

std::string LexsplitRule(const std::string& in) {
  std::string out;
  for (char c : in) {
    if (IsSeparator(static_cast<unsigned char>(c)))
      out += "\r\n";
    else
      out += c;
  }
  return out;
}

std::string UniqfoldRule(const std::string& in) {
  std::string out, prev;
  bool first = true;
  for (size_t at = 0; at < in.size();) {
    size_t lf = in.find('\n', at);
    size_t next = lf == std::string::npos ? in.size() : lf + 1;
    std::string line = Lower(in.substr(at, next - at));
    if (first || line != prev)
      out += line;
    prev = line;
    first = false;
    at = next;
  }
  return out;
}

const std::string& HugeLinesUnique() {
  static const std::string s = UniqfoldRule(HugeLines());
  return s;
}

std::string AllBytes() {
  std::string s;
  for (int c = 0; c < 256; c++)
    s += static_cast<char>(c);
  return s;
}

// ---- The tables ----


struct Case {
  std::string name;
  std::string tool;
  std::vector<std::string> args;  // run in the case's folder
  Bytes input = "";               // held by in.txt
  std::string expect_stdout;
  std::string expect_stderr;
  int expect_status = 0;
  std::optional<Bytes> expect_output;  // what out_file holds afterwards
  std::string out_file = "out.txt";
  mode_t in_mode = 0644;
  mode_t out_mode = 0644;
  // When set, the folder also holds a FIFO named fifo whose reader takes
  // one read of this many bytes and goes away, as `head -c` does.
  std::optional<size_t> fifo_reads;
  Limits limits;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Reads once from the FIFO `path`, up to `bytes`, and closes it. Opened
// without waiting, it waits in poll for the tool's first write, no longer
// than the watchdog lets the tool run.
std::thread QuittingReader(const std::string& path, size_t bytes) {
  return std::thread([path, bytes] {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      return;
    struct pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, kWatchdogSeconds * 1000);
    std::string got(bytes, '\0');
    // How much came does not matter: the tool sees its reader go.
    [[maybe_unused]] const ssize_t n = read(fd, got.data(), got.size());
    close(fd);
  });
}

// Every case folder holds in.txt (the input), out.txt (kOld), an empty
// folder dir, a hard link same.txt and a symbolic link alias.txt to in.txt.
class ToolTest : public ::testing::TestWithParam<Case> {};

TEST_P(ToolTest, Runs) {
  const Case& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (c.limits.address_space != RLIM_INFINITY)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
  TempFolder dir(0755);  // reachable for the unprivileged runs
  WriteFile(dir.File("in.txt"), *c.input);
  WriteFile(dir.File("out.txt"), kOld);
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0755), 0);
  ASSERT_EQ(link(dir.File("in.txt").c_str(), dir.File("same.txt").c_str()), 0);
  ASSERT_EQ(symlink("in.txt", dir.File("alias.txt").c_str()), 0);
  ASSERT_EQ(chmod(dir.File("in.txt").c_str(), c.in_mode), 0);
  ASSERT_EQ(chmod(dir.File("out.txt").c_str(), c.out_mode), 0);
  std::thread reader;
  if (c.fifo_reads) {
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
    reader = QuittingReader(dir.File("fifo"), *c.fifo_reads);
  }

  Result r = RunTool(c.tool, c.args, dir.Path(), c.limits);
  if (reader.joinable())
    reader.join();
  if (r.status == kNoPrivilegeDrop)
    GTEST_SKIP() << "cannot run as an unprivileged user here";
  if (r.status == kNoExec && c.limits.unprivileged)
    GTEST_SKIP() << "the unprivileged user cannot run " << c.tool;

  ASSERT_NE(r.status, 128 + SIGALRM) << "stopped by the watchdog after " << kWatchdogSeconds << " s";
  EXPECT_EQ(r.out, c.expect_stdout);
  EXPECT_EQ(r.status, c.expect_status);
  EXPECT_EQ(r.err, c.expect_stderr);
  if (c.expect_output) {
    std::string got = ReadFile(dir.File(c.out_file));
    const std::string& want = **c.expect_output;
    if (want.size() < 200) {
      EXPECT_EQ(got, want);
    } else {  // too long to print
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want) << "the output differs";
    }
  }
  ASSERT_EQ(chmod(dir.File("in.txt").c_str(), 0644), 0);
  EXPECT_TRUE(ReadFile(dir.File("in.txt")) == *c.input) << "the input was changed";
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// The message a two-file tool prints once both files are open.
std::string Starting(const std::string& tool, const std::string& in) {
  return (tool == UNIQFOLD_PATH ? "Killing duplicates from " : "Converting ") + in + "...\n";
}

// A run that succeeds, writing out.txt.
Case Copies(const std::string& tool, const std::string& name, Bytes input, Bytes output) {
  Case c;
  c.name = name;
  c.tool = tool;
  c.args = {"in.txt", "out.txt"};
  c.input = input;
  c.expect_stdout = Starting(tool, "in.txt") + "Done!\n";
  c.expect_output = output;
  return c;
}

// A run that ends with status 1 after printing `printed`.
Case Fails(const std::string& tool, const std::string& name, const std::vector<std::string>& args,
           Bytes input, const std::string& printed,
           std::optional<Bytes> output = std::nullopt) {
  Case c;
  c.name = name;
  c.tool = tool;
  c.args = args;
  c.input = input;
  c.expect_stdout = printed;
  c.expect_status = 1;
  c.expect_output = output;
  return c;
}

// The same run by an unprivileged user, with these modes for in.txt and out.txt.
Case Unprivileged(Case c, mode_t in_mode, mode_t out_mode) {
  c.in_mode = in_mode;
  c.out_mode = out_mode;
  c.limits.unprivileged = true;
  return c;
}

Case SizeLimited(Case c, rlim_t limit) {
  c.limits.file_size = limit;
  return c;
}

Case AddressLimited(Case c, rlim_t limit) {
  c.limits.address_space = limit;
  return c;
}

// The same run with standard output going to `file`, or to a pipe whose
// reader has gone when `file` is empty: status 1, and standard error says
// why, since standard output cannot.
Case OutputLost(Case c, const std::string& file) {
  c.limits.stdout_file = file;
  c.limits.stdout_closed = file.empty();
  c.expect_stdout = "";
  c.expect_stderr = "Cannot write standard output.\n";
  c.expect_status = 1;
  return c;
}

// The output file is the tool's standard output, named `out_name`, with
// standard output a pipe the test reads, or the file `stdout_file`: the
// data alone go there and the messages to standard error ("ab" comes out
// as it went in for every tool).
Case ToStandardOutput(const std::string& tool, const std::string& name, const std::string& out_name,
                      const std::string& stdout_file = "") {
  Case c = Copies(tool, name, "ab", "ab");
  c.args = {"in.txt", out_name};
  c.expect_stderr = c.expect_stdout;
  c.expect_stdout = stdout_file.empty() ? "ab" : "";
  c.limits.stdout_file = stdout_file;
  if (stdout_file.empty())
    c.expect_output = kOld;
  else
    c.out_file = stdout_file;
  return c;
}

// What every two-file tool must refuse, or report as failed.
std::vector<Case> TwoFileFaults(const std::string& tool, const std::string& usage) {
  const std::string start = Starting(tool, "in.txt");
  const Bytes& big = Mixed();  // its output is large for every tool
  std::vector<Case> v = {
      Fails(tool, "no_arguments", {}, "a\n", usage, kOld),
      Fails(tool, "one_argument", {"in.txt"}, "a\n", usage, kOld),
      Fails(tool, "three_arguments", {"in.txt", "out.txt", "more.txt"}, "a\n", usage, kOld),
      Fails(tool, "missing_input_leaves_output", {"missing.txt", "out.txt"}, "a\n", "Cannot open missing.txt.\n", kOld),
      Fails(tool, "folder_as_input", {"dir", "out.txt"}, "a\n", "Cannot open dir.\n", kOld),
      Fails(tool, "output_in_missing_folder", {"in.txt", "nowhere/out.txt"}, "a\n", "Cannot open nowhere/out.txt.\n"),
      Fails(tool, "folder_as_output", {"in.txt", "dir"}, "a\n", "Cannot open dir.\n"),
      Fails(tool, "same_name", {"in.txt", "in.txt"}, "a\nA\n", "Input and output are the same file.\n"),
      Fails(tool, "same_file_by_hard_link", {"in.txt", "same.txt"}, "a\nA\n", "Input and output are the same file.\n"),
      Fails(tool, "same_file_by_symbolic_link", {"in.txt", "alias.txt"}, "a\nA\n",
            "Input and output are the same file.\n"),
      // Small output fails when the stream is closed, large output already
      // while it is written.
      Fails(tool, "full_device_small", {"in.txt", "/dev/full"}, "a\nb\n", start + "Cannot write /dev/full.\n"),
      Fails(tool, "full_device_large", {"in.txt", "/dev/full"}, big, start + "Cannot write /dev/full.\n"),
      SizeLimited(Fails(tool, "file_size_limit_small", {"in.txt", "out.txt"}, "a\nb\n", start + "Cannot write out.txt.\n"),
                  2),
      SizeLimited(Fails(tool, "file_size_limit", {"in.txt", "out.txt"}, big, start + "Cannot write out.txt.\n"), 100000),
      // A pipe as the output: the tool must see that its reader has gone,
      // which it cannot while it holds a reading end itself.
      // It writes its messages to standard error then, so that says why.
      [&] {
        Case c = OutputLost(Fails(tool, "output_to_closed_pipe", {"in.txt", "/dev/stdout"}, big, ""), "");
        c.expect_stderr = start + "Cannot write /dev/stdout.\n";
        return c;
      }(),
      ToStandardOutput(tool, "output_is_dev_stdout", "/dev/stdout"),
      ToStandardOutput(tool, "output_is_proc_self_fd_1", "/proc/self/fd/1"),
      ToStandardOutput(tool, "output_is_the_file_of_stdout", "out.txt", "out.txt"),
      // The messages are lost, though the output is whole ("ab" is the
      // same for every tool).
      OutputLost(Copies(tool, "messages_to_full_device", "ab", "ab"), "/dev/full"),
      // Reading a process's own memory at offset 0 fails with EIO.
      Fails(tool, "read_error", {"/proc/self/mem", "out.txt"}, "a\n",
            Starting(tool, "/proc/self/mem") + "Cannot read /proc/self/mem.\n"),
      Unprivileged(Fails(tool, "unreadable_input", {"in.txt", "out.txt"}, "a\n", "Cannot open in.txt.\n", kOld), 0000,
                   0644),
      Unprivileged(Fails(tool, "read_only_output", {"in.txt", "out.txt"}, "a\n", "Cannot open out.txt.\n", kOld), 0644,
                   0444),
      // "dir" belongs to root and is not writable by others.
      Unprivileged(Fails(tool, "output_in_read_only_folder", {"in.txt", "dir/new.txt"}, "a\n",
                         "Cannot open dir/new.txt.\n"),
                   0644, 0644),
  };
  Case created = Copies(tool, "output_created", "", "");
  created.args = {"in.txt", "new.txt"};
  created.out_file = "new.txt";
  v.push_back(created);
  Case fifo = Fails(tool, "fifo_reader_quits", {"in.txt", "fifo"}, big, start + "Cannot write fifo.\n");
  fifo.fifo_reads = 4096;
  v.push_back(fifo);
  return v;
}

std::vector<Case> EolfixCases() {
  const std::string t = EOLFIX_PATH;
  std::vector<Case> v = {
      Copies(t, "empty", "", ""),
      Copies(t, "lf_ends", "a\nb\n", "a\r\nb\r\n"),
      Copies(t, "last_line_without_end", "a\nb", "a\r\nb"),
      Copies(t, "crlf_ends_unchanged", "a\r\nb\r\n", "a\r\nb\r\n"),
      Copies(t, "lone_cr_dropped", "a\rb\r", "ab"),
      Copies(t, "cr_cr_lf", "a\r\r\nb", "a\r\nb"),
      Copies(t, "ctrl_z_ends_input", "a\n\x1A" "b\n", "a\r\n"),
      Copies(t, "ctrl_z_first", "\x1A" "a\n", ""),
      Copies(t, "nul_bytes_kept", std::string("a\0b\n\0\n", 6), std::string("a\0b\r\n\0\r\n", 8)),
      Copies(t, "high_bytes_kept", "\xC9t\xE9\n", "\xC9t\xE9\r\n"),
      Copies(t, "long_line_whole", LongLine() + "\n", LongLine() + "\r\n"),
      Copies(t, "crlf_across_buffers", Crossing(), Crossing()),
      Copies(t, "mixed_large", Mixed(), EolfixRule(*Mixed())),
      Copies(t, "ctrl_z_after_first_buffer", *Crossing() + "\x1A" "tail\n", Crossing()),
  };
  for (Case& c : TwoFileFaults(t, "Usage:\n\teolfix <input filename> <output filename>\n"))
    v.push_back(c);
  return v;
}

std::vector<Case> LexsplitCases() {
  const std::string t = LEXSPLIT_PATH;
  std::vector<Case> v = {
      Copies(t, "empty", "", ""),
      Copies(t, "words_and_punctuation", "Hello, world.\r\n", "Hello\r\n\r\nworld\r\n\r\n\r\n"),
      Copies(t, "apostrophe", "don't", "don\r\nt"),
      Copies(t, "case_kept_no_end_added", "Word", "Word"),
      Copies(t, "two_byte_character", "caf\xC3\xA9", "caf\xC3\xA9"),
      Copies(t, "nul_and_ff_copied", std::string("a\0\xFF", 3), std::string("a\0\xFF", 3)),
      Copies(t, "single_letter", "a", "a"),
      Copies(t, "odd_length_ends_in_separator", "ab.", "ab\r\n"),
      Copies(t, "every_byte", AllBytes(), LexsplitRule(AllBytes())),
      Copies(t, "long_word", LongLine(), LongLine()),
      Copies(t, "crlf_across_buffers", Crossing(), LexsplitRule(*Crossing())),
      Copies(t, "mixed_large", Mixed(), LexsplitRule(*Mixed())),
  };
  for (Case& c : TwoFileFaults(t, "Usage:\n\tlexsplit <input filename> <output filename>\n"))
    v.push_back(c);
  return v;
}

std::vector<Case> UniqfoldCases() {
  const std::string t = UNIQFOLD_PATH;
  const std::string& l = LongLine();
  std::string l2 = l;
  l2.back() = '!';
  std::vector<Case> v = {
      Copies(t, "empty", "", ""),
      Copies(t, "folded_repeats", "Apple\napple\nAPPLE\nbanana\n", "apple\nbanana\n"),
      Copies(t, "repeats_apart_stay", "a\nb\na\n", "a\nb\na\n"),
      Copies(t, "last_line_without_end_differs", "x\nx", "x\nx"),
      Copies(t, "line_ends_differ", "word\r\nword\n", "word\r\nword\n"),
      Copies(t, "empty_lines", "\n\n\n", "\n"),
      Copies(t, "high_bytes_not_folded", "\xC9\n\xE9\n", "\xC9\n\xE9\n"),
      Copies(t, "only_capitals_fold", "@[`{\n", "@[`{\n"),
      // Lines holding NUL bytes are whole lines like any other.
      Copies(t, "nul_lines_differ", std::string("a\0b\na\0c\n", 8), std::string("a\0b\na\0c\n", 8)),
      Copies(t, "nul_first_line_kept", std::string("\0x\n\0x\ny\n", 8), std::string("\0x\ny\n", 5)),
      // Lines longer than any buffer are compared whole.
      Copies(t, "long_repeat_dropped", l + "\n" + Lower(l) + "\n", Lower(l) + "\n"),
      Copies(t, "long_lines_differing_at_end", l + "\n" + l2 + "\n", Lower(l) + "\n" + Lower(l2) + "\n"),
      Copies(t, "long_prefix_is_no_repeat", Repeat("a", 5000) + "\n" + Repeat("a", 4095) + "\n",
             Repeat("a", 5000) + "\n" + Repeat("a", 4095) + "\n"),
      // Every byte of the last line matches the line before, but it is shorter.
      Copies(t, "long_last_line_a_prefix", l + "\n" + l.substr(0, l.size() / 2),
             Lower(l) + "\n" + Lower(l.substr(0, l.size() / 2))),
      Copies(t, "repeats_across_buffers", Crossing(), "xabcdef\r\nabcdef\r\n"),
      Copies(t, "mixed_large", Mixed(), UniqfoldRule(*Mixed())),
      // It holds one copy of the line before and its read buffer, so two
      // 24 MiB lines fit in 48 MiB of address space; one of them does not
      // fit in 24 MiB.
      AddressLimited(Copies(t, "huge_lines_in_bounded_memory", Bytes(HugeLines), Bytes(HugeLinesUnique)), 48 << 20),
      AddressLimited(Fails(t, "line_longer_than_memory", {"in.txt", "out.txt"}, Bytes(HugeLines),
                           Starting(t, "in.txt") + "Out of memory.\n"),
                     24 << 20),
  };
  for (Case& c : TwoFileFaults(t, "Usage:\n\tuniqfold <input filename> <output filename>\n"))
    v.push_back(c);
  return v;
}

Case Counts(const std::string& name, Bytes input, long long lines) {
  Case c;
  c.name = name;
  c.tool = ROWTALLY_PATH;
  c.args = {"in.txt"};
  c.input = input;
  c.expect_stdout = "Counting words in in.txt...\nThe file has " + std::to_string(lines) + " lines\n";
  c.expect_output = kOld;  // writes no file
  return c;
}

std::vector<Case> RowtallyCases() {
  const std::string t = ROWTALLY_PATH;
  const std::string usage = "Usage:\n\trowtally <filename>\n";
  return {
      Counts("empty", "", 0),
      Counts("no_line_end", "a", 0),
      Counts("one_line", "a\n", 1),
      Counts("last_line_uncounted", "a\nb", 1),
      Counts("crlf_counts_once", "a\r\nb\r\n", 2),
      Counts("lone_cr_counts_nothing", "a\rb\r", 0),
      Counts("empty_lines", "\n\n\n", 3),
      Counts("ctrl_z_is_no_end", "a\n\x1A" "b\n", 2),
      Counts("nul_bytes", std::string("\0\n\0\n", 4), 2),
      Counts("crlf_across_buffers", Crossing(), kCrossingLines),
      Counts("mixed_large", Mixed(), std::count(Mixed()->begin(), Mixed()->end(), '\n')),
      Fails(t, "no_arguments", {}, "a\n", usage),
      Fails(t, "two_arguments", {"in.txt", "out.txt"}, "a\n", usage, kOld),
      Fails(t, "missing_file", {"missing.txt"}, "a\n", "Cannot open missing.txt.\n"),
      Fails(t, "folder", {"dir"}, "a\n", "Cannot open dir.\n"),
      Fails(t, "read_error", {"/proc/self/mem"}, "a\n",
            "Counting words in /proc/self/mem...\nCannot read /proc/self/mem.\n"),
      Unprivileged(Fails(t, "unreadable_file", {"in.txt"}, "a\n", "Cannot open in.txt.\n"), 0000, 0644),
      // The count is its output: losing it is a failure.
      OutputLost(Counts("count_to_full_device", "a\n", 1), "/dev/full"),
      OutputLost(Counts("count_to_closed_pipe", "a\n", 1), ""),
      // 49 bytes to print, 40 allowed: enough for the 30 of the message on
      // standard error, which is a file under the same limit.
      SizeLimited(OutputLost(Counts("count_past_file_size_limit", "a\n", 1), "count.txt"), 40),
  };
}

INSTANTIATE_TEST_SUITE_P(Eolfix, ToolTest, ::testing::ValuesIn(EolfixCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Lexsplit, ToolTest, ::testing::ValuesIn(LexsplitCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Uniqfold, ToolTest, ::testing::ValuesIn(UniqfoldCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Rowtally, ToolTest, ::testing::ValuesIn(RowtallyCases()), CaseName);

// More than 2^31 LF bytes, streamed through a pipe rather than stored: a
// 32-bit count would wrap.
TEST(Rowtally, CountsPastTwoBillion) {
  TempFolder dir(0755);
  const long long lines = (1LL << 31) + 3;
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  const pid_t writer = tarvik::test::StartChild({}, [&] {
    close(p[0]);  // so that the writer dies, not blocks, if the tool stops reading
    std::string block(1 << 20, '\n');
    for (long long left = lines; left > 0;) {
      size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
      ssize_t w = write(p[1], block.data(), n);
      if (w <= 0)
        _exit(1);
      left -= w;
    }
  });
  ASSERT_GE(writer, 0);
  close(p[1]);
  Limits limits;
  limits.stdin_fd = p[0];
  Result r = RunTool(ROWTALLY_PATH, {"/dev/stdin"}, dir.Path(), limits);
  close(p[0]);
  static_cast<void>(tarvik::test::WaitForChild(writer));  // its end shows in the count
  EXPECT_EQ(r.out, "Counting words in /dev/stdin...\nThe file has " + std::to_string(lines) + " lines\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
