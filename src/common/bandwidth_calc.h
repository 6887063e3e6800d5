// Byte rates and send-rate limiting in 250 ms ticks.
//
// TBandWidthCalc counts bytes per tick into two rings (the last second: 4
// ticks; the last minute: 240 ticks) and reports byte rates over both. With a
// limit set it also carries the bytes beyond each tick's allowance as debt
// into later ticks, which makes it a per-connection rate limiter
// (TClientBandWidthCalc). The now argument of each operation is a timer the
// calling thread has just started; without one the object reads its clock.
//
// Created with a lock (the transport's shared rate counters), every public
// operation takes it; created without (a connection's limiter), the owner's
// lock guards it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/time_tools.h"

namespace vx {

class TBandWidthCalc {
 public:
  static constexpr int32_t TickMs = 250;

  explicit TBandWidthCalc(bool withLock, const TClock& clock = SteadyClock());
  virtual ~TBandWidthCalc() = default;

  // Advances to now, then counts the bytes in the current tick.
  void AddBytes(int32_t bytes, const TPerformanceTime* now = nullptr);
  // The same for a command: also restarts the tick count since the last command.
  void AddCommandBytes(int32_t bytes, const TPerformanceTime* now = nullptr);
  // False only when a limit is set and fewer than two ticks have passed since the last command.
  bool CommandMayGo() const { return Limit == 0 || TicksSinceCommand >= 2; }
  // Advances to now; the milliseconds until the next tick when the allowance is used up, else 0.
  int32_t WaitTime(const TPerformanceTime* now = nullptr);
  // Bytes per second; 0 = unlimited.
  void SetLimit(int32_t bytesPerSecond);
  // Advances to now; bytes per second over the last second and the last minute.
  void GetRates(float& lastSecond, float& lastMinute, const TPerformanceTime* now = nullptr);

  // Fields are public for the owner and tests; with a lock, read them only through the operations.
  int32_t TicksSinceCommand = 0;
  int32_t Limit = 0;
  int32_t TickAllowance = 1;
  TPerformanceTime TickTimer;
  int32_t LeftoverMs = 0;
  int64_t CurrentBytes = 0;  // 64-bit: a busy server's rings must not overflow
  int64_t Debt = 0;
  std::array<int64_t, 4> SecondRing{};
  int32_t SecondIndex = 0;
  bool SecondFilled = false;
  int64_t SecondSum = 0;
  std::array<int64_t, 240> MinuteRing{};
  int32_t MinuteIndex = 0;
  bool MinuteFilled = false;
  int64_t MinuteSum = 0;

 private:
  // Moves the ticks up to now; returns the milliseconds left in the current tick.
  int32_t Advance(const TPerformanceTime* now);
  void AddBytesUnlocked(int32_t bytes, const TPerformanceTime* now);

  std::unique_ptr<std::mutex> lock_;
};

// A connection's limiter: no lock, and its first command is never held back.
class TClientBandWidthCalc : public TBandWidthCalc {
 public:
  explicit TClientBandWidthCalc(const TClock& clock = SteadyClock()) : TBandWidthCalc(false, clock) {
    TicksSinceCommand = 2;
  }
};

}  // namespace vx
