// tarvik-cli as a process on real files in fresh folders: each method's
// files and stage lines against the engine's own run, what goes to which
// stream, the exit statuses, --help, the same-file refusal, Ctrl-C in the
// middle of a large Sort, and the bar on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"

namespace tarvik::test {
namespace {

struct Result {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit code, or 128 + signal
};

std::vector<char*> Argv(const std::vector<std::string>& args, const char* program = TARVIK_CLI) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In the child: become tarvik-cli in `dir`, with the signals as a fresh
// program from a shell has them (an ignored SIGINT would be inherited).
[[noreturn]] void Exec(const std::vector<std::string>& args, const std::string& dir, const char* program) {
  signal(SIGINT, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  if (chdir(dir.c_str()) != 0) _exit(127);
  std::vector<char*> argv = Argv(args, program);
  execv(program, argv.data());
  _exit(127);
}

// Starts tarvik-cli (or a copy of it, `program`) in `dir` with standard
// output into a pipe and standard error into `err_path`; `before_exec` runs
// in the child first, then `setup`.
pid_t Start(const std::vector<std::string>& args, const std::string& dir, const std::string& err_path, int* out_fd,
            void (*before_exec)() = nullptr, const ChildSetup& setup = {}, const char* program = TARVIK_CLI) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t pid = StartChild(
      setup, [&] { Exec(args, dir, program); },
      [&] {
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0) _exit(127);
        if (before_exec) before_exec();
      });
  close(out[1]);
  *out_fd = out[0];
  return pid;
}

// A run of tarvik-cli held at a known point: its standard error is a pipe
// with room for exactly the bytes it writes before that point, so the
// child blocks in its next write there, however busy the machine is.
struct HeldRun {
  pid_t pid = -1;
  int err_fd = -1;  // the pipe's reading end
  int out_fd = -1;
  size_t capacity = 0;
};

// Starts tarvik-cli in `dir`; it blocks once it has written `err_before`.
HeldRun StartHeld(const std::vector<std::string>& args, const std::string& dir, const std::string& err_before) {
  HeldRun run;
  int err[2], out[2];
  if (pipe2(err, O_CLOEXEC) != 0) return run;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(err[0]);
    close(err[1]);
    return run;
  }
  // One page, filled in advance with all but the room for `err_before`.
  const int capacity = fcntl(err[1], F_SETPIPE_SZ, 4096);
  const ssize_t filler = capacity - static_cast<ssize_t>(err_before.size());
  if (capacity <= 0 || filler <= 0 || write(err[1], std::string(filler, '.').data(), filler) != filler) {
    for (int fd : {err[0], err[1], out[0], out[1]}) close(fd);
    return run;
  }
  run.pid = StartChild({}, [&] { Exec(args, dir, TARVIK_CLI); },
                       [&] {
                         const int in = open("/dev/null", O_RDONLY);
                         if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
                       });
  close(err[1]);
  close(out[1]);
  run.err_fd = err[0];
  run.out_fd = out[0];
  run.capacity = static_cast<size_t>(capacity);
  return run;
}

// True when a thread of `pid` is in write(2) to its standard error: the
// kernel shows a blocked call's number and arguments.
bool WritingToStandardError(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const std::string path = task.path() / "syscall";
    const std::string call = FileExists(path) ? ReadFile(path) : "";
    if (call.starts_with(std::to_string(SYS_write) + " 0x2 ")) return true;
  }
  return false;
}

