#include "common/bandwidth_calc.h"

#include <algorithm>
#include <cmath>

namespace vx {

namespace {
constexpr int64_t TickTimerMaxMs = 7200000;  // two hours

// Moves a ring on by one tick that holds bytes.
template <size_t N>
void PushTick(std::array<int64_t, N>& ring, int32_t& index, bool& filled, int64_t& sum, int64_t bytes) {
  sum += bytes - ring[static_cast<size_t>(index)];
  ring[static_cast<size_t>(index)] = bytes;
  if (++index == static_cast<int32_t>(N)) {
    index = 0;
    filled = true;
  }
}

// Moves a ring on by ticks without bytes.
template <size_t N>
void PushEmptyTicks(std::array<int64_t, N>& ring, int32_t& index, bool& filled, int64_t& sum, int64_t ticks) {
  if (ticks < static_cast<int64_t>(N)) {
    for (int64_t i = 0; i < ticks; ++i) PushTick(ring, index, filled, sum, 0);
    return;
  }
  ring.fill(0);
  sum = 0;
  filled = true;
  index = static_cast<int32_t>((index + ticks) % static_cast<int64_t>(N));
}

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
  if (ticks == 0) return TickMs - rest;

  // The current tick closes with its bytes; every later one passed without any, and a ring's worth of
  // those clears the ring, so that a long silence costs no more than a short one.
  PushTick(SecondRing, SecondIndex, SecondFilled, SecondSum, CurrentBytes);
  PushEmptyTicks(SecondRing, SecondIndex, SecondFilled, SecondSum, ticks - 1);
  PushTick(MinuteRing, MinuteIndex, MinuteFilled, MinuteSum, CurrentBytes);
  PushEmptyTicks(MinuteRing, MinuteIndex, MinuteFilled, MinuteSum, ticks - 1);
  Debt += CurrentBytes;
  CurrentBytes = 0;
  // Each tick pays off one allowance of the debt; without a limit there is none.
  Debt = Limit != 0 ? Debt - std::min<int64_t>(Debt, ticks * TickAllowance) : 0;
  TicksSinceCommand = static_cast<int32_t>(std::min<int64_t>(TicksSinceCommand + ticks, 1000000));

  if (now)
    TickTimer.Assign(*now);
  else
    TickTimer.Start();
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
