#include "cluster/lease_deadlines.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

using namespace std::chrono_literals;

TEST(LeaseDeadlines, AServerMayBeServedUntilTheMarginAfterItsLastRenewalWasSent) {
  TLeaseDeadlines deadlines(9s);  // a 15 s lease renewed every 3 s
  const auto t0 = TLeaseDeadlines::TClock::now();
  EXPECT_FALSE(deadlines.Valid(1, t0)) << "no lease, no serving";
  deadlines.Renewed(1, t0);
  deadlines.Renewed(2, t0 + 3s);
  EXPECT_TRUE(deadlines.Valid(1, t0 + 8999ms));
  EXPECT_FALSE(deadlines.Valid(1, t0 + 9s));
  EXPECT_EQ(deadlines.Passed(t0 + 10s), (std::vector<int32_t>{1}));
  EXPECT_EQ(deadlines.Passed(t0 + 13s), (std::vector<int32_t>{1, 2}));
  // A frozen host that resumes long after finds every deadline passed.
  EXPECT_EQ(deadlines.Passed(t0 + 1h).size(), 2u);
  deadlines.Forget(1);
  EXPECT_FALSE(deadlines.Valid(1, t0));
  EXPECT_EQ(deadlines.Passed(t0 + 1h), (std::vector<int32_t>{2}));
}

}  // namespace
}  // namespace vx
