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

// What a name to be written is. The writer and the checks before a run both
// go by this, so they never disagree about a target.
enum class TargetKind {
  kAbsent,        // nothing there: a new file is made
  kRegular,       // a file, or a link to one: replaced safely
  kInPlace,       // a FIFO, a device or a socket (or a link to one): written into
  kFolder,        // a folder (or a link to one): cannot be written
  kDanglingLink,  // a link to nothing: refused and left as it is
  kUnknown,       // it cannot be looked at (no permission, a loop of links)
};
TargetKind KindOfTarget(const std::string& path);

// True when both paths name one existing file (same device and inode).
bool SameExistingFile(const std::string& a, const std::string& b);

// Begin's checks before a run of the method `code` on the two paths (the
// window passes them trimmed): the text the run is refused with, or null
// when it may start.
const char* RefusalBeforeRun(int code, const std::string& FileToPrepare, const std::string& SecondFile);

}  // namespace tarvik
