/*
 * Fixes the exact wording of the live pages' texts and the order of the channel tree. The text
 * tests compare literal strings, so a changed word or separator shows up here. The tree tests
 * build snapshots with Tree and read the result back through Lines, which lets them state channel
 * ids and depths instead of list indexes.
 */
#include "admin/web_live_format.h"

#include <gtest/gtest.h>

#include <tuple>

#include "session/model/client_record.h"
#include "session/server_admin.h"

namespace vx {
namespace {

TEST(WebLiveFormat, PrivilegesCodecsAndVersionsInWords) {
  EXPECT_EQ(ServerPrivilegeText(0), "");
  // Registration alone has no word in the table and must leave the text empty.
  EXPECT_EQ(ServerPrivilegeText(spRegistered), "");
  EXPECT_EQ(ServerPrivilegeText(spServerAdmin | spSticky | spRegistered), "server admin, sticky");
  EXPECT_EQ(ChannelPrivilegeText(cpChannelAdmin | cpVoice | cpAutoVoice), "channel admin, voice, auto-voice");
  EXPECT_EQ(CodecDisplayName(0), "CELP 5.1");
  EXPECT_EQ(CodecDisplayName(12), "Speex 24.6");
  // 12 is the last named codec, so 13 and -1 probe both edges of the table.
  EXPECT_EQ(CodecDisplayName(13), "codec 13");
  EXPECT_EQ(CodecDisplayName(-1), "codec -1");
  EXPECT_EQ(ClientVersionText({2, 0, 32, 60}, "Client", "Linux"), "2.0.32.60 (Client, Linux)");
  EXPECT_EQ(ClientVersionText({2, 0, 32, 60}, "", "Linux"), "2.0.32.60 (Linux)");
  EXPECT_EQ(ClientVersionText({1, 2, 3, 4}, "", ""), "1.2.3.4");
}

TEST(WebLiveFormat, AWebBansReasonComesBackOutOfItsByText) {
  struct {
    const char* by;
    const char* who;
    const char* reason;
  } cases[] = {
      {"root; reason: spam", "root", "spam"},
      {"root", "root", ""},
      {"root; reason: ", "root", ""},
      {"root; reason: a; reason: b", "root", "a; reason: b"},  // the first mark splits
      {"IP Ban Carl[LoginName: ]", "IP Ban Carl[LoginName: ]", ""},
  };
  for (const auto& c : cases) {
    // The old value proves that a text without the mark clears the reason instead of leaving it as
    // it was.
    std::string who, reason = "old";
    SplitBanBy(c.by, who, reason);
    EXPECT_EQ(who, c.who) << c.by;
    EXPECT_EQ(reason, c.reason) << c.by;
  }
  EXPECT_EQ(WebBanBy("root", "spam"), "root; reason: spam");
  EXPECT_EQ(WebBanBy("root", ""), "root");
}

TEST(WebLiveFormat, BanTimeLeft) {
  const TDateTime made = EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);
  // Date values count in days and a day has 1440 minutes.
  const TDateTime later = made + 10.0 / 1440;  // ten minutes on
  EXPECT_EQ(BanTimeLeft(made, 0, later), "permanent");
  EXPECT_EQ(BanTimeLeft(made, 15, later), "00:05:00");
  // With exactly zero seconds left the ban already counts as expired.
  EXPECT_EQ(BanTimeLeft(made, 10, later), "expired");
  EXPECT_EQ(BanTimeLeft(made, 3 * 1440, made), "3D 00:00:00");
}

// Each tuple is id, parent id and order value, the fields that the tree order reads.
std::vector<TChannelSnapshot> Tree(const std::vector<std::tuple<int32_t, int32_t, int16_t>>& channels) {
  std::vector<TChannelSnapshot> list;
  for (const auto& [id, parent, order] : channels) {
    TChannelSnapshot c;
    c.Id = id;
    c.ParentId = parent;
    c.Order = order;
    list.push_back(c);
  }
  return list;
}

std::vector<std::pair<int32_t, int>> Lines(const std::vector<TChannelSnapshot>& channels) {
  std::vector<std::pair<int32_t, int>> lines;
  for (const TChannelTreeLine& l : ChannelTreeOrder(channels)) lines.emplace_back(channels[l.Index].Id, l.Depth);
  return lines;
}

TEST(WebLiveFormat, SubChannelsFollowTheirParentInOrder) {
  // Listed out of order: a sub-channel before its parent, siblings by their order value.
  const auto channels = Tree({{5, 2, 0}, {1, -1, 3}, {2, -1, 1}, {3, 1, 0}, {4, 2, -1}, {6, 5, 0}});
  // 2 (order 1) precedes 1 (order 3) at the top; below 2, 4 (order -1) precedes 5 (order 0), and 6
  // follows its parent 5 at depth 2 before the walk returns to 1.
  EXPECT_EQ(Lines(channels), (std::vector<std::pair<int32_t, int>>{{2, 0}, {4, 1}, {5, 1}, {6, 2}, {1, 0}, {3, 1}}));
}

TEST(WebLiveFormat, LostParentsAndCyclesStillShowEveryChannelOnce) {
  // 7's parent is missing; 8 and 9 are each other's parent; 10 is its own.
  const auto channels = Tree({{7, 99, 0}, {8, 9, 0}, {9, 8, 0}, {10, 10, 0}});
  const auto lines = Lines(channels);
  // ASSERT ends the test on a wrong size, so the indexing below stays within the list.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (std::pair<int32_t, int>{7, 0}));
  EXPECT_EQ(lines[1], (std::pair<int32_t, int>{10, 0}));
  // The first channel of the cycle in list order becomes its root at depth 0, and the other one
  // hangs below it.
  EXPECT_EQ(lines[2], (std::pair<int32_t, int>{8, 0}));
  EXPECT_EQ(lines[3], (std::pair<int32_t, int>{9, 1}));
  EXPECT_TRUE(ChannelTreeOrder({}).empty());
}

}  // namespace
}  // namespace vx
