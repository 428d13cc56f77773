#include "tarvik/BucketFolder.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// The build defines the tree it builds in, so that a program run from
// there keeps its buckets beside itself; an installed copy never is there.
#ifndef TARVIK_BUILD_TREE
#define TARVIK_BUILD_TREE ""
#endif

namespace tarvik {

namespace {

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

}  // namespace

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : exe.substr(0, slash);
}

const char* CompiledBuildTree() { return TARVIK_BUILD_TREE; }

bool InBuildTree(const std::string& program_folder, const std::string& build_tree) {
  if (build_tree.empty()) return false;
  const std::string program = Canonical(program_folder), tree = Canonical(build_tree);
  if (program.empty() || tree.empty()) return false;
  return program == tree || program.rfind(tree == "/" ? tree : tree + "/", 0) == 0;
}

std::string UserBucketFolder() {
  const char* data = getenv("XDG_DATA_HOME");
  if (data && *data) return std::string(data) + "/tarvik/buckets";
  std::string home;
  if (const char* env = getenv("HOME"); env && *env) {
    home = env;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return home + "/.local/share/tarvik/buckets";
}

std::string DefaultBucketFolder(const std::string& program_folder, const std::string& build_tree) {
  // Root's buckets never go beside a program, which any user may run.
  if (geteuid() != 0 && InBuildTree(program_folder, build_tree)) {
    struct stat st;
    if (stat(program_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) return program_folder;
  }
  return UserBucketFolder();
}

int CreateFolders(const std::string& folder) {
  // Each prefix that ends before a slash, then the whole path.
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (at == std::string::npos) break;
  }
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace tarvik