// Waits until the child is held (its pipe full and a thread blocked writing
// to it), then sends `signal_number` and returns the child's exit code. A
// child that ends first, or blocks elsewhere, fails the test.
int StopHeld(HeldRun& run, int signal_number) {
  int status = 0;
  int queued = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  int blocked_early = 0;  // looks in a row that found it blocked with room left
  for (;;) {
    const bool writing = WritingToStandardError(run.pid);
    if (ioctl(run.err_fd, FIONREAD, &queued) != 0) queued = 0;
    if (writing && static_cast<size_t>(queued) == run.capacity) break;
    // A write that does not fit the room left: the run wrote other text.
    blocked_early = writing ? blocked_early + 1 : 0;
    if (blocked_early == 1000) {
      ADD_FAILURE() << "the run wrote other text than expected: blocked with " << queued << " of " << run.capacity
                    << " bytes";
      break;
    }
    if (waitpid(run.pid, &status, WNOHANG) == run.pid) {
      ADD_FAILURE() << "the run ended before it was held, status " << ExitCodeOf(status);
      run.pid = -1;
      break;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the run was never held: " << queued << " of " << run.capacity << " bytes";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (run.pid > 0) {
    kill(run.pid, signal_number);
    status = WaitForChild(run.pid);
  }
  close(run.err_fd);
  close(run.out_fd);
  return run.pid > 0 ? ExitCodeOf(status) : -1;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// Runs tarvik-cli in `dir` (standard error goes through a file outside it).
Result RunCli(const std::vector<std::string>& args, const std::string& dir, void (*before_exec)() = nullptr,
              const ChildSetup& setup = {}, const char* program = TARVIK_CLI) {
  TempFolder side;
  int out_fd = -1;
  const pid_t pid = Start(args, dir, side.File("stderr"), &out_fd, before_exec, setup, program);
  Result r;
  if (pid < 0) return r;
  r.out = ReadAll(out_fd);
  r.status = ExitCodeOf(WaitForChild(pid));
  r.err = ReadFile(side.File("stderr"));
  return r;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// `n` pseudo-random words in mixed case, CR LF each.
std::string Words(int n, uint64_t seed = 7) {
  std::string words;
  words.reserve(static_cast<size_t>(n) * 9);
  uint64_t x = seed;
  for (int i = 0; i < n; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const int length = 3 + static_cast<int>((x >> 60) % 8);
    for (int k = 0; k < length; ++k) words += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"[(x >> (4 + 5 * k)) % 36];
    words += "\r\n";
  }
  return words;
}

// Every file under `folder` and the folders below it, by relative name,
// with its bytes.
std::vector<std::pair<std::string, std::string>> Contents(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : FolderEntries(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      for (auto& [inner, bytes] : Contents(path)) files.emplace_back(name + "/" + inner, std::move(bytes));
    } else {
      files.emplace_back(name, ReadFile(path));
    }
  }
  return files;
}

// The inputs of every case: a main list, a second one, and the 28 letter
// buckets in buckets/letters/ (Mass Sort and Join need them all).
void Lay(const TempFolder& dir) {
  WriteFile(dir.File("main.txt"), Crlf({"pear", "Apple", "apple", "42", "Zebra", "pear", "", "kiwi"}) + Words(3000));
  WriteFile(dir.File("lf.txt"), "one\ntwo\r\nthree\n");
  WriteFile(dir.File("sorted.txt"), Crlf({"Apple", "apple", "apple", "b", "B", "b"}));
  WriteFile(dir.File("not.txt"), Crlf({"pear", "apple", "nothing"}) + Words(500));
  MakeBucketFolder(dir.File("buckets"));
  for (int bucket = 96; bucket <= 123; ++bucket)
    WriteFile(dir.File("buckets/letters/" + std::to_string(bucket) + ".txt"),
              Crlf({"zz" + std::to_string(bucket), "Aa", "", "aa" + std::to_string(bucket), "Aa"}));
}

struct MethodCase {
  const char* name;
  std::vector<std::string> args;  // after -b buckets
  int code;
  bool lowercase, kill_duplicates;
  std::string file, second;  // for the engine's run
  std::string out;           // standard output
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class Methods : public ::testing::TestWithParam<MethodCase> {};

// The same files, the same stage texts in the same order on standard error,
// and nothing else there, as the engine gives any front end.
TEST_P(Methods, SameAsTheEngine) {
  const MethodCase& c = GetParam();
  TempFolder engine_dir, cli_dir;
  Lay(engine_dir);
  Lay(cli_dir);

  FakeServices engine;
  engine.lowercase = c.lowercase;
  engine.kill_duplicates = c.kill_duplicates;
  engine.program_dir = engine_dir.File("buckets");
  WordList list;
  PrepareFile(list, engine, c.file.empty() ? "" : engine_dir.File(c.file), c.second.empty() ? "" : engine_dir.File(c.second),
              c.code);
  std::vector<std::string> statuses;
  for (const std::string& call : engine.Statuses()) {
    ASSERT_EQ(call.rfind("status: ", 0), 0u) << call;
    statuses.push_back(call.substr(8));
  }
  ASSERT_FALSE(statuses.empty());

  std::vector<std::string> args{"-b", "buckets"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Result r = RunCli(args, cli_dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, Lines(statuses));
  EXPECT_EQ(r.out, c.out);
  // Randomize is random: the same lines, in some order.
  auto ours = Contents(cli_dir.Path()), theirs = Contents(engine_dir.Path());
  if (c.code == kRandomize) {
    for (auto* files : {&ours, &theirs})
      for (auto& [name, bytes] : *files) {
        if (name != "main.txt") continue;
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2)
          lines.push_back(bytes.substr(at, end - at));
        std::sort(lines.begin(), lines.end());
        bytes = Lines(lines);
      }
  }
  EXPECT_EQ(ours, theirs);
  // Quiet, the run says nothing but what it must.
  TempFolder quiet_dir;
  Lay(quiet_dir);
  args.insert(args.begin(), "--quiet");
  const Result q = RunCli(args, quiet_dir.Path());
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.err, "");
  EXPECT_EQ(q.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    EachMethod, Methods,
    ::testing::Values(
        MethodCase{"Sort", {"sort", "main.txt"}, kSort, false, false, "main.txt", "", ""},
        MethodCase{"SortBothOptions", {"-l", "-u", "SORT", "main.txt"}, kSort, true, true, "main.txt", "", ""},
        MethodCase{"SortLongOptions", {"--lowercase", "--kill-duplicates", "sort", "main.txt"}, kSort, true, true,
                   "main.txt", "", ""},
        MethodCase{"Randomize", {"-l", "Randomize", "main.txt"}, kRandomize, true, false, "main.txt", "", ""},
        MethodCase{"CountWords", {"count-words", "main.txt"}, kCountWords, false, false, "main.txt", "", "3008\n"},
        MethodCase{"CountWordsWindowName", {"Count Words", "lf.txt"}, kCountWords, false, false, "lf.txt", "", "2\n"},
        MethodCase{"UnixToDos", {"unix to dos", "lf.txt"}, kUnixToDos, false, false, "lf.txt", "", ""},
        MethodCase{"LogicalNot", {"logical-not", "main.txt", "not.txt"}, kLogicalNot, false, false, "main.txt",
                   "not.txt", ""},
        MethodCase{"KillDuplicates", {"Kill-Duplicates", "sorted.txt", "out.txt"}, kKillDuplicates, false, false,
                   "sorted.txt", "out.txt", ""},
        MethodCase{"KillDuplicatesLowercase", {"-l", "kill-duplicates", "sorted.txt", "out.txt"}, kKillDuplicates,
                   true, false, "sorted.txt", "out.txt", ""},
        MethodCase{"Separate", {"-l", "separate", "main.txt"}, kSeparate, true, false, "main.txt", "", ""},
        MethodCase{"MassSort", {"-u", "MASS SORT", "main.txt"}, kMassSort, false, true, "main.txt", "", ""},
        MethodCase{"MassSortWithoutFile", {"mass-sort"}, kMassSort, false, false, "", "", ""},
        MethodCase{"Join", {"join", "joined.txt"}, kJoin, false, false, "joined.txt", "", ""}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// A few results by hand, so that "the same as the engine" is also right.
TEST(Cli, ResultsByHand) {
  TempFolder dir;
  WriteFile(dir.File("w.txt"), Crlf({"b", "a", "B", "b"}));
  Result r = RunCli({"-q", "sort", "w.txt"}, dir.Path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir.File("w.txt")), Crlf({"B", "a", "b", "b"}));
  // Duplicates go before the words are lowercased on the way out.
  r = RunCli({"-q", "-u", "-l", "sort", "w.txt"}, dir.Path());
  EXPECT_EQ(ReadFile(dir.File("w.txt")), Crlf({"b", "a", "b"}));
  r = RunCli({"count-words", "w.txt"}, dir.Path());
  EXPECT_EQ(r.out, "3\n");
  EXPECT_EQ(r.err, "Counting...\nDone! 3 words in file.\n");
  EXPECT_EQ(Contents(dir.Path()), (std::vector<std::pair<std::string, std::string>>{{"w.txt", Crlf({"b", "a", "b"})}}));

  // Logical NOT finds the first file's words whatever their order.
  WriteFile(dir.File("known.txt"), Crlf({"cherry", "apple", "banana"}));
  WriteFile(dir.File("new.txt"), Crlf({"apple", "kiwi", "cherry", "Banana"}));
  r = RunCli({"-q", "logical-not", "known.txt", "new.txt"}, dir.Path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir.File("known.txt")), Crlf({"kiwi"}));
  WriteFile(dir.File("known.txt"), Crlf({"Banana", "apple", "cherry"}));
  WriteFile(dir.File("new.txt"), Crlf({"banana", "Apple", "fig"}));
  r = RunCli({"-q", "-l", "logical-not", "known.txt", "new.txt"}, dir.Path());
  EXPECT_EQ(ReadFile(dir.File("known.txt")), Crlf({"fig"}));

  // Unix to Dos twice gives what it gave once.
  WriteFile(dir.File("u.txt"), "a\nb\n");
  r = RunCli({"-q", "unix-to-dos", "u.txt"}, dir.Path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir.File("u.txt")), "a\r\nb\r\n");
  r = RunCli({"-q", "unix-to-dos", "u.txt"}, dir.Path());
  EXPECT_EQ(ReadFile(dir.File("u.txt")), "a\r\nb\r\n");
}

// Started with descriptors 1 and 2 closed (`>&- 2>&-` in a shell), the
// files are the same as with them open: the files the run opens do not take
// those numbers, so no stage text ends up in a list.
TEST(Cli, StandardDescriptorsClosed) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-b", "buckets", "join", "joined.txt"}, {"sort", "main.txt"},
                                             {"-b", "buckets", "separate", "main.txt"}}) {
    TempFolder open_dir, closed_dir;
    Lay(open_dir);
    Lay(closed_dir);
    EXPECT_EQ(RunCli(args, open_dir.Path()).status, 0) << args[args.size() - 2];
    const Result r = RunCli(args, closed_dir.Path(), [] {
      close(1);
      close(2);
    });
    EXPECT_EQ(r.status, 0) << args[args.size() - 2];
    EXPECT_EQ(Contents(closed_dir.Path()), Contents(open_dir.Path())) << args[args.size() - 2];
  }
}

// Feeds `text` into the FIFO `path` on a thread of its own, as a shell's
// `printf ... > ff &` does; Finish() unblocks a writer nobody read from.
class FifoWriter {
 public:
  FifoWriter(std::string path, std::string text) : path_(std::move(path)) {
    EXPECT_EQ(mkfifo(path_.c_str(), 0644), 0);
    thread_ = std::thread([this, text] {
      const int fd = open(path_.c_str(), O_WRONLY);
      if (fd < 0) return;
      EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(fd);
    });
  }
  ~FifoWriter() {
    // A reader that comes and goes lets a writer that still waits go on.
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    thread_.join();
    if (fd >= 0) close(fd);
  }

 private:
  std::string path_;
  std::thread thread_;
};

// A run that would block forever dies of SIGALRM instead, and fails.
void Watchdog() { alarm(60); }

