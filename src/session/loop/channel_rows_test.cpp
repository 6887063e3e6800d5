/*
 * Checks the row side of the channel tree against a real SQLite database. The fixture holds one
 * tree and the rows object that stores it; tests change the tree through the rows object, then
 * count table rows or load a second tree to see what was really stored. Rights are checked in the
 * same two places: dropping a player's attributes from memory forces the next lookup to read the
 * database. The last test drops tables to make the stores fail, and expects a log line and a
 * usable tree.
 */
#include "session/loop/channel_rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "session/model/clients.h"
#include "session/model/result_codes.h"
#include "support/session_fixtures.h"

namespace vx {
namespace {

using testing::MakeChannel;
using testing::MakeClient;

// A tree whose rows go to a fresh SQLite database; the tree's own rules are channels_test.cpp's.
class ChannelRows : public testing::SessionStorageTest {
 protected:
  void SetUp() override {
    // The base class provides the storage, so it has to run before the rows object takes the
    // pointer and the tree takes its hooks.
    SessionStorageTest::SetUp();
    rows = std::make_unique<TChannelRows>(kServerId, storage.get());
    channels = NewTree();
  }
  std::unique_ptr<TChannels> NewTree() { return std::make_unique<TChannels>(kServerId, rows->TreeHooks()); }
  TChannel* C(int32_t id) { return channels->GetChannelByID(id); }
  int32_t Add(const std::string& name, uint16_t flags, int32_t parent = -1, const std::string& password = "") {
    return rows->AddChannel(*channels, MakeChannel(name, flags, parent, password));
  }
  // Counts the whole table, so a leftover row of any channel shows up in the total.
  int StoredChannels() { return RowCount("vx2_channels"); }
  // A fresh tree of the same server, loaded from the database.
  std::unique_ptr<TChannels> Reload() {
    // Shares only the database with the first tree. Whatever was never stored is missing here,
    // which is how the tests tell memory from rows.
    auto tree = NewTree();
    rows->LoadChannels(*tree);
    return tree;
  }

