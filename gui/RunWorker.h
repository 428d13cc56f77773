// One run of the engine on a thread of its own, so that the window's thread
// only draws and answers the user. Every call the engine makes of its
// services is carried over to the window's thread: status texts and
// progress in the order they were made, message boxes and the end of the
// program with the run waiting until the window has dealt with them. The
// engine's pump points are the run's sync points: there it stops when it
// was told to, and waits while the window holds it (a question is open).
#pragma once
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "io/WordList.h"
#include "tarvik/Runner.h"
#include "tarvik/Services.h"

class RunWorker : public QObject, private tarvik::RunnerServices {
  Q_OBJECT

 public:
  // `window` gives the services on the window's thread. The options are
  // the window's when Begin was pressed: they cannot change during a run,
  // since the window disables the controls that set them.
  RunWorker(tarvik::RunnerServices& window, tarvik::WordList& word_list, tarvik::RunOptions options,
            std::string FileToPrepare, std::string SecondFile, int MethodToApply, QObject* parent = nullptr);
  // Stops the run at its next pump point and waits for its thread.
  ~RunWorker() override;

  // Starts the run; false when no thread can be had.
  bool Start();
  // The run stops at its next pump point, as if the program ended there.
  void Stop();
  // While the run is held (by one holder or more), it waits at its next pump point.
  void Hold();
  void Release();

  // For tests: called on the run's threads at every pump point and every
  // progress report, with the last status text, before anything else.
  struct Probe {
    std::function<void(const std::string& status)> pump;
    std::function<void(const std::string& status, uint64_t done, uint64_t total)> progress;
  };
  static void SetProbe(Probe probe);

 signals:
  // The run is over; `stopped` when it stopped at a pump point after Stop().
  void Finished(bool stopped);

 private:
  // The services the engine calls, on the run's threads.
  void ShowStatus(const std::string& text) override;
  void PumpEvents() override;
  void ShowProgress(uint64_t done, uint64_t total) override;
  void ShowCriticalMessage(const std::string& text, const std::string& title) override;
  void EndProgram() override;

  void Run();
  // Queues `call` for the window's thread; RunNextCall runs the oldest there.
  void Post(std::function<void()> call);
  void RunNextCall();
  // Runs `call` on the window's thread and waits until it has returned (or
  // the worker is being destroyed, when the window no longer answers).
  void CallOnWindow(const std::function<void()>& call);

  tarvik::RunnerServices& window_;
  tarvik::WordList& word_list_;
  const std::string file_to_prepare_, second_file_;
  const int method_;
  const tarvik::RunOptions options_;

  std::string last_status_;  // on the run's thread
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Under mutex_. `attention_` mirrors "stopped or held", so that a pump
  // point costs one atomic load while neither is the case.
  bool stopped_ = false;
  bool destroying_ = false;
  int holds_ = 0;
  std::deque<std::function<void()>> calls_;
  std::atomic<bool> attention_{false};
};
