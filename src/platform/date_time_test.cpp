#include "platform/date_time.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(DateTime, EncodeMatchesKnownSerials) {
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(2000, 1, 1, 12, 0, 0, 0), 36526.5);
}

TEST(DateTime, CompactRoundTripToTheMillisecond) {
  TDateTime dt = EncodeDateTime(2026, 12, 14, 23, 59, 58, 987);
  EXPECT_EQ(DateTimeToCompact(dt), "14122026235958987");
  TDateTime back;
  ASSERT_TRUE(CompactToDateTime("14122026235958987", back));
  EXPECT_EQ(DateTimeToCompact(back), "14122026235958987");
  EXPECT_FALSE(CompactToDateTime("1412202623595898", back));
  EXPECT_FALSE(CompactToDateTime("14132026235958987", back));
}

TEST(DateTime, CompactFormIsTheFormatsOwn) {
  const TDateTime cases[] = {EncodeDateTime(1899, 12, 30, 0, 0, 0, 0),
                             EncodeDateTime(1970, 1, 1, 0, 0, 0, 1),
                             EncodeDateTime(2000, 2, 29, 9, 5, 3, 40),
                             EncodeDateTime(2024, 12, 31, 23, 59, 59, 999),
                             EncodeDateTime(9999, 12, 31, 23, 59, 59, 999),
                             EncodeDateTime(10000, 1, 1, 0, 0, 0, 0),
                             45678.123456789,
                             -1.5};
  for (const TDateTime dt : cases) EXPECT_EQ(DateTimeToCompact(dt), FormatDateTime("ddmmyyyyhhnnsszzz", dt)) << dt;
}

TEST(DateTime, FormatAndDurations) {
  TDateTime dt = EncodeDateTime(2007, 3, 4, 5, 6, 7, 8);
  EXPECT_EQ(FormatDateTime("dd-mm-yy hh:nn:ss", dt), "04-03-07 05:06:07");
  EXPECT_EQ(FormatDateTime("dd-mm-yyyy hh:nn:ss", dt), "04-03-2007 05:06:07");
  EXPECT_EQ(FormatDuration(59), "00:00:59");
  EXPECT_EQ(FormatDuration(3 * 3600 + 61), "03:01:01");
  EXPECT_EQ(FormatDuration(86400 + 3600), "1D 01:00:00");
  EXPECT_EQ(SecondsDiff(EncodeDateTime(2007, 3, 4, 5, 6, 8, 600), dt), 2);  // 1.592 s rounds to 2
  EXPECT_EQ(SecondsDiff(dt, EncodeDateTime(2007, 3, 3, 5, 6, 7, 8)), 86400);
}

}  // namespace
}  // namespace vx