// A FIFO, a device or /dev/stdin named as a list that is rewritten in place
// is refused at once, before anything is read; named as a list that is only
// read, it is read.
TEST(Cli, PipesAndDevicesAsLists) {
  TempFolder dir;
  {
    FifoWriter writer(dir.File("ff"), "b\na\n");
    const Result r = RunCli({"unix-to-dos", "ff"}, dir.Path(), Watchdog);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("a pipe or device cannot be rewritten in place"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Done!"), std::string::npos) << r.err;
  }
  ASSERT_EQ(unlink(dir.File("ff").c_str()), 0);
  // Standard input is /dev/null here, a character device.
  for (const char* method : {"sort", "randomize", "unix-to-dos"}) {
    const Result r = RunCli({"-q", method, "/dev/stdin"}, dir.Path(), Watchdog);
    EXPECT_EQ(r.status, 1) << method << ": " << r.err;
    EXPECT_NE(r.err.find("a pipe or device cannot be rewritten in place"), std::string::npos) << r.err;
  }
  // printf 'b\r\na\r\n' | tarvik-cli sort /dev/stdin
  const Result piped = RunCli({"sort", "/dev/stdin"}, dir.Path(), [] {
    Watchdog();
    int p[2];
    if (pipe(p) != 0 || write(p[1], "b\r\na\r\n", 6) != 6 || dup2(p[0], 0) < 0) _exit(127);
    close(p[1]);
  });
  EXPECT_EQ(piped.status, 1) << piped.err;
  EXPECT_EQ(piped.err.find("Done!"), std::string::npos) << piped.err;
  EXPECT_TRUE(FolderEntries(dir.Path()).empty());

  // Read-only inputs: the count of a FIFO, and Logical NOT's second file.
  {
    FifoWriter writer(dir.File("ff"), "b\r\na\r\nc\r\n");
    const Result r = RunCli({"count-words", "ff"}, dir.Path(), Watchdog);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3\n");
  }
  ASSERT_EQ(unlink(dir.File("ff").c_str()), 0);
  WriteFile(dir.File("known.txt"), Crlf({"a", "b"}));
  {
    FifoWriter writer(dir.File("ff"), "b\r\nnew\r\na\r\n");
    const Result r = RunCli({"-q", "logical-not", "known.txt", "ff"}, dir.Path(), Watchdog);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("known.txt")), Crlf({"new"}));
  }
}

