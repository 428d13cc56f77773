// Sort and Mass Sort of lists larger than the memory budget, on real files:
// the bytes, status texts and pumps are the in-memory run's; failures,
// signals and a full disk leave the target as it was and no run behind;
// Randomize and Logical NOT report error 7 instead of being killed. Also
// the budget's parsers on sample texts of the system's files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/CodePage.h"
#include "sys/Errors.h"
#include "sort/ExternalSort.h"
#include "io/LineFile.h"
#include "tarvik/MemoryBudget.h"
#include "methods/Operations.h"
#include "ChildProcess.h"
#include "TestFiles.h"
#include "EngineTestApi.h"

namespace tarvik {
namespace {

using test::FakeServices;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

constexpr uint64_t kMiB = 1 << 20;

// AddressSanitizer and ThreadSanitizer map terabytes of shadow memory: no
// address-space limit can be tried under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A list with what makes sorting hard: repeats, case pairs, empty lines,
// lines that share their first eight bytes, bytes whose order differs from
// their value, LF inside lines, lines ended by CR alone, one line longer
// than any buffer of a small budget, and a last line without a line end.
std::string MakeList(size_t lines, uint64_t seed, const std::string& lead = "") {
  std::mt19937_64 rng(seed);
  static const char* const kStems[] = {"apple", "Apple", "APPLE", "banana", "password", "passw0rd",
                                       "Password1", "zebra", "Zebra", "123456", "qwerty", "letmein"};
  static const char kHigh[] = {'\x80', '\x8A', '\x9A', '\x9F', '\xC0', '\xC9', '\xDF', '\xE9', '\xFF', '\x7F'};
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    std::string line = lead;
    const uint64_t r = rng() % 100;
    if (r < 3) {
      // empty (or the lead alone)
    } else if (r < 40) {
      line += kStems[rng() % (sizeof kStems / sizeof kStems[0])];
      if (rng() % 2) line += std::to_string(rng() % 50);
    } else if (r < 47) {
      line += "commonpr";  // ties on the first eight bytes
      for (uint64_t k = rng() % 6; k > 0; --k) line += static_cast<char>("aAzZ09"[rng() % 6]);
    } else if (r < 51) {
      for (uint64_t k = 1 + rng() % 10; k > 0; --k) line += kHigh[rng() % sizeof kHigh];
    } else if (r < 52) {
      line += "lf\ninside";
    } else {
      for (uint64_t k = 1 + rng() % 16; k > 0; --k) line += static_cast<char>((rng() % 3 ? 'a' : 'A') + rng() % 26);
    }
    if (i == lines / 2) line += std::string(150000, 'q');
    out += line;
    out += rng() % 20 == 0 ? "\r" : "\r\n";
  }
  out += lead + "unterminated last";
  return out;
}

struct Result {
  std::string bytes;
  std::vector<std::string> calls;
  std::vector<FakeServices::ProgressReport> progress;
  std::vector<std::string> entries;
  size_t list_count;
};

Result SortWith(const std::string& input, uint64_t budget, bool kill, bool lower) {
  TempFolder dir;
  WriteFile(dir.File("w.txt"), input);
  WordList list;
  FakeServices s;
  s.memory_budget = budget;
  s.kill_duplicates = kill;
  s.lowercase = lower;
  PrepareFile(list, s, dir.File("w.txt"), "", kSort);
  return {ReadFile(dir.File("w.txt")), s.calls, s.progress, dir.Entries(), list.Size()};
}

// The total of the progress stage that began under `status`.
uint64_t StageTotal(const std::vector<FakeServices::ProgressReport>& progress, const std::string& status) {
  for (const auto& r : progress)
    if (r.status == status) return r.total;
  return 0;
}

TEST(ExternalSort, SameBytesStatusesAndPumpsAsInMemoryWithEveryOption) {
  const std::string input = MakeList(300000, 1);
  for (uint64_t budget : {3 * kMiB, 2 * kMiB}) {
    for (int options = 0; options < 4; ++options) {
      const bool kill = options & 1, lower = options & 2;
      SCOPED_TRACE(testing::Message() << "budget " << budget << (kill ? ", kill duplicates" : "")
                                      << (lower ? ", lowercase" : ""));
      const Result in_memory = SortWith(input, 0, kill, lower);
      const Result on_disk = SortWith(input, budget, kill, lower);
      // The sort went to disk: its sorting stage counts the file's bytes.
      ASSERT_EQ(StageTotal(in_memory.progress, "Sorting..."), 300001u);
      ASSERT_EQ(StageTotal(on_disk.progress, "Sorting..."), input.size());
      EXPECT_TRUE(on_disk.bytes == in_memory.bytes);
      EXPECT_EQ(on_disk.calls, in_memory.calls);
      EXPECT_EQ(on_disk.entries, std::vector<std::string>{"w.txt"});
      EXPECT_EQ(on_disk.list_count, 1u);  // left reset
    }
  }
}

// Words of a few letters, each followed by `ending(i)`.
template <typename Ending>
std::string MakeWords(size_t lines, uint64_t seed, Ending ending) {
  std::mt19937_64 rng(seed);
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    for (uint64_t k = rng() % 11; k > 0; --k) out += static_cast<char>((rng() % 4 ? 'a' : 'A') + rng() % 26);
    out += ending(i);
  }
  return out;
}

