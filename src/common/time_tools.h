// Millisecond timers of the voice transport.
//
// A TPerformanceTime is a resettable mark in time read from a TClock. Every
// reading is rounded to whole milliseconds and checked against a maximum: a
// reading below 0 or above the maximum is invalid, and the caller chooses
// whether an invalid reading restarts the mark. The production clock is
// std::chrono::steady_clock, which never jumps; tests inject a TManualClock so
// that time-outs can be driven without real waiting.
//
// A timer is a small value (clock pointer + mark). It is not thread-safe by
// itself: each timer is owned by the object that uses it and guarded by that
// object's lock. TManualClock may be advanced from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace vx {

class TClock {
 public:
  virtual ~TClock() = default;
  // Nanoseconds since an arbitrary fixed origin; never decreases.
  virtual int64_t NowNs() const = 0;
};

// The process clock (std::chrono::steady_clock). Lives for the whole process.
const TClock& SteadyClock();

// A clock that moves only when told to; for tests and simulations.
class TManualClock : public TClock {
 public:
  explicit TManualClock(int64_t startMs = 1000000) : now_(startMs * 1000000) {}
  int64_t NowNs() const override { return now_.load(std::memory_order_acquire); }
  void AdvanceMs(int64_t ms) { now_.fetch_add(ms * 1000000, std::memory_order_acq_rel); }
  void AdvanceNs(int64_t ns) { now_.fetch_add(ns, std::memory_order_acq_rel); }

 private:
  std::atomic<int64_t> now_;
};

class TPerformanceTime {
 public:
  // A timer marked at the clock's current time.
  explicit TPerformanceTime(const TClock& clock = SteadyClock()) : clock_(&clock), mark_(clock.NowNs()) {}

  // True when the elapsed time is valid and above thresholdMs. An invalid
  // reading gives false after restarting the mark when resetIfInvalid is set,
  // true otherwise.
  bool HasElapsed(int64_t thresholdMs, int64_t maxMs, bool resetIfInvalid);
  // Elapsed milliseconds since the mark, rounded; an invalid reading gives 0
  // after restarting the mark when resetIfInvalid is set, -1 otherwise.
  int64_t ElapsedMs(int64_t maxMs, bool resetIfInvalid);
  // Milliseconds from this timer's mark to other's mark, rounded; an invalid
  // reading moves this mark to other's mark and gives 0.
  int64_t MsUntil(int64_t maxMs, const TPerformanceTime& other);
  // Copies the other timer's mark (the timers may use different clocks only in tests).
  void Assign(const TPerformanceTime& other) { mark_ = other.mark_; }
  // Sets the mark to now.
  void Start() { mark_ = clock_->NowNs(); }

  const TClock& Clock() const { return *clock_; }
  int64_t MarkNs() const { return mark_; }

 private:
  const TClock* clock_;
  int64_t mark_;
};

// A started timer on the given clock.
inline TPerformanceTime NewPerformanceTime(const TClock& clock = SteadyClock()) { return TPerformanceTime(clock); }

// Milliseconds between two nanosecond marks, rounded half away from zero.
inline int64_t RoundNsToMs(int64_t ns) { return ns >= 0 ? (ns + 500000) / 1000000 : -((-ns + 500000) / 1000000); }

}  // namespace vx
