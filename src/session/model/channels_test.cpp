#include "session/model/channels.h"

#include <gtest/gtest.h>

#include "session/model/result_codes.h"
#include "support/session_fixtures.h"

namespace vx {
namespace {

using testing::MakeChannel;
using testing::MakeClient;

// The tree in memory; its rows are channel_rows_test.cpp's.
class ChannelTree : public ::testing::Test {
 protected:
  TChannel* C(int32_t id) { return channels.GetChannelByID(id); }
  int32_t Add(const std::string& name, uint16_t flags, int32_t parent = -1, const std::string& password = "") {
    return channels.AddChannel(MakeChannel(name, flags, parent, password));
  }

  testing::LogCapture log;
  TChannels channels{7};
};

TEST_F(ChannelTree, AddChannelRules) {
  const int32_t reg = Add("Lobby", cfHierarchical);
  const int32_t unreg = Add("Games", cfUnregistered | cfHierarchical | cfModerated);
  const int32_t flat = Add("Flat", cfUnregistered);
  const int32_t sub = Add("Room", cfUnregistered, unreg);
  ASSERT_GT(reg, 0);
  ASSERT_GT(unreg, 0);
  ASSERT_GT(flat, 0);
  ASSERT_GT(sub, 0);
  const struct {
    const char* what;
    const char* name;
    int32_t parent;
    const char* password;
    int32_t expected;  // 1: accepted
  } cases[] = {
      {"name taken, other case", "LOBBY", -1, "", rcChannelExists},
      {"sub-channel with a password", "Secret", reg, "pw", rcSubChannelPassword},
      {"unknown parent", "Orphan", 999, "", rcParentChannelNotFound},
      {"below a sub-channel", "Deep", sub, "", rcSubChannelTooDeep},
      {"parent not hierarchical", "Below", flat, "", rcChannelNotHierarchical},
      {"sub name taken under that parent", "room", unreg, "", rcChannelExists},
      {"same name under another parent", "Room", reg, "", 1},
      {"top-level name of a sub-channel", "Room", -1, "", 1},
      {"top-level channel with a password", "Locked", -1, "pw", 1},
  };
  for (const auto& c : cases) {
    const int32_t result = channels.AddChannel(MakeChannel(c.name, cfUnregistered, c.parent, c.password));
    if (c.expected == 1)
      EXPECT_GT(result, 0) << c.what;
    else
      EXPECT_EQ(result, c.expected) << c.what;
  }
  // Ids grow by one per accepted channel.
  EXPECT_EQ(channels.GetChannelByName("Locked", -1)->Id, 7);
  EXPECT_EQ(channels.Count(), 7u);
}

TEST_F(ChannelTree, SubChannelsFollowTheirParent) {
  const int32_t parent = Add("Parent", cfHierarchical | cfModerated | cfUnregistered);
  C(parent)->Codec = 3;
  const int32_t sub = channels.AddChannel([&] {
    auto c = MakeChannel("Sub", cfHierarchical | cfDefault | cfPassword, parent);
    c->Codec = 9;
    return c;
  }());
  ASSERT_GT(sub, 0);
  // Moderated like the parent, its codec, never hierarchical, default or password,
  // and unregistered with its parent although it asked to be registered.
  EXPECT_EQ(C(sub)->Flags, cfModerated | cfUnregistered);
  EXPECT_EQ(C(sub)->Codec, 3);
  EXPECT_EQ(channels.GetDefaultChannel(), -1);

  const int32_t regParent = Add("Stored", cfHierarchical);
  const int32_t regSub = Add("Child", cfUnregistered, regParent);
  EXPECT_TRUE(C(regSub)->IsRegistered());
}

TEST_F(ChannelTree, DefaultFlagMoves) {
  channels.CreateDefaultChannel();
  const int32_t first = channels.GetDefaultChannel();
  ASSERT_GT(first, 0);
  EXPECT_TRUE(channels.ChangedChannels.empty());
  const int32_t second = Add("NewDefault", cfDefault);
  EXPECT_EQ(channels.GetDefaultChannel(), second);
  EXPECT_FALSE(C(first)->IsDefault());
  EXPECT_EQ(channels.ChangedChannels, std::vector<int32_t>{first});
}

TEST_F(ChannelTree, DeleteChannelTree) {
  const int32_t def = Add("Default", cfDefault);
  const int32_t top = Add("Top", cfHierarchical);
  const int32_t a = Add("A", 0, top);
  const int32_t other = Add("Other", cfHierarchical);
  const int32_t b = Add("B", 0, top);
  const int32_t x = Add("X", 0, other);

  EXPECT_EQ(channels.SubChannels(C(top)), (std::vector<TChannel*>{C(a), C(b)}));
  EXPECT_TRUE(channels.DeletionOrder(999).empty());
  EXPECT_TRUE(channels.DeletionOrder(def).empty());
  EXPECT_EQ(channels.DeletionOrder(top), (std::vector<TChannel*>{C(b), C(a), C(top)}));
  EXPECT_EQ(channels.DeleteChannelTree(999), rcChannelIdNotFound);
  EXPECT_EQ(channels.DeleteChannelTree(def), rcDefaultChannelUndeletable);
  EXPECT_EQ(channels.DeleteChannelTree(top), 0);
  // Sub-channels from the last to the first, then the channel itself.
  EXPECT_EQ(channels.ChangedChannels, (std::vector<int32_t>{b, a, top}));
  EXPECT_EQ(C(top), nullptr);
  EXPECT_EQ(C(a), nullptr);
  // A single sub-channel.
  EXPECT_EQ(channels.DeletionOrder(x), std::vector<TChannel*>{C(x)});
  EXPECT_EQ(channels.DeleteChannelTree(x), 0);
  EXPECT_EQ(channels.ChangedChannels, std::vector<int32_t>{x});
  EXPECT_NE(C(other), nullptr);
  EXPECT_EQ(channels.Count(), 2u);
}

TEST_F(ChannelTree, UpdateSubChannelsPushesFlagsDown) {
  const int32_t top = Add("Top", cfUnregistered | cfHierarchical);
  const int32_t a = Add("A", 0, top);
  C(top)->Flags |= cfModerated | cfDefault;
  channels.UpdateSubChannels(C(top));
  EXPECT_EQ(C(a)->Flags, cfUnregistered | cfModerated);
}

TEST_F(ChannelTree, LookupsAndMembers) {
  const int32_t top = Add("Top", cfUnregistered | cfHierarchical);
  const int32_t a = Add("A", 0, top);
  const int32_t b = Add("B", 0, top);
  const int32_t other = Add("Other", cfUnregistered);
  EXPECT_TRUE(channels.SameChannelTree(a, b));
  EXPECT_TRUE(channels.SameChannelTree(top, a));
  EXPECT_FALSE(channels.SameChannelTree(a, other));
  EXPECT_FALSE(channels.SameChannelTree(a, 999));
  EXPECT_EQ(channels.GetMainChannel(a), C(top));
  EXPECT_EQ(channels.GetMainChannel(top), nullptr);
  EXPECT_EQ(channels.GetTopChannelId(b), top);
  EXPECT_EQ(channels.GetTopChannelId(999), -1);
  EXPECT_TRUE(channels.HasSubChannels(C(top)));
  EXPECT_FALSE(channels.HasSubChannels(C(a)));
  EXPECT_EQ(channels.GetChannelByName("a", -1), C(a));
  EXPECT_EQ(channels.GetChannelByName("a", other), nullptr);
  EXPECT_EQ(channels.ExistsChannelName("a", -1), nullptr);

  TClientPtr p = MakeClient(3);
  EXPECT_FALSE(channels.CheckChannelTreeForPlayers(C(top)));
  channels.ClientJoinedChannel(C(b), p.get());
  channels.ClientJoinedChannel(C(b), p.get());
  EXPECT_EQ(channels.GetPlayersInChannel(C(b)), 1u);
  EXPECT_TRUE(channels.CheckChannelTreeForPlayers(C(top)));
  EXPECT_FALSE(channels.CheckChannelTreeForPlayers(C(a)));
  EXPECT_EQ(channels.GetPlayersInChannelTree(C(a)), 1u);
  channels.ClearChannelClientLists(3);
  EXPECT_FALSE(channels.CheckChannelTreeForPlayers(C(top)));
  // Deleting a channel never frees the records of its players.
  channels.ClientJoinedChannel(C(other), p.get());
  EXPECT_EQ(channels.DeleteChannelTree(other), 0);
  EXPECT_EQ(p->PlayerID, 3u);
}

TEST_F(ChannelTree, AttributesWithoutStoredRights) {
  const int32_t reg = Add("Reg", cfModerated);
  TClientPtr player = MakeClient(9, spRegistered, 55);
  EXPECT_EQ(channels.GetChannelAttribs(C(reg), player.get()), 0);
  EXPECT_EQ(channels.KnownChannelAttribs(C(reg), player.get()), std::nullopt);
  player->ChannelPrivileges = cpAutoVoice;
  channels.SetChannelAttribs(C(reg), player.get());
  EXPECT_EQ(channels.GetChannelAttribs(C(reg), player.get()), cpAutoVoice | cpVoice);
  EXPECT_EQ(channels.KnownChannelAttribs(C(reg), player.get()), cpAutoVoice);
  // Without a hook nothing is stored: a record once released is gone.
  channels.ClearChannelAttribs(9);
  EXPECT_EQ(channels.GetChannelAttribs(C(reg), player.get()), 0);
}

TEST_F(ChannelTree, ClearModeratedAttribsKeepsChannelAdmin) {
  const int32_t top = Add("Top", cfHierarchical | cfModerated);
  const int32_t sub = Add("Sub", 0, top);
  TClientPtr p = MakeClient(4, spRegistered, 77);
  p->ChannelPrivileges = cpChannelAdmin | cpAutoOperator | cpOperator;
  channels.SetChannelAttribs(C(top), p.get());
  p->ChannelPrivileges = cpAutoVoice | cpVoice;
  channels.SetChannelAttribs(C(sub), p.get());
  channels.ClearModeratedChannelAttribs(C(top));
  EXPECT_EQ(channels.GetChannelAttribs(C(top), p.get()), cpChannelAdmin);
  EXPECT_EQ(channels.GetChannelAttribs(C(sub), p.get()), 0);
}

}  // namespace
}  // namespace vx
