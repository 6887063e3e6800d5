/*
 * Drives the lockout list with explicit times instead of the clock, so expiry is tested without
 * waiting.
 */
#include "admin/web_login_lockout.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

// TDateTime counts days, so a second is 1/86400.
constexpr double kSecond = 1.0 / 86400.0;

TEST(FailedLogins, ThirdFailureLocksOutUntilSixtySecondsPass) {
  TWebFailedLogins list;
  TDateTime t = 45000.0;
  EXPECT_FALSE(list.AddFailedLoginAt("10.0.0.1", t));
  EXPECT_FALSE(list.AddFailedLoginAt("10.0.0.1", t + kSecond));
  EXPECT_FALSE(list.IsLockedOutAt("10.0.0.1", t + 2 * kSecond));
  EXPECT_TRUE(list.AddFailedLoginAt("10.0.0.1", t + 2 * kSecond));
  EXPECT_TRUE(list.IsLockedOutAt("10.0.0.1", t + 30 * kSecond));
  EXPECT_FALSE(list.IsLockedOutAt("10.0.0.2", t + 30 * kSecond));
  // The third failure came at second 2, so second 63 is 61 seconds later, past the 60 that are
  // kept.
  EXPECT_FALSE(list.IsLockedOutAt("10.0.0.1", t + 63 * kSecond));
}

TEST(FailedLogins, SuccessForgetsTheAddress) {
  TWebFailedLogins list;
  TDateTime t = 45000.0;
  list.AddFailedLoginAt("::1", t);
  list.AddFailedLoginAt("::1", t);
  list.ClearFailedLogins("::1");
  // Counts as a first failure; without the clear it would be the third and give true.
  EXPECT_FALSE(list.AddFailedLoginAt("::1", t));
}

TEST(FailedLogins, ManyAddressesStayBounded) {
  TWebFailedLogins list;
  TDateTime t = 45000.0;
  for (size_t i = 0; i < TWebFailedLogins::kMaxEntries + 100; ++i) list.AddFailedLoginAt("ip" + std::to_string(i), t);
  // The newest addresses are still counted.
  list.AddFailedLoginAt("ip" + std::to_string(TWebFailedLogins::kMaxEntries + 99), t);
  // One failure in the loop and one after it make this the third.
  EXPECT_TRUE(list.AddFailedLoginAt("ip" + std::to_string(TWebFailedLogins::kMaxEntries + 99), t));
}

}  // namespace
}  // namespace vx
