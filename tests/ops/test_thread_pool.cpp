// The process's one pool of threads: sized by the CPUs the process may use,
// and with a known address space, so Sort under an address-space limit
// succeeds every time once the list fits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sys/ThreadPool.h"
#include "TestFiles.h"

using namespace tarvik;
using tarvik::test::TempFolder;

TEST(ThreadPool, SizedByTheCpusTheProcessMayUse) {
  EXPECT_EQ(ThreadPool::Instance().Threads(), std::min<size_t>(UsableCpus(), 64));
  // A child held to one CPU (as under taskset -c 0) starts no workers.
  const int status = test::RunChild({}, [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) _exit(2);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(2);
    _exit(UsableCpus() == 1 && ThreadPool::Instance().Threads() == 1 ? 0 : 1);
  });
  ASSERT_GE(status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ThreadPool, SortUnderAnAddressSpaceLimitSucceedsEveryTime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#else
  // Ten million lines: the save used to start a few thousand threads, and
  // under this limit a run then failed or not at random.
  TempFolder dir;
  const size_t lines = 10000000;
  std::string text;
  text.reserve(lines * 10);
  for (size_t i = 0; i < lines; ++i) {
    text += std::to_string(i * 2654435761u % 1000000007u);
    text += "\r\n";
  }
  test::WriteFile(dir.File("words.txt"), text);
  // The file, a 16-byte record a line, and 64 MB for the program itself.
  const size_t limit_kb = (text.size() + 16 * lines) / 1024 + (64 << 10);
  // Sorts a fresh copy under an address-space limit of `kb` KiB (soft and
  // hard, as the shell's ulimit -v sets it); the driver's exit code.
  const std::string copy = dir.File("f.txt"), err_log = dir.File("err.log");
  auto sort_under = [&](size_t kb) {
    test::WriteFile(copy, text);
    const rlim_t bytes = static_cast<rlim_t>(kb) * 1024;
    const int status = test::RunChild({.limits = {{RLIMIT_AS, bytes, bytes}}}, [&] {
      const int fd = open(err_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
      execl(TARVIK_DRIVER, TARVIK_DRIVER, "Sort", copy.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    });
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(sort_under(limit_kb), 0) << "run " << run << ": " << test::ReadFile(dir.File("err.log"));
  }
  std::string sorted = test::ReadFile(dir.File("f.txt"));
  EXPECT_EQ(sorted.size(), text.size());
  EXPECT_EQ(sorted.compare(0, 3, "0\r\n"), 0) << sorted.substr(0, 40);
  // Below what the list needs in memory: sorted in runs on disk, to the
  // same bytes.
  EXPECT_EQ(sort_under((text.size() + 8 * lines) / 1024), 0) << test::ReadFile(dir.File("err.log"));
  EXPECT_TRUE(test::ReadFile(dir.File("f.txt")) == sorted);
#endif
}
