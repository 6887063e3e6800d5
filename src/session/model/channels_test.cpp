#include "session/model/channels.h"

#include <gtest/gtest.h>

#include "session/model/clients.h"
#include "session/model/result_codes.h"
#include "support/session_fixtures.h"

namespace vx {
namespace {

using testing::MakeChannel;
using testing::MakeClient;

class ChannelTree : public testing::SessionStorageTest {
 protected:
  void SetUp() override {
    SessionStorageTest::SetUp();
    channels = std::make_unique<TChannels>(kServerId, storage.get());
  }
  TChannel* C(int32_t id) { return channels->GetChannelByID(id); }
  int32_t Add(const std::string& name, uint16_t flags, int32_t parent = -1, const std::string& password = "") {
    return channels->AddChannel(MakeChannel(name, flags, parent, password));
  }
  int StoredChannels() { return RowCount("vx2_channels"); }
  // A fresh tree of the same server, loaded from the database.
  std::unique_ptr<TChannels> Reload() {
    auto tree = std::make_unique<TChannels>(kServerId, storage.get());
    tree->LoadChannels();
    return tree;
  }

  std::unique_ptr<TChannels> channels;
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
    const int32_t result = channels->AddChannel(MakeChannel(c.name, cfUnregistered, c.parent, c.password));
    if (c.expected == 1)
      EXPECT_GT(result, 0) << c.what;
    else
      EXPECT_EQ(result, c.expected) << c.what;
  }
  // Ids grow by one per accepted channel.
  EXPECT_EQ(channels->GetChannelByName("Locked", -1)->Id, 7);
  EXPECT_EQ(channels->Count(), 7u);
}

TEST_F(ChannelTree, SubChannelsFollowTheirParent) {
  const int32_t parent = Add("Parent", cfHierarchical | cfModerated | cfUnregistered);
  C(parent)->Codec = 3;
  const int32_t sub = channels->AddChannel([&] {
    auto c = MakeChannel("Sub", cfHierarchical | cfDefault | cfPassword, parent);
    c->Codec = 9;
    return c;
  }());
  ASSERT_GT(sub, 0);
  // Moderated like the parent, its codec, never hierarchical, default or password,
  // and unregistered with its parent although it asked to be registered.
  EXPECT_EQ(C(sub)->Flags, cfModerated | cfUnregistered);
  EXPECT_EQ(C(sub)->Codec, 3);
  EXPECT_EQ(channels->GetDefaultChannel(), -1);
  EXPECT_EQ(StoredChannels(), 0);

  const int32_t regParent = Add("Stored", cfHierarchical);
  const int32_t regSub = Add("Child", cfUnregistered, regParent);
  EXPECT_TRUE(C(regSub)->IsRegistered());
  EXPECT_GT(C(regSub)->DBId, 0);
  EXPECT_EQ(C(regSub)->DBParentId, C(regParent)->DBId);
  EXPECT_EQ(StoredChannels(), 2);
}

TEST_F(ChannelTree, DefaultFlagMovesInMemoryOnly) {
  channels->CreateDefaultChannel();
  const int32_t first = channels->GetDefaultChannel();
  ASSERT_GT(first, 0);
  EXPECT_TRUE(channels->ChangedChannels.empty());
  const int32_t second = Add("NewDefault", cfDefault);
  EXPECT_EQ(channels->GetDefaultChannel(), second);
  EXPECT_FALSE(C(first)->IsDefault());
  EXPECT_EQ(channels->ChangedChannels, std::vector<int32_t>{first});
  EXPECT_EQ(RowCount("vx2_channels", "b_channel_flag_default <> 0"), 2);
}

TEST_F(ChannelTree, DeleteChannelTree) {
  const int32_t def = Add("Default", cfDefault);
  const int32_t top = Add("Top", cfHierarchical);
  const int32_t a = Add("A", 0, top);
  const int32_t other = Add("Other", cfHierarchical);
  const int32_t b = Add("B", 0, top);
  const int32_t x = Add("X", 0, other);
  EXPECT_EQ(StoredChannels(), 6);

  EXPECT_EQ(channels->DeleteChannelTree(999), rcChannelIdNotFound);
  EXPECT_EQ(channels->DeleteChannelTree(def), rcDefaultChannelUndeletable);
  EXPECT_EQ(channels->DeleteChannelTree(top), 0);
  // Sub-channels from the last to the first, then the channel itself.
  EXPECT_EQ(channels->ChangedChannels, (std::vector<int32_t>{b, a, top}));
  EXPECT_EQ(C(top), nullptr);
  EXPECT_EQ(C(a), nullptr);
  EXPECT_EQ(StoredChannels(), 3);
  // A single sub-channel.
  EXPECT_EQ(channels->DeleteChannelTree(x), 0);
  EXPECT_EQ(channels->ChangedChannels, std::vector<int32_t>{x});
  EXPECT_NE(C(other), nullptr);
  EXPECT_EQ(StoredChannels(), 2);
}

TEST_F(ChannelTree, EmptyDatabaseStartsWithAStoredDefaultChannel) {
  channels->DefaultCodec = 6;
  ASSERT_TRUE(channels->LoadChannels());
  ASSERT_EQ(channels->Count(), 1u);
  TChannel* def = channels->GetDefaultChannelAsPointer();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Name, "Default");
  EXPECT_EQ(def->Topic, "Default");
  EXPECT_EQ(def->Description, "Default Channel");
  EXPECT_EQ(def->Flags, cfDefault);
  EXPECT_EQ(def->Codec, 6);
  EXPECT_GT(def->DBId, 0);
  channels->SetDefaultChannelMaxUsers(16);
  EXPECT_EQ(def->MaxUsers, 16);
  EXPECT_EQ(StoredChannels(), 1);
}

