#include "sys/ThreadPool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <new>

namespace tarvik {
namespace {

// More workers than this would only wait for memory.
constexpr size_t kMostThreads = 64;

std::atomic<ThreadPool*> instance{nullptr};
alignas(std::mutex) unsigned char creation_storage[sizeof(std::mutex)];
std::mutex& Creation() { return *std::launder(reinterpret_cast<std::mutex*>(creation_storage)); }

// In a forked child only the forking thread lives on: the parent's pool and
// its locks mean nothing there, so the child's first job starts a new one.
void ForgetPoolInChild() {
  instance.store(nullptr, std::memory_order_relaxed);
  new (creation_storage) std::mutex;
}

struct CreationLock {
  CreationLock() { new (creation_storage) std::mutex; }
};

}  // namespace

void ForgetThreadPoolInForkedChildren() { pthread_atfork(nullptr, nullptr, ForgetPoolInChild); }

size_t UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n < 1 ? 1 : static_cast<size_t>(n);
}

ThreadPool& ThreadPool::Instance() {
  ThreadPool* pool = instance.load(std::memory_order_acquire);
  if (pool) return *pool;
  static CreationLock once;
  std::lock_guard<std::mutex> lock(Creation());
  pool = instance.load(std::memory_order_acquire);
  if (!pool) {
    // Never destroyed: workers wait for work until the process ends, so no
    // exit path has to stop them first.
    size_t cpus = UsableCpus();
    pool = new ThreadPool(cpus < kMostThreads ? cpus : kMostThreads);
    instance.store(pool, std::memory_order_release);
  }
  return *pool;
}

ThreadPool::ThreadPool(size_t cpus) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Workers block every signal, so signals meant for the process reach the
  // thread that runs the program, and a write over a file-size limit fails
  // with an error instead of a signal.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  for (size_t i = 1; i < cpus; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attr, WorkerMain, this) != 0) break;  // fewer workers, same results
    ++workers_;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
}

namespace {

struct OwnStackCall {
  void (*fn)(void*);
  void* context;
};

void* OwnStackMain(void* call) {
  const OwnStackCall& c = *static_cast<OwnStackCall*>(call);
  c.fn(c.context);
  return nullptr;
}

}  // namespace

void RunOnOwnStack(void (*fn)(void*), void* context) {
  OwnStackCall call{fn, context};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    started = pthread_attr_setstacksize(&attr, ThreadPool::kStackBytes) == 0 &&
              pthread_create(&thread, &attr, OwnStackMain, &call) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    fn(context);
    return;
  }
  pthread_join(thread, nullptr);
}

void* ThreadPool::WorkerMain(void* pool) {
  pthread_setname_np(pthread_self(), "tarvik-worker");
  static_cast<ThreadPool*>(pool)->Work();
  return nullptr;
}

size_t ThreadPool::Claim(Job& job) {
  size_t k = job.next++;
  if (job.next == job.count) {
    // Its last piece is handed out: off the list.
    for (Job** at = &jobs_; *at; at = &(*at)->later) {
      if (*at == &job) {
        *at = job.later;
        break;
      }
    }
  }
  return k;
}

void ThreadPool::RunPiece(Job& job, size_t k) {
  std::exception_ptr failure;
  try {
    job.piece(job.context, k);
  } catch (...) {
    failure = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure && (!job.failure || k < job.failed_piece)) {
    job.failure = failure;
    job.failed_piece = k;
  }
  // The job lives in its caller's frame: after the last piece is counted
  // nothing here touches it again.
  if (++job.done == job.count) finished_.notify_all();
}

void ThreadPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    idle_.fetch_add(1, std::memory_order_relaxed);
    work_.wait(lock, [this] { return jobs_ != nullptr; });
    idle_.fetch_sub(1, std::memory_order_relaxed);
    Job& job = *jobs_;
    size_t k = Claim(job);
    lock.unlock();
    RunPiece(job, k);
    lock.lock();
  }
}

void ThreadPool::Run(size_t count, void (*piece)(void*, size_t), void* context) {
  if (count == 0) return;
  Job job;
  job.piece = piece;
  job.context = context;
  job.count = count;
  std::unique_lock<std::mutex> lock(mutex_);
  if (count > 1 && workers_ > 0) {
    job.later = jobs_;
    jobs_ = &job;
    if (count == 2) {
      work_.notify_one();
    } else {
      work_.notify_all();
    }
  }
  // The caller works on its own job until every piece is handed out, then
  // waits for the pieces that workers took.
  while (job.next < job.count) {
    size_t k = count > 1 && workers_ > 0 ? Claim(job) : job.next++;
    lock.unlock();
    RunPiece(job, k);
    lock.lock();
  }
  finished_.wait(lock, [&job] { return job.done == job.count; });
  if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace tarvik
