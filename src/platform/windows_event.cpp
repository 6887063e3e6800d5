#include "platform/windows_event.h"

#include <chrono>

namespace vx {

void TWindowsEvent::SetEvent() {
  {
    std::lock_guard guard(mutex_);
    signalled_ = true;
  }
  cond_.notify_one();
}

void TWindowsEvent::ResetEvent() {
  std::lock_guard guard(mutex_);
  signalled_ = false;
}

int TWindowsEvent::WaitFor(long ms) {
  std::unique_lock lock(mutex_);
  if (ms < 0) {
    cond_.wait(lock, [&] { return signalled_; });
  } else if (!cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return signalled_; })) {
    return wrTimeout;
  }
  signalled_ = false;
  return wrSignaled;
}

}  // namespace vx
