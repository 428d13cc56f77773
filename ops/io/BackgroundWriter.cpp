#include "io/BackgroundWriter.h"

#include <signal.h>

#include <utility>

namespace tarvik {

BackgroundWriter::BackgroundWriter(OutputFile& out, bool own_thread) : out_(out) {
  if (!own_thread) return;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  // The thread only writes: a small stack. It blocks every signal, as the
  // pool's workers do, so signals meant for the process reach the run's
  // thread and a write past a file-size limit or into a closed pipe fails
  // with an error.
  constexpr size_t kStackBytes = 256 << 10;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  started_ = pthread_attr_setstacksize(&attr, kStackBytes) == 0 &&
             pthread_create(&thread_, &attr, &BackgroundWriter::Start, this) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
}

BackgroundWriter::~BackgroundWriter() { Join(); }

void* BackgroundWriter::Start(void* self) {
  static_cast<BackgroundWriter*>(self)->Run();
  return nullptr;
}

void BackgroundWriter::WriteAll(const std::vector<std::string_view>& stretches) {
  for (std::string_view s : stretches) out_.WriteUnbuffered(s.data(), s.size());
}

void BackgroundWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return busy_ || done_; });
    if (!busy_) return;  // done, and every piece written
    std::vector<std::string_view> piece = std::move(piece_);
    const bool skip = failure_ != nullptr;  // nothing more is written after a failure
    lock.unlock();
    std::exception_ptr failed;
    if (!skip) {
      try {
        WriteAll(piece);
      } catch (...) {
        failed = std::current_exception();
      }
    }
    lock.lock();
    if (failed) failure_ = failed;
    piece_ = std::move(piece);  // its room is reused for the next piece
    piece_.clear();
    busy_ = false;
    idle_.notify_one();
  }
}

void BackgroundWriter::Put(const std::vector<std::string_view>& stretches) {
  if (!started_) {
    WriteAll(stretches);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return !busy_; });
  if (failure_) std::rethrow_exception(failure_);
  piece_.assign(stretches.begin(), stretches.end());
  busy_ = true;
  ready_.notify_one();
}

void BackgroundWriter::Wait() {
  if (!started_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return !busy_; });
  if (failure_) std::rethrow_exception(failure_);
}

void BackgroundWriter::Join() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  ready_.notify_one();
  pthread_join(thread_, nullptr);
  started_ = false;
}

void BackgroundWriter::Finish() {
  Join();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace tarvik
