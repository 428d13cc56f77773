// File-system questions that the window asks before a run, kept in the
// engine so the window touches no files itself.
#pragma once
#include <string>

namespace tarvik {

// True when `pattern` (which may hold the wildcards * and ?) names at least
// one existing file that is not a folder, not hidden (leading dot) and not a
// special file. A relative pattern is looked up from the current folder.
bool FileExistsForRun(const std::string& pattern);

// True when both paths name one existing file (same device and inode).
bool SameExistingFile(const std::string& a, const std::string& b);

}  // namespace tarvik
