/*
 * Lays out files for tests and reads back what a run left. WriteFile, ReadFile and
 * MakeBucketFolder throw on failure, while FolderEntries gives an empty list for a folder it
 * cannot open.
 */
#include "Files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarvik::test {

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, so sorting lets callers compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // An empty file sets failbit on `s` here, yet str() still returns "".
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void MakeBucketFolder(const std::string& folder, unsigned mode) {
  // An existing folder is accepted. chmod follows because mkdir's mode is cut by the umask: 0777
  // under 022 would give 0755.
  if ((mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) || chmod(folder.c_str(), mode) != 0 ||
      (mkdir((folder + "/letters").c_str(), 0700) != 0 && errno != EEXIST))
    throw std::runtime_error("cannot make the bucket folder " + folder);
  WriteFile(folder + "/.tarvik-lock", "");
  if (chmod((folder + "/.tarvik-lock").c_str(), 0600) != 0) throw std::runtime_error("cannot make the lock of " + folder);
}

}  // namespace tarvik::test