TEST(ExternalSort, SameBytesWhateverTheLineEnds) {
  const size_t n = 200000;
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"CR LF", MakeWords(n, 21, [](size_t) { return "\r\n"; })},
      {"CR LF, the last line without one", MakeWords(n, 22, [](size_t) { return "\r\n"; }) + "last"},
      {"CR alone", MakeWords(n, 23, [](size_t) { return "\r"; })},
      {"CR alone, the last line without one", MakeWords(n, 24, [](size_t) { return "\r"; }) + "last"},
      // LF alone ends no line: runs of LF-ended words are single lines.
      {"LF within CR LF lines", MakeWords(n, 25, [](size_t i) { return i % 4 == 3 ? "\r\n" : "\n"; })},
      {"LF at the end", MakeWords(n, 26, [](size_t) { return "\r\n"; }) + "\n"},
      {"empty lines first and last", "\r\n\r\n" + MakeWords(n, 27, [](size_t) { return "\r\n"; }) + "\r\n\r"},
      {"CR LF, CR and LF mixed",
       MakeWords(n, 28, [](size_t i) { return i % 3 == 0 ? "\r\n" : (i % 3 == 1 ? "\r" : "\n"); })},
  };
  for (const Case& c : cases) {
    for (int options : {0, 3}) {
      const bool kill = options & 1, lower = options & 2;
      SCOPED_TRACE(testing::Message() << c.name << (kill ? ", kill duplicates, lowercase" : ""));
      const Result in_memory = SortWith(c.input, 0, kill, lower);
      const Result on_disk = SortWith(c.input, 2 * kMiB, kill, lower);
      ASSERT_EQ(StageTotal(on_disk.progress, "Sorting..."), c.input.size());  // it went to disk
      EXPECT_TRUE(on_disk.bytes == in_memory.bytes);
      EXPECT_EQ(on_disk.calls, in_memory.calls);
      EXPECT_EQ(on_disk.entries, std::vector<std::string>{"w.txt"});
    }
  }
}

