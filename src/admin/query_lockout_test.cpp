/*
 * Drives the failed-login list with made-up times instead of a real clock, checking the block
 * threshold, both retention periods, whose login clears an address, and the counter's upper limit.
 * Each test builds its own list, so no counts carry over.
 */
#include "admin/query_lockout.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

// TDateTime counts in days, so one second is 1/86400 of a day.
constexpr double kSecond = 1.0 / 86400.0;
const TDateTime kT0 = 46000.5;

TEST(FailedLogins, ThirdFailureBlocksFourthLocksOutForTenMinutes) {
  TFailedLogins list;
  EXPECT_FALSE(list.AddFailedLogin("10.0.0.1", "admin", kT0));
  EXPECT_FALSE(list.AddFailedLogin("10.0.0.1", "admin", kT0 + kSecond));
  EXPECT_TRUE(list.AddFailedLogin("10.0.0.1", "admin", kT0 + 2 * kSecond));
  // Three failures are not more than three: a reconnect is greeted.
  EXPECT_FALSE(list.IsLockedOut("10.0.0.1", kT0 + 3 * kSecond));
  // This fourth failure also restarts the retention: the ten minutes now run from kT0 + 4 s.
  EXPECT_TRUE(list.AddFailedLogin("10.0.0.1", "admin", kT0 + 4 * kSecond));
  EXPECT_TRUE(list.IsLockedOut("10.0.0.1", kT0 + 5 * kSecond));
  EXPECT_FALSE(list.IsLockedOut("10.0.0.2", kT0 + 5 * kSecond));
  // Still blocked after the 60 s of an ordinary record, free after ten minutes.
  list.PurgeFailedLogins(kT0 + 120 * kSecond);
  EXPECT_TRUE(list.IsLockedOut("10.0.0.1", kT0 + 120 * kSecond));
  // Only 596 s after the latest failure, so the record is still held.
  EXPECT_TRUE(list.IsLockedOut("10.0.0.1", kT0 + 600 * kSecond));
  // 602 s after the latest failure, just past the 600 s limit.
  list.PurgeFailedLogins(kT0 + 606 * kSecond);
  EXPECT_FALSE(list.IsLockedOut("10.0.0.1", kT0 + 606 * kSecond));
  EXPECT_EQ(list.Failures("10.0.0.1"), 0);
}

TEST(FailedLogins, FewFailuresAreForgottenAfterAMinute) {
  TFailedLogins list;
  list.AddFailedLogin("10.0.0.1", "admin", kT0);
  list.AddFailedLogin("10.0.0.1", "admin", kT0);
  list.PurgeFailedLogins(kT0 + 30 * kSecond);
  EXPECT_EQ(list.Failures("10.0.0.1"), 2);
  list.PurgeFailedLogins(kT0 + 61 * kSecond);
  EXPECT_EQ(list.Failures("10.0.0.1"), 0);
  // Also without a purge: an expired record does not count towards the next failure.
  list.AddFailedLogin("10.0.0.3", "a", kT0);
  list.AddFailedLogin("10.0.0.3", "a", kT0);
  // 61 s exceeds the 60 s retention, so the two old failures are dropped and this one counts as
  // the first, not the third.
  EXPECT_FALSE(list.AddFailedLogin("10.0.0.3", "a", kT0 + 61 * kSecond));
  EXPECT_EQ(list.Failures("10.0.0.3"), 1);
}

TEST(FailedLogins, OnlyTheFailedAccountsOwnLoginClearsTheAddress) {
  TFailedLogins list;
  list.AddFailedLogin("10.0.0.1", "admin", kT0);
  list.AddFailedLogin("10.0.0.1", "admin", kT0);
  list.ClearFailedLogins("10.0.0.1", "mallory");
  EXPECT_EQ(list.Failures("10.0.0.1"), 2);
  list.ClearFailedLogins("10.0.0.1", "admin");
  EXPECT_EQ(list.Failures("10.0.0.1"), 0);

  list.AddFailedLogin("10.0.0.1", "admin", kT0);
  list.AddFailedLogin("10.0.0.1", "mallory", kT0);
  // Two names failed here, so neither one's login clears the address.
  list.ClearFailedLogins("10.0.0.1", "mallory");
  EXPECT_EQ(list.Failures("10.0.0.1"), 2);
}

TEST(FailedLogins, CounterSaturates) {
  TFailedLogins list;
  // A new name each time also runs past the limit on stored names; the failures must still be
  // counted.
  for (int i = 0; i < 1000; ++i) list.AddFailedLogin("10.0.0.1", "n" + std::to_string(i), kT0);
  EXPECT_EQ(list.Failures("10.0.0.1"), 255);
  EXPECT_TRUE(list.IsLockedOut("10.0.0.1", kT0));
}

}  // namespace
}  // namespace vx
