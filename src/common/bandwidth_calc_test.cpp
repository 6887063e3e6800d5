#include "common/bandwidth_calc.h"

#include <gtest/gtest.h>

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
