#include "io/TemporaryFiles.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace tarvik {
namespace {

// A slot's sequence number is odd while its path is being written and even
// otherwise; `used` says whether the path counts. The handler copies a path
// and uses it only when the sequence number did not move meanwhile.
struct Slot {
  std::atomic<bool> used{false};
  std::atomic<unsigned> sequence{0};
  char path[PATH_MAX];
};

constexpr int kSlots = 64;
Slot slots[kSlots];
std::mutex claim;  // taken by threads that claim or free a slot, never by the handler

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};

std::atomic<int> held{0};  // StopSignalsHeld alive on some thread

// Calls `remove` on every path of the table that is whole at this moment.
void RemoveEach(int (*remove)(const char*)) {
  for (Slot& slot : slots) {
    if (!slot.used.load(std::memory_order_acquire)) continue;
    const unsigned before = slot.sequence.load(std::memory_order_acquire);
    if (before & 1) continue;
    char path[PATH_MAX];
    memcpy(path, slot.path, sizeof path);
    path[PATH_MAX - 1] = '\0';
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.sequence.load(std::memory_order_relaxed) != before || !slot.used.load(std::memory_order_relaxed)) continue;
    remove(path);
  }
}

void RemoveAndEnd(int signal_number) {
  const int saved_errno = errno;
  while (held.load(std::memory_order_acquire) > 0) {
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  RemoveEach(unlink);
  // Then the folders, now that the files in them are gone.
  RemoveEach(rmdir);
  // End as the signal would have ended us: it is blocked while we run, so
  // it arrives with its default action as soon as we return.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  errno = saved_errno;
}

}  // namespace

void InstallTemporaryFileHandlers() {
  for (int s : kSignals) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    // A program that handles the signal itself keeps its handler.
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;
    struct sigaction action = {};
    action.sa_handler = RemoveAndEnd;
    sigfillset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

int RememberTemporaryFile(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  std::lock_guard<std::mutex> lock(claim);
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    if (slot.used.load(std::memory_order_relaxed)) continue;
    slot.sequence.fetch_add(1, std::memory_order_acq_rel);  // odd: writing
    memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.sequence.fetch_add(1, std::memory_order_release);  // even: done
    slot.used.store(true, std::memory_order_release);
    return i;
  }
  return -1;
}

void ForgetTemporaryFile(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard<std::mutex> lock(claim);
  slots[slot].used.store(false, std::memory_order_release);
}

StopSignalsHeld::StopSignalsHeld() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : kSignals) sigaddset(&stop, s);
  pthread_sigmask(SIG_BLOCK, &stop, &before_);
  held.fetch_add(1, std::memory_order_acq_rel);
}

StopSignalsHeld::~StopSignalsHeld() {
  held.fetch_sub(1, std::memory_order_acq_rel);
  // A signal that came meanwhile arrives here, with every file in place.
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace tarvik
