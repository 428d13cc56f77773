// Line files: the CR / CR LF line rules at every buffer boundary, reading a
// file whole, and the safe replacement of a file that is written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

using namespace std::string_literals;

#include "sys/Errors.h"
#include "io/LineFile.h"
#include "tarvik/Runner.h"
#include "TestFiles.h"
#include "EngineTestApi.h"

using namespace tarvik;
using tarvik::test::TempFolder;

namespace {

// The line rules written the plain way: a line ends at CR, an LF right after
// that CR belongs to the terminator, any other LF stays in the line.
std::vector<std::string> ReferenceLines(const std::string& bytes) {
  // The index moves over the bytes once. For "a\r\r\nb" the first CR ends "a", the second CR ends
  // an empty line and takes the LF with it, and "b" is left over: three lines.
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == '\r') {
      lines.push_back(line);
      line.clear();
      ++i;
      // The bounds check covers a file whose last byte is a CR, where there is no next byte to
      // look at.
      if (i < bytes.size() && bytes[i] == '\n') ++i;
    } else {
      line += bytes[i++];
    }
  }
  // Bytes after the last terminator make a line, but an empty rest does not: "a\r\n" gives one
  // line, not a second empty one.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The end is tested before each read, so an empty file gives no lines at all. Each line is stored
// as a string of its own, so what was collected does not depend on the reader's buffer later.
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
  TempFolder dir;
  for (const auto& c : cases) {
    test::WriteFile(dir.File("f"), c.bytes);
    // The longest case has five bytes and fits even the smallest buffer, so this table checks the
    // rules alone. Lines that cross a boundary are left to the next test.
    for (size_t buffer : {16, 17, 1 << 20}) {
      EXPECT_EQ(ReadAllLines(dir.File("f"), buffer), c.lines) << "buffer " << buffer;
      // Counting needs a fresh reader, because it covers only the lines not read yet.
      InputFile in(dir.File("f"), buffer);
      EXPECT_EQ(in.CountRemainingLines(), c.lines.size());
    }
  }
}

TEST(LineFile, TerminatorsSplitAcrossBufferBoundaries) {
  // Many short lines with every kind of terminator and lines longer than
  // the buffer, read through buffers of several sizes.
  std::mt19937 rng(11);
  // A lone LF ends nothing, so the piece after it joins the same line, while CR CR LF ends a line
  // and adds an empty one.
  const char* ends[] = {"\r\n", "\r", "\n", "\r\r\n"};
  std::string bytes;
  while (bytes.size() < 200000) {
    // About one piece in seven has 100 to 999 bytes, more than the three smallest buffers hold;
    // the others have 0 to 11. The expected lines are worked out from these same bytes, so no
    // particular random sequence is needed.
    bytes += std::string(rng() % 7 == 0 ? 100 + rng() % 900 : rng() % 12, 'a' + static_cast<char>(rng() % 26));
    bytes += ends[rng() % 4];
  }
  // The file has to end without a terminator, so that the last line is ended by the end of the
  // file.
  bytes += "last";
  TempFolder dir;
  test::WriteFile(dir.File("f"), bytes);
  auto expected = ReferenceLines(bytes);
  for (size_t buffer : {16, 31, 64, 4096, 1 << 20}) {
    EXPECT_EQ(ReadAllLines(dir.File("f"), buffer), expected) << "buffer " << buffer;
    InputFile in(dir.File("f"), buffer);
    EXPECT_EQ(in.CountRemainingLines(), expected.size());
  }
}

TEST(LineFile, ReadWholeFileKeepsEveryByte) {
  TempFolder dir;
  // The s suffix keeps the bytes after the NUL, where a plain C string would stop. The 0x1A byte,
  // an end-of-text mark in some old text formats, must not cut the reading short either.
  std::string bytes = "a\r\nb\rc\n\x1A\0z"s;
  test::WriteFile(dir.File("f"), bytes);
  InputFile in(dir.File("f"));
  EXPECT_EQ(test::ReadWholeFile(in), bytes);
  test::WriteFile(dir.File("empty"), "");
  InputFile empty(dir.File("empty"));
  EXPECT_TRUE(empty.AtEndOfFile());
  EXPECT_EQ(test::ReadWholeFile(empty), "");
}

