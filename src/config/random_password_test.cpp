#include "config/random_password.h"

#include <gtest/gtest.h>

#include <map>

namespace vx {
namespace {

TEST(RandomPassword, LengthAndAlphabet) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz1234567890";
  EXPECT_EQ(RandomPassword(0), "");
  EXPECT_EQ(RandomPassword(6).size(), 6u);
  std::map<char, int> seen;
  for (char c : RandomPassword(36 * 300)) {
    ASSERT_NE(alphabet.find(c), std::string::npos) << c;
    ++seen[c];
  }
  // Uniform draws: every character turns up, none wildly over-represented (expected 300 each).
  EXPECT_EQ(seen.size(), 36u);
  for (auto& [c, n] : seen) EXPECT_LT(n, 500) << c;
  EXPECT_NE(RandomPassword(16), RandomPassword(16));
}

}  // namespace
}  // namespace vx
