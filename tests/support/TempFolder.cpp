#include "TempFolder.h"

#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tarvik::test {

TempFolder::TempFolder(const std::string& base, mode_t mode) {
  const char* tmpdir = getenv("TMPDIR");
  std::string tmpl = (!base.empty() ? base : tmpdir && *tmpdir ? tmpdir : "/tmp") + "/tarvik-test.XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
  path_ = tmpl;
  if (chmod(path_.c_str(), mode) != 0) throw std::runtime_error("chmod " + path_ + ": " + strerror(errno));
}

// Leaving a folder behind in /tmp is harmless, and a destructor cannot
// report it.
TempFolder::~TempFolder() { static_cast<void>(RemoveTree(path_)); }

SmallTmpfs::SmallTmpfs(const std::string& at, const char* size) : at_(at) {
  mkdir(at.c_str(), 0755);
  mounted_ = mount("tarvik-test", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
  if (mounted_) umount2(at_.c_str(), MNT_DETACH);
}

std::string WritableTmpfs() {
  struct statfs fs;
  constexpr long kTmpfs = 0x01021994;
  if (statfs("/dev/shm", &fs) == 0 && fs.f_type == kTmpfs && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "";
}

std::vector<std::string> TmpdirAndTmpfs() {
  std::vector<std::string> bases{""};
  if (std::string tmpfs = WritableTmpfs(); !tmpfs.empty()) bases.push_back(tmpfs);
  return bases;
}

namespace {

thread_local int opened_unreadable = 0;  // folders the last opening walk could not list

// Gives each folder u+rwx. The walk lists a folder before it reports it,
// so one it could not list (FTW_DNR) is only opened now, and its entries
// wait for another walk.
int OpenFolder(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type != FTW_D && type != FTW_DNR) return 0;
  if (chmod(path, (st->st_mode & 07777) | S_IRWXU) == 0 && type == FTW_DNR) ++opened_unreadable;
  return 0;
}

// Removes each entry, a folder after its entries (FTW_DEPTH).
int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  const int failed = (type == FTW_DP || type == FTW_DNR) ? rmdir(path) : unlink(path);
  return failed != 0 && errno != ENOENT ? -1 : 0;
}

}  // namespace

bool RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    // One walk per level of folders that could not be listed; a test makes
    // few such levels.
    for (int round = 0; round < 64; ++round) {
      opened_unreadable = 0;
      if (nftw(path.c_str(), OpenFolder, 16, FTW_PHYS) != 0 || opened_unreadable == 0) break;
    }
  }
  return nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

}  // namespace tarvik::test
