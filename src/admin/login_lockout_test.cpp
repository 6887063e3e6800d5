#include "admin/login_lockout.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

constexpr double kSecond = 1.0 / 86400.0;
const TDateTime kT0 = 46000.5;
constexpr TLoginKind kServer1 = 1;

// One whole attempt: reserved, then failed or succeeded. The start it got.
TAttemptStart Try(TFailedLogins& list, const std::string& ip, TLoginKind kind, const std::string& name, bool right,
                  TDateTime now) {
  TLoginAttempt attempt = list.BeginAttempt(ip, kind, name, "TEST", now);
  if (right)
    attempt.Succeeded(now);
  else
    attempt.Failed(now);
  return attempt.Start();
}

TEST(FailedLogins, ThirdFailureBlocksFurtherGuessesAndTheFourthLocksOutForTenMinutes) {
  TFailedLogins list;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Try(list, "10.0.0.1", kServer1, "admin", false, kT0), TAttemptStart::Granted);
  // Three failures are not more than three: a reconnect is greeted, but no further guess is checked.
  EXPECT_FALSE(list.IsLockedOut("10.0.0.1", kT0 + kSecond));
  EXPECT_EQ(Try(list, "10.0.0.1", kServer1, "admin", true, kT0 + kSecond), TAttemptStart::LockedOut);
  EXPECT_TRUE(list.AddFailedLogin("10.0.0.1", kServer1, "admin", kT0 + 2 * kSecond));
  EXPECT_TRUE(list.IsLockedOut("10.0.0.1", kT0 + 3 * kSecond));
  EXPECT_FALSE(list.IsLockedOut("10.0.0.2", kT0 + 3 * kSecond));
  // Still blocked after the 60 s of an ordinary record, free after ten minutes.
  list.PurgeFailedLogins(kT0 + 120 * kSecond);
  EXPECT_TRUE(list.IsLockedOut("10.0.0.1", kT0 + 120 * kSecond));
  list.PurgeFailedLogins(kT0 + 606 * kSecond);
  EXPECT_FALSE(list.IsLockedOut("10.0.0.1", kT0 + 606 * kSecond));
  EXPECT_EQ(list.Failures("10.0.0.1"), 0);
}

TEST(FailedLogins, FewFailuresAreForgottenAfterAMinute) {
  TFailedLogins list;
  Try(list, "10.0.0.1", kSuperAdminLogin, "root", false, kT0);
  Try(list, "10.0.0.1", kSuperAdminLogin, "root", false, kT0 + kSecond);
  list.PurgeFailedLogins(kT0 + 30 * kSecond);
  EXPECT_EQ(list.Failures("10.0.0.1"), 2);
  list.PurgeFailedLogins(kT0 + 62 * kSecond);
  EXPECT_EQ(list.Failures("10.0.0.1"), 0);
}

TEST(FailedLogins, OnlyASuccessOfTheSameKindAndNameClearsFailures) {
  struct TCase {
    const char* what;
    TLoginKind kind;
    const char* name;
    int left;  // failures left after the success
  };
  const TCase cases[] = {
      {"the guessed account itself", kSuperAdminLogin, "superadmin", 0},
      {"a look-alike on one's own server", kServer1, "superadmin", 2},
      {"another superadmin", kSuperAdminLogin, "mallory", 2},
      {"an unknown server", kUnknownServerLogin, "superadmin", 2},
  };
  for (const TCase& c : cases) {
    TFailedLogins list;
    Try(list, "10.0.0.1", kSuperAdminLogin, "superadmin", false, kT0);
    Try(list, "10.0.0.1", kSuperAdminLogin, "superadmin", false, kT0);
    EXPECT_EQ(Try(list, "10.0.0.1", c.kind, c.name, true, kT0), TAttemptStart::Granted) << c.what;
    EXPECT_EQ(list.Failures("10.0.0.1"), c.left) << c.what;
  }
  // Failures of one kind never fall by another kind's success; kinds count together towards the block.
  TFailedLogins list;
  Try(list, "10.0.0.1", kServer1, "admin", false, kT0);
  Try(list, "10.0.0.1", kSuperAdminLogin, "root", false, kT0);
  Try(list, "10.0.0.1", kServer1, "admin", true, kT0);
  EXPECT_EQ(list.Failures("10.0.0.1"), 1);
  EXPECT_EQ(list.Failures("10.0.0.1", kSuperAdminLogin), 1);
  EXPECT_EQ(list.Failures("10.0.0.1", kServer1), 0);
  EXPECT_EQ(list.Failures("10.0.0.2", kSuperAdminLogin), 0);
  Try(list, "10.0.0.1", kSuperAdminLogin, "root", false, kT0);
  Try(list, "10.0.0.1", kServer1, "admin", false, kT0);
  EXPECT_EQ(Try(list, "10.0.0.1", kSuperAdminLogin, "root", true, kT0), TAttemptStart::LockedOut);
}

TEST(FailedLogins, PendingAttemptsCountAsFailuresUntilTheySucceed) {
  TFailedLogins list;
  // Parallel guesses: only as many are checked as guesses are left.
  TLoginAttempt a = list.BeginAttempt("10.0.0.1", kSuperAdminLogin, "root", "TEST", kT0);
  TLoginAttempt b = list.BeginAttempt("10.0.0.1", kSuperAdminLogin, "root", "TEST", kT0);
  TLoginAttempt c = list.BeginAttempt("10.0.0.1", kSuperAdminLogin, "root", "TEST", kT0);
  EXPECT_EQ(list.BeginAttempt("10.0.0.1", kSuperAdminLogin, "root", "TEST", kT0).Start(), TAttemptStart::Busy);
  EXPECT_EQ(list.BeginAttempt("10.0.0.2", kSuperAdminLogin, "root", "TEST", kT0).Start(), TAttemptStart::Granted);
  EXPECT_EQ(list.Pending("10.0.0.1"), 3);
  // A success gives its place back; a cancelled check never counts.
  a.Succeeded(kT0);
  b.Cancel();
  EXPECT_EQ(list.Pending("10.0.0.1"), 1);
  EXPECT_EQ(list.Failures("10.0.0.1"), 0);
  EXPECT_FALSE(c.Failed(kT0));
  {
    // An attempt abandoned half-way counts as failed.
    TLoginAttempt abandoned = list.BeginAttempt("10.0.0.1", kSuperAdminLogin, "root", "TEST", kT0);
    EXPECT_TRUE(abandoned.Granted());
  }
  EXPECT_EQ(list.Failures("10.0.0.1"), 2);
  EXPECT_EQ(list.Pending("10.0.0.1"), 0);
  // A pending address is never purged.
  TLoginAttempt d = list.BeginAttempt("10.0.0.1", kSuperAdminLogin, "root", "TEST", kT0);
  list.PurgeFailedLogins(kT0 + 700 * kSecond);
  EXPECT_EQ(list.Pending("10.0.0.1"), 1);
  EXPECT_TRUE(d.Failed(kT0 + 700 * kSecond));
}

TEST(FailedLogins, ListIsBounded) {
  TFailedLogins list;
  for (size_t i = 0; i < TFailedLogins::kMaxEntries + 50; ++i)
    list.AddFailedLogin("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), kSuperAdminLogin, "x",
                        kT0 + static_cast<double>(i) * kSecond / 1000);
  EXPECT_EQ(list.Failures("10.1.0.0"), 0);  // the oldest made room
  EXPECT_EQ(list.Failures("10.1.16.49"), 1);
}

}  // namespace
}  // namespace vx
