// The names of the temporary files a run has on disk, so that a signal that
// stops the program (SIGTERM, SIGINT, SIGHUP, SIGPIPE) removes them before
// the program ends as the signal says. The table is fixed and its handler
// only reads it and calls unlink, so it is safe at any moment.
#pragma once
#include <signal.h>

#include <string>

namespace tarvik {

// Installs the handlers that remove the remembered files (PrepareProcess
// calls it once), except for signals the program ignores or handles itself.
void InstallTemporaryFileHandlers();

// Remembers `path` until it is forgotten; returns its slot, or -1 when the
// table is full (the file is then not removed on a signal). A folder is
// removed too, after the files, when they leave it empty.
int RememberTemporaryFile(const std::string& path);

// Forgets the path of `slot` (-1 does nothing).
void ForgetTemporaryFile(int slot);

// While one lives, the stopping signals wait: this thread does not take
// them, and a handler on another thread waits until it is gone. For the
// few renames that put a group of new files in place, which must not be
// cut in the middle.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace tarvik
