#include "tarvik/FileChecks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace tarvik {
namespace {

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// `*` matches any run of characters (also none), `?` exactly one; every
// other character stands for itself. Brackets and backslashes are ordinary
// characters here, unlike in glob() and fnmatch(), because only these two
// wildcards are meant.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A name that the lookup may yield: no hidden entry, and the path (links
// followed) is a regular file, so folders, devices, pipes and sockets fail.
bool UsableEntry(std::string_view name, const std::string& path) {
  if (name.empty() || name.front() == '.') return false;
  return KindOfTarget(path) == TargetKind::kRegular;
}

}  // namespace

TargetKind KindOfTarget(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return TargetKind::kUnknown;
    struct stat link;
    return lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? TargetKind::kDanglingLink : TargetKind::kAbsent;
  }
  if (S_ISREG(st.st_mode)) return TargetKind::kRegular;
  if (S_ISDIR(st.st_mode)) return TargetKind::kFolder;
  return TargetKind::kInPlace;
}

bool FileExistsForRun(const std::string& pattern) {
  // Wildcards apply to the last part of the path only; the folder part is
  // taken as written. A text that ends in a separator names no file.
  const size_t slash = pattern.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  const std::string_view name = std::string_view(pattern).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty()) return false;

  if (!HasWildcard(name)) return UsableEntry(name, pattern);

  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(dir);
    if (!entry) break;
    const std::string_view entry_name = entry->d_name;
    found = WildcardMatch(name, entry_name) && UsableEntry(entry_name, folder + entry->d_name);
  }
  closedir(dir);
  return found;
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tarvik
