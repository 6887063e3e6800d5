/*
 * Measures the distance between two clock marks in rounded milliseconds; a reading outside
 * 0..maxMs can move the mark, so even these queries may change the timer.
 */
#include "common/time_tools.h"

#include <chrono>

namespace vx {

namespace {
class TSteadyClock : public TClock {
 public:
  int64_t NowNs() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};
}  // namespace

const TClock& SteadyClock() {
  // Built on the first call, so timers created during static initialisation already find a live
  // clock.
  static const TSteadyClock clock;
  return clock;
}

bool TPerformanceTime::HasElapsed(int64_t thresholdMs, int64_t maxMs, bool resetIfInvalid) {
  int64_t ms = RoundNsToMs(clock_->NowNs() - mark_);
  if (ms < 0 || ms > maxMs) {
    if (resetIfInvalid) {
      Start();
      return false;
    }
    return true;
  }
  // Strict, and on the rounded value: 1.5 ms becomes 2, which passes a threshold of 1 but not 2.
  return ms > thresholdMs;
}

int64_t TPerformanceTime::ElapsedMs(int64_t maxMs, bool resetIfInvalid) {
  int64_t ms = RoundNsToMs(clock_->NowNs() - mark_);
  if (ms < 0 || ms > maxMs) {
    if (resetIfInvalid) {
      Start();
      return 0;
    }
    return -1;
  }
  return ms;
}

int64_t TPerformanceTime::MsUntil(int64_t maxMs, const TPerformanceTime& other) {
  int64_t ms = RoundNsToMs(other.mark_ - mark_);
  if (ms < 0 || ms > maxMs) {
    mark_ = other.mark_;
    return 0;
  }
  return ms;
}

}  // namespace vx
