// Writing a file on a thread of its own: the run's thread hands over one
// piece (a few stretches of bytes, in order) and goes on with the next
// while the system copies this one into the file. A streaming method whose
// write is as slow as its read and its work together takes the longer of
// them instead of their sum.
#pragma once
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string_view>
#include <vector>

#include "io/LineFile.h"

namespace tarvik {

class BackgroundWriter {
 public:
  // Writes into `out`, which nothing else writes until Finish returns.
  // Without `own_thread`, or when no thread can be started (a process
  // limit), each piece is written in Put.
  explicit BackgroundWriter(OutputFile& out, bool own_thread = true);
  // Waits for the piece being written; its failure, if any, is dropped
  // (the output is discarded by its own destructor then).
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Waits until the piece before is written, then hands over `stretches`,
  // whose bytes stay untouched until the next Put or Finish returns.
  // Rethrows the failure of a write before.
  void Put(const std::vector<std::string_view>& stretches);
  void Put(std::string_view bytes) { Put(std::vector<std::string_view>{bytes}); }

  // Waits until the pieces handed over are written, so that `out` may be
  // written directly until the next Put; rethrows a write's failure.
  void Wait();

  // Waits until every piece is written and ends the thread; rethrows a
  // write's failure.
  void Finish();

 private:
  static void* Start(void* self);
  void Run();
  void WriteAll(const std::vector<std::string_view>& stretches);
  void Join();

  OutputFile& out_;
  pthread_t thread_{};
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable ready_, idle_;
  // Under mutex_ while the thread runs:
  std::vector<std::string_view> piece_;  // the piece handed over, empty when none
  bool busy_ = false;                    // a piece is handed over and not yet written
  bool done_ = false;                    // no more pieces come
  std::exception_ptr failure_;           // the first write that failed
};

}  // namespace tarvik