TEST_F(ChannelTree, StoredTreeLoadsWithNewIds) {
  Add("Unstored", cfUnregistered);
  const int32_t top = channels->AddChannel([] {
    auto c = MakeChannel("Top", cfHierarchical | cfModerated | cfDefault, -1, "  pw  ");
    c->Topic = "topic";
    c->Description = std::string(5000, 'd');
    c->Order = -3;
    c->MaxUsers = 40;
    c->Codec = 11;
    return c;
  }());
  Add("Sub", 0, top);
  Add("Plain", 0);
  auto loaded = Reload();
  ASSERT_EQ(loaded->Count(), 3u);
  TChannel* t = loaded->GetChannelByName("top", -1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Id, 1);
  EXPECT_EQ(t->Flags, cfHierarchical | cfModerated | cfDefault | cfPassword);
  EXPECT_EQ(t->Password, "pw");
  EXPECT_EQ(t->Topic, "topic");
  EXPECT_EQ(t->Description.size(), kMaxDescriptionLength);
  EXPECT_EQ(t->Order, -3);
  EXPECT_EQ(t->MaxUsers, 40);
  EXPECT_EQ(t->Codec, 11);
  TChannel* s = loaded->GetChannelByName("Sub", t->Id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Flags, cfModerated);
  EXPECT_EQ(s->Codec, 11);
  EXPECT_EQ(s->DBParentId, t->DBId);
  // Loading wrote nothing back.
  EXPECT_EQ(StoredChannels(), 3);
}

TEST_F(ChannelTree, LoadingStopsAtAThousandChannels) {
  {
    // Rows written straight into the table by one statement run (one transaction) to keep it fast.
    TStorageLock guard(*storage);
    std::string sql;
    for (int i = 1; i <= 1000; ++i)
      sql +=
          "INSERT INTO vx2_channels (i_channel_id, i_channel_server_id, i_channel_parent_id, s_channel_name, "
          "b_channel_flag_hierarchical) VALUES (" +
          std::to_string(i) + ", " + std::to_string(kServerId) + ", -1, 'c" + std::to_string(i) + "', -1);";
    sql +=
        "INSERT INTO vx2_channels (i_channel_id, i_channel_server_id, i_channel_parent_id, s_channel_name) "
        "VALUES (1001, " +
        std::to_string(kServerId) + ", 1, 'sub');";
    ASSERT_TRUE(storage->ExecSQL(TStatement::FromText(sql)));
  }
  auto loaded = Reload();
  EXPECT_EQ(loaded->Count(), 1000u);
  EXPECT_EQ(loaded->GetChannelByName("sub", -1), nullptr);
}

