#include "methods/LetterBuckets.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/TemporaryFiles.h"
#include "sys/Errors.h"

namespace tarvik {

namespace {

constexpr char kNewPrefix[] = ".tarvik-new-";
constexpr char kOldPrefix[] = ".tarvik-old-";

bool StartsWith(const char* name, const char* prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The user's private group: the primary group, named as the user and with
// no other members, as Debian gives every user. Its write bit lets no one
// else in.
bool PrivateGroup(gid_t gid) {
  if (gid != getegid()) return false;
  // The reentrant lookups: the window runs on a thread of its own.
  std::vector<char> buffer(1 << 16);
  passwd pw;
  passwd* found_user = nullptr;
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size() / 2, &found_user) != 0 || !found_user) return false;
  const std::string user = pw.pw_name;
  group gr;
  group* found_group = nullptr;
  char* second_half = buffer.data() + buffer.size() / 2;
  if (getgrgid_r(gid, &gr, second_half, buffer.size() / 2, &found_group) != 0 || !found_group) return false;
  if (user != gr.gr_name) return false;
  for (char** member = gr.gr_mem; member && *member; ++member)
    if (user != *member) return false;
  return true;
}

// True when someone other than the owner may add, remove or rename the
// folder's entries: it may be written by its group or by all, and no
// sticky bit keeps them off the owner's entries.
bool OthersMayWrite(const struct stat& st) {
  if (st.st_mode & S_ISVTX) return false;
  if (st.st_mode & S_IWOTH) return true;
  return (st.st_mode & S_IWGRP) && !PrivateGroup(st.st_gid);
}

[[noreturn]] void Refuse(const std::string& text) {
  throw TarvikError(kErrPermissionDenied, "Permission denied: " + text);
}

// Refuses `path` (the bucket folder, or with `above` a folder above it)
// when another user owns it (root aside) or may change what it holds.
void CheckFolder(const std::string& path, const struct stat& st, bool above) {
  const std::string what = above ? path + ", above the letter buckets' folder," : "the letter buckets' folder " + path;
  if (!S_ISDIR(st.st_mode)) RaiseSystemError(ENOTDIR);
  if (st.st_uid != geteuid() && st.st_uid != 0) Refuse(what + " belongs to another user");
  if (OthersMayWrite(st)) Refuse("other users may write to " + what);
}

// Six letters that name a new entry; from the system's generator, so no
// one can guess them ahead.
std::string RandomLetters() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(x >>= 5);
  }
  std::string out;
  for (unsigned char b : bytes) out += kLetters[b % 62];
  return out;
}

std::string BucketName(int bucket) { return std::to_string(bucket) + ".txt"; }

}  // namespace

LetterBuckets::Descriptor::~Descriptor() { Reset(); }

void LetterBuckets::Descriptor::Reset(int to) {
  if (fd >= 0) close(fd);
  fd = to;
}

LetterBuckets::LetterBuckets(const std::string& folder, bool reading) {
  folder_ = Canonical(folder.empty() ? "." : folder);
  if (folder_.empty()) {
    if (errno == ENOENT && reading) return;
    RaiseSystemError(errno);
  }
  // The path has no links left, so when neither the folder nor any folder
  // above it may be changed by another user, it names this folder for the
  // whole run.
  struct stat st, checked = {};
  for (std::string above = folder_;;) {
    if (lstat(above.c_str(), &st) != 0) RaiseSystemError(errno);
    CheckFolder(above, st, above != folder_);
    if (above == folder_) checked = st;
    if (above == "/") break;
    const size_t slash = above.rfind('/');
    above = slash == 0 ? "/" : above.substr(0, slash);
  }
  folder_fd_.Reset(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder_fd_.fd < 0) RaiseSystemError(errno);
  struct stat opened;
  if (fstat(folder_fd_.fd, &opened) != 0) RaiseSystemError(errno);
  if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) RaiseSystemError(ENOENT);
  lock_.Take(folder_fd_.fd, folder_);
  // Only a run that holds the lock may tidy: on a file system without
  // locks another run's new buckets could be under way.
  if (lock_.Held()) ClearLeftovers();
  OpenLetters();
}

LetterBuckets::~LetterBuckets() {
  // A Separate that did not finish: its new buckets go.
  if (!new_name_.empty()) RemoveGeneration(new_name_);
  ForgetTemporaryFile(new_slot_);
}

