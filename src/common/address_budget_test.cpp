/*
 * Checks the budget with hand-picked times instead of a clock, so window and block edges are hit
 * to the millisecond. The cases cover blocking, window expiry, repeated tags and a full table.
 */
#include "common/address_budget.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(AddressBudget, BlocksAnAddressOverItsBudgetAndOnlyThatOne) {
  TAddressBudget budget(3, 1000, 5000);
  EXPECT_TRUE(budget.Empty());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(budget.Spend("10.0.0.1", 100), TBudgetResult::Allowed);
  EXPECT_EQ(budget.Spend("10.0.0.1", 200), TBudgetResult::JustBlocked);
  EXPECT_EQ(budget.Spend("10.0.0.1", 300), TBudgetResult::Blocked);
  // The block set at 200 lasts 5000 ms, so 5199 is its last refused millisecond.
  EXPECT_TRUE(budget.IsBlocked("10.0.0.1", 5199));
  EXPECT_EQ(budget.Spend("10.0.0.2", 300), TBudgetResult::Allowed);
  // The block ends; the count starts afresh.
  EXPECT_FALSE(budget.IsBlocked("10.0.0.1", 5200));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(budget.Spend("10.0.0.1", 5200), TBudgetResult::Allowed);
}

TEST(AddressBudget, WindowsExpire) {
  TAddressBudget budget(2, 1000, 5000);
  EXPECT_EQ(budget.Spend("a", 0), TBudgetResult::Allowed);
  EXPECT_EQ(budget.Spend("a", 10), TBudgetResult::Allowed);
  EXPECT_EQ(budget.Count("a", 10), 2);
  EXPECT_EQ(budget.Spend("a", 1000), TBudgetResult::Allowed);  // a new window
  EXPECT_EQ(budget.Count("a", 1000), 1);
  // Count only reads: the window opened at 1000 is over at 2000 even though no event has reset it.
  EXPECT_EQ(budget.Count("a", 2000), 0);
}

TEST(AddressBudget, RepeatedTagsCountOnce) {
  TAddressBudget budget(3, 1000, 5000);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(budget.SpendDistinct("a", 7, 10), TBudgetResult::Allowed);
  EXPECT_EQ(budget.Count("a", 10), 1);
  EXPECT_EQ(budget.SpendDistinct("a", 8, 10), TBudgetResult::Allowed);
  EXPECT_EQ(budget.SpendDistinct("a", 9, 10), TBudgetResult::Allowed);
  // Tags 7, 8 and 9 used up the limit of 3, so a fourth distinct tag blocks.
  EXPECT_EQ(budget.SpendDistinct("a", 10, 10), TBudgetResult::JustBlocked);
  // Tag 7 is still remembered, but the block is checked before the tags.
  EXPECT_EQ(budget.SpendDistinct("a", 7, 20), TBudgetResult::Blocked);
}

TEST(AddressBudget, AFloodOfAddressesCannotGrowTheTable) {
  TAddressBudget budget(1, 1000, 60000, 100);
  budget.Spend("blocked", 0);
  EXPECT_EQ(budget.Spend("blocked", 0), TBudgetResult::JustBlocked);
  // Each time the table reaches 100 entries, none has expired at time 10, so the second pass of
  // MakeRoom drops the unblocked ones.
  for (int i = 0; i < 10000; ++i) budget.Spend("forged-" + std::to_string(i), 10);
  EXPECT_LE(budget.Size(), 100u);
  // Unblocked entries make room first: the block survives the flood.
  EXPECT_TRUE(budget.IsBlocked("blocked", 20));
}

}  // namespace
}  // namespace vx