// Files this process holds open that were made unnamed in `folder`, as the
// runs are: their links read "FOLDER/NAME (deleted)".
size_t UnnamedFilesOpenIn(const std::string& path) {
  char real[4096];
  if (realpath(path.c_str(), real) == nullptr) return 0;
  const std::string folder = real;
  size_t n = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  while (const dirent* e = readdir(fds)) {
    char link[4096];
    const std::string at = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t got = readlink(at.c_str(), link, sizeof link - 1);
    if (got <= 0) continue;
    const std::string target(link, static_cast<size_t>(got));
    const std::string deleted = " (deleted)";
    if (target.rfind(folder + "/", 0) == 0 && target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
      ++n;
  }
  closedir(fds);
  return n;
}

TEST(ExternalSort, ManyRunsMergeInPassesToTheSameResult) {
  const std::string input = MakeList(400000, 2);
  TempFolder dir;
  WriteFile(dir.File("a.txt"), input);
  WriteFile(dir.File("b.txt"), input);
  {
    FakeServices s;
    s.kill_duplicates = true;
    WordList list;
    PrepareFile(list, s, dir.File("a.txt"), "", kSort);
  }
  ExternalSort large(dir.File("b.txt"), 2 * kMiB);
  WordList list;
  large.Load(list, StageProgress::None());
  ASSERT_TRUE(large.Active());
  // Every chunk is at most as large as the first, read into the list now.
  const size_t chunks = large.FileSize() / list.TextSize();
  EXPECT_GT(chunks, 11u);
  large.MakeRuns(list, true, StageProgress::None());
  // Fewer runs are left than chunks were made: some were merged already.
  const size_t runs_left = UnnamedFilesOpenIn(dir.Path());
  EXPECT_GE(runs_left, 2u);
  EXPECT_LT(runs_left, chunks);
  large.Merge(true, false, StageProgress::None());
  EXPECT_TRUE(ReadFile(dir.File("b.txt")) == ReadFile(dir.File("a.txt")));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(ExternalSort, ThroughALinkTheRunsGoBesideTheFileItNames) {
  TempFolder dir;
  mkdir(dir.File("lists").c_str(), 0755);
  mkdir(dir.File("links").c_str(), 0755);
  const std::string input = MakeList(200000, 3);
  WriteFile(dir.File("lists/w.txt"), input);
  ASSERT_EQ(symlink("../lists/w.txt", dir.File("links/w.txt").c_str()), 0);
  const Result expected = SortWith(input, 0, false, false);
  WordList list;
  FakeServices s;
  s.memory_budget = 2 * kMiB;
  PrepareFile(list, s, dir.File("links/w.txt"), "", kSort);
  EXPECT_EQ(s.LastStatus(), "Done!");
  EXPECT_TRUE(ReadFile(dir.File("lists/w.txt")) == expected.bytes);
  struct stat st;
  ASSERT_EQ(lstat(dir.File("links/w.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test::FolderEntries(dir.File("lists")), std::vector<std::string>{"w.txt"});
  EXPECT_EQ(test::FolderEntries(dir.File("links")), std::vector<std::string>{"w.txt"});
}

TEST(ExternalSort, MassSortSortsABucketOverTheBudgetTheSameWay) {
  // Most lines start with a digit, so 96.txt is far the largest bucket.
  auto make_buckets = [](const std::string& prog) {
    test::MakeBucketFolder(prog);
    for (int n = 96; n <= 123; ++n) {
      const std::string c(1, static_cast<char>(n));
      WriteFile(BucketPath(prog, n), n == 96 ? MakeList(250000, 4, "7") : c + "b\r\n" + c + "a\r\n" + c + "b\r\n");
    }
  };
  for (int options : {0, 3}) {
    const bool kill = options & 1, lower = options & 2;
    SCOPED_TRACE(options);
    TempFolder dir;
    std::vector<std::string> calls[2];
    for (int on_disk = 0; on_disk < 2; ++on_disk) {
      make_buckets(dir.File(on_disk ? "disk" : "memory"));
      WordList list;
      FakeServices s;
      s.program_dir = dir.File(on_disk ? "disk" : "memory");
      s.memory_budget = on_disk ? 2 * kMiB : 0;
      s.kill_duplicates = kill;
      s.lowercase = lower;
      PrepareFile(list, s, "", "", kMassSort);
      EXPECT_EQ(s.LastStatus(), "Done!");
      calls[on_disk] = s.calls;
    }
    EXPECT_EQ(calls[1], calls[0]);
    for (int n = 96; n <= 123; ++n)
      EXPECT_TRUE(ReadFile(BucketPath(dir.File("disk"), n)) == ReadFile(BucketPath(dir.File("memory"), n))) << n;
    EXPECT_EQ(test::FolderEntries(dir.File("disk") + "/letters").size(), 28u);
    EXPECT_EQ(test::FolderEntries(dir.File("disk")), (std::vector<std::string>{".tarvik-lock", "letters"}));
  }
}

// A run of Sort in a forked child whose services `hook` may stop; the
// child's exit code says whether the run ended as `check` expects.
struct ChildRun {
  std::string path;
  uint64_t budget;
};

class HookedServices : public FakeServices {
 public:
  void (*on_progress)(HookedServices&, uint64_t done, uint64_t total) = nullptr;
  void ShowProgress(uint64_t done, uint64_t total) override {
    FakeServices::ShowProgress(done, total);
    if (on_progress) on_progress(*this, done, total);
  }
};

int SortInChild(const std::string& path, uint64_t budget, long file_size_limit,
                void (*on_progress)(HookedServices&, uint64_t, uint64_t), bool (*check)(const HookedServices&)) {
  test::ChildSetup setup;
  const rlim_t bytes = static_cast<rlim_t>(file_size_limit);
  if (file_size_limit > 0) setup.limits.push_back({RLIMIT_FSIZE, bytes, bytes});
  return test::ExitCodeOf(test::RunChild(setup, [&] {
    if (file_size_limit > 0) signal(SIGXFSZ, SIG_IGN);
    WordList list;
    HookedServices s;
    s.memory_budget = budget;
    s.on_progress = on_progress;
    PrepareFile(list, s, path, "", kSort);
    _exit(check && check(s) ? 0 : 1);
  }));
}

TEST(ExternalSort, FileSizeLimitInTheMergeLeavesTheTargetAndNoRun) {
  TempFolder dir;
  const std::string input = MakeList(300000, 5);
  WriteFile(dir.File("w.txt"), input);
  // Each run is far below the limit; the merged file passes it half-way.
  const int code = SortInChild(dir.File("w.txt"), 4 * kMiB, static_cast<long>(input.size() / 2), nullptr,
                               [](const HookedServices& s) {
                                 return s.EndedWithGeneralReport() &&
                                        s.calls[s.calls.size() - 2].find("Error number 75 occured.\r\nError "
                                                                         "description is: Path/File access "
                                                                         "error: File too large") != std::string::npos &&
                                        s.LastStatus() == "Saving file...";
                               });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ReadFile(dir.File("w.txt")) == input);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"w.txt"});
}

// The thread that reserves a large list's new file while the list loads
// runs below its own priority only where it may come back to it. As a user
// with neither RLIMIT_NICE nor CAP_SYS_NICE it used to stay at the lowest
// priority through the sort, so on a busy machine the save waited on it.
// Randomize reserves its new file the same way.
TEST(SortMethod, NoThreadStaysBelowItsPriorityWhereItCannotComeBack) {
  // On a tmpfs, where reserving a file's room takes as long as the load.
  TempFolder dir(test::WritableTmpfs());
  std::string input;
  for (uint64_t i = 8000000; i > 0; --i) input += "w" + std::to_string(i * 7919 % 8000000) + "\r\n";
  WriteFile(dir.File("w.txt"), input);  // 77 MB: its room is reserved while it loads
  if (test::RunningAsRoot()) {
    ASSERT_EQ(chown(dir.Path().c_str(), test::kNobody, test::kNobody), 0);
    ASSERT_EQ(chown(dir.File("w.txt").c_str(), test::kNobody, test::kNobody), 0);
  }
  for (const MethodCode method : {kSort, kRandomize}) {
  SCOPED_TRACE(method);
  WriteFile(dir.File("w.txt"), input);  // anew: the method before rewrote it
  test::ChildSetup setup{.limits = {{RLIMIT_NICE, 0, 0}}, .unprivileged = true};
  const int status = test::RunChild(setup, [&] {
    WordList list;
    HookedServices s;
    static int lowered_seen, own_nice;
    lowered_seen = 0;
    own_nice = getpriority(PRIO_PROCESS, 0);
    // At every report: no thread of this process may be below the
    // priority it started with, as none could come back from there.
    s.on_progress = [](HookedServices&, uint64_t, uint64_t) {
      DIR* tasks = opendir("/proc/self/task");
      if (!tasks) return;
      while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        char path[64], stat[512] = {};
        snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
        const int fd = open(path, O_RDONLY);
        if (fd < 0) continue;
        const ssize_t got = read(fd, stat, sizeof stat - 1);
        close(fd);
        // Field 19, nice, counted after the command's closing parenthesis.
        const char* at = got > 0 ? strrchr(stat, ')') : nullptr;
        for (int field = 2; at && field < 19; ++field) at = strchr(at + 1, ' ');
        if (at && atoi(at + 1) > own_nice) ++lowered_seen;
      }
      closedir(tasks);
    };
    PrepareFile(list, s, dir.File("w.txt"), "", method);
    _exit(lowered_seen == 0 && s.LastStatus() == "Done!" ? 0 : 1);
  });
  EXPECT_EQ(test::ExitCodeOf(status), 0);
  std::string sorted = ReadFile(dir.File("w.txt"));
  EXPECT_EQ(sorted.size(), input.size());
  }
}

TEST(ExternalSort, StopBySignalLeavesNothing) {
  // Large enough that each stage reports its progress half-way.
  const std::string input = MakeList(2000000, 6);
  struct Case {
    const char* stage;
    int signal;
  } cases[] = {{"Saving file...", SIGTERM}, {"Sorting...", SIGTERM}, {"Sorting...", SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stage << " signal " << c.signal);
    TempFolder dir;
    WriteFile(dir.File("w.txt"), input);
    static const Case* current;
    current = &c;
    const int code = SortInChild(dir.File("w.txt"), 4 * kMiB, 0,
                                 [](HookedServices& s, uint64_t done, uint64_t total) {
                                   if (s.LastStatus() == current->stage && done > 0 && done < total)
                                     kill(getpid(), current->signal);
                                 },
                                 nullptr);
    EXPECT_EQ(code, 128 + c.signal);
    EXPECT_TRUE(ReadFile(dir.File("w.txt")) == input);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"w.txt"});
  }
}

