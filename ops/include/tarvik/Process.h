// The process-wide set-up the engine relies on. The engine itself changes
// no process state; each program's main calls PrepareProcess once, after
// its own signal settings and before it starts any thread.
#pragma once

namespace tarvik {

// - The threads share the main heap (M_ARENA_MAX 1): each thread's first
//   allocation would otherwise reserve 64 MiB of address space, which under
//   an address-space limit, not the data, decided whether a run succeeded.
// - A forked child forgets its parent's thread pool and starts its own.
// - SIGTERM, SIGINT, SIGHUP and SIGPIPE remove the run's temporary files
//   before the program ends as the signal says (unless the program ignores
//   or handles the signal itself).
// - The random generator is seeded from the clock.
// Calls after the first do nothing.
void PrepareProcess();

}  // namespace tarvik