// At the limits of the process: a list beyond memory is sorted with few
// descriptors (the runs are merged in passes), and a small main stack still
// sorts (the work runs on threads whose stack the program chose). The
// results are those of a run without the limits.
TEST(Cli, SortsAtTheProcessLimits) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int lines;
    ResourceLimit limit;
  } cases[] = {
      {"beyond memory, 16 descriptors", {"-q", "--memory", "2M", "sort", "w.txt"}, 1000000, {RLIMIT_NOFILE, 16, 16}},
      {"beyond memory, 64 descriptors", {"-q", "-u", "--memory", "2M", "sort", "w.txt"}, 1000000, {RLIMIT_NOFILE, 64, 64}},
      {"a stack of 32 KB", {"-q", "sort", "w.txt"}, 300000, {RLIMIT_STACK, 32 << 10, 32 << 10}},
      {"a stack of 32 KB, lowercase and no repeats", {"-q", "-u", "-l", "sort", "w.txt"}, 300000, {RLIMIT_STACK, 32 << 10, 32 << 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder free_dir, limited_dir;
    const std::string words = Words(c.lines / test::kHostileScale, 11);
    WriteFile(free_dir.File("w.txt"), words);
    WriteFile(limited_dir.File("w.txt"), words);
    ASSERT_EQ(RunCli(c.args, free_dir.Path()).status, 0);
    const Result r = RunCli(c.args, limited_dir.Path(), nullptr, {.limits = {c.limit}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(limited_dir.File("w.txt")) == ReadFile(free_dir.File("w.txt")));
    EXPECT_EQ(FolderEntries(limited_dir.Path()), std::vector<std::string>{"w.txt"});
  }
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;  // all of standard error, or its first line for usage errors
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

// Nothing on standard output, the files as they were, and for a usage
// error a short hint after the reason.
TEST_P(Failures, Refused) {
  const FailureCase& c = GetParam();
  TempFolder dir;
  const std::string words = Crlf({"b", "a"});
  WriteFile(dir.File("w.txt"), words);
  ASSERT_EQ(link(dir.File("w.txt").c_str(), dir.File("hard.txt").c_str()), 0);
  const Result r = RunCli(c.args, dir.Path());
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, "");
  if (c.status == 2) {
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
    EXPECT_NE(r.err.find("\nusage: tarvik-cli [OPTIONS] METHOD FILE [SECOND]\n"), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(ReadFile(dir.File("w.txt")), words);
  EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"hard.txt", "w.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailureCase{"NoArguments", {}, 2, "tarvik-cli: no method given\n"},
        FailureCase{"UnknownMethod", {"shuffle", "w.txt"}, 2, "tarvik-cli: unknown method 'shuffle'\n"},
        FailureCase{"UnknownOption", {"-x", "sort", "w.txt"}, 2, "tarvik-cli: unknown option -x\n"},
        FailureCase{"UnknownLongOption", {"--fast", "sort", "w.txt"}, 2, "tarvik-cli: unknown option --fast\n"},
        FailureCase{"BucketDirWithoutValue", {"sort", "w.txt", "-b"}, 2, "tarvik-cli: option -b needs a value\n"},
        FailureCase{"LongBucketDirWithoutValue", {"sort", "w.txt", "--bucket-dir"}, 2,
                    "tarvik-cli: option --bucket-dir needs a value\n"},
        FailureCase{"MemoryWithoutValue", {"sort", "w.txt", "--memory"}, 2,
                    "tarvik-cli: option --memory needs a value\n"},
        FailureCase{"UnknownOptionInAGroup", {"-qx", "sort", "w.txt"}, 2, "tarvik-cli: unknown option -x\n"},
        FailureCase{"ValueForAFlag", {"--quiet=yes", "sort", "w.txt"}, 2, "tarvik-cli: unknown option --quiet\n"},
        FailureCase{"NoFile", {"sort"}, 2, "tarvik-cli: sort takes one file\n"},
        FailureCase{"OneFileTooMany", {"sort", "w.txt", "x.txt"}, 2, "tarvik-cli: sort takes one file, or several with -o\n"},
        FailureCase{"OneFileTooManyToCount", {"count-words", "w.txt", "x.txt"}, 2, "tarvik-cli: count-words takes one file\n"},
        FailureCase{"OutputOfACount", {"-o", "n.txt", "count-words", "w.txt"}, 2, "tarvik-cli: count-words takes no -o\n"},
        FailureCase{"StandardInputTwice", {"-o", "all.txt", "sort", "-", "-"}, 2, "tarvik-cli: standard input (-) named twice\n"},
        FailureCase{"BadLineEnd", {"--eol=dos", "sort", "w.txt"}, 2, "tarvik-cli: bad line end 'dos' (auto, cr or lf)\n"},
        FailureCase{"EmptyOutput", {"-o", "", "sort", "w.txt"}, 2, "tarvik-cli: the output file name may not be empty\n"},
        FailureCase{"NoSecondFile", {"logical-not", "w.txt"}, 2,
                    "tarvik-cli: logical-not takes two files, FILE and SECOND\n"},
        FailureCase{"EmptyFileName", {"sort", ""}, 2, "tarvik-cli: the file name may not be empty\n"},
        FailureCase{"BadMemory", {"--memory", "12X", "sort", "w.txt"}, 2, "tarvik-cli: bad memory size '12X'\n"},
        FailureCase{"NegativeMemory", {"--memory=-1", "sort", "w.txt"}, 2, "tarvik-cli: bad memory size '-1'\n"},
        FailureCase{"MemoryOverflow", {"--memory", "17179869184G", "sort", "w.txt"}, 2,
                    "tarvik-cli: bad memory size '17179869184G'\n"},
        FailureCase{"ZeroMemory", {"--memory", "0", "sort", "w.txt"}, 2, "tarvik-cli: bad memory size '0'\n"},
        FailureCase{"ListOverTheMemoryGiven", {"-q", "--memory", "1K", "randomize", "w.txt"}, 1,
                    "tarvik-cli: Error number 7 occured. Error description is: Out of memory\n"},
        FailureCase{"MissingFile", {"sort", "nothing.txt"}, 1,
                    "Reading file into memory...\ntarvik-cli: nothing.txt: The file you specified does not exist.\n"},
        FailureCase{"MissingFileQuiet", {"-q", "count-words", "nothing.txt"}, 1,
                    "tarvik-cli: nothing.txt: The file you specified does not exist.\n"},
        FailureCase{"KillDuplicatesOntoItself", {"-q", "kill-duplicates", "w.txt", "w.txt"}, 1,
                    "tarvik-cli: The source and destination files cannot be the same!\n"},
        FailureCase{"KillDuplicatesOntoAHardLink", {"-q", "kill-duplicates", "w.txt", "hard.txt"}, 1,
                    "tarvik-cli: The source and destination files cannot be the same!\n"},
        FailureCase{"LogicalNotOneFileTwice", {"-q", "logical-not", "w.txt", "./w.txt"}, 1,
                    "tarvik-cli: The source and destination files cannot be the same!\n"},
        FailureCase{"UnrecoverableError", {"kill-duplicates", "w.txt", "no-folder/out.txt"}, 1,
                    "Killing duplicates...\n"
                    "tarvik-cli: no-folder/out.txt: Path not found\n"},
        FailureCase{"MissingBucketFolder", {"-q", "-b", "no-folder", "separate", "w.txt"}, 1,
                    "tarvik-cli: no-folder: Path not found\n"},
        FailureCase{"SortIntoAMissingFolder", {"-q", "sort", "-o", "no-folder/s.txt", "w.txt"}, 1,
                    "tarvik-cli: no-folder/s.txt: Path not found\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The manual page has an entry for every method the table gives the
// command line, so a method added to the table without one is caught.
TEST(Cli, ManualPageListsEveryMethod) {
  const std::string page = ReadFile(TARVIK_MAN_DIR "/tarvik-cli.1.in");
  for (const tarvik::MethodSpec& method : tarvik::Methods()) {
    if (!(method.fronts & tarvik::kCommandLine)) continue;
    std::string escaped;
    for (const char* c = method.verb; *c; ++c) escaped += *c == '-' ? std::string("\\-") : std::string(1, *c);
    EXPECT_NE(page.find("\n.BI " + escaped + " "), std::string::npos) << method.verb;
  }
}

// --help lists every method with what it does and an example of it.
TEST(Cli, HelpAndVersion) {
  TempFolder dir;
  const Result help = RunCli({"--help"}, dir.Path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: tarvik-cli [OPTIONS] METHOD FILE [SECOND]\n", 0), 0u);
  for (const char* method : {"sort", "randomize", "count-words", "unix-to-dos", "logical-not", "kill-duplicates",
                             "separate", "mass-sort", "join"}) {
    const size_t at = help.out.find(std::string("\n  ") + method + " ");
    ASSERT_NE(at, std::string::npos) << method;
    // The method's lines run to the next line that is not indented further.
    size_t next = at + 1;
    while ((next = help.out.find("\n  ", next)) != std::string::npos && help.out[next + 3] == ' ') ++next;
    EXPECT_NE(help.out.substr(at, next - at).find("tarvik-cli "), std::string::npos) << method;
  }
  for (const char* option : {"--lowercase", "--kill-duplicates", "--bucket-dir DIR", "--quiet", "--memory SIZE"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  // Logical NOT: FILE holds the words to be removed, in any order.
  EXPECT_NE(help.out.find("rewrites FILE, the words to be removed, with the words of\n"), std::string::npos);
  EXPECT_EQ(help.out.find("sorted in lowercase"), std::string::npos);
  const Result version = RunCli({"--version"}, dir.Path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tarvik-cli ") + TARVIK_VERSION + "\n");
  EXPECT_TRUE(FolderEntries(dir.Path()).empty());
}

// Ctrl-C in a Sort of `lines` words, at the moment `when` (given the folder
// and standard error so far) says: the file is whole (as it was, or sorted
// when the save got through first) and no temporary file is left. Returns
// the exit status, 128 + SIGINT when the signal ended the program.
int InterruptSort(const std::function<bool(const std::string& dir, const std::string& err)>& when, int lines) {
  const std::string words = Words(lines);
  TempFolder dir, side;
  WriteFile(dir.File("w.txt"), words);
  int out_fd = -1;
  const pid_t pid = Start({"sort", "w.txt"}, dir.Path(), side.File("stderr"), &out_fd);
  if (pid <= 0) {
    ADD_FAILURE() << "cannot start tarvik-cli";
    return -1;
  }
  bool reached = false, ended = false;
  int status = 0;
  while (!reached && !ended) {
    // The child may not have made its standard error file yet.
    reached = when(dir.Path(), FileExists(side.File("stderr")) ? ReadFile(side.File("stderr")) : "");
    ended = !reached && waitpid(pid, &status, WNOHANG) == pid;
    if (!reached && !ended) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (reached) {
    kill(pid, SIGINT);
    status = WaitForChild(pid);
  }
  close(out_fd);
  const int result = ExitCodeOf(status);
  EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"w.txt"}) << "status " << result;
  const std::string now = ReadFile(dir.File("w.txt"));
  if (now != words) {
    FakeServices quiet;
    WriteFile(side.File("w.txt"), words);
    WordList list;
    PrepareFile(list, quiet, side.File("w.txt"), "", kSort);
    EXPECT_TRUE(now == ReadFile(side.File("w.txt"))) << "neither the list nor the sorted list";
  }
  return result;
}

// A machine too busy to send the signal before the run is over gets a
// longer list the next time.
TEST(Cli, InterruptedWhileSorting) {
  int result = 0;
  for (int lines = 2'000'000; result != 128 + SIGINT && lines <= 16'000'000; lines *= 2)
    result = InterruptSort(
        [](const std::string&, const std::string& err) { return err.find("Sorting...\n") != std::string::npos; },
        lines);
  EXPECT_EQ(result, 128 + SIGINT);
}

// Ctrl-C as each stage of a Sort begins: the list stays as it was until the
// save is through, and then it is the sorted list; no temporary file is
// left either way.
TEST(Cli, InterruptedAsEachStageBegins) {
  const std::string words = Words(2'000'000);
  TempFolder whole;
  WriteFile(whole.File("w.txt"), words);
  const Result finished = RunCli({"sort", "w.txt"}, whole.Path());
  ASSERT_EQ(finished.status, 0) << finished.err;
  const std::string sorted = ReadFile(whole.File("w.txt"));
  const std::vector<std::string> stages = {"Sorting...\n", "Killing duplicates...\n", "Saving file...\n",
                                           "Clearing memory...\n"};
  std::string before = "Reading file into memory...\n";
  for (const std::string& stage : stages) {
    TempFolder dir;
    WriteFile(dir.File("w.txt"), words);
    HeldRun run = StartHeld({"sort", "w.txt"}, dir.Path(), before);
    ASSERT_GT(run.pid, 0);
    EXPECT_EQ(StopHeld(run, SIGINT), 128 + SIGINT) << stage;
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"w.txt"}) << stage;
    EXPECT_TRUE(ReadFile(dir.File("w.txt")) == (stage == stages.back() ? sorted : words)) << stage;
    before += stage;
  }
  EXPECT_EQ(finished.err, before + "Done!\n");
}

// With standard error on a terminal: one line redrawn in place, the stage
// text, a bar with its percentage, the rate and the time so far, ending on
// a newline after the last text. Standard output is the same terminal here.
TEST(Cli, BarOnATerminal) {
  TempFolder dir;
  WriteFile(dir.File("w.txt"), Words(200'000));
  int master = -1;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 24;
  fflush(nullptr);
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) Exec({"sort", "w.txt"}, dir.Path(), TARVIK_CLI);
  std::string screen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the child has gone
    screen.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(ExitCodeOf(status), 0);
  // The terminal turns each newline into CR LF: there is one line only.
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 1) << screen;
  EXPECT_TRUE(screen.size() >= 2 && screen.compare(screen.size() - 2, 2, "\r\n") == 0) << screen;
  for (const char* stage : {"\rReading file into memory...", "\rSorting...", "\rSaving file...", "\rDone!  0:0"})
    EXPECT_NE(screen.find(stage), std::string::npos) << stage << " in " << screen;
  // The sort stage in full: text column, full bar, 100%, a rate, the time.
  const std::string full = "\rSorting..." + std::string(18, ' ') + "  [" + std::string(30, '#') + "]  100%  ";
  const size_t done = screen.find(full);
  ASSERT_NE(done, std::string::npos) << screen;
  const std::string line = screen.substr(done + 1, screen.find('\r', done + 1) - done - 1);
  EXPECT_NE(line.find("/s  0:0"), std::string::npos) << line;
  EXPECT_LE(line.size(), size_t(99 + 3)) << line;  // the width, and the erase to the end of the line
  EXPECT_EQ(line.substr(line.size() - 3), "\033[K");
  EXPECT_EQ(ReadFile(dir.File("w.txt")).size(), Words(200'000).size());
}

// ---- The letter buckets on a shared machine ----

constexpr uid_t kVictim = 4242;  // a user with no entry in the password file
constexpr uid_t kAttacker = kNobody;

// The child's setup for a run as `user` (root: the test's own rights).
ChildSetup As(uid_t user) {
  return {.unprivileged = user != 0, .uid = user, .gid = user, .drop_failed = 126};
}

// A run that hangs (on a FIFO, say) ends by SIGALRM, and the test says so.
void Deadline() { alarm(60); }

void Own(const std::string& path, uid_t user) { ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path; }

// HOME for the runs in its scope, with XDG_DATA_HOME unset.
struct HomeFor {
  std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  explicit HomeFor(const std::string& home) {
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }
  ~HomeFor() { setenv("HOME", old_home.c_str(), 1); }
};

// Installed with the Debian package (/usr/bin, root's) or with make install
// PREFIX=~/.local (a bin folder of the user's own, on PATH), or copied
// anywhere, the program keeps the buckets in the user's data folder, root's
// too, never beside itself: removing the program leaves no bucket behind.
TEST(CliBuckets, InstalledProgramKeepsThemInTheUsersFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as root and as two other users";
  const struct {
    const char* name;
    uid_t user;
    bool copy;  // an installed copy, else the build's own program
  } cases[] = {
      {"root, the build's program", 0, false},
      {"root, an installed copy", 0, true},
      {"a user, a copy in a bin folder of the user's", kVictim, true},
      {"a user, the build's program in a folder of root's", kAttacker, false},
  };
  const std::string build_folder = std::string(TARVIK_CLI).substr(0, std::string(TARVIK_CLI).rfind('/'));
  const auto build_before = FolderEntries(build_folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir(0755);
    const std::string home = dir.File("home"), bin = dir.File("bin"), work = dir.File("work");
    for (const std::string& folder : {home, bin, work}) {
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      Own(folder, c.user);
    }
    std::filesystem::copy_file(TARVIK_CLI, bin + "/tarvik-cli");
    WriteFile(work + "/w.txt", Crlf({"Apple", "zebra"}));
    Own(work + "/w.txt", c.user);
    const std::string program = c.copy ? bin + "/tarvik-cli" : std::string(TARVIK_CLI);
    Result r;
    {
      HomeFor in(home);
      r = RunCli({"-q", "separate", "w.txt"}, work, Deadline, As(c.user), program.c_str());
    }
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string buckets = home + "/.local/share/tarvik/buckets";
    EXPECT_EQ(FolderEntries(buckets + "/letters").size(), 28u);
    EXPECT_EQ(ReadFile(buckets + "/letters/97.txt"), Crlf({"Apple"}));
    EXPECT_EQ(ReadFile(buckets + "/letters/122.txt"), Crlf({"zebra"}));
    for (const std::string& folder : {buckets, buckets + "/letters"}) {
      struct stat st;
      ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
      EXPECT_EQ(st.st_uid, c.user) << folder;
    }
    EXPECT_EQ(FolderEntries(bin), std::vector<std::string>{"tarvik-cli"});
    EXPECT_EQ(FolderEntries(build_folder), build_before);
  }
}

// Each thing another user (or an earlier mistake) may leave where a bucket
// should be, in a folder that others may write to, in a sticky shared one,
// and in the user's own: the run is refused before anything is read or
// written, at once, and what was planted and what it points at stay as
// they were. Run by a user and by root.
TEST(CliBuckets, NothingPlantedIsWrittenThroughOrRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant files as one user for another";
  enum Folder { kShared, kSticky, kOwn };
  enum Plant { kLinkToSecret, kFifo, kLinkToNull, kDevice, kOthersFile };
  const char* folder_names[] = {"a folder all may write", "a sticky folder all may write", "the user's own folder"};
  const char* plant_names[] = {"a link to a secret", "a FIFO", "a link to /dev/null", "a device", "another's file"};
  const std::vector<std::string> methods[] = {
      {"-q", "separate", "list.txt"}, {"-q", "join", "list.txt"}, {"-q", "-u", "-l", "mass-sort"}};
  for (uid_t runner : {kVictim, uid_t{0}}) {
    for (Folder folder : {kShared, kSticky, kOwn}) {
      for (Plant plant : {kLinkToSecret, kFifo, kLinkToNull, kDevice, kOthersFile}) {
        for (const auto& method : methods) {
          SCOPED_TRACE(testing::Message() << (runner ? "a user" : "root") << ", " << folder_names[folder] << ", "
                                          << plant_names[plant] << ", " << method[method.size() - 1]);
          TempFolder dir(0755);
          // The runner's private folder: its secret and its list.
          const std::string own = dir.File("own"), secret = own + "/secret.txt", list = own + "/list.txt";
          const std::string secret_bytes = runner ? "apple pie recipe\r\n" : "ROOTSECRET=hunter2\r\n";
          ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
          WriteFile(secret, secret_bytes);
          ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
          WriteFile(list, Crlf({"apple", "avocado"}));
          for (const std::string& path : {own, secret, list}) Own(path, runner);
          // The bucket folder, and the folder in which a bucket is planted.
          std::string buckets, at;
          if (folder == kOwn) {
            buckets = own + "/bk";
            MakeBucketFolder(buckets, 0700);
            for (const std::string& path : {buckets, buckets + "/letters", buckets + "/.tarvik-lock"}) Own(path, runner);
            at = buckets + "/letters";
          } else {
            buckets = dir.File("shared");
            ASSERT_EQ(mkdir(buckets.c_str(), 0777), 0);
            ASSERT_EQ(chmod(buckets.c_str(), folder == kSticky ? 01777 : 0777), 0);
            at = buckets + "/letters";
            ASSERT_EQ(mkdir(at.c_str(), 0777), 0);
            ASSERT_EQ(chmod(at.c_str(), 0777), 0);
            Own(at, kAttacker);
          }
          const std::string bucket = at + "/97.txt";
          // Where the attacker planted it too: the folder itself.
          const std::vector<std::string> planted =
              folder == kOwn ? std::vector<std::string>{bucket} : std::vector<std::string>{bucket, buckets + "/97.txt"};
          std::vector<struct stat> before(planted.size());
          for (size_t i = 0; i < planted.size(); ++i) {
            const std::string& path = planted[i];
            switch (plant) {
              case kLinkToSecret: ASSERT_EQ(symlink(secret.c_str(), path.c_str()), 0); break;
              case kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); break;
              case kLinkToNull: ASSERT_EQ(symlink("/dev/null", path.c_str()), 0); break;
              case kDevice: ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); break;
              case kOthersFile: WriteFile(path, Crlf({"attacker"})); break;
            }
            if (plant != kLinkToSecret && plant != kLinkToNull) {
              ASSERT_EQ(chmod(path.c_str(), 0666), 0);
            }
            Own(path, kAttacker);
            ASSERT_EQ(lstat(path.c_str(), &before[i]), 0);
          }
          std::string why;
          if (folder == kShared) {
            why = "other users may write to the letter buckets' folder " + buckets;
          } else if (folder == kSticky) {
            why = "the letter buckets' folder " + at + " belongs to another user";
          } else {
            why = "the letter bucket " + bucket +
                  (plant == kLinkToSecret || plant == kLinkToNull ? " is a symbolic link"
                   : plant == kOthersFile                        ? " belongs to another user"
                                                                 : " is not a regular file");
          }

          std::vector<std::string> args{"-b", buckets};
          args.insert(args.end(), method.begin(), method.end());
          const Result r = RunCli(args, own, Deadline, As(runner));
          EXPECT_EQ(r.status, 1) << r.err;
          EXPECT_EQ(r.err, "tarvik-cli: Error number 70 occured. Error description is: Permission denied: " + why + "\n");
          EXPECT_EQ(ReadFile(secret), secret_bytes);
          EXPECT_EQ(ReadFile(list), Crlf({"apple", "avocado"}));
          for (size_t i = 0; i < planted.size(); ++i) {
            struct stat after;
            ASSERT_EQ(lstat(planted[i].c_str(), &after), 0) << planted[i];
            EXPECT_EQ(after.st_ino, before[i].st_ino) << planted[i];
            EXPECT_EQ(after.st_mode, before[i].st_mode) << planted[i];
            EXPECT_EQ(after.st_uid, before[i].st_uid) << planted[i];
            EXPECT_EQ(after.st_size, before[i].st_size) << planted[i];
          }
          if (plant == kOthersFile) {
            EXPECT_EQ(ReadFile(bucket), Crlf({"attacker"}));
          }
        }
      }
    }
  }
}

// The 28 buckets of the bucket folder `folder`, in order ("" for one missing).
std::vector<std::string> BucketsIn(const std::string& folder) {
  std::vector<std::string> buckets;
  for (int n = 96; n <= 123; ++n) {
    const std::string path = folder + "/letters/" + std::to_string(n) + ".txt";
    buckets.push_back(FileExists(path) ? ReadFile(path) : "");
  }
  return buckets;
}

// What runs leave in a bucket folder besides the lock and letters/.
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> left;
  for (const std::string& name : FolderEntries(folder))
    if (name != ".tarvik-lock" && name != "letters") left.push_back(name);
  return left;
}

void RefuseExchange() {
  alarm(60);
  if (!RefuseRenames(true, EINVAL)) _exit(120);
}

// kill -9 at each moment of Separate's commit: while the 28 new buckets get
// their names in their new folder one after another, at the swap, and after
// it; on a file system with the exchange of two names and on one without
// (two renames). The buckets are all old or all new every time, and the
// next run leaves no hidden copy.
TEST(CliBuckets, SeparateKilledAtTheCommitLeavesAllOldOrAllNew) {
  TempFolder dir;
  std::string old_list, new_list;
  for (int i = 0; i < 500; ++i)
    for (char c : std::string("0abcdefghijklmnopqrstuvwxyz{")) {
      old_list += std::string(1, c) + "old" + std::to_string(i) + "\r\n";
      new_list += std::string(1, c) + "new" + std::to_string(i) + "\r\n";
    }
  WriteFile(dir.File("old.txt"), old_list);
  WriteFile(dir.File("new.txt"), new_list);
  std::vector<std::string> old_buckets, new_buckets;
  for (const char* which : {"old", "new"}) {
    MakeBucketFolder(dir.File(which));
    const Result r = RunCli({"-q", "-b", which, "separate", std::string(which) + ".txt"}, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    (which[0] == 'o' ? old_buckets : new_buckets) = BucketsIn(dir.File(which));
  }
  const std::string bk = dir.File("bk");
  int seen_old = 0, seen_new = 0;
  for (bool exchange : {true, false}) {
    for (int target = 1; target <= 64; target += 2) {
      SCOPED_TRACE(testing::Message() << (exchange ? "exchange" : "two renames") << ", killed at event " << target);
      ASSERT_TRUE(RemoveTree(bk));
      std::filesystem::copy(dir.File("old"), bk, std::filesystem::copy_options::recursive);
      // Events of the commit: names made and moved in the new folder, and
      // the swap in the bucket folder.
      const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(events, 0);
      const int top = inotify_add_watch(events, bk.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO);
      ASSERT_GE(top, 0);
      int out_fd = -1;
      TempFolder side;
      const pid_t pid = Start({"-q", "-b", "bk", "separate", "new.txt"}, dir.Path(), side.File("err"), &out_fd,
                              exchange ? Deadline : RefuseExchange);
      ASSERT_GT(pid, 0);
      int counted = 0, status = 0;
      bool killed = false, folder_seen = false;
      while (!killed && waitpid(pid, &status, WNOHANG) == 0) {
        pollfd p = {events, POLLIN, 0};
        poll(&p, 1, 5);
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; !killed && (n = read(events, buffer, sizeof buffer)) > 0;) {
          for (char* at = buffer; at < buffer + n && !killed;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + e->len;
            const std::string name = e->len ? e->name : "";
            if (e->wd == top && (e->mask & IN_CREATE) && name.rfind(".tarvik-new-", 0) == 0) {
              inotify_add_watch(events, (bk + "/" + name).c_str(), IN_CREATE | IN_MOVED_TO);
              folder_seen = true;
            } else if (folder_seen && ++counted == target) {
              kill(pid, SIGKILL);
              killed = true;
            }
          }
        }
      }
      // A kill that came after the run had ended finds it complete.
      if (killed) status = WaitForChild(pid);
      const bool complete = ExitCodeOf(status) == 0;
      if (!complete) {
        EXPECT_EQ(ExitCodeOf(status), 128 + SIGKILL) << ReadFile(side.File("err"));
      }
      close(out_fd);
      close(events);
      EXPECT_TRUE(folder_seen);
      // Without the exchange a kill between the two renames leaves the old
      // buckets aside and no letters/, which the next run puts back.
      const bool aside = !exchange && !FileExists(bk + "/letters");
      std::vector<std::string> now = BucketsIn(bk);
      if (complete) {
        EXPECT_EQ(now, new_buckets);
      } else if (!aside) {
        EXPECT_TRUE(now == old_buckets || now == new_buckets) << "old and new buckets mixed";
      }
      const Result next = RunCli({"-q", "-b", "bk", "join", "joined.txt"}, dir.Path());
      EXPECT_EQ(next.status, 0) << next.err;
      EXPECT_EQ(Leftovers(bk), std::vector<std::string>{});
      if (aside) {
        now = BucketsIn(bk);
        EXPECT_EQ(now, old_buckets);
      }
      EXPECT_EQ(BucketsIn(bk), now);
      seen_old += now == old_buckets;
      seen_new += now == new_buckets;
    }
  }
  // Where a kill falls is the machine's timing; the runs killed past the
  // end of the commit at least found it complete.
  EXPECT_GT(seen_new, 0);
  RecordProperty("killed_with_the_old_buckets", seen_old);
}

// A rename that keeps failing, in the new folder or at the swap: the run
// fails, the old buckets stay, and no copy is left.
TEST(CliBuckets, FailedRenamesLeaveTheOldBucketsAndNoCopy) {
  TempFolder dir;
  MakeBucketFolder(dir.File("bk"));
  for (int n = 96; n <= 123; ++n) WriteFile(dir.File("bk/letters/" + std::to_string(n) + ".txt"), Crlf({"old"}));
  const auto before = BucketsIn(dir.File("bk"));
  WriteFile(dir.File("w.txt"), Crlf({"apple", "zebra"}));
  const Result r = RunCli({"-q", "-b", "bk", "separate", "w.txt"}, dir.Path(), [] {
    if (!RefuseRenames(false, EIO)) _exit(120);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvik-cli: Error number 75 occured. Error description is: Path/File access error: Input/output error\n");
  EXPECT_EQ(BucketsIn(dir.File("bk")), before);
  EXPECT_EQ(Leftovers(dir.File("bk")), std::vector<std::string>{});
  EXPECT_EQ(FolderEntries(dir.File("bk/letters")).size(), 28u);
}

// Another user who may read the bucket folder cannot hold the owner's runs
// off: the lock is a file in it that only the owner may open, not the
// folder itself, which anyone who may read it can flock.
TEST(CliBuckets, OthersCannotHoldTheOwnersBucketsLocked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
  TempFolder dir(0755);
  const std::string bk = dir.File("bk"), work = dir.File("work");
  ASSERT_EQ(mkdir(bk.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  WriteFile(work + "/w.txt", Crlf({"apple", "zebra"}));
  for (const std::string& path : {bk, work, work + "/w.txt"}) Own(path, kVictim);
  // The owner's first run makes the lock file.
  ASSERT_EQ(RunCli({"-q", "-b", bk, "separate", "w.txt"}, work, Deadline, As(kVictim)).status, 0);
  struct stat st;
  ASSERT_EQ(lstat((bk + "/.tarvik-lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, kVictim);

  // The other user locks what it can and says how far it got: 'f' the
  // folder locked, then 'r' the lock file refused to it.
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t other = StartChild(As(kAttacker), [&] {
    const int folder = open(bk.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0 && flock(folder, LOCK_EX | LOCK_NB) == 0 && write(ready[1], "f", 1) != 1) _exit(1);
    const int lock = open((bk + "/.tarvik-lock").c_str(), O_RDONLY);
    if (lock < 0 && errno == EACCES && write(ready[1], "r", 1) != 1) _exit(1);
    if (lock >= 0) flock(lock, LOCK_EX | LOCK_NB);
    alarm(60);
    pause();
    _exit(0);
  });
  ASSERT_GT(other, 0);
  close(ready[1]);
  std::string got;
  char c;
  while (got.size() < 2 && read(ready[0], &c, 1) == 1) got += c;
  close(ready[0]);
  EXPECT_EQ(got, "fr");

  WriteFile(work + "/w.txt", Crlf({"avocado"}));
  const Result r = RunCli({"-q", "-b", bk, "separate", "w.txt"}, work, Deadline, As(kVictim));
  kill(other, SIGKILL);
  WaitForChild(other);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(bk + "/letters/97.txt"), Crlf({"avocado"}));
}

// ---- dedupe, remove, common, frequency ----

// A list with repeats, empty lines, bytes above 127 (é, É in Windows-1252)
// and a last line without its end; the remove lists, one of each kind.
const std::string kList = "pear\nApple\n\npear\n\xe9t\xc9\napple\n\n\xc9T\xc9\nkiwi";
const std::string kKnown = "apple\n\xc9T\xc9\n";
const std::string kKnownCrlf = "kiwi\r\n";

std::string ToCrlf(const std::string& lf) {
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

struct ListCase {
  std::vector<std::string> args;
  std::string out;  // for the LF list; the CR LF list gives the same lines in CR LF
};

class ListMethods : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListMethods, OnLfAndCrlfLists) {
  for (const bool crlf : {false, true}) {
    TempFolder dir;
    WriteFile(dir.File("list.txt"), crlf ? ToCrlf(kList) : kList);
    WriteFile(dir.File("known.txt"), kKnown);
    WriteFile(dir.File("known2.txt"), kKnownCrlf);
    std::vector<std::string> args{"-q", "-o", "-"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Result r = RunCli(args, dir.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string want = GetParam().out;
    if (crlf) want = ToCrlf(want);
    EXPECT_EQ(r.out, want) << (crlf ? "CR LF" : "LF");
    EXPECT_EQ(ReadFile(dir.File("list.txt")), crlf ? ToCrlf(kList) : kList);  // -o leaves it as it was
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ListMethods,
    ::testing::Values(
        ListCase{{"dedupe", "list.txt"}, "pear\nApple\n\n\xe9t\xc9\napple\n\xc9T\xc9\nkiwi\n"},
        ListCase{{"-l", "dedupe", "list.txt"}, "pear\napple\n\n\xe9t\xe9\nkiwi\n"},
        ListCase{{"remove", "list.txt", "known.txt", "known2.txt"}, "pear\nApple\n\npear\n\xe9t\xc9\n\n"},
        ListCase{{"-u", "remove", "list.txt", "known.txt", "known2.txt"}, "pear\nApple\n\n\xe9t\xc9\n"},
        ListCase{{"-l", "remove", "list.txt", "known.txt", "known2.txt"}, "pear\n\npear\n\n"},
        ListCase{{"common", "list.txt", "known.txt", "known2.txt"}, "apple\n\xc9T\xc9\nkiwi\n"},
        ListCase{{"-l", "common", "list.txt", "known.txt", "known2.txt"}, "apple\n\xe9t\xe9\napple\n\xe9t\xe9\nkiwi\n"},
        ListCase{{"-u", "-l", "common", "list.txt", "known.txt", "known2.txt"}, "apple\n\xe9t\xe9\nkiwi\n"},
        ListCase{{"frequency", "list.txt"}, "2\t\n2\tpear\n1\tApple\n1\tapple\n1\tkiwi\n1\t\xc9T\xc9\n1\t\xe9t\xc9\n"},
        ListCase{{"-l", "frequency", "list.txt"}, "2\t\n2\tapple\n2\tpear\n2\t\xe9t\xe9\n1\tkiwi\n"},
        ListCase{{"frequency", "--top", "2", "list.txt"}, "2\t\n2\tpear\n"}));

// Several lists, each line written with the line ends of its own list;
// a list of each kind read in turn.
TEST(Cli, ListMethodsOfSeveralLists) {
  TempFolder dir;
  WriteFile(dir.File("a.txt"), "x\ny\n");
  WriteFile(dir.File("b.txt"), "y\r\nz\r\nx\r\n");
  EXPECT_EQ(RunCli({"-q", "dedupe", "a.txt", "b.txt", "-o", "out.txt"}, dir.Path()).status, 0);
  EXPECT_EQ(ReadFile(dir.File("out.txt")), "x\ny\nz\r\n");
  EXPECT_EQ(RunCli({"-q", "frequency", "b.txt", "a.txt"}, dir.Path()).out, "2\tx\r\n2\ty\r\n1\tz\r\n");
  EXPECT_EQ(RunCli({"-q", "common", "a.txt", "b.txt", "-o", "-"}, dir.Path()).out, "x\ny\n");
  // Results with no line at all: an empty file.
  WriteFile(dir.File("empty.txt"), "");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"remove", "a.txt", "b.txt", "a.txt", "-o", "none.txt"},
        std::vector<std::string>{"dedupe", "empty.txt", "-o", "none.txt"},
        std::vector<std::string>{"frequency", "empty.txt", "-o", "none.txt"},
        std::vector<std::string>{"common", "a.txt", "empty.txt", "-o", "none.txt"}}) {
    WriteFile(dir.File("none.txt"), "old");
    const Result r = RunCli(args, dir.Path());
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(ReadFile(dir.File("none.txt")), "") << args[0];
  }
  // Several lists and no -o: where would the result go?
  EXPECT_EQ(RunCli({"-q", "dedupe", "a.txt", "b.txt"}, dir.Path()).status, 2);
  EXPECT_EQ(ReadFile(dir.File("a.txt")), "x\ny\n");
}

// --eol=lf or --eol=cr decides for the list methods as for Sort: an LF list
// with a stray CR keeps it as text, lone CRs are text, an LF list read by
// the classic rule is one line; in memory and beyond it (--memory 1).
// Without it, each list is judged by itself.
TEST(Cli, ListMethodsFollowTheLineEndsAskedFor) {
  TempFolder dir;
  WriteFile(dir.File("stray.txt"), "a\nb\rc\na\nb\rc\n");
  WriteFile(dir.File("known.txt"), "b\rc\n");
  WriteFile(dir.File("cr.txt"), "x\ry\rx\r");
  WriteFile(dir.File("lf.txt"), "b\na\nb\n");
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--eol=lf", "dedupe", "stray.txt"}, "a\nb\rc\n"},
      {{"--eol=lf", "frequency", "stray.txt"}, "2\ta\n2\tb\rc\n"},
      {{"--eol=lf", "remove", "stray.txt", "known.txt"}, "a\na\n"},
      {{"--eol=lf", "-u", "common", "stray.txt", "known.txt"}, "b\rc\n"},
      {{"--eol=lf", "dedupe", "lf.txt", "cr.txt"}, "b\na\nx\ry\rx\r\n"},
      {{"--eol=cr", "dedupe", "lf.txt"}, "b\na\nb\n\r\n"},
      {{"--eol=cr", "frequency", "lf.txt", "lf.txt"}, "2\tb\na\nb\n\r\n"},
      {{"dedupe", "stray.txt"}, "a\nb\r\nc\na\nb\r\nc\n\r\n"},
      {{"--eol=auto", "remove", "stray.txt", "known.txt"}, "a\nb\r\nc\na\nb\r\n"},
      {{"dedupe", "lf.txt", "cr.txt"}, "b\na\nx\r\ny\r\n"},
  };
  for (const auto& c : cases) {
    for (const bool beyond : {false, true}) {
      std::vector<std::string> args{"-q", "-o", "-"};
      if (beyond) args.insert(args.end(), {"--memory", "1"});
      args.insert(args.end(), c.args.begin(), c.args.end());
      const Result r = RunCli(args, dir.Path());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1] << (beyond ? " beyond memory" : "");
    }
  }
  // Sort splits the lines the same way.
  EXPECT_EQ(RunCli({"-q", "--eol=lf", "-u", "sort", "-o", "-", "stray.txt"}, dir.Path()).out, "a\nb\rc\n");
  EXPECT_EQ(RunCli({"-q", "--eol=cr", "-u", "sort", "-o", "-", "lf.txt"}, dir.Path()).out, "b\na\nb\n\r\n");
  EXPECT_EQ(ReadFile(dir.File("stray.txt")), "a\nb\rc\na\nb\rc\n");
}

// One list and no -o: the result replaces it. From standard input (-), it
// goes to standard output.
const char* stdin_file = nullptr;
void StdinFromFile() {
  const int fd = open(stdin_file, O_RDONLY);
  if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
}

TEST(Cli, ListMethodsInPlaceAndOnStreams) {
  TempFolder dir;
  WriteFile(dir.File("list.txt"), kList);
  WriteFile(dir.File("known.txt"), kKnown);
  EXPECT_EQ(RunCli({"-q", "remove", "list.txt", "known.txt"}, dir.Path()).status, 0);
  EXPECT_EQ(ReadFile(dir.File("list.txt")), "pear\nApple\n\npear\n\xe9t\xc9\n\nkiwi\n");
  EXPECT_EQ(RunCli({"-q", "dedupe", "list.txt"}, dir.Path()).status, 0);
  EXPECT_EQ(ReadFile(dir.File("list.txt")), "pear\nApple\n\n\xe9t\xc9\nkiwi\n");
  EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"known.txt", "list.txt"}));

  const std::string in = dir.File("in.txt");
  WriteFile(in, kList);
  stdin_file = in.c_str();
  Result r = RunCli({"-q", "dedupe", "-"}, dir.Path(), StdinFromFile);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "pear\nApple\n\n\xe9t\xc9\napple\n\xc9T\xc9\nkiwi\n");
  r = RunCli({"-q", "remove", "-", "known.txt", "-o", "-"}, dir.Path(), StdinFromFile);
  EXPECT_EQ(r.out, "pear\nApple\n\npear\n\xe9t\xc9\n\nkiwi\n");
  r = RunCli({"-q", "common", "known.txt", "-"}, dir.Path(), StdinFromFile);  // in place: known.txt
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("known.txt")), kKnown);
  stdin_file = nullptr;
  // The stage lines go to standard error only.
  r = RunCli({"frequency", "--top", "1", "in.txt"}, dir.Path());
  EXPECT_EQ(r.out, "2\t\n");
  EXPECT_EQ(r.err, "Reading file into memory...\nCounting words...\nSorting...\nSaving file...\nClearing memory...\nDone!\n");
}

// A remove list that is missing stops the run before anything is written.
TEST(Cli, ListMethodsWithAMissingList) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"remove", "list.txt", "known.txt", "gone.txt"},
        std::vector<std::string>{"common", "list.txt", "gone.txt", "-o", "out.txt"},
        std::vector<std::string>{"dedupe", "list.txt", "gone.txt", "-o", "out.txt"},
        std::vector<std::string>{"frequency", "gone.txt", "-o", "out.txt"}}) {
    TempFolder dir;
    WriteFile(dir.File("list.txt"), kList);
    WriteFile(dir.File("known.txt"), kKnown);
    const Result r = RunCli(args, dir.Path());
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("tarvik-cli: gone.txt: The file you specified does not exist.\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir.File("list.txt")), kList);
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"known.txt", "list.txt"})) << args[0];
  }
}

