#include "RunWorker.h"

#include <system_error>
#include <utility>

#include "tarvik/Runner.h"

namespace {

RunWorker::Probe& TheProbe() {
  static RunWorker::Probe probe;
  return probe;
}

}  // namespace

void RunWorker::SetProbe(Probe probe) { TheProbe() = std::move(probe); }

RunWorker::RunWorker(tarvik::RunnerServices& window, tarvik::WordList& word_list, tarvik::RunOptions options,
                     std::string FileToPrepare, std::string SecondFile, int MethodToApply, QObject* parent)
    : QObject(parent),
      window_(window),
      word_list_(word_list),
      file_to_prepare_(std::move(FileToPrepare)),
      second_file_(std::move(SecondFile)),
      method_(MethodToApply),
      options_(std::move(options)) {}

RunWorker::~RunWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    destroying_ = true;
    attention_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool RunWorker::Start() {
  try {
    thread_ = std::thread(&RunWorker::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void RunWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    attention_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

void RunWorker::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++holds_;
  attention_.store(true, std::memory_order_release);
}

void RunWorker::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --holds_;
    attention_.store(stopped_ || holds_ > 0, std::memory_order_release);
  }
  changed_.notify_all();
}

void RunWorker::Run() {
  bool stopped = false;
  try {
    tarvik::PrepareFile(word_list_, *this, options_, file_to_prepare_, second_file_, method_);
  } catch (const tarvik::RunAborted&) {
    // Unwinding closed the operation's files and removed its temporary ones.
    stopped = true;
  }
  emit Finished(stopped);
}

// Queued calls run in the order they were made, each on the window's
// thread; one whose worker is gone is dropped, as its context is.
void RunWorker::ShowStatus(const std::string& text) {
  last_status_ = text;
  QMetaObject::invokeMethod(
      this, [this, text] { window_.ShowStatus(text); }, Qt::QueuedConnection);
}

void RunWorker::ShowProgress(uint64_t done, uint64_t total) {
  if (TheProbe().progress) TheProbe().progress(last_status_, done, total);
  QMetaObject::invokeMethod(
      this, [this, done, total] { window_.ShowProgress(done, total); }, Qt::QueuedConnection);
}

void RunWorker::PumpEvents() {
  if (TheProbe().pump) TheProbe().pump(last_status_);
  if (!attention_.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || holds_ == 0; });
  if (stopped_) throw tarvik::RunAborted{};
}

void RunWorker::ShowCriticalMessage(const std::string& text, const std::string& title) {
  CallOnWindow([&] { window_.ShowCriticalMessage(text, title); });
}

void RunWorker::EndProgram() {
  CallOnWindow([this] { window_.EndProgram(); });
}

void RunWorker::CallOnWindow(const std::function<void()>& call) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (destroying_) return;
  bool done = false;
  QMetaObject::invokeMethod(
      this,
      [this, &call, &done] {
        call();
        std::lock_guard<std::mutex> relock(mutex_);
        done = true;
        changed_.notify_all();
      },
      Qt::QueuedConnection);
  changed_.wait(lock, [&] { return done || destroying_; });
}