void LetterBuckets::OpenLetters() {
  letters_fd_.Reset();
  struct stat st;
  if (fstatat(folder_fd_.fd, kLettersFolder, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    RaiseSystemError(errno);
  }
  const std::string path = folder_ + "/" + kLettersFolder;
  if (S_ISLNK(st.st_mode)) Refuse(path + " is a symbolic link, not the letter buckets' folder");
  if (!S_ISDIR(st.st_mode)) Refuse(path + " is not the letter buckets' folder");
  if (st.st_uid != geteuid()) Refuse("the letter buckets' folder " + path + " belongs to another user");
  if (OthersMayWrite(st)) Refuse("other users may write to the letter buckets' folder " + path);
  letters_fd_.Reset(openat(folder_fd_.fd, kLettersFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (letters_fd_.fd < 0) RaiseSystemError(errno);
}

// What a run killed before left: the new buckets of a Separate that did not
// swap them in, or the old ones of one that did not remove them. A Separate
// killed between the two renames of a swap without exchange left no
// letters/ but the old buckets aside; they go back.
void LetterBuckets::ClearLeftovers() {
  const int fd = dup(folder_fd_.fd);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  std::vector<std::string> olds, news;
  while (const dirent* entry = readdir(dir)) {
    if (StartsWith(entry->d_name, kOldPrefix)) olds.emplace_back(entry->d_name);
    if (StartsWith(entry->d_name, kNewPrefix)) news.emplace_back(entry->d_name);
  }
  closedir(dir);
  struct stat st;
  if (!olds.empty() && fstatat(folder_fd_.fd, kLettersFolder, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    for (auto it = olds.begin(); it != olds.end(); ++it) {
      if (fstatat(folder_fd_.fd, it->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
          st.st_uid != geteuid())
        continue;
      if (renameat(folder_fd_.fd, it->c_str(), folder_fd_.fd, kLettersFolder) == 0) {
        olds.erase(it);
        fsync(folder_fd_.fd);
        break;
      }
    }
  }
  for (const std::string& name : olds) RemoveGeneration(name);
  for (const std::string& name : news) RemoveGeneration(name);
}

// Removes a folder of buckets of this user's, never following a link in
// it. What cannot be removed stays (a folder with files that the user put
// there, say).
void LetterBuckets::RemoveGeneration(const std::string& name) const {
  const int fd = openat(folder_fd_.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    return;
  }
  // A run may have been stopped while its folder could not be written.
  if ((st.st_mode & 0700) != 0700) fchmod(fd, 0700);
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  std::vector<std::string> entries;
  while (const dirent* entry = readdir(dir))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) entries.emplace_back(entry->d_name);
  for (const std::string& entry : entries)
    if (unlinkat(dirfd(dir), entry.c_str(), 0) != 0 && errno == EISDIR)
      unlinkat(dirfd(dir), entry.c_str(), AT_REMOVEDIR);
  closedir(dir);
  unlinkat(folder_fd_.fd, name.c_str(), AT_REMOVEDIR);
}

// The path of a bucket and how it looks, after refusing anything but a
// regular file of this user's; errno ENOENT (and an empty path) when it is
// missing.
std::string LetterBuckets::Bucket(int bucket, struct stat& st) const {
  const std::string name = BucketName(bucket);
  if (letters_fd_.fd < 0) {
    errno = ENOENT;
    return {};
  }
  if (fstatat(letters_fd_.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    RaiseSystemError(errno);
  }
  const std::string path = folder_ + "/" + kLettersFolder + "/" + name;
  if (S_ISLNK(st.st_mode)) Refuse("the letter bucket " + path + " is a symbolic link");
  if (!S_ISREG(st.st_mode)) Refuse("the letter bucket " + path + " is not a regular file");
  if (st.st_uid != geteuid()) Refuse("the letter bucket " + path + " belongs to another user");
  return path;
}

void LetterBuckets::CheckAll(bool replacing) {
  struct stat st;
  for (int bucket = 96; bucket <= 123; ++bucket)
    if (!Bucket(bucket, st).empty() && replacing && (st.st_mode & S_IWUSR) == 0) RaiseSystemError(EACCES);
  if (!replacing) return;
  if (letters_fd_.fd >= 0 && (fstat(letters_fd_.fd, &st) != 0 || (st.st_mode & S_IWUSR) == 0)) RaiseSystemError(EACCES);
  seen_ = States();
}

std::vector<FileState> LetterBuckets::States() const {
  std::vector<FileState> states;
  struct stat st;
  for (int bucket = 96; bucket <= 123; ++bucket)
    states.push_back(Bucket(bucket, st).empty() ? FileState{} : FileState::Of(st));
  return states;
}

std::string LetterBuckets::Existing(int bucket) const {
  struct stat st;
  std::string path = Bucket(bucket, st);
  if (path.empty()) RaiseSystemError(ENOENT, true);
  return path;
}

namespace {

// The mode the umask leaves of 0666, as the system says it without the
// umask being changed; -1 when it cannot be told.
int NewFileMode() {
  FILE* status = fopen("/proc/self/status", "re");
  if (!status) return -1;
  char line[256];
  unsigned mask = 0;
  bool found = false;
  while (!found && fgets(line, sizeof line, status)) found = sscanf(line, "Umask: %o", &mask) == 1;
  fclose(status);
  return found ? static_cast<int>(0666 & ~mask) : -1;
}

}  // namespace

std::string LetterBuckets::Rewritable(int bucket) const {
  std::string path = Existing(bucket);
  const int mode = NewFileMode();
  const std::string name = BucketName(bucket);
  // A read-only bucket stays read-only, so that its rewrite is refused.
  const int fd = openat(letters_fd_.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) RaiseSystemError(errno, true);
  struct stat st;
  const bool ok = fstat(fd, &st) == 0;
  if (ok && mode >= 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & S_IWUSR) &&
      (st.st_mode & 07777) != static_cast<mode_t>(mode))
    fchmod(fd, static_cast<mode_t>(mode));
  close(fd);
  return path;
}

uint64_t LetterBuckets::Bytes() const {
  uint64_t bytes = 0;
  struct stat st;
  for (int bucket = 96; bucket <= 123; ++bucket)
    if (!Bucket(bucket, st).empty()) bytes += static_cast<uint64_t>(st.st_size);
  return bytes;
}

std::string LetterBuckets::New(int bucket) {
  while (new_name_.empty()) {
    std::string name = kNewPrefix + RandomLetters();
    StopSignalsHeld held;
    if (mkdirat(folder_fd_.fd, name.c_str(), 0700) == 0) {
      new_name_ = std::move(name);
      new_slot_ = RememberTemporaryFile(folder_ + "/" + new_name_);
    } else if (errno != EEXIST) {
      RaiseSystemError(errno);
    }
  }
  return folder_ + "/" + new_name_ + "/" + BucketName(bucket);
}

void LetterBuckets::SwapInNew() {
  // An edit or a replacement of an old bucket meanwhile is the user's work:
  // it stays, and the new buckets go.
  if (States() != seen_)
    throw TarvikError(kErrPathFileAccess, "Path/File access error: The file was changed during the run");
  const int fd = folder_fd_.fd;
  StopSignalsHeld held;  // the name of the new folder changes meaning here
  std::string old_name;  // where the old buckets are once the new ones are in
  if (letters_fd_.fd < 0) {
    // No old buckets: the new folder simply takes the name.
    if (renameat2(fd, new_name_.c_str(), fd, kLettersFolder, RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) RaiseSystemError(errno);
      if (renameat(fd, new_name_.c_str(), fd, kLettersFolder) != 0) RaiseSystemError(errno);
    }
  } else if (renameat2(fd, new_name_.c_str(), fd, kLettersFolder, RENAME_EXCHANGE) == 0) {
    old_name = new_name_;
  } else {
    // A file system without the exchange: the old buckets aside, then the
    // new ones in. A run killed between the two finds no letters/ and puts
    // the old ones back (ClearLeftovers), so it is still all or nothing.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) RaiseSystemError(errno);
    struct stat st;
    do old_name = kOldPrefix + RandomLetters();
    while (fstatat(fd, old_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
    if (renameat(fd, kLettersFolder, fd, old_name.c_str()) != 0) RaiseSystemError(errno);
    if (renameat(fd, new_name_.c_str(), fd, kLettersFolder) != 0) {
      const int err = errno;
      renameat(fd, old_name.c_str(), fd, kLettersFolder);
      RaiseSystemError(err);
    }
  }
  new_name_.clear();
  ForgetTemporaryFile(new_slot_);
  new_slot_ = -1;
  // Makes the swap durable; a folder that cannot be synced is no reason to
  // fail buckets that are already in place.
  fsync(fd);
  if (!old_name.empty()) RemoveGeneration(old_name);
  OpenLetters();
}

}  // namespace tarvik