// The test driver run on `path` in a child under an address-space limit of
// `limit` bytes (none when 0); its exit code, and its standard error in `err`.
int DriverUnderAddressLimit(const std::string& path, uint64_t limit, const std::string& err_path, std::string& err) {
  test::ChildSetup setup{.limit_failed = 98};
  if (limit > 0) setup.limits.push_back({RLIMIT_AS, static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)});
  const int status = test::RunChild(setup, [&] {
    const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(98);
    execl(TARVIK_DRIVER, TARVIK_DRIVER, "Sort", path.c_str(), static_cast<char*>(nullptr));
    _exit(97);
  });
  err = ReadFile(err_path);
  return test::ExitCodeOf(status);
}

TEST(ExternalSort, ListLargerThanTheAddressSpaceLimitIsSorted) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  // 49 MB of short lines under a 40 MiB address-space limit: in memory the
  // text and its records need 160 MB, so it used to stop with error 7. The
  // budget comes from the limit itself.
  const std::string input = MakeWords(7000000, 31, [](size_t) { return "\r\n"; });
  ASSERT_GT(input.size(), 40 * kMiB);
  TempFolder dir;
  WriteFile(dir.File("limited.txt"), input);
  WriteFile(dir.File("free.txt"), input);
  std::string err_limited, err_free;
  EXPECT_EQ(DriverUnderAddressLimit(dir.File("limited.txt"), 40 * kMiB, dir.File("limited.err"), err_limited), 0);
  ASSERT_EQ(DriverUnderAddressLimit(dir.File("free.txt"), 0, dir.File("free.err"), err_free), 0);
  EXPECT_EQ(err_limited, err_free);
  EXPECT_EQ(err_limited.find("message:"), std::string::npos) << err_limited;
  EXPECT_TRUE(ReadFile(dir.File("limited.txt")) == ReadFile(dir.File("free.txt")));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"free.err", "free.txt", "limited.err", "limited.txt"}));
  // Under a limit that leaves no room for even a chunk: error 7, the file whole.
  EXPECT_EQ(DriverUnderAddressLimit(dir.File("limited.txt"), 20 * kMiB, dir.File("limited.err"), err_limited), 3);
  EXPECT_NE(err_limited.find("message: Unrecoverable error: Error number 7 occured. / Error description is: Out "
                             "of memory\n"),
            std::string::npos)
      << err_limited;
  EXPECT_TRUE(ReadFile(dir.File("limited.txt")) == ReadFile(dir.File("free.txt")));
}

// The test driver's Sort of `path` under a budget of `budget` (a --memory
// text) in a child: its exit code, and its peak resident memory in KiB.
int DriverSortPeak(const std::string& path, const std::string& budget, long& peak_kib) {
  const pid_t pid = test::StartChild({}, [&] {
    const int fd = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(98);
    execl(TARVIK_DRIVER, TARVIK_DRIVER, "--memory", budget.c_str(), "Sort", path.c_str(), static_cast<char*>(nullptr));
    _exit(97);
  });
  if (pid < 0) return -1;
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return -1;
  peak_kib = usage.ru_maxrss;
  return test::ExitCodeOf(status);
}

// A list well over the budget is sorted in runs whose chunks fill the
// budget: nothing the load sizes by the threads rather than by the budget
// may come on top. The first chunk's records used to be built into the
// sort's first split with count tables of 256 KiB a thread (4.5 MB on 15
// threads), over a budget of 8 MiB. The program's own pages are the peak of
// a run on a list of two lines.
TEST(ExternalSort, PeakOfASortOverTheBudgetStaysWithinIt) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' own memory is no measure of the budget";
  TempFolder dir;
  {
    const std::string input = MakeWords(3000000, 41, [](size_t) { return "\r\n"; });  // 21 MB
    ASSERT_GT(input.size(), 2 * 8 * kMiB);
    WriteFile(dir.File("w.txt"), input);
  }
  WriteFile(dir.File("two.txt"), "b\r\na\r\n");
  long own = 0, peak = 0;
  ASSERT_EQ(DriverSortPeak(dir.File("two.txt"), "8M", own), 0);
  ASSERT_EQ(DriverSortPeak(dir.File("w.txt"), "8M", peak), 0);
  EXPECT_LE(peak - own, 8 * 1024) << "peak " << peak << " KiB, the program's own " << own << " KiB";
  EXPECT_EQ(ReadFile(dir.File("two.txt")), "a\r\nb\r\n");
}

