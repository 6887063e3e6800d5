// The typed stores on both backends: each record written through its store reads back the same, and
// statements carry their own values, so nothing of one run reaches another (also across threads).
#include <gtest/gtest.h>

#include <thread>

#include "storage/account_store.h"
#include "storage/ban_store.h"
#include "storage/channel_store.h"
#include "storage/privilege_store.h"
#include "storage/server_store.h"
#include "support/storage_fixtures.h"

namespace vx {
namespace {

using namespace vx::testing;

class StoresTest : public BackendTest {
 protected:
  TServerStore Servers() { return TServerStore(*storage); }
  TChannelStore Channels() { return TChannelStore(*storage); }
  TPrivilegeStore Privileges() { return TPrivilegeStore(*storage); }
  TBanStore Bans() { return TBanStore(*storage); }
  TAccountStore Accounts() { return TAccountStore(*storage); }
};

TEST_P(StoresTest, ServerRowsRoundTrip) {
  const int32_t first = static_cast<int32_t>(Servers().AddServer(8767));
  const int32_t second = static_cast<int32_t>(Servers().AddServer(8767));
  ASSERT_GT(first, 0);
  ASSERT_GT(second, first);
  TServerRow row;
  row.ID = second;
  row.Active = true;
  row.UDPPort = 9100;
  row.Name = "O'Brien's \"place\"";
  row.WelcomeMessage = "hello; DROP TABLE vx2_servers; --";
  row.MaxUsers = 40;
  row.Password = "pw";
  row.ClanServer = true;
  for (size_t c = 0; c < kStoredCodecCount; ++c) row.AllowCodec[c] = c % 3 == 0;
  row.WebLinkURL = "http://link";
  row.WebPostURL = "http://post";
  ASSERT_TRUE(Servers().SaveServer(row));

  const std::optional<TServerRow> read = Servers().ReadServer(second);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Name, row.Name);
  EXPECT_EQ(read->WelcomeMessage, row.WelcomeMessage);
  EXPECT_EQ(read->UDPPort, 9100);
  EXPECT_EQ(read->MaxUsers, 40);
  EXPECT_EQ(read->Password, "pw");
  EXPECT_TRUE(read->ClanServer);
  EXPECT_TRUE(read->Active);
  EXPECT_EQ(read->AllowCodec, row.AllowCodec);
  EXPECT_EQ(read->WebLinkURL, "http://link");
  EXPECT_EQ(read->WebPostURL, "http://post");
  EXPECT_FALSE(Servers().ReadServer(second + 1).has_value());

  const std::vector<TServerRow> list = Servers().ListServers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, first);
  EXPECT_EQ(list[0].UDPPort, 8767);
  EXPECT_EQ(list[1].ID, second);
  EXPECT_EQ(list[1].Name, row.Name);
  EXPECT_TRUE(list[1].Active);
  EXPECT_EQ(Servers().FindServerByPort(9100), second);
  EXPECT_EQ(Servers().FindServerByPort(8767), first);
  EXPECT_FALSE(Servers().IsPortInUse(9101));

  ASSERT_TRUE(Servers().DeleteServer(first));
  EXPECT_EQ(Servers().ListServers().size(), 1u);
  EXPECT_FALSE(Servers().IsPortInUse(8767));
}

