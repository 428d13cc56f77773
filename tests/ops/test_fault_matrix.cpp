// Every method that touches files, under every fault the machine can make:
// the report it gives, whether the program goes on, and that every file is
// byte for byte as before with no temporary file left behind.
#include <algorithm>
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "methods/Operations.h"
#include "TestFiles.h"

using namespace tarvik;
using tarvik::test::ChildSetup;
using tarvik::test::FakeServices;
using tarvik::test::kMissingMessage;
using tarvik::test::RunChild;
using tarvik::test::TempFolder;

namespace {

enum class Fault {
  kFileSizeLimit,    // the disk takes no more: writes fail part-way
  kReadOnlyTarget,   // the file to be written may not be written
  kReadOnlyFolder,   // its folder may not be written
  kMissingFolder,    // its folder does not exist
  kTargetIsFolder,   // the name to be written (or read) is a folder
  kInputMissing,     // the input went away after Begin's check
  kInputUnreadable,  // the input may not be read
  kDanglingLink,     // the name to be written (or read) is a link to nothing
  kFullDevice,       // the file to be written is a device that takes nothing (root only)
};

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kFileSizeLimit: return "file-size limit";
    case Fault::kReadOnlyTarget: return "read-only target";
    case Fault::kReadOnlyFolder: return "read-only folder";
    case Fault::kMissingFolder: return "missing folder";
    case Fault::kTargetIsFolder: return "target is a folder";
    case Fault::kInputMissing: return "input missing";
    case Fault::kInputUnreadable: return "input unreadable";
    case Fault::kDanglingLink: return "dangling link";
    case Fault::kFullDevice: return "full device";
  }
  return "";
}

std::string Report(int number, const std::string& description) {
  std::string text = "message: Unrecoverable error: Error number ";
  text += std::to_string(number);
  text += " occured.\r\nError description is: ";
  text += description;
  return text;
}
const std::string kTooLarge = Report(75, "Path/File access error: File too large");
const std::string kDenied = Report(70, "Permission denied");
const std::string kFolderClosed = Report(70,
                                         "Permission denied: no new file may be made in the file's folder, which "
                                         "rewriting it needs (copy the list to a folder of your own)");
const std::string kNoPath = Report(76, "Path not found");
const std::string kIsFolder = Report(75, "Path/File access error: Is a directory");
const std::string kDiskFull = Report(61, "Disk full");
// Something other than a bucket of the user's where a bucket should be;
// {bucket} stands for the bucket's path.
const std::string kNotABucket = Report(70, "Permission denied: the letter bucket {bucket} is not a regular file");
const std::string kLinkAsBucket = Report(70, "Permission denied: the letter bucket {bucket} is a symbolic link");

// The whole state of a folder tree: every file's bytes, every folder's
// name, where every link and device points.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> state;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        state[path] = "<folder>";
        walk(path);
      } else if (S_ISLNK(st.st_mode)) {
        char target[4096] = {};
        if (readlink(path.c_str(), target, sizeof target - 1) < 0) target[0] = '\0';
        state[path] = std::string("<link to ") + target + ">";
      } else if (!S_ISREG(st.st_mode)) {
        state[path] = "<device " + std::to_string(st.st_rdev) + ">";
      } else {
        chmod(path.c_str(), st.st_mode | 0400);  // the parent is root; read what the child could not
        state[path] = test::ReadFile(path);
        chmod(path.c_str(), st.st_mode);
      }
    }
    closedir(d);
  };
  walk(root);
  return state;
}

struct Layout {
  std::string root, work, prog, main, second;
  std::string Bucket(int n) const { return BucketPath(prog, n); }
};

