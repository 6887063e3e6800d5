/*
 * Turns elapsed time into whole 250 ms ticks and keeps byte sums over the last second and minute.
 * Every operation that counts bytes, asks for a wait or reads rates first calls Advance, which
 * closes the finished ticks, moves their bytes into both rings and settles the debt. SetLimit
 * changes only the limit and the allowance.
 */
#include "common/bandwidth_calc.h"

#include <algorithm>
#include <cmath>

namespace vx {

namespace {
constexpr int64_t TickTimerMaxMs = 7200000;  // two hours
constexpr int32_t SecondSlots = 4;
constexpr int32_t MinuteSlots = 240;

// Holds the optional lock for the duration of one operation.
class TOptionalGuard {
 public:
  // A null mutex makes the guard do nothing, so the same code serves locked and unlocked objects.
  explicit TOptionalGuard(std::mutex* m) : m_(m) {
    if (m_) m_->lock();
  }
  ~TOptionalGuard() {
    if (m_) m_->unlock();
  }

 private:
  std::mutex* m_;
};
}  // namespace

TBandWidthCalc::TBandWidthCalc(bool withLock, const TClock& clock) : TickTimer(clock) {
  if (withLock) lock_ = std::make_unique<std::mutex>();
  SetLimit(0);
}

int32_t TBandWidthCalc::Advance(const TPerformanceTime* now) {
  int64_t e = now ? TickTimer.MsUntil(TickTimerMaxMs, *now) : TickTimer.ElapsedMs(TickTimerMaxMs, true);
  e += LeftoverMs;
  int64_t ticks = e / TickMs;
  int32_t rest = static_cast<int32_t>(e % TickMs);
  // The timer and LeftoverMs stay untouched here, so short calls add up: after 100 ms this returns
  // 150, and the time still counts towards the tick.
  if (ticks == 0) return TickMs - rest;

  // After a full minute of ticks every slot holds 0; the remaining ticks only move the indexes and pay debt.
  int64_t stepped = std::min<int64_t>(ticks, MinuteSlots + 1);
  // The first step stores the pending bytes; up to 240 more then overwrite every minute slot with
  // 0, hence the extra one.
  for (int64_t i = 0; i < stepped; ++i) {
    int64_t bytes = CurrentBytes;
    // The slot about to be overwritten leaves the sum as the new value enters, so the ring is
    // never summed again.
    SecondSum += bytes - SecondRing[SecondIndex];
    SecondRing[SecondIndex] = bytes;
    if (++SecondIndex == SecondSlots) {
      SecondIndex = 0;
      SecondFilled = true;
    }
    MinuteSum += bytes - MinuteRing[MinuteIndex];
    MinuteRing[MinuteIndex] = bytes;
    if (++MinuteIndex == MinuteSlots) {
      MinuteIndex = 0;
      MinuteFilled = true;
    }
    // With an allowance of 3201, a tick of 6402 bytes leaves a debt of 3201, which the next silent
    // tick clears.
    Debt += CurrentBytes;
    CurrentBytes = 0;
    if (Limit != 0)
      Debt -= std::min<int64_t>(Debt, TickAllowance);
    else
      Debt = 0;
    // The cap keeps the counter from overflowing on a long-idle connection.
    if (TicksSinceCommand < 1000000) ++TicksSinceCommand;
  }
  int64_t remaining = ticks - stepped;
  if (remaining > 0) {
    SecondIndex = static_cast<int32_t>((SecondIndex + remaining) % SecondSlots);
    MinuteIndex = static_cast<int32_t>((MinuteIndex + remaining) % MinuteSlots);
    if (Limit != 0)
      Debt -= std::min<int64_t>(Debt, remaining * TickAllowance);
    else
      Debt = 0;
    TicksSinceCommand = static_cast<int32_t>(std::min<int64_t>(TicksSinceCommand + remaining, 1000000));
  }

  if (now)
    TickTimer.Assign(*now);
  else
    TickTimer.Start();
  // The timer has restarted, so the part of a tick already elapsed is carried here: 260 ms gives
  // one tick and 10 ms left.
  LeftoverMs = rest;
  return TickMs - rest;
}

void TBandWidthCalc::AddBytesUnlocked(int32_t bytes, const TPerformanceTime* now) {
  Advance(now);
  CurrentBytes += bytes;
}

void TBandWidthCalc::AddBytes(int32_t bytes, const TPerformanceTime* now) {
  TOptionalGuard guard(lock_.get());
  AddBytesUnlocked(bytes, now);
}

void TBandWidthCalc::AddCommandBytes(int32_t bytes, const TPerformanceTime* now) {
  TOptionalGuard guard(lock_.get());
  TicksSinceCommand = 0;
  AddBytesUnlocked(bytes, now);
}

int32_t TBandWidthCalc::WaitTime(const TPerformanceTime* now) {
  TOptionalGuard guard(lock_.get());
  int32_t untilNextTick = Advance(now);
  // Debt uses up the current tick's allowance too, so a sender may have to wait before sending
  // anything in it.
  if (Limit != 0 && CurrentBytes + Debt >= TickAllowance) return untilNextTick;
  return 0;
}

void TBandWidthCalc::SetLimit(int32_t bytesPerSecond) {
  TOptionalGuard guard(lock_.get());
  Limit = bytesPerSecond;
  // The added 1 keeps the allowance above zero for tiny limits; at zero, the test in WaitTime
  // would always hold and debt would never shrink.
  TickAllowance = static_cast<int32_t>(std::lround(bytesPerSecond * 0.25)) + 1;
}

void TBandWidthCalc::GetRates(float& lastSecond, float& lastMinute, const TPerformanceTime* now) {
  TOptionalGuard guard(lock_.get());
  Advance(now);
  // Four ticks make a second, so a full ring's sum is already the rate. Before that it is scaled
  // up: 1000 bytes in the only finished tick read as 4000 per second. Index 0 means no tick has
  // finished, and is kept out of the division.
  if (SecondFilled)
    lastSecond = static_cast<float>(SecondSum);
  else
    lastSecond = SecondIndex == 0 ? 0.0f : static_cast<float>(SecondSum) * 4.0f / static_cast<float>(SecondIndex);
  // The same scaling over 240 ticks, divided by 60 seconds; bytes of the unfinished tick are in
  // neither rate.
  if (MinuteFilled)
    lastMinute = static_cast<float>(MinuteSum) / 60.0f;
  else
    lastMinute =
        MinuteIndex == 0 ? 0.0f : static_cast<float>(MinuteSum) / 60.0f * 240.0f / static_cast<float>(MinuteIndex);
}

}  // namespace vx
