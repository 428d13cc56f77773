// The command line's services for the engine: stage texts and progress on
// standard error (a one-line bar on a terminal, plain lines elsewhere,
// nothing when quiet), failure messages as "tarvik-cli: TEXT", and the
// options given on the command line.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "tarvik/Services.h"

enum class ReportStyle { kQuiet, kLines, kBar };

class StageReport : public tarvik::RunnerServices {
 public:
  StageReport(ReportStyle style, bool lowercase, bool kill_duplicates, std::string bucket_folder,
              uint64_t memory_budget);

  void ShowStatus(const std::string& text) override;
  // Nothing to answer: the run stops only by a signal.
  void PumpEvents() override {}
  void ShowProgress(uint64_t done, uint64_t total) override;
  bool LowercaseTicked() override { return lowercase_; }
  bool KillDuplicatesTicked() override { return kill_duplicates_; }
  // "tarvik-cli: FILE: TEXT" when the engine named the file, else "tarvik-cli: TEXT".
  void ShowCriticalMessage(const std::string& text, const std::string& title) override;
  void NoteFailedFile(const std::string& file) override { failed_file_ = file; }
  // The path standard output goes by, where a reader that went away ends
  // the run quietly, and the paths shown as "-" (the user wrote them so).
  void NameStandardStreams(std::string output, std::string input_as_dash, std::string output_as_dash) {
    standard_output_ = std::move(output);
    input_as_dash_ = std::move(input_as_dash);
    output_as_dash_ = std::move(output_as_dash);
  }
  // The failure was a write into standard output after its reader went away.
  bool ReaderWentAway() const { return reader_went_away_; }
  // The run returns after it, and the program ends with status 1.
  void EndProgram() override { failed_ = true; }
  std::string BucketFolder() override { return bucket_folder_; }
  uint64_t MemoryBudget() override { return memory_budget_; }

  // Ends the bar's line, if one is drawn, so that what follows starts on a line of its own.
  void EndLine();

  // A failure message was shown.
  bool Failed() const { return failed_; }
  const std::string& LastStatus() const { return status_; }

 private:
  void Draw(bool force);

  const ReportStyle style_;
  const bool lowercase_, kill_duplicates_;
  const std::string bucket_folder_;
  const uint64_t memory_budget_;
  const std::chrono::steady_clock::time_point start_;

  // Progress may come from any of the engine's threads.
  std::mutex mutex_;
  std::string status_;
  bool failed_ = false;
  std::string failed_file_;
  std::string standard_output_, input_as_dash_, output_as_dash_;
  bool reader_went_away_ = false;
  bool has_progress_ = false;
  uint64_t done_ = 0, total_ = 0;
  std::chrono::steady_clock::time_point stage_start_, last_draw_;
  bool line_open_ = false;  // a bar line is on the terminal without its newline
};
