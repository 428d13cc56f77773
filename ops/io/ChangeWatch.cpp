/*
 * Keeps one process-wide table from canonical path to the state a file had when its reading was
 * first noted, all under one mutex. Notes are taken while at least one ChangeWatch lives, and the
 * table empties when the last one goes. StateWhenRead and ForgetFileRead look up the path as
 * given, so they need the spelling CanonicalPath yields.
 */
#include "io/ChangeWatch.h"

#include <limits.h>
#include <stdlib.h>

#include <map>
#include <mutex>

namespace tarvik {
namespace {

std::mutex guard;
int watches = 0;                         // the runs that remember
std::map<std::string, FileState> reads;  // by canonical path

}  // namespace

FileState FileState::Of(const struct stat& st) {
  FileState s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return s;
}

ChangeWatch::ChangeWatch() {
  std::lock_guard<std::mutex> lock(guard);
  ++watches;
}

ChangeWatch::~ChangeWatch() {
  std::lock_guard<std::mutex> lock(guard);
  if (--watches == 0) reads.clear();
}

std::string CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) return resolved;
  // realpath fails on a file that does not exist, so its folder is resolved alone and the name put
  // back: "new.txt" with /home/u as the current folder gives "/home/u/new.txt".
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!realpath(folder.c_str(), resolved)) return path;
  std::string joined = resolved;
  if (joined.back() != '/') joined += '/';
  return joined + name;
}

void NoteFileRead(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return;
  {
    std::lock_guard<std::mutex> lock(guard);
    if (watches == 0) return;
  }
  const std::string key = CanonicalPath(path);
  std::lock_guard<std::mutex> lock(guard);
  // emplace leaves an existing entry alone, so the first opening's state stands until
  // ForgetFileRead.
  reads.emplace(key, FileState::Of(st));
}

bool StateWhenRead(const std::string& path, FileState& state) {
  std::lock_guard<std::mutex> lock(guard);
  auto it = reads.find(path);
  if (it == reads.end()) return false;
  state = it->second;
  return true;
}

void ForgetFileRead(const std::string& path) {
  std::lock_guard<std::mutex> lock(guard);
  reads.erase(path);
}

}  // namespace tarvik