  std::unique_ptr<TChannelRows> rows;
  std::unique_ptr<TChannels> channels;
};

TEST_F(ChannelRows, SubChannelsAreStoredUnderTheirParentsRow) {
  const int32_t parent = Add("Parent", cfHierarchical | cfModerated | cfUnregistered);
  ASSERT_GT(Add("Sub", cfHierarchical | cfDefault | cfPassword, parent), 0);
  // Unregistered with its parent although it asked to be registered.
  EXPECT_EQ(StoredChannels(), 0);

  const int32_t regParent = Add("Stored", cfHierarchical);
  // The opposite case: the child asks to be unregistered, but its registered parent decides, so it
  // gets a row that names the parent's.
  const int32_t regSub = Add("Child", cfUnregistered, regParent);
  EXPECT_GT(C(regSub)->DBId, 0);
  EXPECT_EQ(C(regSub)->DBParentId, C(regParent)->DBId);
  EXPECT_EQ(StoredChannels(), 2);
}

TEST_F(ChannelRows, AFormerDefaultChannelKeepsItsStoredFlag) {
  ASSERT_TRUE(rows->LoadChannels(*channels));  // the stored built-in default channel
  const int32_t first = channels->GetDefaultChannel();
  ASSERT_GT(Add("NewDefault", cfDefault), 0);
  EXPECT_FALSE(C(first)->IsDefault());
  // Adding the new default takes the flag from the old channel in memory, but AddChannel saves
  // only the channel it added. The old row is not rewritten, hence two rows with the flag.
  EXPECT_EQ(RowCount("vx2_channels", "b_channel_flag_default <> 0"), 2);
}

TEST_F(ChannelRows, DeletingATreeDeletesItsRows) {
  const int32_t def = Add("Default", cfDefault);
  const int32_t top = Add("Top", cfHierarchical);
  Add("A", 0, top);
  const int32_t other = Add("Other", cfHierarchical);
  // B is added after Other, so the sub-channels of Top do not lie next to each other in the order
  // of creation.
  Add("B", 0, top);
  const int32_t x = Add("X", 0, other);
  EXPECT_EQ(StoredChannels(), 6);

  // A refused deletion keeps every row.
  EXPECT_EQ(rows->DeleteChannelTree(*channels, 999), rcChannelIdNotFound);
  // The tree refuses both ids, an unknown one and the default channel, and the rows have to
  // survive although the row deletion runs before the tree's own check.
  EXPECT_EQ(rows->DeleteChannelTree(*channels, def), rcDefaultChannelUndeletable);
  EXPECT_EQ(StoredChannels(), 6);
  EXPECT_EQ(rows->DeleteChannelTree(*channels, top), 0);
  EXPECT_EQ(C(top), nullptr);
  // Of the six rows, Top, A and B are gone; Default, Other and X remain.
  EXPECT_EQ(StoredChannels(), 3);
  // A single sub-channel.
  EXPECT_EQ(rows->DeleteChannelTree(*channels, x), 0);
  // Lists x alone, with nothing left over from the earlier deletions.
  EXPECT_EQ(channels->ChangedChannels, std::vector<int32_t>{x});
  EXPECT_EQ(StoredChannels(), 2);
  EXPECT_EQ(RowCount("vx2_channels", "s_channel_name IN ('Default', 'Other')"), 2);
}

TEST_F(ChannelRows, EmptyDatabaseStartsWithAStoredDefaultChannel) {
  // Set before loading, because the built-in default channel takes its codec from the tree when it
  // is created.
  channels->DefaultCodec = 6;
  ASSERT_TRUE(rows->LoadChannels(*channels));
  ASSERT_EQ(channels->Count(), 1u);
  TChannel* def = channels->GetDefaultChannelAsPointer();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Name, "Default");
  EXPECT_EQ(def->Topic, "Default");
  EXPECT_EQ(def->Description, "Default Channel");
  // An exact comparison: the channel is registered, since cfUnregistered is absent, and it has no
  // password flag.
  EXPECT_EQ(def->Flags, cfDefault);
  EXPECT_EQ(def->Codec, 6);
  EXPECT_GT(def->DBId, 0);
  channels->SetDefaultChannelMaxUsers(16);
  EXPECT_EQ(def->MaxUsers, 16);
  EXPECT_EQ(StoredChannels(), 1);
}

TEST_F(ChannelRows, StoredTreeLoadsWithNewIds) {
  // Has no row, so it must be missing after the reload: three channels are left, Top, Sub and
  // Plain.
  Add("Unstored", cfUnregistered);
  const int32_t top = rows->AddChannel(*channels, [] {
    auto c = MakeChannel("Top", cfHierarchical | cfModerated | cfDefault, -1, "  pw  ");
    c->Topic = "topic";
    // Longer than a description may be, so it has to come back cut to exactly
    // kMaxDescriptionLength.
    c->Description = std::string(5000, 'd');
    // A negative order shows that the sign survives the unsigned value in the row: -3 is written
    // as 65533 and read as -3.
    c->Order = -3;
    c->MaxUsers = 40;
    c->Codec = 11;
    return c;
  }());
  Add("Sub", 0, top);
  Add("Plain", 0);
  auto loaded = Reload();
  ASSERT_EQ(loaded->Count(), 3u);
  // Finding Top by a lower-case name also shows that the lookup ignores case.
  TChannel* t = loaded->GetChannelByName("top", -1);
  ASSERT_NE(t, nullptr);
  // Top was added second in the first tree and is the first channel here, so ids come from loading
  // and not from the rows.
  EXPECT_EQ(t->Id, 1);
  // The password flag is not a stored field; it is back because the loaded password is not empty.
  EXPECT_EQ(t->Flags, cfHierarchical | cfModerated | cfDefault | cfPassword);
  EXPECT_EQ(t->Password, "pw");
  EXPECT_EQ(t->Topic, "topic");
  EXPECT_EQ(t->Description.size(), kMaxDescriptionLength);
  EXPECT_EQ(t->Order, -3);
  EXPECT_EQ(t->MaxUsers, 40);
  EXPECT_EQ(t->Codec, 11);
  TChannel* s = loaded->GetChannelByName("Sub", t->Id);
  ASSERT_NE(s, nullptr);
  // Of the parent's four flags only cfModerated is left on the sub-channel, and the codec 11 below
  // is the parent's too.
  EXPECT_EQ(s->Flags, cfModerated);
  EXPECT_EQ(s->Codec, 11);
  EXPECT_EQ(s->DBParentId, t->DBId);
  // Loading wrote nothing back.
  EXPECT_EQ(StoredChannels(), 3);
}

TEST_F(ChannelRows, LoadingStopsAtAThousandChannels) {
  {
    // Rows written straight into the table by one statement run (one transaction) to keep it fast.
    TStorageLock guard(*storage);
    std::string sql;
    for (int i = 1; i <= 1000; ++i)
      sql +=
          "INSERT INTO vx2_channels (i_channel_id, i_channel_server_id, i_channel_parent_id, s_channel_name, "
          "b_channel_flag_hierarchical) VALUES (" +
          std::to_string(i) + ", " + std::to_string(kServerId) + ", -1, 'c" + std::to_string(i) + "', -1);";
    // Row 1001 names an existing parent, so nothing but the limit can keep it out.
    sql +=
        "INSERT INTO vx2_channels (i_channel_id, i_channel_server_id, i_channel_parent_id, s_channel_name) "
        "VALUES (1001, " +
        std::to_string(kServerId) + ", 1, 'sub');";
    ASSERT_TRUE(storage->ExecSQL(TStatement::FromText(sql)));
  }
  auto loaded = Reload();
  // The top-level pass reaches the limit with its 1000 rows, and the second pass stops at once.
  EXPECT_EQ(loaded->Count(), TChannelRows::kLoadLimit);
  EXPECT_EQ(loaded->GetChannelByName("sub", -1), nullptr);
}

TEST_F(ChannelRows, RegisteringATopLevelChannelStoresItsSubChannels) {
  const int32_t top = Add("Top", cfUnregistered | cfHierarchical);
  const int32_t a = Add("A", 0, top);
  // A and B ask for different registration, yet both follow Top: neither is stored now, and both
  // are stored later.
  const int32_t b = Add("B", cfUnregistered, top);
  EXPECT_EQ(StoredChannels(), 0);

  // What the flag commands do: change the flags, store the channel, push the flags down.
  C(top)->Flags &= static_cast<uint16_t>(~cfUnregistered);
  rows->SaveChannel(*channels, C(top));
  rows->UpdateSubChannels(*channels, C(top));
  EXPECT_EQ(channels->ChangedChannels, (std::vector<int32_t>{a, b}));
  // SaveChannel wrote Top; UpdateSubChannels then inserted A and B, which still had DBId 0.
  EXPECT_EQ(StoredChannels(), 3);
  EXPECT_EQ(C(a)->DBParentId, C(top)->DBId);
  auto loaded = Reload();
  TChannel* lt = loaded->GetChannelByName("Top", -1);
  ASSERT_NE(lt, nullptr);
  EXPECT_NE(loaded->GetChannelByName("A", lt->Id), nullptr);
  EXPECT_NE(loaded->GetChannelByName("B", lt->Id), nullptr);

  // Unregistering removes every row of the tree.
  C(top)->Flags |= cfUnregistered;
  // No SaveChannel is needed on this path: it ignores unregistered channels, and UpdateSubChannels
  // deletes the sub-channel rows and then Top's own.
  rows->UpdateSubChannels(*channels, C(top));
  EXPECT_EQ(StoredChannels(), 0);
  // The ids are reset along with the rows, so registering the tree again would insert new rows
  // instead of updating missing ones.
  EXPECT_EQ(C(top)->DBId, 0);
  EXPECT_EQ(C(a)->DBId, 0);
  EXPECT_FALSE(C(b)->IsRegistered());
}

TEST_F(ChannelRows, StoredPrivilegesAreReadOnceAndWrittenBack) {
  const int32_t reg = Add("Reg", cfModerated);
  // Player id 9 belongs to this session and account 55 to the stored row; the later session below
  // has id 10 and the same account.
  TClientPtr player = MakeClient(9, spRegistered, 55);
  player->ChannelPrivileges = cpAutoVoice;
  rows->SetChannelAttribs(*channels, C(reg), player.get());
  EXPECT_EQ(RowCount("vx2_channel_privileges", "b_cp_flag_autovoice <> 0"), 1);

  // A later session of the same account: voice comes with the stored auto-voice.
  channels->ClearChannelAttribs(9);
  TClientPtr again = MakeClient(10, spRegistered, 55);
  // Nothing is known for id 10, so the hook reads the row of account 55, and the tree adds live
  // voice to the stored auto-voice.
  EXPECT_EQ(channels->GetChannelAttribs(C(reg), again.get()), cpAutoVoice | cpVoice);
  // Deletes the row behind the tree's back. The same answer afterwards proves that the rights are
  // now held in memory and not read again.
  storage->ExecSQL(TStatement::FromText("DELETE FROM vx2_channel_privileges"));
  EXPECT_EQ(channels->GetChannelAttribs(C(reg), again.get()), cpAutoVoice | cpVoice);

  // Players without account and unregistered channels are never stored.
  const int32_t unreg = Add("Unreg", cfUnregistered);
  TClientPtr guest = MakeClient(11);
  guest->ChannelPrivileges = cpChannelAdmin;
  rows->SetChannelAttribs(*channels, C(reg), guest.get());
  again->ChannelPrivileges = cpChannelAdmin;
  rows->SetChannelAttribs(*channels, C(unreg), again.get());
  // The table was emptied above, so 0 means that neither the guest nor the unregistered channel
  // wrote a row.
  EXPECT_EQ(RowCount("vx2_channel_privileges"), 0);
  EXPECT_EQ(channels->GetChannelAttribs(C(reg), guest.get()), cpChannelAdmin);

  // Channel admin stored, then nothing left: the row goes.
  rows->SetChannelAttribs(*channels, C(reg), again.get());
  EXPECT_EQ(RowCount("vx2_channel_privileges", "b_cp_flag_admin <> 0"), 1);
  again->ChannelPrivileges = cpOperator;  // operator lives in memory only
  rows->SetChannelAttribs(*channels, C(reg), again.get());
  // Operator is not among the stored bits, so the write turns into a delete.
  EXPECT_EQ(RowCount("vx2_channel_privileges"), 0);
}

TEST_F(ChannelRows, ClearModeratedAttribsKeepsChannelAdmin) {
  const int32_t top = Add("Top", cfHierarchical | cfModerated);
  const int32_t sub = Add("Sub", 0, top);
  TClientPtr p = MakeClient(4, spRegistered, 77);
  p->ChannelPrivileges = cpChannelAdmin | cpAutoOperator | cpOperator;
  rows->SetChannelAttribs(*channels, C(top), p.get());
  p->ChannelPrivileges = cpAutoVoice | cpVoice;
  rows->SetChannelAttribs(*channels, C(sub), p.get());
  // Sub is registered like its parent, so the two calls store one row each: channel admin with
  // auto-operator for Top, auto-voice for Sub.
  EXPECT_EQ(RowCount("vx2_channel_privileges"), 2);
  rows->ClearModeratedChannelAttribs(*channels, C(top));
  EXPECT_EQ(channels->GetChannelAttribs(C(top), p.get()), cpChannelAdmin);
  EXPECT_EQ(channels->GetChannelAttribs(C(sub), p.get()), 0);
  EXPECT_EQ(RowCount("vx2_channel_privileges", "b_cp_flag_autoop <> 0 OR b_cp_flag_autovoice <> 0"), 0);
  // What the rows kept is what a later session reads.
  channels->ClearChannelAttribs(4);
  EXPECT_EQ(channels->GetChannelAttribs(C(top), p.get()), cpChannelAdmin);
  EXPECT_EQ(channels->GetChannelAttribs(C(sub), p.get()), 0);
}

TEST_F(ChannelRows, RegisteredChannelAndPlayerAttributesAreStoredLater) {
  const int32_t top = Add("Top", cfUnregistered);
  TClients clients(kServerId, storage.get());
  TClientPtr p = MakeClient(4, spRegistered, 81);
  p->ChannelPrivileges = cpChannelAdmin;
  // The channel is unregistered, so this right stays in memory until UpdateChannelAttribs brings
  // it to the table.
  rows->SetChannelAttribs(*channels, C(top), p.get());
  TClient* registered = clients.AddClient(std::move(p));
  TClientPtr guest = MakeClient(5);
  guest->ChannelPrivileges = cpChannelAdmin;
  rows->SetChannelAttribs(*channels, C(top), guest.get());
  clients.AddClient(std::move(guest));
  EXPECT_EQ(RowCount("vx2_channel_privileges"), 0);

  C(top)->Flags &= static_cast<uint16_t>(~cfUnregistered);
  // Has to come before the attributes: it gives the channel its DBId, and privileges for a channel
  // with DBId 0 are not written.
  rows->SaveChannel(*channels, C(top));
  rows->UpdateChannelAttribs(C(top), clients);
  EXPECT_EQ(RowCount("vx2_channel_privileges", "i_cp_client_id = 81"), 1);
  // Player 5 holds the same right but has no account, so the row of account 81 is the only one.
  EXPECT_EQ(RowCount("vx2_channel_privileges"), 1);

  // A player who registers afterwards.
  TClient* later = clients.GetClient(5);
  later->PlayerPrivileges |= spRegistered;
  later->AccountID = 82;
  // Finds the right still kept in memory under player id 5 and stores it under the new account 82.
  rows->UpdatePlayerChannelAttribs(*channels, later);
  EXPECT_EQ(RowCount("vx2_channel_privileges"), 2);
  EXPECT_NE(registered, nullptr);
}

// A store that fails is logged under the tree operation it served, and the tree goes on.
TEST_F(ChannelRows, FailuresAreLoggedUnderTheTreeOperation) {
  const int32_t reg = Add("Reg", cfModerated);
  TClients clients(kServerId, storage.get());
  TClient* player = clients.AddClient(MakeClient(4, spRegistered, 81));
  player->ChannelPrivileges = cpChannelAdmin;
  // Dropped only after the channel is stored. With a valid DBId and account the calls get past the
  // early returns and reach the failing store.
  ASSERT_TRUE(storage->ExecSQL(TStatement::FromText("DROP TABLE vx2_channel_privileges")));
  const std::string lost = " Exception: EInvalidField.OpenSQL Error: no such table: vx2_channel_privileges";
  const struct {
    const char* operation;
    std::function<void()> run;
  } cases[] = {
      {"SetChannelAttribs", [&] { rows->SetChannelAttribs(*channels, C(reg), player); }},
      {"UpdateChannelAttribs", [&] { rows->UpdateChannelAttribs(C(reg), clients); }},
      {"UpdatePlayerChannelAttribs", [&] { rows->UpdatePlayerChannelAttribs(*channels, player); }},
      {"GetChannelAttribs",
       [&] {
         // Without this the rights set by the first case would answer from memory and the failing
         // read would never run.
         channels->ClearChannelAttribs(4);
         EXPECT_EQ(channels->GetChannelAttribs(C(reg), player), 0);
       }},
      {"GetChannelAttribs", [&] { EXPECT_EQ(channels->KnownChannelAttribs(C(reg), player), std::nullopt); }},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so a line logged by an earlier case cannot satisfy the check.
    log.Clear();
    c.run();
    EXPECT_TRUE(log.Contains("ERROR,All,CHANNEL,\tSID: 7 " + std::string(c.operation) + lost)) << c.operation;
  }
  // A write that failed leaves the record in memory all the same.
  rows->SetChannelAttribs(*channels, C(reg), player);
  EXPECT_EQ(channels->GetChannelAttribs(C(reg), player), cpChannelAdmin);

  // Unreadable channel rows load nothing, not even a default channel that would be a second one.
  log.Clear();
  ASSERT_TRUE(storage->ExecSQL(TStatement::FromText("DROP TABLE vx2_channels")));
  // Uses NewTree and not Reload, because Reload drops the result of LoadChannels, which is what is
  // checked here.
  auto loaded = NewTree();
  EXPECT_FALSE(rows->LoadChannels(*loaded));
  EXPECT_EQ(loaded->Count(), 0u);
  EXPECT_TRUE(log.Contains(
      "ERROR,All,CHANNEL,\tSID: 7 LoadChannels Exception: EInvalidField.OpenSQL Error: no such table: vx2_channels"));
}

}  // namespace
}  // namespace vx
