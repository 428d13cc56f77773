/*
 * Sets up process-wide state once, however often or from however many threads it is called;
 * simultaneous callers wait until the setup has finished.
 */
#include "tarvik/Process.h"

#include <malloc.h>

#include <mutex>

#include "io/TemporaryFiles.h"
#include "sys/ThreadPool.h"
#include "tarvik/RandomGenerator.h"

namespace tarvik {

void PrepareProcess() {
  static std::once_flag prepared;
  std::call_once(prepared, [] {
    // With one arena, all threads allocate from the same glibc heap.
    mallopt(M_ARENA_MAX, 1);
    ForgetThreadPoolInForkedChildren();
    InstallTemporaryFileHandlers();
    SeedRandomGeneratorFromClock();
  });
}

}  // namespace tarvik
