#include "tarvik/BucketFolder.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarvik {

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string UserBucketFolder() {
  // The same rule as the window's data folder (Qt's AppLocalDataLocation
  // for the application "tarvik").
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

bool FolderWritable(const std::string& folder) {
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string DefaultBucketFolder(const std::string& program_folder) {
  return FolderWritable(program_folder) ? program_folder : UserBucketFolder();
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
