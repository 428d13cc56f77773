/*
 * Turns the errno of a failed system call into a thrown TarvikError, folding related codes into
 * one number; every switch branch throws, which keeps the [[noreturn]] promise.
 */
#include "sys/Errors.h"

#include <cerrno>
#include <cstring>

namespace tarvik {

void RaiseSystemError(int err, bool opening_for_read) {
  switch (err) {
    case ENOENT:
      if (opening_for_read) throw TarvikError(kErrFileNotFound, "File not found");
      throw TarvikError(kErrPathNotFound, "Path not found");
    // Part of the path is not a folder, so this is 76 even when opening for read.
    case ENOTDIR: throw TarvikError(kErrPathNotFound, "Path not found");
    case EACCES:
    case EPERM:
    case EROFS: throw TarvikError(kErrPermissionDenied, "Permission denied");
    case ENOSPC:
    case EDQUOT: throw TarvikError(kErrDiskFull, "Disk full");
    case EMFILE:
    case ENFILE: throw TarvikError(kErrTooManyFiles, "Too many files");
    case ENOMEM: throw TarvikError(kErrOutOfMemory, "Out of memory");
    // Only here does the system's text join the description, since 75 alone would not tell which
    // errno occurred, EIO for example.
    default: throw TarvikError(kErrPathFileAccess, std::string("Path/File access error: ") + strerror(err));
  }
}

}  // namespace tarvik