TEST_F(ChannelTree, RegisteringATopLevelChannelStoresItsSubChannels) {
  const int32_t top = Add("Top", cfUnregistered | cfHierarchical);
  const int32_t a = Add("A", 0, top);
  const int32_t b = Add("B", cfUnregistered, top);
  EXPECT_EQ(StoredChannels(), 0);

  // What the flag commands do: change the flags, store the channel, push the flags down.
  C(top)->Flags &= static_cast<uint16_t>(~cfUnregistered);
  channels->SaveChannel(C(top));
  channels->UpdateSubChannels(C(top));
  EXPECT_EQ(channels->ChangedChannels, (std::vector<int32_t>{a, b}));
  EXPECT_EQ(StoredChannels(), 3);
  EXPECT_EQ(C(a)->DBParentId, C(top)->DBId);
  auto loaded = Reload();
  TChannel* lt = loaded->GetChannelByName("Top", -1);
  ASSERT_NE(lt, nullptr);
  EXPECT_NE(loaded->GetChannelByName("A", lt->Id), nullptr);
  EXPECT_NE(loaded->GetChannelByName("B", lt->Id), nullptr);

  // Unregistering removes every row of the tree.
  C(top)->Flags |= cfUnregistered;
  channels->UpdateSubChannels(C(top));
  EXPECT_EQ(StoredChannels(), 0);
  EXPECT_EQ(C(top)->DBId, 0);
  EXPECT_EQ(C(a)->DBId, 0);
  EXPECT_FALSE(C(b)->IsRegistered());
}

TEST_F(ChannelTree, UpdateSubChannelsPushesFlagsDown) {
  const int32_t top = Add("Top", cfUnregistered | cfHierarchical);
  const int32_t a = Add("A", 0, top);
  C(top)->Flags |= cfModerated | cfDefault;
  channels->UpdateSubChannels(C(top));
  EXPECT_EQ(C(a)->Flags, cfUnregistered | cfModerated);
}

TEST_F(ChannelTree, LookupsAndMembers) {
  const int32_t top = Add("Top", cfUnregistered | cfHierarchical);
  const int32_t a = Add("A", 0, top);
  const int32_t b = Add("B", 0, top);
  const int32_t other = Add("Other", cfUnregistered);
  EXPECT_TRUE(channels->SameChannelTree(a, b));
  EXPECT_TRUE(channels->SameChannelTree(top, a));
  EXPECT_FALSE(channels->SameChannelTree(a, other));
  EXPECT_FALSE(channels->SameChannelTree(a, 999));
  EXPECT_EQ(channels->GetMainChannel(a), C(top));
  EXPECT_EQ(channels->GetMainChannel(top), nullptr);
  EXPECT_EQ(channels->GetTopChannelId(b), top);
  EXPECT_EQ(channels->GetTopChannelId(999), -1);
  EXPECT_TRUE(channels->HasSubChannels(C(top)));
  EXPECT_FALSE(channels->HasSubChannels(C(a)));
  EXPECT_EQ(channels->GetChannelByName("a", -1), C(a));
  EXPECT_EQ(channels->GetChannelByName("a", other), nullptr);
  EXPECT_EQ(channels->ExistsChannelName("a", -1), nullptr);

  TClientPtr p = MakeClient(3);
  EXPECT_FALSE(channels->CheckChannelTreeForPlayers(C(top)));
  channels->ClientJoinedChannel(C(b), p.get());
  channels->ClientJoinedChannel(C(b), p.get());
  EXPECT_EQ(channels->GetPlayersInChannel(C(b)), 1u);
  EXPECT_TRUE(channels->CheckChannelTreeForPlayers(C(top)));
  EXPECT_FALSE(channels->CheckChannelTreeForPlayers(C(a)));
  EXPECT_EQ(channels->GetPlayersInChannelTree(C(a)), 1u);
  channels->ClearChannelClientLists(3);
  EXPECT_FALSE(channels->CheckChannelTreeForPlayers(C(top)));
  // Deleting a channel never frees the records of its players.
  channels->ClientJoinedChannel(C(other), p.get());
  EXPECT_EQ(channels->DeleteChannelTree(other), 0);
  EXPECT_EQ(p->PlayerID, 3u);
}