TEST(LineFile, OpeningErrors) {
  TempFolder dir;
  // Returns 0 when nothing is thrown. The lambdas below only construct an object, so each error
  // has to come from the constructor, before a read or write is asked for.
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
  TempFolder dir;
  test::WriteFile(dir.File("t.txt"), "old");
  {
    // This block ends without Commit, so destroying the object has to drop what was written and
    // leave the old bytes and no extra folder entry. The second block differs by its Commit.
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
  TempFolder dir;
  test::WriteFile(dir.File("real.txt"), "old");
  ASSERT_EQ(chmod(dir.File("real.txt").c_str(), 0640), 0);
  // The link's target is relative and so is resolved in the link's own folder, wherever the
  // temporary folder lies.
  ASSERT_EQ(symlink("real.txt", dir.File("link.txt").c_str()), 0);
  {
    OutputFile out(dir.File("link.txt"));
    out.Write("new");
    out.Commit();
  }
  struct stat st;
  // lstat looks at the link itself and shows that it was not replaced by a regular file; the stat
  // further down checks the file it leads to.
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

// Runs in a child and answers by exit code: 10 for the expected error, 11 for another TarvikError,
// 12 when the write went through.
void WriteTooMuch(void* p) {
  auto* args = static_cast<LimitArgs*>(p);
  try {
    OutputFile out(args->path);
    std::string big(1 << 20, 'x');
    // Four pieces of 1 MiB go against the caller's limit of 1 MiB, so the limit is crossed whether
    // the bytes leave in Write or wait for Commit. Both calls are inside the try for that reason.
    for (int i = 0; i < 4; ++i) out.Write(big);
    out.Commit();
  } catch (const TarvikError& e) {
    // _exit runs no destructors, but unwinding has already destroyed `out` when the handler
    // starts, so its clean-up is done and the parent can check the folder for leftovers.
    _exit(e.Number() == 75 && e.Description() == "Path/File access error: File too large" ? 10 : 11);
  }
  _exit(12);
}

void WriteReadOnly(void* p) {
  auto* args = static_cast<LimitArgs*>(p);
  try {
    // Only the constructor is called, so the refusal has to come at opening and not at the first
    // write.
    OutputFile out(args->path);
  } catch (const TarvikError& e) {
    _exit(e.Number() == 70 && e.Description() == "Permission denied" ? 10 : 11);
  }
  _exit(12);
}

}  // namespace

TEST(SafeWrite, FailedWriteLeavesTheTargetAsItWas) {
  TempFolder dir;
  test::WriteFile(dir.File("t.txt"), "precious");
  LimitArgs args{dir.File("t.txt")};
  EXPECT_EQ(test::RunWithFileSizeLimit(1 << 20, WriteTooMuch, &args), 10);
  EXPECT_EQ(test::ReadFile(dir.File("t.txt")), "precious");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.txt"});
}

TEST(SafeWrite, ReadOnlyTargetIsRefusedBeforeAnythingIsWritten) {
  TempFolder dir;
  // Anyone may create and rename files in this folder, so the 0444 mode of the file itself is the
  // only thing that can stop the unprivileged child.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  test::WriteFile(dir.File("t.txt"), "precious");
  ASSERT_EQ(chmod(dir.File("t.txt").c_str(), 0444), 0);
  LimitArgs args{dir.File("t.txt")};
  EXPECT_EQ(test::RunUnprivileged(WriteReadOnly, &args), 10);
  EXPECT_EQ(test::ReadFile(dir.File("t.txt")), "precious");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.txt"});
}

// ---- Targets that are not regular files ----

namespace {

std::string ManyLines(size_t bytes) {
  std::string data;
  // Stops at the first whole line that reaches the size: for 10 bytes, "line0" with CR LF makes 7
  // and "line1" brings it to 14. The numbers make every line different, so a lost, repeated or
  // swapped piece shows up in a comparison.
  for (int i = 0; data.size() < bytes; ++i) data += "line" + std::to_string(i) + "\r\n";
  return data;
}

// Gives 0 when `fn` throws nothing. Only TarvikError is turned into a number; any other exception
// goes on to the caller.
int NumberOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const TarvikError& e) {
    return e.Number();
  }
  return 0;
}