TEST(ExternalSort, RunsThatDoNotFitAreDiskFullWithTheTargetAsItWas) {
  TempFolder dir;
  test::SmallTmpfs disk(dir.File("disk"), "4m");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  const std::string path = dir.File("disk/w.txt");
  // 2.5 MB: the 1.5 MB left cannot hold the runs, and the sort says so
  // before it writes one. 1.8 MB of lines ended by CR alone: there is room
  // for the file's size, but not for runs whose lines end in CR LF.
  std::string dense;
  for (int i = 0; dense.size() < 1800000; ++i) dense += std::string(1, static_cast<char>('a' + i % 26)) + "\r";
  for (const std::string& input : {MakeList(250000, 7), dense}) {
    SCOPED_TRACE(input.size());
    WriteFile(path, input);
    WordList list;
    FakeServices s;
    s.memory_budget = 2 * kMiB;
    PrepareFile(list, s, path, "", kSort);
    EXPECT_TRUE(s.EndedWithGeneralReport());
    EXPECT_EQ(s.calls[s.calls.size() - 2],
              "message: Unrecoverable error: Error number 61 occured.\r\nError description is: Disk full");
    EXPECT_EQ(s.LastStatus(), "Sorting...");
    EXPECT_TRUE(ReadFile(path) == input);
    EXPECT_EQ(test::FolderEntries(dir.File("disk")), std::vector<std::string>{"w.txt"});
  }
}

TEST(ExternalSort, OverTheBudgetIsOutOfMemoryWithTheFileIntact) {
  const std::string kOutOfMemory =
      "message: Unrecoverable error: Error number 7 occured.\r\nError description is: Out of memory";
  std::string short_lines;  // 200 KB of 2-byte lines: 1.6 MB of records
  for (int i = 0; i < 100000; ++i) short_lines += "a\r";
  struct Case {
    const char* name;
    int code;
    std::string first;
    uint64_t budget;
  } cases[] = {
      {"Randomize, size over the budget", kRandomize, MakeList(20000, 8), 128 * 1024},
      {"Randomize, lines over the budget", kRandomize, short_lines, 2 * kMiB},
      {"Logical NOT, first file over the budget", kLogicalNot, MakeList(20000, 9), 128 * 1024},
      {"Sort, no chunk fits", kSort, MakeList(20000, 10), 1 * kMiB},
      {"Sort, a line longer than a chunk", kSort, std::string(3000000, 'x') + "\r\na\r\n", 3 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir.File("first.txt"), c.first);
    WriteFile(dir.File("second.txt"), "fig\r\nlime\r\n");
    WordList list;
    FakeServices s;
    s.memory_budget = c.budget;
    PrepareFile(list, s, dir.File("first.txt"), dir.File("second.txt"), c.code);
    EXPECT_TRUE(s.EndedWithGeneralReport());
    EXPECT_EQ(s.calls[s.calls.size() - 2], kOutOfMemory);
    EXPECT_EQ(s.LastStatus(), "Reading file into memory...");
    EXPECT_TRUE(ReadFile(dir.File("first.txt")) == c.first);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"first.txt", "second.txt"}));
  }
}

