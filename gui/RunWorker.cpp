#include "RunWorker.h"

#include <unistd.h>

#include <new>
#include <system_error>
#include <utility>

#include "tarvik/Runner.h"

namespace {

// Qt hands a posted call to the window's thread under a lock that
// ThreadSanitizer cannot see (tests/tsan.supp says why). What a call
// carries goes through calls_, under mutex_, which it sees; while one lives,
// the writes Qt makes on this thread to post the call are hidden from it.
#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
struct QtPosting {
  QtPosting() { AnnotateIgnoreWritesBegin(__FILE__, __LINE__); }
  ~QtPosting() { AnnotateIgnoreWritesEnd(__FILE__, __LINE__); }
};
#else
struct QtPosting {
  QtPosting() {}  // a user-provided constructor: no unused-variable warning
};
#endif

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

namespace {

// The last word when even the report of a run that ran out of memory could
// not reach the window: the run's files are cleaned up by then, and the
// program would end after the report anyway.
[[noreturn]] void EndOutOfMemory() {
  static const char kReport[] = "tarvik: Error number 7 occured. Error description is: Out of memory\n";
  (void)!write(STDERR_FILENO, kReport, sizeof kReport - 1);
  _exit(1);
}

}  // namespace

void RunWorker::Run() {
  bool stopped = false;
  try {
    tarvik::PrepareFile(word_list_, *this, options_, file_to_prepare_, second_file_, method_);
    QtPosting posting;
    emit Finished(stopped);
  } catch (const tarvik::RunAborted&) {
    // Unwinding closed the operation's files and removed its temporary ones.
    stopped = true;
    try {
      QtPosting posting;
      emit Finished(stopped);
    } catch (const std::bad_alloc&) {
      EndOutOfMemory();
    }
  } catch (const std::bad_alloc&) {
    EndOutOfMemory();
  }
}

// Queued calls run in the order they were made, each on the window's
// thread; one whose worker is gone is dropped, as its context is.
void RunWorker::ShowStatus(const std::string& text) {
  last_status_ = text;
  Post([this, text] { window_.ShowStatus(text); });
}

void RunWorker::ShowProgress(uint64_t done, uint64_t total) {
  if (TheProbe().progress) TheProbe().progress(last_status_, done, total);
  Post([this, done, total] { window_.ShowProgress(done, total); });
}

void RunWorker::Post(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  QtPosting posting;
  QMetaObject::invokeMethod(
      this, [this] { RunNextCall(); }, Qt::QueuedConnection);
}

void RunWorker::RunNextCall() {
  std::function<void()> call;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (calls_.empty()) return;
    call = std::move(calls_.front());
    calls_.pop_front();
  }
  call();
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (destroying_) return;
  }
  bool done = false;
  Post([this, &call, &done] {
    try {
      call();
    } catch (const std::bad_alloc&) {
      // A box or the end that cannot be had: the run's report says
      // nothing else, and the program ends after it.
      EndOutOfMemory();
    }
    std::lock_guard<std::mutex> relock(mutex_);
    done = true;
    changed_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return done || destroying_; });
}
