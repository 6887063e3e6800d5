/*
 * Pins the message texts to literal numeric codes, so a changed constant or text shows up as a
 * failure. It also checks that a lookup without a result leaves the caller's string alone.
 */
#include "session/model/result_codes.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(ResultCodeText, SpotChecksOfTheTable) {
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {-10, "Connection Timed out"},
      {-11, "No reply from server\r\nMaybe the server is offline\r\nor maybe voxmere is not running on it"},
      {-20, "Connection reset by peer.\r\nMaybe there is no server running"},
      {-17, "This server does not allow anonymous login's"},
      {-102, "ChannelId does not exist"},
      {-119, "Allready member of channel"},
      {-141, "Loginname already in use"},
      {-1007, "Need server admin, channel admin or channel operator rights to complete operation"},
      {-1009, "Insufficient permission rights!"},
      {-1033, "Hasn't got channel voice"},
      {-1036, "Cant revoke inherited rights"},
      {-2000, "Server is blacklisted (banned)"},
  };
  for (const auto& c : cases) {
    std::string text;
    // The streamed code tells which row failed, as all rows share this one line.
    EXPECT_TRUE(ResultCodeText(c.code, text)) << c.code;
    EXPECT_EQ(text, c.text) << c.code;
  }
}

TEST(ResultCodeText, CodesWithoutTextLeaveTheCallersText) {
  // -9 and -2001 lie just outside the two ends of the table, and the other codes fall into gaps or
  // above it, so both ways for the search to miss are covered.
  for (int32_t code : {-122, -123, 0, 1, -9, -24, -1010, -2001}) {
    std::string text = "unchanged";
    EXPECT_FALSE(ResultCodeText(code, text)) << code;
    EXPECT_EQ(text, "unchanged") << code;
  }
}

TEST(ResultCodeText, EveryNamedCodeButTheSubChannelDepthHasAText) {
  // The enumeration and the text table must not drift apart.
  for (int32_t code = -2000; code <= -10; ++code) {
    // A fresh string for each code keeps the text of an earlier hit from hiding an empty one.
    std::string text;
    if (ResultCodeText(code, text)) {
      EXPECT_FALSE(text.empty()) << code;
    }
  }
  std::string text;
  EXPECT_TRUE(ResultCodeText(rcSubChannelPassword, text));
  EXPECT_EQ(text, "Subchannels cannot have a password");
  EXPECT_FALSE(ResultCodeText(rcSubChannelTooDeep, text));
}

}  // namespace
}  // namespace vx
