// Auto-reset event: unnamed, initially unsignalled. Any thread may signal;
// one waiter consumes each signal.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vx {

class TWindowsEvent {
 public:
  enum TWaitResult { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };

  void SetEvent();
  void ResetEvent();
  // Waits up to ms milliseconds (negative: forever); consumes the signal.
  int WaitFor(long ms);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool signalled_ = false;  // guarded by mutex_
};

}  // namespace vx