// A list that cannot be rewritten in place is refused before it is read:
// a FIFO would have held the run until a writer came, and lost its bytes.
TEST(Cli, ListMethodsRefuseAListTheyCannotRewrite) {
  TempFolder dir;
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0644), 0);
  WriteFile(dir.File("known.txt"), kKnown);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-q", "dedupe", "pipe"},
                                               std::vector<std::string>{"-q", "remove", "pipe", "known.txt"}}) {
    const Result r = RunCli(args, dir.Path());
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err.rfind("tarvik-cli: ", 0), 0u) << r.err;
  }
  EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"known.txt", "pipe"}));
}

TEST(Cli, ListMethodsUsageErrors) {
  TempFolder dir;
  WriteFile(dir.File("list.txt"), kList);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"remove", "list.txt"}, std::vector<std::string>{"dedupe"},
        std::vector<std::string>{"dedupe", "--top", "3", "list.txt"},
        std::vector<std::string>{"frequency", "--top", "x", "list.txt"},
        std::vector<std::string>{"-u", "dedupe", "list.txt"}, std::vector<std::string>{"count-words", "list.txt", "-o", "x"}}) {
    const Result r = RunCli(args, dir.Path());
    EXPECT_EQ(r.status, 2) << args[0] << " " << r.err;
  }
  EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"list.txt"});
}