// A memory cgroup of `limit` bytes below the process's own, made for one
// test and removed when it goes; Path() is empty where none can be made.
class MemoryCgroup {
 public:
  explicit MemoryCgroup(uint64_t limit) {
    const CgroupFolders own = FindMemoryCgroups(ReadFile("/proc/self/cgroup"), ReadFile("/proc/self/mountinfo"));
    const std::string name = "/tarvik-test-" + std::to_string(getpid());
    const std::pair<const std::vector<std::string>*, const char*> kinds[] = {{&own.v1, "/memory.limit_in_bytes"},
                                                                            {&own.v2, "/memory.max"}};
    for (const auto& [folders, limit_file] : kinds) {
      if (folders->empty()) continue;
      const std::string path = folders->front() + name;
      if (mkdir(path.c_str(), 0755) != 0) continue;
      const int fd = open((path + limit_file).c_str(), O_WRONLY | O_CLOEXEC);
      const std::string text = std::to_string(limit);
      const bool set = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      if (set) {
        path_ = path;
        return;
      }
      rmdir(path.c_str());
    }
  }
  ~MemoryCgroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  const std::string& Path() const { return path_; }
  // Moves the calling process into the cgroup.
  bool Enter() const {
    const int fd = open((path_ + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string pid = std::to_string(getpid());
    const bool entered = write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    close(fd);
    return entered;
  }

 private:
  std::string path_;
};

// A list in a file system in memory, sorted inside a memory cgroup: the new
// file and the runs are charged to the cgroup like the run's own memory, so
// they come off the budget, and a run that cannot have them is refused with
// error 7 rather than killed by the kernel.
TEST(ExternalSort, FilesInMemoryCountAgainstACgroupLimit) {
  struct statfs fs;
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994) GTEST_SKIP() << "no tmpfs at /dev/shm";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a memory cgroup";
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer's own memory does not fit a small cgroup";
  const MemoryCgroup cgroup(64 * kMiB);
  if (cgroup.Path().empty()) GTEST_SKIP() << "cannot make a memory cgroup here";
  char folder[] = "/dev/shm/tarvik-cgroup-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/w.txt";
  const std::string list = MakeList(3'000'000, 21);  // about 30 MB, 48 MB of records
  WriteFile(path, list);                            // charged to this process's cgroup, not the test's
  const int status = test::RunChild({}, [&] {
    if (!cgroup.Enter()) _exit(90);
    WordList words;
    FakeServices s;
    PrepareFile(words, s, path, "", kSort);
    if (s.LastStatus() == "Done!") _exit(0);
    for (const std::string& call : s.calls)
      if (call.find("Error number 7 occured") != std::string::npos) _exit(7);
    _exit(1);
  });
  const std::string after = ReadFile(path);
  test::RemoveTree(folder);
  ASSERT_NE(test::ExitCodeOf(status), 90) << "could not enter the cgroup";
  EXPECT_NE(test::ExitCodeOf(status), 128 + SIGKILL) << "killed by the kernel";
  EXPECT_TRUE(test::ExitCodeOf(status) == 0 || test::ExitCodeOf(status) == 7) << test::ExitCodeOf(status);
  if (test::ExitCodeOf(status) == 7) {
    EXPECT_TRUE(after == list) << "the list was not left as it was";
  } else if (test::ExitCodeOf(status) == 0) {
    EXPECT_TRUE(after == SortWith(list, 0, false, false).bytes);
  }
}

TEST(ExternalSort, NearTheBudgetRandomizeAndLogicalNotRunAsInMemory) {
  // Too large to be sure of from the size alone, small enough once the
  // lines are counted: the same result, statuses and pumps.
  const std::string first = MakeList(30000, 11);
  for (int code : {kRandomize, kLogicalNot}) {
    SCOPED_TRACE(code);
    std::string bytes[2];
    std::vector<std::string> calls[2];
    for (int near = 0; near < 2; ++near) {
      TempFolder dir;
      WriteFile(dir.File("first.txt"), first);
      WriteFile(dir.File("second.txt"), "fig\r\napple\r\nlime\r\nzebra\r\n");
      WordList list;
      FakeServices s;
      s.memory_budget = near ? 3 * kMiB : 0;
      PrepareFile(list, s, dir.File("first.txt"), dir.File("second.txt"), code);
      EXPECT_EQ(s.LastStatus(), "Done!");
      bytes[near] = ReadFile(dir.File("first.txt"));
      calls[near] = s.calls;
    }
    EXPECT_EQ(calls[1], calls[0]);
    if (code == kLogicalNot) {
      EXPECT_EQ(bytes[1], bytes[0]);
    } else {
      // Shuffled: the same lines, each as often.
      auto lines = [](const std::string& b) {
        std::vector<std::string> v;
        for (size_t at = 0, cr; (cr = b.find("\r\n", at)) != std::string::npos; at = cr + 2) v.push_back(b.substr(at, cr - at));
        std::sort(v.begin(), v.end());
        return v;
      };
      EXPECT_EQ(lines(bytes[1]), lines(bytes[0]));
    }
  }
}

TEST(ExternalSort, AbortAtAnyPumpLeavesTheFileWhole) {
  const std::string input = MakeList(200000, 12);
  class Aborting : public FakeServices {
   public:
    int abort_at = 0, pumps = 0;
    void PumpEvents() override {
      FakeServices::PumpEvents();
      if (++pumps == abort_at) throw RunAborted{};
    }
  };
  const std::string sorted = SortWith(input, 0, false, false).bytes;
  // Pumps 1-4 come before the merge writes the file, the fifth after it.
  for (int abort_at = 1; abort_at <= 5; ++abort_at) {
    SCOPED_TRACE(abort_at);
    TempFolder dir;
    WriteFile(dir.File("w.txt"), input);
    WordList list;
    Aborting s;
    s.memory_budget = 2 * kMiB;
    s.abort_at = abort_at;
    EXPECT_THROW(PrepareFile(list, s, dir.File("w.txt"), "", kSort), RunAborted);
    EXPECT_TRUE(ReadFile(dir.File("w.txt")) == (abort_at < 5 ? input : sorted));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"w.txt"});
  }
}

TEST(ExternalSort, ProgressGrowsWithinEachStageAndEndsAtItsTotal) {
  const Result r = SortWith(MakeList(2000000, 13), 4 * kMiB, false, false);
  std::vector<std::string> began;
  for (size_t i = 0; i < r.progress.size(); ++i) {
    const auto& p = r.progress[i];
    if (i == 0 || p.status != r.progress[i - 1].status) {
      began.push_back(p.status);
      EXPECT_EQ(p.done, 0u) << p.status;
    } else {
      EXPECT_GE(p.done, r.progress[i - 1].done) << p.status;
      EXPECT_EQ(p.total, r.progress[i - 1].total) << p.status;
    }
    if (i + 1 == r.progress.size() || r.progress[i + 1].status != p.status) {
      EXPECT_EQ(p.done, p.total) << p.status;
    }
  }
  EXPECT_EQ(began, (std::vector<std::string>{"Reading file into memory...", "Sorting...", "Saving file..."}));
  EXPECT_GT(r.progress.size(), 6u);  // reports within the stages, not only their ends
}

// The lines ReadLine gives for the bytes.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  InputFile in(path);
  while (!in.AtEndOfFile()) lines.emplace_back(in.ReadLine());
  return lines;
}

