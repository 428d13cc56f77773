#include "StageReport.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// The bar is drawn again at most this often; the engine reports far more.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Standard error is unbuffered; one write per line keeps the line whole.
// A lost standard error does not stop the run.
void WriteError(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// 0:07, 12:34, 1:02:03
std::string Elapsed(Clock::duration d) {
  const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  char text[32];
  if (seconds >= 3600)
    snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  return text;
}

// Units (bytes or lines, as the stage counts them) per second: 950/s, 12.3M/s.
std::string Rate(uint64_t done, Clock::duration d) {
  const double seconds = std::chrono::duration<double>(d).count();
  if (seconds <= 0) return "";
  double rate = double(done) / seconds;
  const char* unit = "";
  for (const char* next : {"K", "M", "G", "T"}) {
    if (rate < 1000) break;
    rate /= 1000;
    unit = next;
  }
  char text[32];
  snprintf(text, sizeof text, *unit && rate < 100 ? "%.1f%s/s" : "%.0f%s/s", rate, unit);
  return text;
}

}  // namespace

StageReport::StageReport(ReportStyle style) : style_(style), start_(Clock::now()) {}

void StageReport::ShowStatus(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = text;
  // A stage that is over leaves the bar; one still going (Mass Sort counts
  // buckets across many texts) keeps it.
  if (has_progress_ && done_ >= total_) has_progress_ = false;
  if (style_ == ReportStyle::kLines) WriteError(text + "\n");
  if (style_ == ReportStyle::kBar) Draw(true);
}

void StageReport::ShowProgress(uint64_t done, uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (style_ != ReportStyle::kBar) return;
  const bool new_stage = !has_progress_ || total != total_ || done < done_;
  if (new_stage) stage_start_ = Clock::now();
  has_progress_ = true;
  done_ = done;
  total_ = total;
  Draw(new_stage || done == total);
}

void StageReport::ShowFailure(const std::string& text) {
  // The engine breaks its lines with CR LF; here it is one line. Built in
  // a buffer of its own, as the failure may be that memory ran out.
  std::lock_guard<std::mutex> lock(mutex_);
  char shown[512];
  size_t used = 0;
  auto put = [&](char c) {
    if (used == sizeof shown) {
      WriteError(std::string_view(shown, used));
      used = 0;
    }
    shown[used++] = c;
  };
  for (const char c : std::string_view(line_open_ ? "\r\033[Ktarvik-cli: " : "tarvik-cli: ")) put(c);
  for (size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "\r\n") == 0) {
      put(' ');
      ++at;
    } else {
      put(text[at]);
    }
  }
  put('\n');
  WriteError(std::string_view(shown, used));
  line_open_ = false;
}

void StageReport::EndLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (line_open_) WriteError("\n");
  line_open_ = false;
}

// TEXT  [#########           ]  45%  12.3M/s  0:03, cut to the terminal's
// width. The text takes a fixed column when there is room, so that the bar
// stays in place from stage to stage.
void StageReport::Draw(bool force) {
  const Clock::time_point now = Clock::now();
  if (!force && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  const size_t columns = static_cast<size_t>(std::max(TerminalColumns() - 1, 20));
  constexpr size_t kTextColumn = 28, kBarWidth = 30, kMinBarWidth = 10;

  std::string text = status_;
  std::string right;
  unsigned percent = 0;
  if (has_progress_) {
    const uint64_t done = std::min(done_, total_);
    percent = total_ == 0 ? 100 : static_cast<unsigned>(double(done) / double(total_) * 100);
    char figures[32];
    snprintf(figures, sizeof figures, "  %3u%%  %8s", percent, done > 0 ? Rate(done, now - stage_start_).c_str() : "");
    right = figures;
    if (text.size() < kTextColumn) text.resize(kTextColumn, ' ');
  }
  right += "  " + Elapsed(now - start_);
  // The bar takes what is left, up to its full width; too narrow a
  // terminal loses the bar first, then the end of the text.
  std::string bar;
  const size_t room = columns > text.size() + right.size() + 4 ? columns - text.size() - right.size() - 4 : 0;
  if (has_progress_ && room >= kMinBarWidth) {
    const size_t width = std::min(room, kBarWidth);
    const size_t filled = width * percent / 100;
    bar = "  [" + std::string(filled, '#') + std::string(width - filled, ' ') + "]";
  }
  if (text.size() + right.size() > columns) text.resize(columns > right.size() ? columns - right.size() : 0);

  WriteError("\r" + text + bar + right + "\033[K");
  line_open_ = true;
}