// `n` words, every fifth followed by a copy of an earlier one, and an
// empty line now and then, in LF (or CR LF).
std::string RepeatedWords(int n, bool crlf = false) {
  const std::string words = Words(n);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = words.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(words.substr(at, end - at));
    if (lines.size() % 5 == 0) lines.push_back(lines[lines.size() / 2]);
    if (lines.size() % 997 == 0) lines.push_back("");
  }
  std::string text;
  for (const std::string& line : lines) text += line + (crlf ? "\r\n" : "\n");
  return text;
}

// With --memory a quarter of the lists' size the lists go through runs on
// disk: the same bytes as in memory, and no run left behind.
TEST(Cli, ListMethodsBeyondMemory) {
  const std::string list = RepeatedWords(300'000), other = RepeatedWords(60'000, true) + "\xe9t\xc9\n";
  const std::string memory = std::to_string((list.size() + other.size()) / 4);
  const std::vector<std::vector<std::string>> cases = {
      {"dedupe", "list.txt", "other.txt"}, {"-l", "dedupe", "list.txt"},
      {"remove", "list.txt", "other.txt"}, {"-u", "-l", "remove", "list.txt", "other.txt"},
      {"common", "list.txt", "other.txt"}, {"-u", "common", "list.txt", "other.txt"},
      {"frequency", "list.txt", "other.txt"}, {"-l", "frequency", "--top", "1000", "list.txt"}};
  for (const auto& c : cases) {
    TempFolder dir;
    WriteFile(dir.File("list.txt"), list);
    WriteFile(dir.File("other.txt"), other);
    std::vector<std::string> in_memory{"-q", "-o", "memory.txt"}, beyond{"-q", "--memory", memory, "-o", "beyond.txt"};
    in_memory.insert(in_memory.end(), c.begin(), c.end());
    beyond.insert(beyond.end(), c.begin(), c.end());
    const Result a = RunCli(in_memory, dir.Path()), b = RunCli(beyond, dir.Path());
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string result = ReadFile(dir.File("memory.txt"));
    EXPECT_GT(result.size(), 1000u);
    EXPECT_TRUE(result == ReadFile(dir.File("beyond.txt"))) << c[0] << " " << c[1];
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"beyond.txt", "list.txt", "memory.txt", "other.txt"}));
  }
}