TEST_P(StoresTest, ChannelRowsRoundTrip) {
  TChannelRow lobby;
  lobby.DBParentId = -1;
  lobby.Name = "Lobby";
  lobby.Topic = "topic";
  lobby.Description = "desc";
  lobby.Password = "secret";
  lobby.Codec = 5;
  lobby.MaxUsers = 12;
  lobby.Order = 65535;  // an order of -1 as the session stores it
  lobby.Moderated = true;
  lobby.Hierarchical = true;
  lobby.Created = EncodeDateTime(2024, 5, 6, 7, 8, 9, 123);
  const int64_t id = Channels().AddChannel(3, lobby);
  ASSERT_GT(id, 0);
  TChannelRow sub = lobby;
  sub.DBParentId = static_cast<int32_t>(id);
  sub.Name = "Sub";
  sub.Password.clear();
  sub.Hierarchical = false;
  const int64_t subId = Channels().AddChannel(3, sub);
  ASSERT_GT(subId, id);

  TChannelRow read = Channels().ReadChannel(3, static_cast<int32_t>(id));
  EXPECT_EQ(read.DBId, id);
  EXPECT_EQ(read.DBParentId, -1);
  EXPECT_EQ(read.Name, "Lobby");
  EXPECT_EQ(read.Order, 65535);
  EXPECT_EQ(read.Flags(), 0x02 | 0x04 | 0x08);
  EXPECT_EQ(DateTimeToText(read.Created), "06052024070809123");
  EXPECT_EQ(Channels().ReadChannel(4, static_cast<int32_t>(id)).DBId, 0);  // another server's id

  read.Name = "Renamed";
  read.Password.clear();
  read.Created = 0;  // an edit keeps the stored creation time
  ASSERT_TRUE(Channels().SaveChannel(3, read));
  const std::vector<TChannelRow> list = Channels().ListChannels(3);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "Renamed");
  EXPECT_EQ(list[0].Flags() & 0x04, 0);
  EXPECT_EQ(DateTimeToText(list[0].Created), "06052024070809123");
  EXPECT_EQ(list[1].DBParentId, id);
  EXPECT_TRUE(Channels().ListChannels(4).empty());

  ASSERT_TRUE(Channels().DeleteChannel(3, static_cast<int32_t>(subId)));
  EXPECT_EQ(Channels().ListChannels(3).size(), 1u);
}

TEST_P(StoresTest, PrivilegeRowsRoundTrip) {
  // Group rows: written twice (insert, then update), read back by the names given.
  TPermissionFlags flags;
  for (size_t i = 0; i < kStoredPermissions.size(); ++i) flags.push_back({kStoredPermissions[i], i % 2 == 0});
  ASSERT_TRUE(Privileges().SaveServerPrivileges(1, "_ugV", flags));
  for (auto& flag : flags) flag.second = !flag.second;
  ASSERT_TRUE(Privileges().SaveServerPrivileges(1, "_ugV", flags));
  TPermissionFlags read = flags;
  for (auto& flag : read) flag.second = !flag.second;
  ASSERT_TRUE(Privileges().ReadServerPrivileges(1, "_ugV", read));
  EXPECT_EQ(read, flags);
  auto rows = storage->OpenSQL(TStatement::FromText("SELECT count(*) AS i_n FROM vx2_server_privileges"));
  EXPECT_EQ(rows->CurrentRow().GetInteger("i_n"), 1);
  TPermissionFlags untouched = read;
  EXPECT_FALSE(Privileges().ReadServerPrivileges(2, "_ugV", untouched));
  EXPECT_EQ(untouched, read);
  TPermissionFlags unknown = {{"NoSuchPermission", true}};
  EXPECT_THROW(Privileges().ReadServerPrivileges(1, "_ugV", unknown), EInvalidField);
  EXPECT_EQ(ServerPrivilegeColumn("AccessVoice"), "b_sp_AccessVoice");
  EXPECT_EQ(ServerPrivilegeParameter("SendTextToAll"), ":bSendTextToAllPlayers");

  // Channel privileges, with the names their listings add.
  const int32_t account = static_cast<int32_t>(Accounts().AddAccount(1, "alice", "pw", false));
  TChannelRow channel;
  channel.DBParentId = -1;
  channel.Name = "Lobby";
  const int32_t lobby = static_cast<int32_t>(Channels().AddChannel(1, channel));
  ASSERT_GT(account, 0);
  ASSERT_GT(lobby, 0);
  TChannelPrivilegeRow row;
  row.AccountID = account;
  row.ChannelID = lobby;
  row.AutoOperator = true;
  ASSERT_TRUE(Privileges().SaveChannelPrivilege(1, row));
  row.Admin = true;
  ASSERT_TRUE(Privileges().SaveChannelPrivilege(1, row));
  const auto stored = Privileges().ReadChannelPrivilege(1, account, lobby);
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->Admin && stored->AutoOperator && !stored->AutoVoice);
  const auto byChannel = Privileges().ListChannelPrivileges(1, lobby);
  ASSERT_EQ(byChannel.size(), 1u);
  EXPECT_EQ(byChannel[0].AccountID, account);
  EXPECT_EQ(byChannel[0].AccountName, "alice");
  const auto byAccount = Privileges().ListAccountPrivileges(1, account);
  ASSERT_EQ(byAccount.size(), 1u);
  EXPECT_EQ(byAccount[0].ChannelID, lobby);
  EXPECT_EQ(byAccount[0].ChannelName, "Lobby");
  EXPECT_EQ(byAccount[0].ChannelParentID, -1);

  ASSERT_TRUE(Privileges().ClearModeratedPrivileges(1, lobby));
  EXPECT_FALSE(Privileges().ReadChannelPrivilege(1, account, lobby)->AutoOperator);
  ASSERT_TRUE(Privileges().DeleteChannelPrivilege(1, account, lobby));
  EXPECT_FALSE(Privileges().ReadChannelPrivilege(1, account, lobby).has_value());
}

