// What a front end (the window, the command line, the benchmark driver, a
// test) is told during a run, and the one way a run is abandoned.
#pragma once
#include <cstdint>
#include <string>

namespace tarvik {

// Thrown by PumpEvents when the user ends the program in the middle of a
// run. It is no TarvikError, so the run's trap tells it apart, and every
// file of the operation is closed and cleaned up on the way out.
struct RunAborted {};

// What a run reports while it goes: the engine calls nothing else of its
// front end.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void ShowStatus(const std::string& text) = 0;
  // Lets the window handle pending events. May throw RunAborted when the
  // user ends the program.
  virtual void PumpEvents() = 0;
  // How far the current stage has come: `done` of `total` units (bytes or
  // lines), never less than the last report of the stage. Called at most
  // every few milliseconds, from any of the engine's threads but never two
  // at once; a stage that completes ends with done == total. Not shown
  // unless a front end wants it.
  virtual void ShowProgress(uint64_t done, uint64_t total) {
    (void)done;
    (void)total;
  }
  // A step inside the current stage has ended ("read", "lines split",
  // "written", ...); a step may end many times, as a loop goes round. For a
  // profile of where a run's time goes, taken with a clock by the front
  // end; nothing is shown. Called only on the thread that runs the stage,
  // while none of the stage's workers report.
  virtual void ShowStep(const char* step) { (void)step; }
};

// PrepareFile's front end: an observer that also shows the run's failure
// in a message box and ends the program after an unrecoverable one.
class RunnerServices : public RunObserver {
 public:
  // A modal box with the critical icon and one OK button. An empty title
  // stands for the application title.
  virtual void ShowCriticalMessage(const std::string& text, const std::string& title) = 0;
  // Ends the program at once (after the "Unrecoverable error" report). A fake
  // may return; the runner then returns too.
  virtual void EndProgram() = 0;
};

}  // namespace tarvik
