#include "common/time_tools.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(PerformanceTimeTest, ReadingsAndValidity) {
  TManualClock clock;
  TPerformanceTime t(clock);
  clock.AdvanceNs(1499999);  // 1.499999 ms rounds to 1
  EXPECT_EQ(t.ElapsedMs(100, false), 1);
  clock.AdvanceNs(1);  // 1.5 ms rounds to 2
  EXPECT_EQ(t.ElapsedMs(100, false), 2);
  EXPECT_TRUE(t.HasElapsed(1, 100, false));
  EXPECT_FALSE(t.HasElapsed(2, 100, false));

  clock.AdvanceMs(200);  // above the maximum: invalid
  EXPECT_EQ(t.ElapsedMs(100, false), -1);
  EXPECT_TRUE(t.HasElapsed(1000, 100, false));  // invalid without reset counts as elapsed
  EXPECT_FALSE(t.HasElapsed(1, 100, true));     // with reset: restarted, false
  EXPECT_EQ(t.ElapsedMs(100, false), 0);
  clock.AdvanceMs(300);
  EXPECT_EQ(t.ElapsedMs(100, true), 0);  // restarted
  EXPECT_EQ(t.ElapsedMs(100, false), 0);

  // MsUntil: from this mark to another's; a negative reading restarts this mark at the other's.
  TPerformanceTime now(clock);
  TPerformanceTime later(clock);
  clock.AdvanceMs(40);
  later.Start();
  EXPECT_EQ(now.MsUntil(1000, later), 40);
  EXPECT_EQ(later.MsUntil(1000, now), 0);  // clock went back: invalid
  EXPECT_EQ(later.MarkNs(), now.MarkNs());
  TPerformanceTime copy(clock);
  copy.Assign(now);
  EXPECT_EQ(copy.MarkNs(), now.MarkNs());
}

TEST(PerformanceTimeTest, SteadyClockMovesForward) {
  TPerformanceTime t = NewPerformanceTime();
  EXPECT_GE(t.ElapsedMs(1000000, false), 0);
  EXPECT_GE(SteadyClock().NowNs(), t.MarkNs());
}

}  // namespace
}  // namespace vx
