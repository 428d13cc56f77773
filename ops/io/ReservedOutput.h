// The new file of a large list, made before the method needs it and given
// its room on a thread of its own while the method reads and works: the
// kernel takes about as long to allocate a file's pages (a tmpfs file's
// under one lock of the file) as to fill them, and needs none of the
// method's threads for it. Whatever fails here is left to the save, which
// makes the file again and reports the failure in its own stage.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "io/LineFile.h"

namespace tarvik {

class ReservedOutput {
 public:
  enum class Priority {
    kOwn,  // the thread keeps the priority of the thread that starts it
    // The thread runs at the lowest priority until Hurry, so that it takes
    // what the method leaves idle, not a share of a core from one of its
    // pieces (which would then finish last). Only where it may come back
    // to its own priority (RLIMIT_NICE or CAP_SYS_NICE); else as kOwn.
    kIdleUntilHurried,
  };

  // Reserves `bytes` for the new file of `path`; nothing is made for a
  // compressed file, nor where the file cannot be written at an offset
  // (a FIFO, a device). The thread blocks every signal, as the pool's
  // workers do, so that signals meant for the process reach the run's
  // thread.
  ReservedOutput(const std::string& path, Compression compression, uint64_t bytes, Priority priority);
  ~ReservedOutput();  // waits for the thread
  ReservedOutput(const ReservedOutput&) = delete;
  ReservedOutput& operator=(const ReservedOutput&) = delete;

  // Back to the thread's own priority, once the method's threads divide
  // their work dynamically, for they would wait on a lowered one.
  void Hurry();
  // The room is to be `bytes` after all; Take reserves the difference on
  // the calling thread.
  void Resize(uint64_t bytes) { bytes_ = bytes; }
  // Waits for the thread; the file with its room reserved (cut or grown to
  // the last Resize), or null when the save must make it.
  OutputFile* Take();

 private:
  void Run(uint64_t bytes, Priority priority);

  std::unique_ptr<OutputFile> out_;
  uint64_t reserved_ = 0;  // what the thread reserves
  uint64_t bytes_ = 0;     // what the file is to hold
  std::thread worker_;
  static constexpr int kNotLowered = 100;
  std::mutex priority_;         // guards the three below
  pid_t thread_id_ = 0;         // the worker's, once it runs
  int own_nice_ = kNotLowered;  // the worker's nice value before it was lowered
  bool hurried_ = false;
};

}  // namespace tarvik