// Reads `fd` until its writer has come and gone (a FIFO) or closed its end
// (a socket). Gives up after a while, so a writer that never comes cannot
// hang the test.
std::string ReadUntilClosed(int fd, bool fifo) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[1 << 16];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    // Waiting in slices of 100 ms brings the loop back to its deadline check even if nothing ever
    // arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    // Zero bytes from a FIFO mean only that no writer has it open now, so the loop also wants a
    // hang-up from poll before it ends. On a socket zero is the end of the stream. A failed read,
    // such as one with no data ready on the non-blocking FIFO, just goes round again.
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 && (!fifo || (p.revents & POLLHUP))) {
      break;
    }
  }
  return got;
}

}  // namespace

TEST(SafeWrite, PipesAndSocketsAreWrittenInPlace) {
  // 3 MiB is far more than a pipe or socket buffer holds by default, so the writer blocks until
  // somebody reads. That is why the reader needs a thread of its own.
  const std::string data = ManyLines(3 << 20);
  for (bool socket_target : {false, true}) {
    SCOPED_TRACE(socket_target ? "socket" : "fifo");
    TempFolder dir;
    const std::string name = socket_target ? "socket" : "fifo";
    const std::string path = dir.File(name);
    int fd = -1;
    if (socket_target) {
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      // The path and its closing NUL must both fit into sun_path, hence strictly less; the copy
      // below takes size() + 1 bytes.
      ASSERT_LT(path.size(), sizeof address.sun_path);
      memcpy(address.sun_path, path.c_str(), path.size() + 1);
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(listen(fd, 1), 0);
    } else {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      // Without O_NONBLOCK this open would wait for a writer, and the writer starts only later in
      // this same thread. With the reading end already open, the writer's open finds a reader.
      fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ASSERT_GE(fd, 0);
    std::string got;
    std::thread reader([&] {
      if (!socket_target) {
        got = ReadUntilClosed(fd, true);
        return;
      }
      pollfd p = {fd, POLLIN, 0};
      // The wait is bounded, so accept is called only when a connection is pending and cannot hang
      // the test if the writer never connects.
      if (poll(&p, 1, 10000) != 1) return;
      const int connection = accept(fd, nullptr, nullptr);
      if (connection < 0) return;
      got = ReadUntilClosed(connection, false);
      close(connection);
    });
    // `out` lives only inside the lambda, so its end of the pipe or socket is closed before the
    // join. Otherwise the reader would see no end and run until its deadline.
    const int number = NumberOf([&] {
      OutputFile out(path);
      out.Write(data);
      out.Commit();
    });
    // The reader thread fills `got` and uses `fd`, so it must be finished before either is touched
    // here.
    reader.join();
    close(fd);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // The path must still be a FIFO or a socket: a regular file renamed over it would have cut off
    // the reader.
    EXPECT_TRUE(socket_target ? S_ISSOCK(st.st_mode) : S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{name});
  }
}

namespace {

// In a child: a FIFO whose reader takes one piece and goes away while the
// list is written into it. 10 when the write failed as an error of the run
// (and the program is still there to say so).
void WriteIntoAbandonedFifo(void* p) {
  const std::string& path = *static_cast<std::string*>(p);
  if (mkfifo(path.c_str(), 0644) != 0) _exit(20);
  // The reading end is opened before the thread starts, so the writer is sure to find a reader.
  // Codes 20 and 21 mean that the setup failed, not the write.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) _exit(21);
  std::thread reader([fd] {
    pollfd wait = {fd, POLLIN, 0};
    char piece[4096];
    if (poll(&wait, 1, 10000) == 1) {
      // One read takes the first piece the run writes; what it holds does
      // not matter.
      [[maybe_unused]] const ssize_t got = read(fd, piece, sizeof piece);
    }
    close(fd);
  });
  std::string description;
  const int number = [&] {
    try {
      OutputFile out(path);
      // 8 MiB cannot fit into a pipe of default size, so the writer is still busy when the reader
      // closes and then meets a broken pipe. If SIGPIPE were left to its default action, it would
      // kill the child and code 10 would never come back.
      out.Write(ManyLines(8 << 20));
      out.Commit();
    } catch (const TarvikError& e) {
      description = e.Description();
      return e.Number();
    }
    return 0;
  }();
  reader.join();
  _exit(number == 75 && description == "Path/File access error: Broken pipe" ? 10 : 11);
}

}  // namespace

TEST(SafeWrite, PipeWhoseReaderWentAwayIsAnErrorOfTheRun) {
  TempFolder dir;
  std::string path = dir.File("fifo");
  EXPECT_EQ(test::RunForked(WriteIntoAbandonedFifo, &path), 10);
}

TEST(SafeWrite, DevicesAreWrittenInPlace) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "device nodes can be made only by root";
  // Major 1 with minor 3 or 7 are the Linux numbers of the null and full devices. Writes to the
  // second fail with no space left, which has to arrive as error 61.
  const struct {
    const char* name;
    dev_t device;
    int number;  // of the error the write ends with, 0 for none
  } cases[] = {{"null", makedev(1, 3), 0}, {"full", makedev(1, 7), 61}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string path = dir.File(c.name);
    // The node is made in the test's own folder, so a replacement by mistake would hit this copy
    // and not the one in /dev.
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, c.device), 0);
    EXPECT_EQ(NumberOf([&] {
                OutputFile out(path);
                out.Write(ManyLines(3 << 20));
                out.Commit();
              }),
              c.number);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, c.device);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{c.name});
  }
}

