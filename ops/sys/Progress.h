// How far a long stage of a run has come, for the front end's progress bar.
// Cheap enough for the engine's inner loops when they report in batches:
// each batch costs a relaxed atomic add and a read of the monotonic clock,
// and a report goes to the observer at most every kIntervalNs.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "tarvik/Services.h"

namespace tarvik {

class StageProgress {
 public:
  // Reports go at most this often.
  static constexpr int64_t kIntervalNs = 16'000'000;

  // A stage of `total` units; it reports its start (0 done) at once, so a
  // front end knows a new stage began. A null `observer` reports nothing.
  StageProgress(RunObserver* observer, uint64_t total);
  StageProgress(const StageProgress&) = delete;
  StageProgress& operator=(const StageProgress&) = delete;

  // A stage that reports nothing, for primitives called outside a run.
  static StageProgress& None();

  // `n` more units are done. Safe from any thread.
  void Advance(uint64_t n) {
    if (!observer_) return;
    done_.fetch_add(n, std::memory_order_relaxed);
    MaybeReport();
  }
  // At least `done` units are done (a position reached); never goes back.
  void Reach(uint64_t done);
  // The stage is complete: reports done == total.
  void Finish();
  // A step of the stage has ended (see RunObserver::ShowStep).
  void Step(const char* step) {
    if (observer_) observer_->ShowStep(step);
  }

 private:
  void MaybeReport();

  RunObserver* observer_;
  uint64_t total_;
  std::atomic<uint64_t> done_{0};
  std::atomic<int64_t> next_report_ns_{0};
  std::mutex report_;
  uint64_t reported_ = 0;      // under report_
  bool reported_any_ = false;  // under report_
  bool finished_ = false;      // under report_
};

}  // namespace tarvik
