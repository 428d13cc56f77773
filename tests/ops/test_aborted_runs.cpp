// The user may end the program at any pump of a run (Esc). Whatever pump
// it is, the files the run writes are as they were, or (Mass Sort) each
// bucket is either as it was or completely sorted, and no temporary file
// stays behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sys/Errors.h"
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

// Throws RunAborted from the pump numbered `abort_at` (1 is the first).
class AbortingServices : public FakeServices {
 public:
  int abort_at = 0;
  int pumps = 0;
  void PumpEvents() override {
    FakeServices::PumpEvents();
    if (++pumps == abort_at) throw RunAborted{};
  }
};


// Every file in the folder and in the folders below it, by relative path,
// with its bytes.
void AddFiles(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>& files) {
  for (const auto& name : test::FolderEntries(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      AddFiles(path, prefix + name + "/", files);
    } else {
      files[prefix + name] = ReadFile(path);
    }
  }
}

std::map<std::string, std::string> Snapshot(const TempFolder& dir) {
  std::map<std::string, std::string> files;
  AddFiles(dir.Path(), "", files);
  return files;
}

struct Files {
  TempFolder dir;
  std::string prog = dir.File("prog");
  Files() {
    test::MakeBucketFolder(prog);
    WriteFile(dir.File("main.txt"), "pear\r\nApple\r\n42\r\nzoo\r\napple\r\n{x\r\n");
    WriteFile(dir.File("second.txt"), "fig\r\napple\r\nKiwi\r\npear\r\nlime\r\n");
    for (int n = 96; n <= 123; ++n) {
      const std::string c(1, static_cast<char>(n));
      WriteFile(BucketPath(prog, n), c + "2\r\n" + c + "1\r\n");
    }
  }
};

TEST(AbortedRuns, LeaveEveryFileWholeAtEveryPump) {
  for (int code : {kLogicalNot, kKillDuplicates, kSeparate, kMassSort, kJoin}) {
    // A full run first, to count its pumps.
    int total = 0;
    {
      Files files;
      WordList list;
      AbortingServices s;
      s.program_dir = files.prog;
      PrepareFile(list, s, files.dir.File("main.txt"), files.dir.File("second.txt"), code);
      ASSERT_EQ(s.LastStatus(), "Done!") << code;
      total = s.pumps;
    }
    for (int abort_at = 1; abort_at <= total; ++abort_at) {
      SCOPED_TRACE(testing::Message() << "method " << code << ", pump " << abort_at << " of " << total);
      Files files;
      const auto before = Snapshot(files.dir);
      WordList list;
      AbortingServices s;
      s.program_dir = files.prog;
      s.abort_at = abort_at;
      EXPECT_THROW(PrepareFile(list, s, files.dir.File("main.txt"), files.dir.File("second.txt"), code),
                   RunAborted);
      const auto after = Snapshot(files.dir);
      if (code != kMassSort) {
        EXPECT_EQ(after, before);
        continue;
      }
      ASSERT_EQ(after.size(), before.size());
      for (const auto& [name, bytes] : after) {
        const std::string& old = before.at(name);
        const bool sorted = name.rfind("prog/letters/", 0) == 0 && bytes == old.substr(4) + old.substr(0, 4);
        EXPECT_TRUE(bytes == old || sorted) << name;
      }
    }
  }
}

}  // namespace
}  // namespace tarvik