namespace {

struct DeviceArgs {
  const char* path;
  int number;
};

void WriteToDevice(void* p) {
  auto* args = static_cast<DeviceArgs*>(p);
  // One short line may stay in the buffer until Commit, so the error of a full device can first
  // show there. The number is therefore taken over the whole sequence.
  const int number = NumberOf([&] {
    OutputFile out(args->path);
    out.WriteLine("word");
    out.Commit();
  });
  _exit(number == args->number ? 10 : 11);
}

}  // namespace

TEST(SafeWrite, SystemNullAndFullDevicesAreWrittenInPlace) {
  // In a child without privileges, so that nothing could replace them.
  DeviceArgs null_device{"/dev/null", 0}, full_device{"/dev/full", 61};
  EXPECT_EQ(test::RunUnprivileged(WriteToDevice, &null_device), 10);
  EXPECT_EQ(test::RunUnprivileged(WriteToDevice, &full_device), 10);
}

TEST(SafeWrite, DanglingLinkIsRefusedAndLeftAsItIs) {
  // The folder of the first target exists and that of the second does not; both have to end in the
  // same error, with no file created at the far end of the link.
  for (const char* names : {"nothing-here", "no-folder/nothing-here"}) {
    SCOPED_TRACE(names);
    TempFolder dir;
    ASSERT_EQ(symlink(names, dir.File("link").c_str()), 0);
    EXPECT_EQ(NumberOf([&] { OutputFile out(dir.File("link")); }), 76);
    // readlink adds no closing NUL. The zeroed array and the one byte held back supply it for the
    // string comparison.
    char target[256] = {};
    ASSERT_GT(readlink(dir.File("link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, names);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"link"});
  }
}

TEST(SafeWrite, NameOfTheGreatestLengthCanBeRewritten) {
  TempFolder dir;
  // 255 bytes is the longest file name Linux allows, so a temporary name made by adding to the
  // target's name would be refused.
  const std::string name(255, 'w');
  test::WriteFile(dir.File(name), "old\r\n");
  EXPECT_EQ(NumberOf([&] {
              OutputFile out(dir.File(name));
              out.WriteLine("new");
              out.Commit();
            }),
            0);
  EXPECT_EQ(test::ReadFile(dir.File(name)), "new\r\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{name});
}

// ---- The new file while it is written ----

TEST(SafeWrite, NewFileHasNoNameUntilItReplacesTheTarget) {
  TempFolder dir;
  // Tries out whether this folder's file system supports O_TMPFILE. The probe has no name, so
  // closing it leaves nothing behind to disturb the folder listings below.
  const int probe = open(dir.Path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "the file system has no unnamed files";
  close(probe);
  test::WriteFile(dir.File("t.txt"), "old\r\n");
  const std::string data = ManyLines(3 << 20);
  {
    OutputFile out(dir.File("t.txt"));
    out.Write(data);  // more than the buffer: some of it is on disk
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.txt"});
    EXPECT_TRUE(out.Positional());  // the parallel save writes an unnamed file too
    out.Commit();
  }
  EXPECT_TRUE(test::ReadFile(dir.File("t.txt")) == data);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.txt"});
}

namespace {

struct NamedArgs {
  std::string folder;
  std::string name;
};

// Where unnamed files are refused the new file has a hidden name of its
// own, the same length whatever the target's name.
void WriteWithoutUnnamedFiles(void* p) {
  // Each check that fails ends the child with a code of its own, so the value reported by the
  // parent tells which step went wrong.
  auto* args = static_cast<NamedArgs*>(p);
  // This has to come before the OutputFile is made, or the file would be opened the usual way and
  // have no name to look at.
  if (!test::RefuseUnnamedFiles()) _exit(20);
  const std::string path = args->folder + "/" + args->name;
  const int number = NumberOf([&] {
    OutputFile out(path);
    out.Write(ManyLines(3 << 20));
    const auto entries = test::FolderEntries(args->folder);
    if (entries.size() != 2) _exit(12);
    const std::string& hidden = entries[0] == args->name ? entries[1] : entries[0];
    // The prefix takes 8 of the 43 characters and leaves 35. The caller runs this with names of 5
    // and 255 bytes, and the length must be 43 for both.
    if (hidden.size() != 43 || hidden.rfind(".tarvik-", 0) != 0) _exit(13);
    if (!out.Positional()) _exit(16);
    out.Commit();
  });
  if (number != 0) _exit(14);
  _exit(test::FolderEntries(args->folder) == std::vector<std::string>{args->name} ? 10 : 15);
}

}  // namespace

TEST(SafeWrite, WhereUnnamedFilesAreRefusedTheNewFileHasAShortHiddenName) {
  for (const std::string& name : {std::string("t.txt"), std::string(255, 'n')}) {
    TempFolder dir;
    test::WriteFile(dir.File(name), "old\r\n");
    NamedArgs args{dir.Path(), name};
    EXPECT_EQ(test::RunForked(WriteWithoutUnnamedFiles, &args), 10) << name.size();
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{name});
  }
}

// ---- Owner, group, extended attributes ----

namespace {

// An access ACL in the kernel's attribute form: the owner, one named user
// and the group may read and write, others nothing.
std::string AccessAcl(uid_t named_user) {
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  const uint32_t version = 2;
  // The permission digits are read 4 and write 2: owner 6, named user 6, group 4, mask 6, others
  // 0. The mask is required once a user is named, and 0xFFFFFFFF fills the id where an entry names
  // nobody. Each entry has 8 bytes, so with the version the value has 44.
  const Entry entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 6, named_user}, {0x04, 4, 0xFFFFFFFF},
                           {0x10, 6, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
  std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
  acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return acl;
}

std::string Attribute(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "<none>" : std::string(value, static_cast<size_t>(n));
}

struct SortArgs {
  std::string path;
  std::string expected;  // the last message shown, or "" for "Done!"
};

void SortAndCheck(void* p) {
  auto* args = static_cast<SortArgs*>(p);
  WordList list;
  test::FakeServices services;
  PrepareFile(list, services, args->path, "", kSort);
  if (args->expected.empty()) _exit(services.LastStatus() == "Done!" ? 10 : 11);
  // The message compared is the last call but one. EndedWithGeneralReport is asked first, so the
  // index is not used for a run that ended in another way.
  _exit(services.EndedWithGeneralReport() && services.calls[services.calls.size() - 2] == args->expected ? 10 : 12);
}

// The result is compared byte for byte with the recorded call, so wording, spelling and the CR LF
// must stay exactly as the run shows them.
std::string Report(int number, const std::string& description) {
  return "message: Unrecoverable error: Error number " + std::to_string(number) +
         " occured.\r\nError description is: " + description;
}

}  // namespace

TEST(SafeWrite, RootKeepsTheOwnerGroupAndExtendedAttributes) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "only root can give a file to another user";
  TempFolder dir;
  const std::string path = dir.File("theirs.txt");
  // The lines are out of order on purpose: only a changed file proves that the owner and
  // attributes survived a real rewrite.
  test::WriteFile(path, "b\r\na\r\n");
  ASSERT_EQ(chown(path.c_str(), test::kNobody, test::kNobody), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const std::string acl = AccessAcl(1234);
  if (setxattr(path.c_str(), "user.tarvik", "kept", 4, 0) != 0 ||
      setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "the file system keeps no extended attributes or ACLs";
  // The mode is read after the ACL is set, because that puts the mask into the mode's group bits:
  // 0640 becomes 0660. A mode noted earlier would not match afterwards.
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  SortArgs args{path, ""};
  EXPECT_EQ(test::RunForked(SortAndCheck, &args), 10);
  EXPECT_EQ(test::ReadFile(path), "a\r\nb\r\n");
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, test::kNobody);
  EXPECT_EQ(after.st_gid, test::kNobody);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(Attribute(path, "user.tarvik"), "kept");
  EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"theirs.txt"});
}

TEST(SafeWrite, RewriteThatCannotKeepTheOwnerOrGroupIsRefused) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "the files are laid out by root";
  const std::string kCannotKeep = Report(70,
                                         "Permission denied: the owner or group of the file cannot be kept (run as its "
                                         "owner, or copy the list to a file of your own)");
  // In the first two cases user nobody may write the file but could not give a new one its owner
  // or group. In the third, root could write despite the missing write bits, and the run must
  // still refuse.
  const struct {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool unprivileged;  // the run drops to user nobody first
    std::string expected;
  } cases[] = {
      {"someone else's file, writable by all", 0, 0, 0666, true, kCannotKeep},
      {"own file in a group the user is not in", test::kNobody, 0, 0664, true, kCannotKeep},
      {"no write bit at all, rewritten by root", 0, 0, 0444, false, Report(70, "Permission denied")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    // With the folder open to all, a refusal can only come from the file's own owner, group or
    // mode.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    const std::string path = dir.File("list.txt");
    test::WriteFile(path, "b\r\na\r\n");
    ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    SortArgs args{path, c.expected};
    EXPECT_EQ(c.unprivileged ? test::RunUnprivileged(SortAndCheck, &args) : test::RunForked(SortAndCheck, &args), 10);
    // The lines are still unsorted, so the refusal came before any change to the contents; the
    // checks below do the same for owner, group and mode.
    EXPECT_EQ(test::ReadFile(path), "b\r\na\r\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"list.txt"});
  }
}
