#include "io/ReservedOutput.h"

#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tarvik {
namespace {

// Whether a thread whose nice value is `nice` may lower its priority and
// raise it back later: by RLIMIT_NICE, or with CAP_SYS_NICE. Without
// either, a lowered thread would stay low for good, and on a busy machine
// its work could wait far longer than the run.
bool CanComeBackToPriority(int nice) {
  rlimit limit;
  if (getrlimit(RLIMIT_NICE, &limit) == 0 &&
      (limit.rlim_cur == RLIM_INFINITY || 20 - static_cast<long>(limit.rlim_cur) <= nice))
    return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_NICE / 32].effective >> (CAP_SYS_NICE % 32) & 1) != 0;
}

// Puts back a thread's signal mask when it leaves scope, thrown or not.
struct SignalMaskRestorer {
  sigset_t mask;
  ~SignalMaskRestorer() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
};

}  // namespace

ReservedOutput::ReservedOutput(const std::string& path, Compression compression, uint64_t bytes, Priority priority) {
  if (compression != Compression::kNone) return;
  try {
    out_ = std::make_unique<OutputFile>(path, compression);
    if (!out_->Positional()) {
      out_.reset();
      return;
    }
    // The new thread takes the mask of the thread that starts it.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    SignalMaskRestorer restore{old};
    bytes_ = reserved_ = bytes;
    worker_ = std::thread([this, bytes, priority] { Run(bytes, priority); });
  } catch (...) {
    // No thread or no file: the save makes the file itself.
    out_.reset();
  }
}

ReservedOutput::~ReservedOutput() {
  if (worker_.joinable()) worker_.join();
}

void ReservedOutput::Run(uint64_t bytes, Priority priority) {
  if (priority == Priority::kIdleUntilHurried) {
    std::lock_guard<std::mutex> lock(priority_);
    thread_id_ = gettid();
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread_id_));
    if (!hurried_ && errno == 0 && CanComeBackToPriority(nice) &&
        setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id_), 19) == 0)
      own_nice_ = nice;
  }
  try {
    out_->Reserve(bytes);
  } catch (...) {
    // A disk may keep part of a failed reservation: the file goes, and
    // the save makes it again and reports.
    out_.reset();
  }
}

void ReservedOutput::Hurry() {
  std::lock_guard<std::mutex> lock(priority_);
  if (own_nice_ != kNotLowered) setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id_), own_nice_);
  own_nice_ = kNotLowered;
  hurried_ = true;
}

OutputFile* ReservedOutput::Take() {
  if (worker_.joinable()) worker_.join();
  if (out_ && bytes_ != reserved_) {
    try {
      out_->Reserve(bytes_);
    } catch (...) {
      out_.reset();
    }
  }
  return out_.get();
}

}  // namespace tarvik