TEST_P(StoresTest, BanRowsRoundTrip) {
  ASSERT_GT(Bans().AddBan(1, 10, "10.0.*.*", "admin"), 0);
  ASSERT_GT(Bans().AddBan(1, 0, "1.2.3.4", "a"), 0);
  ASSERT_GT(Bans().AddBan(2, 0, "1.2.3.4", "other server"), 0);
  const int64_t replaced = Bans().ReplaceBan(1, 60, "1.2.3.4", "b");
  ASSERT_GT(replaced, 0);
  std::vector<TBanRow> bans = Bans().ListBans(1);
  ASSERT_EQ(bans.size(), 2u);
  EXPECT_EQ(bans[0].IP, "10.0.*.*");
  EXPECT_EQ(bans[0].Minutes, 10);
  EXPECT_LT(SecondsDiff(Now(), bans[0].Created), 60);
  EXPECT_EQ(bans[1].ID, replaced);
  EXPECT_EQ(bans[1].By, "b");
  EXPECT_EQ(bans[1].Minutes, 60);

  // Without replace_ban.sql in the statement directory: delete and insert, with the same outcome.
  fs::create_directory(dir / "sql");
  for (auto& entry : fs::directory_iterator(sqlDir))
    if (entry.path().filename() != "replace_ban.sql")
      fs::copy_file(entry.path(), dir.Path() / "sql" / entry.path().filename());
  storage->StatementDir = dir / "sql/";
  const int64_t again = Bans().ReplaceBan(1, 5, "1.2.3.4", "c");
  ASSERT_GT(again, replaced);
  bans = Bans().ListBans(1);
  ASSERT_EQ(bans.size(), 2u);
  EXPECT_EQ(bans[1].By, "c");

  ASSERT_TRUE(Bans().DeleteBan(2, bans[0].ID));  // another server's ban id: nothing
  EXPECT_EQ(Bans().ListBans(1).size(), 2u);
  ASSERT_TRUE(Bans().DeleteBan(1, bans[0].ID));
  ASSERT_TRUE(Bans().DeleteBansOf(1, "1.2.3.4"));
  EXPECT_TRUE(Bans().ListBans(1).empty());
  ASSERT_TRUE(Bans().RemoveBans(2));
  EXPECT_TRUE(Bans().ListBans(2).empty());
}

TEST_P(StoresTest, StatementsCarryTheirOwnValues) {
  // A run leaves nothing behind: the same statement without values reads NULLs, not the last values.
  const std::string select = "SELECT :sName AS s_v, :iN AS i_n";
  // The first value bound to a name wins, whatever the case of the name.
  auto rows = storage->OpenSQL(
      TStatement::FromText(select).BindString(":sName", "x").BindInteger("in", 7).BindString(":SNAME", "y"));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->CurrentRow().GetString("s_v"), "x");
  EXPECT_EQ(rows->CurrentRow().GetInteger("i_n"), 7);
  rows = storage->OpenSQL(TStatement::FromText(select));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->CurrentRow().GetString("s_v"), "");
  EXPECT_EQ(rows->CurrentRow().GetInteger("i_n"), 0);

  // Threads that interleave their statements on the one storage each get exactly their own rows back.
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) Bans().AddBan(10 + t, i, "10.0." + std::to_string(t) + ".1", "t");
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 3; ++t) {
    const std::vector<TBanRow> bans = Bans().ListBans(10 + t);
    ASSERT_EQ(bans.size(), static_cast<size_t>(kPerThread)) << t;
    for (int i = 0; i < kPerThread; ++i) {
      EXPECT_EQ(bans[i].Minutes, i) << t;
      EXPECT_EQ(bans[i].IP, "10.0." + std::to_string(t) + ".1");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoresTest, ::testing::Values(TBackend::SQLite, TBackend::MariaDB), BackendName);

}  // namespace
}  // namespace vx
