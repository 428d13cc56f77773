// Runs of the headless driver in a child process, as a user in a shell
// makes them: stopped by a signal in the middle of a write, started a second
// time while the first run holds the letter buckets, and writing into a pipe.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "methods/Operations.h"
#include "tarvik/Runner.h"
#include "TestFiles.h"
#include "io/WordList.h"

namespace tarvik {
namespace {

using test::FakeServices;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

struct DriverOptions {
  bool refuse_unnamed = false;  // the system refuses the child unnamed files
  bool unprivileged = false;    // the child drops to user nobody first
  int output = -1;              // its standard output; /dev/null when -1
};

// Starts the test driver with `args`. The child gets the stopping signals at
// their defaults (the tests may have been started with SIGINT ignored).
pid_t StartDriver(const std::vector<std::string>& args, const DriverOptions& options = {}) {
  std::vector<std::string> copies = args;
  std::string driver = TARVIK_DRIVER;
  std::vector<char*> argv{driver.data()};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  return test::StartChild(
      {.unprivileged = options.unprivileged, .drop_failed = 121},
      [&] {
        execv(driver.c_str(), argv.data());
        _exit(127);
      },
      [&] {
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(options.output >= 0 ? options.output : null_fd, 1);
        dup2(null_fd, 2);
        if (options.refuse_unnamed && !test::RefuseUnnamedFiles()) _exit(120);
      });
}

// The exit code, or 128 + the signal that ended the child.
int WaitFor(pid_t pid) { return test::ExitCodeOf(test::WaitForChild(pid)); }

// True once the process has one of a run's new files in `folder` open
// (unnamed, or under a hidden name of its own) with at least one byte in it.
bool WaitForNewFile(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& fd : test::FolderEntries(fds)) {
      char link[4096];
      const ssize_t n = readlink((fds + "/" + fd).c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      const std::string target(link, static_cast<size_t>(n));
      if (target.rfind(folder + "/", 0) != 0) continue;
      const std::string name = target.substr(folder.size() + 1);
      const bool unnamed = name[0] == '#' && name.find(" (deleted)") != std::string::npos;
      if (!unnamed && name.rfind(".tarvik-", 0) != 0) continue;
      struct stat st;
      if (stat((fds + "/" + fd).c_str(), &st) == 0 && st.st_size > 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Writes all of `bytes` into a FIFO the test holds open for reading and
// writing (so it never blocks on open and never sees a broken pipe), as
// fast as the child takes them; false when the child stops taking them.
bool Feed(int fifo, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    pollfd p = {fifo, POLLOUT, 0};
    if (poll(&p, 1, 30000) != 1) return false;
    const ssize_t n = write(fifo, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EAGAIN) return false;
    if (n > 0) done += static_cast<size_t>(n);
  }
  return true;
}

std::string Lines(const std::string& stem, size_t bytes) {
  std::string data;
  for (int i = 0; data.size() < bytes; ++i) data += stem + std::to_string(i) + "\r\n";
  return data;
}

// The files of the folders by path, with their bytes ("<fifo>" for a FIFO).
std::map<std::string, std::string> Snapshot(const std::vector<std::string>& folders) {
  std::map<std::string, std::string> files;
  for (const auto& folder : folders) {
    for (const auto& name : test::FolderEntries(folder)) {
      const std::string path = folder + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      files[path] = S_ISFIFO(st.st_mode) ? "<fifo>" : ReadFile(path);
    }
  }
  return files;
}

// A main file, a second file and a program folder with 28 old buckets.
struct Layout {
  TempFolder dir;
  std::string work = dir.File("work");
  std::string prog = dir.File("prog");
  std::string main = work + "/main.txt";
  std::string second = work + "/second.txt";
  Layout() {
    mkdir(work.c_str(), 0755);
    test::MakeBucketFolder(prog);
    WriteFile(second, "precious\r\n");
    for (int n = 96; n <= 123; ++n) WriteFile(BucketPath(prog, n), "old " + std::to_string(n) + "\r\n");
  }
};

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGKILL};

struct StopMethod {
  const char* name;
  bool fifo_input;  // the main file is a FIFO the test feeds; else a big file
  bool writes_buckets;
};

TEST(DriverRuns, SignalInTheMiddleOfAWriteLeavesEveryFileAsItWas) {
  const StopMethod methods[] = {
      {"Kill Duplicates", true, false}, {"Separate", true, true}, {"Sort", false, false}};
  // Big enough that Sort's save lasts well beyond the moment it is seen.
  std::string big;
  for (int64_t i = 2000000; i > 0; --i) {
    big += 'w';
    big += std::to_string(i * 7919 % 2000003);
    big += "\r\n";
  }
  for (const auto& m : methods) {
    for (bool refuse_unnamed : {false, true}) {
      for (int sig : kStopSignals) {
        SCOPED_TRACE(std::string(m.name) + ", " + strsignal(sig) + (refuse_unnamed ? ", no unnamed files" : ""));
        Layout at;
        if (m.fifo_input) {
          ASSERT_EQ(mkfifo(at.main.c_str(), 0644), 0);
        } else {
          WriteFile(at.main, big);
        }
        const std::vector<std::string> folders = {at.work, at.prog, at.prog + "/letters"};
        const auto before = Snapshot(folders);
        std::vector<std::string> args = {"--program-dir", at.prog, m.name, at.main};
        if (!m.writes_buckets) args.push_back(at.second);
        const pid_t pid = StartDriver(args, {refuse_unnamed});
        int fifo = -1;
        if (m.fifo_input) {
          fifo = open(at.main.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
          ASSERT_GE(fifo, 0);
          EXPECT_TRUE(Feed(fifo, Lines("apple", 3 << 20)));
        }
        const bool writing = WaitForNewFile(pid, m.writes_buckets ? at.prog : at.work);
        kill(pid, sig);
        EXPECT_TRUE(writing) << "the write was never seen";
        EXPECT_EQ(WaitFor(pid), 128 + sig);
        if (fifo >= 0) close(fifo);
        const auto after = Snapshot(folders);
        if (sig != SIGKILL || (!refuse_unnamed && !m.writes_buckets)) {
          EXPECT_TRUE(after == before) << "files changed or left behind";
          continue;
        }
        // kill -9 leaves what no handler could remove: the new file under
        // its hidden name (without unnamed files), or Separate's new folder
        // of buckets. The targets are as they were.
        size_t stale = 0;
        for (const auto& [path, bytes] : after) {
          if (before.count(path)) {
            EXPECT_EQ(bytes, before.at(path)) << path;
          } else {
            EXPECT_EQ(path.substr(path.rfind('/') + 1, 8), ".tarvik-") << path;
            ++stale;
          }
        }
        EXPECT_EQ(stale, 1u);
        // A later run in the same folders does not trip over it, and
        // removes it: its process is gone (a bucket run clears the new
        // folder left).
        const pid_t again = StartDriver(args, {refuse_unnamed});
        if (m.fifo_input) {
          fifo = open(at.main.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
          EXPECT_TRUE(Feed(fifo, Lines("apple", 1 << 16)));
          close(fifo);
        }
        EXPECT_EQ(WaitFor(again), 0);
        EXPECT_EQ(Snapshot(folders).size(), before.size());
        if (!m.writes_buckets) {
          const std::string& target = m.fifo_input ? at.second : at.main;
          EXPECT_NE(ReadFile(target), before.at(target));
        }
      }
    }
  }
}

std::string Report(int number, const std::string& description) {
  return "message: Unrecoverable error: Error number " + std::to_string(number) +
         " occured.\r\nError description is: " + description;
}

TEST(DriverRuns, SecondBucketRunIsRefusedWhileTheFirstHoldsTheBuckets) {
  Layout at;
  ASSERT_EQ(mkfifo(at.main.c_str(), 0644), 0);
  const pid_t first = StartDriver({"--program-dir", at.prog, "Separate", at.main});
  const int fifo = open(at.main.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  const std::string apples = Lines("apple", 3 << 20);
  EXPECT_TRUE(Feed(fifo, apples));
  ASSERT_TRUE(WaitForNewFile(first, at.prog));

  // Meanwhile every bucket method of another run is refused at once.
  const std::string other = at.work + "/other.txt";
  WriteFile(other, "zebra\r\nnight\r\n");
  const auto before = Snapshot({at.work, at.prog, at.prog + "/letters"});
  for (int code : {kSeparate, kMassSort, kJoin}) {
    SCOPED_TRACE(FindMethod(code)->text);
    WordList list;
    FakeServices services;
    services.program_dir = at.prog;
    PrepareFile(list, services, other, "", code);
    EXPECT_TRUE(services.EndedWithGeneralReport());
    EXPECT_EQ(services.calls[services.calls.size() - 2],
              Report(70, "Permission denied: the letter buckets are in use by another run"));
    EXPECT_TRUE(Snapshot({at.work, at.prog, at.prog + "/letters"}) == before);
  }

  // The first run ends as if it had been alone.
  const std::string zebras = Lines("zebra", 1 << 16);
  EXPECT_TRUE(Feed(fifo, zebras));
  close(fifo);
  EXPECT_EQ(WaitFor(first), 0);
  for (int n = 96; n <= 123; ++n) {
    EXPECT_EQ(ReadFile(BucketPath(at.prog, n)), n == 97 ? apples : n == 122 ? zebras : "") << n;
  }
  EXPECT_EQ(test::FolderEntries(at.prog), (std::vector<std::string>{".tarvik-lock", "letters"}));
  EXPECT_EQ(test::FolderEntries(at.prog + "/letters").size(), 28u);
}

TEST(DriverRuns, StandardOutputOnAPipeIsWrittenInPlace) {
  // Without privileges, so that nothing in /dev could be replaced.
  TempFolder dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string words = Lines("word", 3 << 20);
  const std::string input = "a\r\na\r\nb\r\n" + words;
  WriteFile(dir.File("main.txt"), input);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  if (test::RunningAsRoot()) {
    ASSERT_EQ(fchown(pipe_fds[1], test::kNobody, test::kNobody), 0);
  }
  DriverOptions options;
  options.unprivileged = true;
  options.output = pipe_fds[1];
  const pid_t pid = StartDriver({"Kill Duplicates", dir.File("main.txt"), "/dev/stdout"}, options);
  close(pipe_fds[1]);
  std::string got;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  EXPECT_EQ(WaitFor(pid), 0);
  EXPECT_TRUE(got == "a\r\nb\r\n" + words) << got.size();
}

}  // namespace
}  // namespace tarvik