TEST(ChunkReader, HandsOutEveryLineOnceWithinTheLimit) {
  // Line ends of every kind at every place a piece or a chunk can end. The
  // longest line, with its CR, takes 12 bytes: 29 with the end byte and
  // its record, so every limit here holds it.
  const std::string texts[] = {"a\r\nbb\r\nccc\r\n", "a\rb\r\n\r\nc\rd", "\r\r\n\r\r\n\n\r\n", "x\ny\r\nz\r",
                               "abcdefgh\r\nab\r\n\r\nabcdefghijk\r\r\n", "abcdefghijk\r", ""};
  TempFolder dir;
  for (const std::string& text : texts) {
    WriteFile(dir.File("t.txt"), text);
    const std::vector<std::string> expected = ReadLines(dir.File("t.txt"));
    for (size_t piece : {1, 2, 3, 5, 64}) {
      for (uint64_t limit : {29, 30, 31, 40, 47, 60, 200}) {
        SCOPED_TRACE(testing::Message() << "text " << testing::PrintToString(text) << " piece " << piece
                                        << " limit " << limit);
        InputFile in(dir.File("t.txt"));
        ChunkReader reader(in, piece);
        std::vector<std::string> got;
        do {
          WordList list;
          const uint64_t before = reader.Consumed();
          reader.Next(list, limit);
          EXPECT_LE(reader.Consumed() - before + 1 + 16 * list.Size(), limit);
          for (size_t i = 0; i < list.Size(); ++i) got.emplace_back(list.Element(i));
        } while (!reader.AtEnd());
        // An empty file leaves the list reset: one empty line.
        EXPECT_EQ(got, expected.empty() ? std::vector<std::string>{""} : expected);
      }
    }
  }
  // A line that cannot fit is out of memory.
  WriteFile(dir.File("t.txt"), "ab\r\nabcdefghijkl\r\nab\r\n");
  InputFile in(dir.File("t.txt"));
  ChunkReader reader(in, 4);
  WordList list;
  reader.Next(list, 29);
  EXPECT_EQ(list.Size(), 1u);
  try {
    reader.Next(list, 29);
    ADD_FAILURE() << "a 13-byte line fitted in 29 bytes";
  } catch (const TarvikError& e) {
    EXPECT_EQ(e.Number(), kErrOutOfMemory);
  }
}

TEST(ChunkReader, AFirstSplitAskedForIsBuiltOnlyWhereItsTablesFitTheLimit) {
  // Chunks of over a megabyte build their records on every thread, where a
  // sort's first split may be built with them: its count tables are the
  // chunk's too. A chunk cut at the limit leaves them no room; a list that
  // fits with room to spare has them.
  TempFolder dir;
  WriteFile(dir.File("w.txt"), MakeWords(1500000, 51, [](size_t) { return "\r\n"; }));
  for (uint64_t limit : {6 * kMiB, 64 * kMiB}) {
    SCOPED_TRACE(limit);
    InputFile in(dir.File("w.txt"));
    ChunkReader reader(in, 1 << 20);
    size_t chunks = 0;
    do {
      WordList list;
      list.SplitWhenBuilt(256);
      const uint64_t tables = list.SplitBytes();
      const uint64_t before = reader.Consumed();
      reader.Next(list, limit);
      ++chunks;
      const bool split = !list.TakeFirstSplit().start.empty();
      EXPECT_LE(reader.Consumed() - before + 1 + 16 * list.Size() + (split ? tables : 0), limit) << chunks;
      if (limit == 64 * kMiB) {
        EXPECT_TRUE(split);
      }
    } while (!reader.AtEnd());
    EXPECT_EQ(chunks > 1, limit == 6 * kMiB);
  }
}

TEST(MemoryBudget, CgroupTexts) {
  struct Case {
    const char *max, *current, *stat;
    std::optional<uint64_t> v2;
  } v2[] = {
      {"max\n", "123456\n", "", std::nullopt},
      {"209715200\n", "10485760\n", "anon 1\nfile 2\ninactive_file 4194304\nactive_file 1\n", 209715200 - 6291456},
      {"209715200\n", "10485760\n", "", 209715200 - 10485760},
      {"104857600\n", "209715200\n", "inactive_file 0\n", 0},  // over the limit already
      {"104857600", "", "", 104857600},                         // memory.current unreadable
      {"", "1", "", std::nullopt},
      {"lots\n", "1\n", "", std::nullopt},
  };
  for (const auto& c : v2) EXPECT_EQ(CgroupV2Room(c.max, c.current, c.stat), c.v2) << c.max;
  struct V1 {
    const char *limit, *usage, *stat;
    std::optional<uint64_t> room;
  } v1[] = {
      {"9223372036854771712\n", "6086656\n", "", std::nullopt},  // unlimited
      {"209715200\n", "8388608\n", "cache 1\ninactive_file 9\ntotal_inactive_file 4194304\n", 209715200 - 4194304},
      {"209715200\n", "8388608\n", "inactive_file 4194304\n", 209715200 - 4194304},
      {"209715200\n", "8388608\n", "", 209715200 - 8388608},
  };
  for (const auto& c : v1) EXPECT_EQ(CgroupV1Room(c.limit, c.usage, c.stat), c.room) << c.limit;
}

