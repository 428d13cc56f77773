// One fixed pool of worker threads for the whole process, started on first
// use. A job is a number of independent pieces; the thread that posts it
// works on it too, so a job always completes, even with no workers at all
// (one CPU) or from inside another job's piece.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>

namespace tarvik {

// Registers the fork handler by which a forked child forgets its parent's
// pool (PrepareProcess calls it once).
void ForgetThreadPoolInForkedChildren();

class ThreadPool {
 public:
  // Each worker's stack. Pieces keep their data in mapped arrays or in the
  // caller's frame, so a small stack is enough and the address space the
  // pool takes is known: workers x (stack + guard page).
  static constexpr size_t kStackBytes = 512 << 10;

  // The pool of this process. Its workers are the CPUs the process may run
  // on, less the one that posts the work; a forked child starts a pool of
  // its own on its first job (once PrepareProcess has run).
  static ThreadPool& Instance();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Threads that can work at once: the workers and the caller.
  size_t Threads() const { return workers_ + 1; }
  // Workers waiting for work right now (a hint: it may change at once).
  size_t IdleWorkers() const { return idle_.load(std::memory_order_relaxed); }

  // Runs piece(context, k) for every k in [0, count) on the caller and any
  // workers that are free, returns when all pieces are done, and then
  // rethrows the failure of the lowest piece that failed.
  void Run(size_t count, void (*piece)(void*, size_t), void* context);

 private:
  struct Job {
    void (*piece)(void*, size_t);
    void* context;
    size_t count;
    size_t next = 0;  // the next piece to hand out
    size_t done = 0;  // pieces finished
    size_t failed_piece = 0;
    std::exception_ptr failure;
    Job* later = nullptr;  // the next job with pieces to hand out
  };

  explicit ThreadPool(size_t cpus);
  static void* WorkerMain(void* pool);
  void Work();
  // Takes the next piece of `job` off the list's books; under mutex_.
  size_t Claim(Job& job);
  void RunPiece(Job& job, size_t k);

  std::mutex mutex_;
  std::condition_variable work_;      // a job was posted
  std::condition_variable finished_;  // a job's last piece is done
  Job* jobs_ = nullptr;               // jobs with pieces left, the newest first; under mutex_
  size_t workers_ = 0;
  std::atomic<size_t> idle_{0};
};

// The CPUs this process may run on (its affinity mask), at least 1.
size_t UsableCpus();

// Runs fn(context) on a thread of its own, whose stack is the pool
// workers' size, and waits for it; the caller's thread when no thread can
// be had. So a run needs no more stack of the program's main thread than a
// worker has, however small `ulimit -s` made it.
void RunOnOwnStack(void (*fn)(void*), void* context);

}  // namespace tarvik
