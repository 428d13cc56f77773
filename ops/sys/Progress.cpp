/*
 * Turns progress counted by many threads into occasional observer calls. Callers raise an atomic
 * count; whichever finds the interval over takes the lock and reports. Finish waits for that lock,
 * so no later count follows its full one.
 */
#include "sys/Progress.h"

#include <time.h>

namespace tarvik {
namespace {

int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

StageProgress::StageProgress(RunObserver* observer, uint64_t total) : observer_(observer), total_(total) {
  if (!observer_) return;
  reported_any_ = true;
  next_report_ns_.store(NowNs() + kIntervalNs, std::memory_order_relaxed);
  observer_->ShowProgress(0, total_);
}

StageProgress& StageProgress::None() {
  static StageProgress none(nullptr, 0);
  return none;
}

void StageProgress::Reach(uint64_t done) {
  if (!observer_) return;
  uint64_t seen = done_.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once the count has reached done: at 50,
  // Reach(40) changes nothing.
  while (done > seen && !done_.compare_exchange_weak(seen, done, std::memory_order_relaxed)) {
  }
  MaybeReport();
}

void StageProgress::MaybeReport() {
  const int64_t now = NowNs();
  if (now < next_report_ns_.load(std::memory_order_relaxed)) return;
  // One reporter at a time; a thread that finds another reporting skips.
  std::unique_lock<std::mutex> lock(report_, std::try_to_lock);
  // Checked again under the lock: another thread may have reported or finished since the first
  // test.
  if (!lock.owns_lock() || finished_ || now < next_report_ns_.load(std::memory_order_relaxed)) return;
  next_report_ns_.store(now + kIntervalNs, std::memory_order_relaxed);
  uint64_t done = done_.load(std::memory_order_relaxed);
  // Advance adds without a bound, so 105 of 100 is shown as 100.
  if (done > total_) done = total_;
  if (reported_any_ && done <= reported_) return;
  reported_ = done;
  reported_any_ = true;
  observer_->ShowProgress(done, total_);
}

void StageProgress::Finish() {
  if (!observer_) return;
  std::lock_guard<std::mutex> lock(report_);
  if (finished_) return;
  finished_ = true;
  reported_ = total_;
  observer_->ShowProgress(total_, total_);
}

}  // namespace tarvik
