// Failures of an operation: one exception type that carries the error number
// and its description, raised where the failure happens and caught only by
// the runner's trap.
#pragma once
#include <string>

namespace tarvik {

enum ErrorNumber : int {
  kErrInvalidCall = 5,
  kErrOutOfMemory = 7,
  kErrFileNotFound = 53,
  kErrDiskFull = 61,
  kErrTooManyFiles = 67,
  kErrPermissionDenied = 70,
  kErrPathFileAccess = 75,
  kErrPathNotFound = 76,
};

class TarvikError {
 public:
  TarvikError(int number, std::string description) : number_(number), description_(std::move(description)) {}
  int Number() const { return number_; }
  const std::string& Description() const { return description_; }

 private:
  int number_;
  std::string description_;
};

// Raises the error that a failed system call with errno `err` means.
// `opening_for_read` tells a missing file to read (53) from a missing folder
// to write into (76).
[[noreturn]] void RaiseSystemError(int err, bool opening_for_read = false);

}  // namespace tarvik