// A run in a child process, limited or unprivileged as the fault needs;
// returns the calls the runner made of the window's services.
std::vector<std::string> RunInChild(const Layout& at, const std::string& main, const std::string& second,
                                    int code, bool limit_size, bool unprivileged) {
  std::string result_file = at.root + "/calls.log";
  ChildSetup setup{.unprivileged = unprivileged};
  if (limit_size) setup.limits.push_back({RLIMIT_FSIZE, 8, RLIM_INFINITY});  // soft only, so the result can still be written
  const int status = RunChild(setup, [&] {
    if (limit_size) signal(SIGXFSZ, SIG_IGN);
    WordList list;
    FakeServices services;
    services.program_dir = at.prog;
    PrepareFile(list, services, main, second, code);
    std::string joined;
    for (const auto& c : services.calls) joined += c + "\x1E";  // the texts hold line ends
    struct rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &none);
    FILE* f = fopen(result_file.c_str(), "w");
    if (!f) _exit(98);
    bool written = fwrite(joined.data(), 1, joined.size(), f) == joined.size();
    _exit(fclose(f) == 0 && written ? 0 : 97);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::vector<std::string> calls;
  std::string all = test::ReadFile(result_file);
  unlink(result_file.c_str());
  for (size_t at_ = 0, nl; (nl = all.find('\x1E', at_)) != std::string::npos; at_ = nl + 1) {
    if (all.compare(at_, nl - at_, "pump") != 0) calls.push_back(all.substr(at_, nl - at_));
  }
  return calls;
}

struct Case {
  int code;
  Fault fault;
  std::string expected;  // the last message shown
  // Puts the fault in place; may change the paths handed to the run.
  std::function<void(Layout&, std::string& main, std::string& second)> arrange;
  int bucket = 0;  // the bucket that {bucket} in `expected` stands for
  // Refused at the method's first stage, before any of the work.
  bool refused_first = false;
};

void MakeReadOnly(const std::string& path) { chmod(path.c_str(), 0444); }
void MakeUnreadable(const std::string& path) { chmod(path.c_str(), 0200); }
void Replace(const std::string& path, mode_t folder_mode) {
  unlink(path.c_str());
  mkdir(path.c_str(), folder_mode);
}

// The three kinds of file a method reads or writes.
enum Role { kMain, kSecond, kBuckets };

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // Methods by the file they write (or, for Count Words, read) and read.
  struct Method {
    int code;
    Role writes, reads;
  } methods[] = {
      {kUnixToDos, kMain, kMain},     {kSort, kMain, kMain},         {kRandomize, kMain, kMain},
      {kCountWords, kMain, kMain},    {kLogicalNot, kMain, kSecond}, {kSeparate, kBuckets, kMain},
      {kJoin, kMain, kBuckets},       {kMassSort, kBuckets, kBuckets}, {kKillDuplicates, kSecond, kMain},
  };
  auto target_of = [](Role r, Layout& at, std::string& main, std::string& second) -> std::string& {
    static std::string bucket;
    if (r == kMain) return main;
    if (r == kSecond) return second;
    bucket = at.Bucket(96);
    return bucket;
  };
  for (const auto& m : methods) {
    const bool writes = m.code != kCountWords;
    const Role w = m.writes, r = m.reads;
    if (writes) {
      cases.push_back({m.code, Fault::kFileSizeLimit, kTooLarge, [](Layout&, std::string&, std::string&) {}});
      cases.push_back({m.code, Fault::kReadOnlyTarget, kDenied, [=](Layout& at, std::string& main, std::string& second) {
                         // Separate fails at a bucket in the middle, the others at their target.
                         MakeReadOnly(w == kBuckets && m.code == kSeparate ? at.Bucket(110)
                                                                          : target_of(w, at, main, second));
                       }, 0, w != kBuckets});
      // Separate makes a new folder for its buckets beside the old one.
      cases.push_back({m.code, Fault::kReadOnlyFolder, m.code == kSeparate ? kDenied : kFolderClosed, [=](Layout& at, std::string& main, std::string& second) {
                         std::string target = target_of(w, at, main, second);
                         chmod(target.substr(0, target.rfind('/')).c_str(), 0555);
                       }, 0, w != kBuckets});
    }
    // A missing folder: a file to write there cannot be made; a file to read
    // there is simply missing.
    {
      bool read_first = r == w || (w == kMain && r == kSecond) || m.code == kCountWords;
      std::string expected = read_first ? kMissingMessage : kNoPath;
      cases.push_back({m.code, Fault::kMissingFolder, expected, [=](Layout& at, std::string& main, std::string& second) {
                         if (w == kBuckets) {
                           at.prog += "/gone";
                         } else {
                           target_of(w, at, main, second) = at.work + "/gone/file.txt";
                         }
                       }});
    }
    // A bucket that is not a file of the user's is refused before anything
    // is written.
    const int planted = w != kBuckets ? 0 : m.code == kSeparate ? 110 : 96;
    cases.push_back({m.code, Fault::kTargetIsFolder, planted ? kNotABucket : kIsFolder,
                     [=](Layout& at, std::string& main, std::string& second) {
                       Replace(planted ? at.Bucket(planted) : target_of(w, at, main, second), 0777);
                     }, planted});
    cases.push_back({m.code, Fault::kInputMissing, kMissingMessage, [=](Layout& at, std::string& main, std::string& second) {
                       unlink(target_of(r, at, main, second).c_str());
                     }});
    cases.push_back({m.code, Fault::kInputUnreadable, kDenied, [=](Layout& at, std::string& main, std::string& second) {
                       MakeUnreadable(target_of(r, at, main, second));
                     }});
    // A link to nothing is a missing file to read and no file to write into.
    const bool read_first = r == w || (w == kMain && r == kSecond) || m.code == kCountWords;
    cases.push_back({m.code, Fault::kDanglingLink, planted ? kLinkAsBucket : read_first ? kMissingMessage : kNoPath,
                     [=](Layout& at, std::string& main, std::string& second) {
                       const std::string target = planted ? at.Bucket(planted) : target_of(w, at, main, second);
                       unlink(target.c_str());
                       symlink((at.work + "/nothing-here").c_str(), target.c_str());
                     }, planted});
    // A device is written into where it is; one that is full fails the run.
    // (Only where the target is not read first: a full device reads as
    // endless zero bytes.)
    if (writes && !read_first && geteuid() == 0) {
      cases.push_back({m.code, Fault::kFullDevice, planted ? kNotABucket : kDiskFull,
                       [=](Layout& at, std::string& main, std::string& second) {
                         // Separate's device is the bucket of pomegranate, which it would write to.
                         const std::string target = w == kBuckets ? at.Bucket(112) : target_of(w, at, main, second);
                         unlink(target.c_str());
                         mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 7));
                         chmod(target.c_str(), 0666);  // past the umask, for the child
                       }, planted ? 112 : 0});
    }
  }
  return cases;
}

}  // namespace