TEST_F(ChannelTree, StoredPrivilegesAreReadOnceAndWrittenBack) {
  const int32_t reg = Add("Reg", cfModerated);
  TClientPtr player = MakeClient(9, spRegistered, 55);
  player->ChannelPrivileges = cpAutoVoice;
  channels->SetChannelAttribs(C(reg), player.get());
  EXPECT_EQ(RowCount("vx2_channel_privileges", "b_cp_flag_autovoice <> 0"), 1);

  // A later session of the same account: voice comes with the stored auto-voice.
  channels->ClearChannelAttribs(9);
  TClientPtr again = MakeClient(10, spRegistered, 55);
  EXPECT_EQ(channels->GetChannelAttribs(C(reg), again.get()), cpAutoVoice | cpVoice);
  storage->ExecSQL(TStatement::FromText("DELETE FROM vx2_channel_privileges"));
  EXPECT_EQ(channels->GetChannelAttribs(C(reg), again.get()), cpAutoVoice | cpVoice);

  // Players without account and unregistered channels are never stored.
  const int32_t unreg = Add("Unreg", cfUnregistered);
  TClientPtr guest = MakeClient(11);
  guest->ChannelPrivileges = cpChannelAdmin;
  channels->SetChannelAttribs(C(reg), guest.get());
  again->ChannelPrivileges = cpChannelAdmin;
  channels->SetChannelAttribs(C(unreg), again.get());
  EXPECT_EQ(RowCount("vx2_channel_privileges"), 0);
  EXPECT_EQ(channels->GetChannelAttribs(C(reg), guest.get()), cpChannelAdmin);

  // Channel admin stored, then nothing left: the row goes.
  channels->SetChannelAttribs(C(reg), again.get());
  EXPECT_EQ(RowCount("vx2_channel_privileges", "b_cp_flag_admin <> 0"), 1);
  again->ChannelPrivileges = cpOperator;  // operator lives in memory only
  channels->SetChannelAttribs(C(reg), again.get());
  EXPECT_EQ(RowCount("vx2_channel_privileges"), 0);
}

TEST_F(ChannelTree, ClearModeratedAttribsKeepsChannelAdmin) {
  const int32_t top = Add("Top", cfHierarchical | cfModerated);
  const int32_t sub = Add("Sub", 0, top);
  TClientPtr p = MakeClient(4, spRegistered, 77);
  p->ChannelPrivileges = cpChannelAdmin | cpAutoOperator | cpOperator;
  channels->SetChannelAttribs(C(top), p.get());
  p->ChannelPrivileges = cpAutoVoice | cpVoice;
  channels->SetChannelAttribs(C(sub), p.get());
  EXPECT_EQ(RowCount("vx2_channel_privileges"), 2);
  channels->ClearModeratedChannelAttribs(C(top));
  EXPECT_EQ(channels->GetChannelAttribs(C(top), p.get()), cpChannelAdmin);
  EXPECT_EQ(channels->GetChannelAttribs(C(sub), p.get()), 0);
  EXPECT_EQ(RowCount("vx2_channel_privileges", "b_cp_flag_autoop <> 0 OR b_cp_flag_autovoice <> 0"), 0);
}

TEST_F(ChannelTree, RegisteredChannelAndPlayerAttributesAreStoredLater) {
  const int32_t top = Add("Top", cfUnregistered);
  TClients clients(kServerId, storage.get());
  TClientPtr p = MakeClient(4, spRegistered, 81);
  p->ChannelPrivileges = cpChannelAdmin;
  channels->SetChannelAttribs(C(top), p.get());
  TClient* registered = clients.AddClient(std::move(p));
  TClientPtr guest = MakeClient(5);
  guest->ChannelPrivileges = cpChannelAdmin;
  channels->SetChannelAttribs(C(top), guest.get());
  clients.AddClient(std::move(guest));
  EXPECT_EQ(RowCount("vx2_channel_privileges"), 0);

  C(top)->Flags &= static_cast<uint16_t>(~cfUnregistered);
  channels->SaveChannel(C(top));
  channels->UpdateChannelAttribs(C(top), clients);
  EXPECT_EQ(RowCount("vx2_channel_privileges", "i_cp_client_id = 81"), 1);
  EXPECT_EQ(RowCount("vx2_channel_privileges"), 1);

  // A player who registers afterwards.
  TClient* later = clients.GetClient(5);
  later->PlayerPrivileges |= spRegistered;
  later->AccountID = 82;
  channels->UpdatePlayerChannelAttribs(later);
  EXPECT_EQ(RowCount("vx2_channel_privileges"), 2);
  EXPECT_NE(registered, nullptr);
}

}  // namespace
}  // namespace vx
