// The command line's observer of a run: stage texts and progress on
// standard error (a one-line bar on a terminal, plain lines elsewhere,
// nothing when quiet), and failure messages as "tarvik-cli: TEXT".
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "tarvik/Services.h"

enum class ReportStyle { kQuiet, kLines, kBar };

class StageReport : public tarvik::RunObserver {
 public:
  explicit StageReport(ReportStyle style);

  void ShowStatus(const std::string& text) override;
  // Nothing to answer: the run stops only by a signal.
  void PumpEvents() override {}
  void ShowProgress(uint64_t done, uint64_t total) override;
  // A failure's message, on a line of its own.
  void ShowFailure(const std::string& text);

  // Ends the bar's line, if one is drawn, so that what follows starts on a line of its own.
  void EndLine();

 private:
  void Draw(bool force);

  const ReportStyle style_;
  const std::chrono::steady_clock::time_point start_;

  // Progress may come from any of the engine's threads.
  std::mutex mutex_;
  std::string status_;
  bool has_progress_ = false;
  uint64_t done_ = 0, total_ = 0;
  std::chrono::steady_clock::time_point stage_start_, last_draw_;
  bool line_open_ = false;  // a bar line is on the terminal without its newline
};