TEST(FaultMatrix, EveryMethodUnderEveryFault) {
  for (const Case& c : Cases()) {
    std::string name(FindMethod(c.code)->text);
    name += ", ";
    name += FaultName(c.fault);
    SCOPED_TRACE(name);
    TempFolder dir;
    Layout at{dir.Path(), dir.File("work"), dir.File("prog"), dir.File("work/main.txt"), dir.File("work/second.txt")};
    // The file-size limit bites the test's own user; the other faults an
    // unprivileged one, to whom the files and folders then belong (a
    // rewrite keeps the owner, and the buckets must be the user's own).
    const bool limit = c.fault == Fault::kFileSizeLimit;
    const bool give_away = !limit && geteuid() == 0;
    ASSERT_EQ(chmod(at.root.c_str(), 0755), 0);
    mkdir(at.work.c_str(), 0777);
    chmod(at.work.c_str(), 0777);  // past the umask: the unprivileged child writes here
    test::MakeBucketFolder(at.prog);
    test::WriteFile(at.main, "pomegranate\r\nApple\r\nfig\r\nkiwi\r\n");
    test::WriteFile(at.second, "fig\r\nlime\r\nplum\r\nlime\r\n");
    for (int n = 96; n <= 123; ++n) test::WriteFile(at.Bucket(n), n == 96 ? "42\r\n17\r\n99\r\n" : "zz\r\nyy\r\nxx\r\n");
    for (const auto& [path, bytes] : Snapshot(at.root)) {
      if (bytes != "<folder>") {
        ASSERT_EQ(chmod(path.c_str(), 0666), 0) << path;
      }
      if (give_away) {
        ASSERT_EQ(chown(path.c_str(), test::kNobody, test::kNobody), 0) << path;
      }
    }
    if (give_away) {
      ASSERT_EQ(chown(at.root.c_str(), test::kNobody, test::kNobody), 0);
    }
    std::string main = at.main, second = at.second;
    c.arrange(at, main, second);
    auto before = Snapshot(dir.Path());
    std::string expected = c.expected;
    if (const size_t at_bucket = expected.find("{bucket}"); at_bucket != std::string::npos)
      expected.replace(at_bucket, 8, at.Bucket(c.bucket));

    auto calls = RunInChild(at, main, second, c.code, limit, !limit);

    ASSERT_FALSE(calls.empty());
    std::string shown;
    for (const auto& call : calls) shown += "\n  " + call;
    SCOPED_TRACE("calls:" + shown);
    bool ends = expected != kMissingMessage;
    EXPECT_EQ(calls.back() == "end", ends);
    EXPECT_EQ(ends ? calls[calls.size() - 2] : calls.back(), expected);
    for (const auto& call : calls) EXPECT_NE(call, "status: Done!");
    if (c.refused_first) {
      EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.rfind("status: ", 0) == 0; }), 1);
    }
    auto after = Snapshot(dir.Path());
    EXPECT_TRUE(after == before) << "files changed or left behind";
    if (after != before) {
      for (const auto& [path, bytes] : after)
        if (!before.count(path) || before[path] != bytes) ADD_FAILURE() << "  changed: " << path;
      for (const auto& [path, bytes] : before)
        if (!after.count(path)) ADD_FAILURE() << "  gone: " << path;
    }
  }
}

