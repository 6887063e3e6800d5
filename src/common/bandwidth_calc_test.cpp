#include "common/bandwidth_calc.h"

#include <gtest/gtest.h>

#include <tuple>

namespace vx {
namespace {

class BandWidthCalcTest : public ::testing::Test {
 protected:
  TPerformanceTime Now() { return TPerformanceTime(clock); }
  TManualClock clock;
};

TEST_F(BandWidthCalcTest, LastSecondExtrapolatesUntilTheRingIsFull) {
  TBandWidthCalc calc(true, clock);
  float second = -1, minute = -1;
  auto now = Now();
  calc.GetRates(second, minute, &now);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(minute, 0);
  calc.AddBytes(1000, &now);
  clock.AdvanceMs(250);
  now = Now();
  calc.GetRates(second, minute, &now);
  EXPECT_FLOAT_EQ(second, 4000);
  EXPECT_FLOAT_EQ(minute, 1000.0f / 60 * 240);
  // A full second of 1000 bytes per tick reads 4000 bytes per second without extrapolation.
  for (int i = 0; i < 3; ++i) {
    calc.AddBytes(1000, &now);
    clock.AdvanceMs(250);
    now = Now();
  }
  calc.GetRates(second, minute, &now);
  EXPECT_FLOAT_EQ(second, 4000);
}

TEST_F(BandWidthCalcTest, SilenceEmptiesTheSecondButNotTheMinute) {
  TBandWidthCalc calc(false, clock);
  auto now = Now();
  calc.AddBytes(6000, &now);
  clock.AdvanceMs(2000);
  now = Now();
  float second = -1, minute = -1;
  calc.GetRates(second, minute, &now);
  EXPECT_EQ(second, 0);
  EXPECT_FLOAT_EQ(minute, 6000.0f / 60 * 240 / 8);  // 8 ticks seen, 6000 bytes in the first
  // Hours of silence cost no more than a minute of ticks and leave everything at 0.
  clock.AdvanceMs(3600 * 1000);
  now = Now();
  calc.GetRates(second, minute, &now);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(minute, 0);
  EXPECT_TRUE(calc.SecondFilled && calc.MinuteFilled);
}

TEST_F(BandWidthCalcTest, LimitHoldsBackForTheRestOfTheTickAndCarriesDebt) {
  TClientBandWidthCalc limiter(clock);
  limiter.SetLimit(12800);
  EXPECT_EQ(limiter.TickAllowance, 3201);
  auto now = Now();
  EXPECT_EQ(limiter.WaitTime(&now), 0);
  limiter.AddBytes(3200, &now);
  EXPECT_EQ(limiter.WaitTime(&now), 0);
  limiter.AddBytes(1, &now);
  clock.AdvanceMs(100);
  now = Now();
  EXPECT_EQ(limiter.WaitTime(&now), 150);  // the rest of the tick
  clock.AdvanceMs(150);
  now = Now();
  EXPECT_EQ(limiter.WaitTime(&now), 0);

  // Twice the allowance in one tick is paid off over the next tick too.
  limiter.AddBytes(6402, &now);
  clock.AdvanceMs(250);
  now = Now();
  EXPECT_EQ(limiter.WaitTime(&now), 250);
  EXPECT_EQ(limiter.Debt, 3201);
  clock.AdvanceMs(250);
  now = Now();
  EXPECT_EQ(limiter.WaitTime(&now), 0);
}

TEST_F(BandWidthCalcTest, CommandsWaitTwoTicksOnlyUnderALimit) {
  TClientBandWidthCalc limiter(clock);
  auto now = Now();
  EXPECT_TRUE(limiter.CommandMayGo());  // unlimited
  limiter.AddCommandBytes(100000, &now);
  EXPECT_TRUE(limiter.CommandMayGo());
  EXPECT_EQ(limiter.WaitTime(&now), 0);  // unlimited: never waits

  TClientBandWidthCalc limited(clock);
  limited.SetLimit(1000);
  EXPECT_TRUE(limited.CommandMayGo());  // the first command is never held back
  limited.AddCommandBytes(10, &now);
  EXPECT_FALSE(limited.CommandMayGo());
  clock.AdvanceMs(250);
  now = Now();
  limited.WaitTime(&now);
  EXPECT_FALSE(limited.CommandMayGo());
  clock.AdvanceMs(250);
  now = Now();
  limited.WaitTime(&now);
  EXPECT_TRUE(limited.CommandMayGo());
}

// A step of many ticks at once leaves the calculator as the same ticks one by one do.
TEST_F(BandWidthCalcTest, ALongStepEqualsItsTicksOneByOne) {
  for (int64_t ticks : {1, 2, 3, 4, 5, 239, 240, 241, 242, 500, 28000}) {
    SCOPED_TRACE(ticks);
    TManualClock stepClock;
    TClientBandWidthCalc once(clock), stepped(stepClock);
    for (TBandWidthCalc* calc : {static_cast<TBandWidthCalc*>(&once), static_cast<TBandWidthCalc*>(&stepped)}) {
      calc->SetLimit(4000);
      calc->AddCommandBytes(0);
    }
    // Some history first, so that the rings and the debt hold something to clear.
    for (int i = 0; i < 7; ++i) {
      once.AddBytes(900 * i);
      stepped.AddBytes(900 * i);
      clock.AdvanceMs(TBandWidthCalc::TickMs);
      stepClock.AdvanceMs(TBandWidthCalc::TickMs);
    }
    once.AddBytes(5000);
    stepped.AddBytes(5000);
    clock.AdvanceMs(ticks * TBandWidthCalc::TickMs + 17);
    once.WaitTime();
    for (int64_t i = 0; i < ticks; ++i) {
      stepClock.AdvanceMs(TBandWidthCalc::TickMs);
      stepped.WaitTime();
    }
    stepClock.AdvanceMs(17);
    stepped.WaitTime();
    // Both into the next tick: a part of a tick stands either in the timer or in the leftover.
    clock.AdvanceMs(233);
    stepClock.AdvanceMs(233);
    once.WaitTime();
    stepped.WaitTime();
    EXPECT_EQ(once.SecondRing, stepped.SecondRing);
    EXPECT_EQ(once.MinuteRing, stepped.MinuteRing);
    EXPECT_EQ(std::tie(once.SecondIndex, once.SecondFilled, once.SecondSum, once.MinuteIndex, once.MinuteFilled,
                       once.MinuteSum, once.Debt, once.TicksSinceCommand, once.LeftoverMs),
              std::tie(stepped.SecondIndex, stepped.SecondFilled, stepped.SecondSum, stepped.MinuteIndex,
                       stepped.MinuteFilled, stepped.MinuteSum, stepped.Debt, stepped.TicksSinceCommand,
                       stepped.LeftoverMs));
  }
}

TEST_F(BandWidthCalcTest, ReadsItsOwnClockWithoutANowArgument) {
  TBandWidthCalc calc(true, clock);
  calc.AddBytes(500);
  clock.AdvanceMs(260);
  float second = 0, minute = 0;
  calc.GetRates(second, minute);
  EXPECT_FLOAT_EQ(second, 2000);
  EXPECT_EQ(calc.LeftoverMs, 10);
}

}  // namespace
}  // namespace vx