// SIGTERM as each stage of a run beyond memory begins (runs already on
// disk from the stages before): the list is as it was and no temporary file
// is left. Once the save is through, the list is the finished one.
TEST(Cli, ListMethodsStoppedBeyondMemory) {
  const std::string list = RepeatedWords(2'000'000);
  const std::vector<std::string> args = {"--memory", std::to_string(list.size() / 4), "dedupe", "w.txt"};
  TempFolder whole;
  WriteFile(whole.File("w.txt"), list);
  const Result finished = RunCli(args, whole.Path());
  ASSERT_EQ(finished.status, 0) << finished.err;
  const std::string deduped = ReadFile(whole.File("w.txt"));
  const std::vector<std::string> stages = {"Reading file into memory...\n", "Killing duplicates...\n",
                                           "Saving file...\n", "Clearing memory...\n"};
  std::string before;
  for (const std::string& stage : stages) {
    TempFolder dir;
    WriteFile(dir.File("w.txt"), list);
    HeldRun run = StartHeld(args, dir.Path(), before);
    ASSERT_GT(run.pid, 0);
    EXPECT_EQ(StopHeld(run, SIGTERM), 128 + SIGTERM) << stage;
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"w.txt"}) << stage;
    EXPECT_TRUE(ReadFile(dir.File("w.txt")) == (stage == stages.back() ? deduped : list)) << stage;
    before += stage;
  }
  EXPECT_EQ(finished.err, before + "Done!\n");
}

}  // namespace
}  // namespace tarvik::test
