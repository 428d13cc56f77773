// File-system questions that a front end asks before a run, kept in the
// engine so the window touches no files itself and the command line asks
// the very same ones.
#pragma once
#include <string>

namespace tarvik {

// True when `pattern` (which may hold the wildcards * and ?) names at least
// one existing file that is not a folder, not hidden (leading dot) and not a
// special file. A relative pattern is looked up from the current folder.
bool FileExistsForRun(const std::string& pattern);

// True when both paths name one existing file (same device and inode).
bool SameExistingFile(const std::string& a, const std::string& b);

// Begin's checks before a run of the method `code` on the two paths (the
// window passes them trimmed): the text the run is refused with, or null
// when it may start.
const char* RefusalBeforeRun(int code, const std::string& FileToPrepare, const std::string& SecondFile);

}  // namespace tarvik