TEST(MemoryBudget, MeminfoAndStatusTexts) {
  EXPECT_EQ(MeminfoAvailable("MemTotal:       24575488 kB\nMemFree:        19929380 kB\n"
                             "MemAvailable:   20013876 kB\nBuffers:          123 kB\n"),
            uint64_t{20013876} * 1024);
  // An old kernel without MemAvailable: what is free.
  EXPECT_EQ(MeminfoAvailable("MemTotal: 1000 kB\nMemFree: 400 kB\nCached: 300 kB\n"), uint64_t{400} * 1024);
  EXPECT_EQ(MeminfoAvailable("MemAvailableX: 5 kB\nMemAvailable:5 kB"), uint64_t{5} * 1024);
  EXPECT_EQ(MeminfoAvailable("MemAvailable: 5000"), uint64_t{5000});  // no unit: bytes
  EXPECT_EQ(MeminfoAvailable(""), std::nullopt);
  EXPECT_EQ(MeminfoAvailable("MemAvailable: many kB\n"), std::nullopt);
  const char* status = "Name:\ttarvik\nVmPeak:\t  10000 kB\nVmSize:\t    3896 kB\nVmData:\t     428 kB\n";
  EXPECT_EQ(StatusBytes(status, "VmSize"), uint64_t{3896} * 1024);
  EXPECT_EQ(StatusBytes(status, "VmData"), uint64_t{428} * 1024);
  EXPECT_EQ(StatusBytes(status, "VmSwap"), std::nullopt);
}

TEST(MemoryBudget, FindsTheProcessCgroupFolders) {
  // cgroup v1 beside an empty v2 hierarchy, as on this kind of host.
  const char* v1_cgroup = "9:name=systemd:/\n4:memory:/process_api/3e59\n3:cpuset:/\n0::/\n";
  const char* v1_mounts =
      "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime shared:17 - cgroup cgroup rw,memory\n"
      "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  CgroupFolders f = FindMemoryCgroups(v1_cgroup, v1_mounts);
  EXPECT_EQ(f.v1, (std::vector<std::string>{"/sys/fs/cgroup/memory/process_api/3e59",
                                            "/sys/fs/cgroup/memory/process_api", "/sys/fs/cgroup/memory"}));
  EXPECT_EQ(f.v2, std::vector<std::string>{"/sys/fs/cgroup/unified"});
  // cgroup v2 alone, the memory controller named with others in v1 style.
  f = FindMemoryCgroups("0::/user.slice/user-0.slice/session-1.scope\n",
                        "25 1 0:22 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n");
  EXPECT_EQ(f.v2, (std::vector<std::string>{"/sys/fs/cgroup/user.slice/user-0.slice/session-1.scope",
                                            "/sys/fs/cgroup/user.slice/user-0.slice", "/sys/fs/cgroup/user.slice",
                                            "/sys/fs/cgroup"}));
  EXPECT_TRUE(f.v1.empty());
  f = FindMemoryCgroups("5:cpu,memory:/job\n", "40 30 0:40 / /cg/cpu\\040mem rw - cgroup none rw,cpu,memory\n");
  EXPECT_EQ(f.v1, (std::vector<std::string>{"/cg/cpu mem/job", "/cg/cpu mem"}));
  // A container's mount shows only its own part of the hierarchy.
  f = FindMemoryCgroups("0::/docker/abc/inner\n", "50 40 0:50 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n");
  EXPECT_EQ(f.v2, (std::vector<std::string>{"/sys/fs/cgroup/inner", "/sys/fs/cgroup"}));
  f = FindMemoryCgroups("0::/elsewhere\n", "50 40 0:50 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n");
  EXPECT_TRUE(f.v2.empty());
  // Nothing to go by.
  f = FindMemoryCgroups("", "");
  EXPECT_TRUE(f.v1.empty() && f.v2.empty());
  f = FindMemoryCgroups("garbage\n4:memory:relative\n", "short line\n");
  EXPECT_TRUE(f.v1.empty() && f.v2.empty());
}

TEST(MemoryBudget, MeasuredUnderAnAddressSpaceLimit) {
  EXPECT_GT(MeasureMemoryBudget(), 0u);
  EXPECT_EQ(BudgetOfRoom(0), 0u);
  EXPECT_EQ(BudgetOfRoom(16 * kMiB), 0u);
  EXPECT_EQ(BudgetOfRoom(1600 * kMiB), 1600 * kMiB - 100 * kMiB - 16 * kMiB);
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  // In a child under an address-space limit of 128 MiB beyond what it has
  // mapped, the budget stays below that room, yet does not give most of it
  // to the stacks of threads that may never be had.
  // The limit depends on what the child has mapped, so the child sets it.
  const int status = test::RunChild({}, [] {
    const std::string status = ReadFile("/proc/self/status");
    const uint64_t mapped = StatusBytes(status, "VmSize").value_or(0);
    if (mapped == 0) _exit(2);
    struct rlimit rl = {mapped + 128 * kMiB, mapped + 128 * kMiB};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(2);
    const uint64_t budget = MeasureMemoryBudget();
    _exit(budget >= 64 * kMiB && budget < 128 * kMiB ? 0 : 1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(MemoryBudget, ParsesSizes) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {"1048576", true, 1048576}, {"512M", true, 512 * kMiB}, {"512m", true, 512 * kMiB},
      {"4G", true, uint64_t{4} << 30}, {"100k", true, 102400},   {"2T", true, uint64_t{2} << 40},
      {"0", false, 0},             {"", false, 0},              {"M", false, 0},
      {"12MB", false, 0},          {"-5M", false, 0},           {" 5M", false, 0},
      {"1.5G", false, 0},          {"8388608T", false, 0},      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t bytes = 0;
    EXPECT_EQ(ParseMemorySize(c.text, bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace tarvik