TEST(FaultMatrix, ChangesMadeDuringARunAreKept) {
  // Each method with the file it writes and the stage by which it has read
  // that file, or opened it when it does not read it.
  const struct {
    int code;
    Role writes;
    const char* stage;
    bool on_progress;  // at the stage's first progress report, not its pump
  } methods[] = {
      {kSort, kMain, "Saving file...", false},
      {kRandomize, kMain, "Saving file...", false},
      {kLogicalNot, kMain, "Processing...", true},
      {kKillDuplicates, kSecond, "Killing duplicates...", true},
      {kSeparate, kBuckets, "Separating...", true},
      {kMassSort, kBuckets, "Saving file...", false},
      {kJoin, kMain, "Joining...", true},
  };
  const std::string kChanged = Report(75, "Path/File access error: The file was changed during the run");
  for (const auto& m : methods) {
    for (bool replace : {false, true}) {
      SCOPED_TRACE(std::string(FindMethod(m.code)->text) + (replace ? ", replaced by mv" : ", lines appended"));
      TempFolder dir;
      Layout at{dir.Path(), dir.File("work"), dir.File("prog"), dir.File("work/main.txt"), dir.File("work/second.txt")};
      mkdir(at.work.c_str(), 0755);
      test::MakeBucketFolder(at.prog);
      test::WriteFile(at.main, "pomegranate\r\nApple\r\nfig\r\nkiwi\r\n");
      test::WriteFile(at.second, "fig\r\nlime\r\nplum\r\nlime\r\n");
      for (int n = 96; n <= 123; ++n) test::WriteFile(at.Bucket(n), n == 96 ? "42\r\n17\r\n" : "zz\r\nyy\r\n");
      const std::string target = m.writes == kMain ? at.main : m.writes == kSecond ? at.second : at.Bucket(96);
      auto expected = Snapshot(dir.Path());
      expected[target] = replace ? "someone else's\r\n" : expected[target] + "appended\r\n";

      WordList list;
      test::ChangingServices services;
      services.program_dir = at.prog;
      services.stage = m.stage;
      services.on_progress = m.on_progress;
      services.change = [&] {
        if (replace) {
          test::WriteFile(at.work + "/replacement", "someone else's\r\n");
          rename((at.work + "/replacement").c_str(), target.c_str());
        } else {
          FILE* f = fopen(target.c_str(), "ab");
          fputs("appended\r\n", f);
          fclose(f);
        }
      };
      PrepareFile(list, services, at.main, at.second, m.code);
      EXPECT_EQ(services.change, nullptr) << "the change was never made";
      ASSERT_GE(services.calls.size(), 2u);
      EXPECT_EQ(services.calls.back(), "end");
      EXPECT_EQ(services.calls[services.calls.size() - 2], kChanged);
      EXPECT_EQ(Snapshot(dir.Path()), expected);
    }
  }
}
