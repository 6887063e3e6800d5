// Every statement file of the catalogue against a fresh database: the parameters each one takes, the
// columns each query returns, when it returns none, and what each write changes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "platform/text_utils.h"
#include "storage/account_store.h"
#include "storage/ban_store.h"
#include "storage/channel_store.h"
#include "storage/lease_store.h"
#include "storage/server_store.h"
#include "support/storage_fixtures.h"

namespace vx {
namespace {

using namespace vx::testing;

using TParams = std::vector<std::pair<std::string, TBoundValue>>;
TBoundValue I(int64_t v) { return v; }
TBoundValue B(bool v) { return v; }
TBoundValue S(std::string v) { return v; }
TBoundValue D(TDateTime v) { return v; }

std::string PermissionParameter(const std::string& p) {
  return p == "SendTextToAll" ? ":bSendTextToAllPlayers" : ":b" + p;
}
const std::vector<std::string> kCodecs = {"celp51",     "celp63",     "gsm148",    "gsm164",    "celp52",
                                          "speex2150",  "speex3950",  "speex5950", "speex8000", "speex11000",
                                          "speex15000", "speex18200", "speex24600"};
const std::vector<std::string> kCodecParameters = {
    ":bCelp51",    ":bCelp63",    ":bGSM148",     ":bGSM164",     ":bCelp52",     ":bSpeex2150", ":bSpeex3950",
    ":bSpeex5950", ":bSpeex8000", ":bSpeex11000", ":bSpeex15000", ":bSpeex18200", ":bSpeex24600"};

template <typename T>
std::vector<T> Concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  return Concat<std::string>(std::move(a), b);
}
TParams Concat(TParams a, const TParams& b) { return Concat<std::pair<std::string, TBoundValue>>(std::move(a), b); }
std::vector<std::string> PermissionColumns() {
  std::vector<std::string> out;
  for (auto& p : kStoredPermissions) out.push_back("b_sp_" + p);
  return out;
}
std::vector<std::string> PermissionParameters() {
  std::vector<std::string> out;
  for (auto& p : kStoredPermissions) out.push_back(PermissionParameter(p));
  return out;
}
std::vector<std::string> CodecColumns() {
  std::vector<std::string> out;
  for (auto& c : kCodecs) out.push_back("b_server_allow_codec_" + c);
  return out;
}

const std::vector<std::string> kChannelColumns = {"i_channel_id",
                                                  "i_channel_parent_id",
                                                  "s_channel_name",
                                                  "s_channel_topic",
                                                  "s_channel_description",
                                                  "s_channel_password",
                                                  "i_channel_codec",
                                                  "i_channel_maxusers",
                                                  "i_channel_order",
                                                  "b_channel_flag_moderated",
                                                  "b_channel_flag_hierarchical",
                                                  "b_channel_flag_default",
                                                  "dt_channel_created"};
const std::vector<std::string> kChannelParameters = {":iServerID",  ":iMaxUsers",     ":iOrder",  ":iCodec",
                                                     ":sPassword",  ":sName",         ":sTopic",  ":sDescription",
                                                     ":bModerated", ":bHierarchical", ":bDefault"};
const std::vector<std::string> kClientListColumns = {"i_client_id", "s_client_name", "b_client_privilege_serveradmin",
                                                     "dt_client_created", "dt_client_lastonline"};
const std::vector<std::string> kFlagColumns = {"b_cp_flag_admin", "b_cp_flag_autoop", "b_cp_flag_autovoice"};

// The catalogue: every statement file with the parameters it takes (exactly as written).
const std::vector<std::pair<std::string, std::vector<std::string>>>& Catalogue() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> c = {
      {"create_servers.sql", {}},
      {"new_server.sql", {":iServerPort", ":dtServerCreated"}},
      {"read_servers.sql", {}},
      {"read_server.sql", {":iServerID"}},
      {"edit_server.sql", Concat({":iServerID", ":iMaxUser", ":iServerPort", ":bActive", ":bClanServer", ":sName",
                                  ":sWelcome", ":sPassword", ":sWebPostURL", ":sWebLinkURL"},
                                 kCodecParameters)},
      {"delete_server.sql", {":iServerID"}},
      {"read_server_port.sql", {":iPort"}},
      {"set_server_active.sql", {":iServerID", ":bActive"}},
      {"create_server_privileges.sql", {}},
      {"read_server_privilege.sql", {":iServerID", ":sGroup"}},
      {"new_server_privilege.sql", Concat({":iServerID", ":sGroup"}, PermissionParameters())},
      {"edit_server_privilege.sql", Concat({":iServerID", ":sGroup"}, PermissionParameters())},
      {"create_channels.sql", {}},
      {"read_channels.sql", {":iServerID"}},
      {"read_channel.sql", {":iServerID", ":iChannelID"}},
      {"new_channel.sql", Concat({":iParentID", ":dtCreated"}, kChannelParameters)},
      {"edit_channel.sql", Concat({":iChannelID"}, kChannelParameters)},
      {"delete_channel.sql", {":iServerID", ":iChannelID"}},
      {"remove_moderatedattribs.sql", {":iServerID", ":iChannelID"}},
      {"create_channel_privileges.sql", {}},
      {"read_channel_privilege.sql", {":iServerID", ":iClientID", ":iChannelID"}},
      {"new_channel_privilege.sql", {":iServerID", ":iClientID", ":iChannelID", ":bAdmin", ":bAutoOP", ":bAutoVoice"}},
      {"edit_channel_privilege.sql", {":iServerID", ":iClientID", ":iChannelID", ":bAdmin", ":bAutoOP", ":bAutoVoice"}},
      {"delete_channel_privilege.sql", {":iServerID", ":iClientID", ":iChannelID"}},
      {"read_channel_privileges.sql", {":iServerID", ":iChannelID"}},
      {"read_client_channels_privileges.sql", {":iServerID", ":iClientID"}},
      {"create_clients.sql", {}},
      {"read_clients.sql", {":iServerID"}},
      {"read_clients_id.sql", {":iClientID", ":iServerID"}},
      {"read_clients_name.sql", {":sName", ":iServerID"}},
      {"read_client_login.sql", {":sName", ":iServerID"}},  // the password is checked by the program
      {"search_client.sql", {":iServerID", ":sName"}},
      {"new_client.sql", {":sName", ":sPassword", ":iServerID", ":bServerAdmin", ":dtCreated"}},
      {"edit_client.sql", {":iClientId", ":sName", ":sPassword", ":iServerID", ":bServerAdmin"}},
      {"delete_client.sql", {":iServerID", ":iClientID"}},
      {"edit_client_lastonline.sql", {":iClientID", ":dtLastOnline"}},
      {"create_bans.sql", {}},
      {"read_bans.sql", {":iServerID"}},
      {"new_ban.sql", {":iServerID", ":sBy", ":sIP", ":dtCreated", ":iMinutes"}},
      {"delete_ban.sql", {":iServerID", ":iBanID"}},
      {"delete_ban_ip.sql", {":iServerID", ":sIP"}},
      {"replace_ban.sql", {":iServerID", ":sBy", ":sIP", ":dtCreated", ":iMinutes"}},
      {"remove_bans.sql", {":iServerID"}},
      {"upgrade_1.sql", {}},
      {"upgrade_2.sql", {}},
      {"upgrade_3.sql", {}},
      {"create_cluster_hosts.sql", {}},
      {"create_cluster_leases.sql", {}},
      {"renew_cluster_host.sql", {":sHost", ":sAddress"}},
      {"take_lease.sql", {":iServerID", ":sHost", ":iSeconds"}},
      {"release_lease.sql", {":iServerID", ":sHost"}},
      {"leave_cluster.sql", {":sHost"}},
      {"read_cluster_hosts.sql", {}},
      {"read_cluster_leases.sql", {}},
  };
  return c;
}

class CatalogueTest : public BackendTest {
 protected:
  static TStatement Bound(const std::string& file, const TParams& params) {
    TStatement s(file);
    for (auto& [name, value] : params) s.Bind(name, value);
    return s;
  }
  bool Exec(const std::string& file, const TParams& params) { return storage->ExecSQL(Bound(file, params)).Ok; }
  int64_t Insert(const std::string& file, const TParams& params) { return storage->InsertSQL(Bound(file, params)); }
  std::unique_ptr<TStorageContainer> Query(const std::string& file, const TParams& params) {
    return storage->OpenSQL(Bound(file, params));
  }
  int Count(const std::string& table) {
    WriteFile(dir / "count.sql", "SELECT count(*) AS i_n FROM " + table + ";");
    auto rows = storage->OpenSQL(TStatement::FromPath(dir / "count.sql"));
    return rows ? rows->CurrentRow().GetInteger("i_n") : -1;
  }
  TServerStore Servers() { return TServerStore(*storage); }
  TAccountStore Accounts() { return TAccountStore(*storage); }
  TChannelStore Channels() { return TChannelStore(*storage); }
  TBanStore Bans() { return TBanStore(*storage); }
  TParams ServerSettings(int64_t id, int64_t port, const std::string& name) {
    TParams p = {{":iServerID", I(id)},
                 {":iMaxUser", I(32)},
                 {":iServerPort", I(port)},
                 {":bActive", B(true)},
                 {":bClanServer", B(false)},
                 {":sName", S(name)},
                 {":sWelcome", S("[hello]")},
                 {":sPassword", S("pw")},
                 {":sWebPostURL", S("http://post")},
                 {":sWebLinkURL", S("http://link")}};
    for (size_t i = 0; i < kCodecParameters.size(); ++i) p.push_back({kCodecParameters[i], B(i % 2 == 0)});
    return p;
  }
  TParams Privileges(int64_t server, const std::string& group, bool value) {
    TParams p = {{":iServerID", I(server)}, {":sGroup", S(group)}};
    for (size_t i = 0; i < kStoredPermissions.size(); ++i)
      p.push_back({PermissionParameter(kStoredPermissions[i]), B(i == 0 ? !value : value)});
    return p;
  }
  TParams Channel(int64_t server, const std::string& name, bool moderated) {
    return {{":iServerID", I(server)},   {":iMaxUsers", I(10)},         {":iOrder", I(3)},
            {":iCodec", I(5)},           {":sPassword", S(" secret ")}, {":sName", S(name)},
            {":sTopic", S("topic")},     {":sDescription", S("desc")},  {":bModerated", B(moderated)},
            {":bHierarchical", B(true)}, {":bDefault", B(false)}};
  }
};

TEST_P(CatalogueTest, EveryStatementTakesExactlyItsParameters) {
  // Both backends have the same statement files.
  std::set<std::string> sqliteFiles, mysqlFiles;
  for (auto& e : fs::directory_iterator(kSqlDir)) sqliteFiles.insert(e.path().filename());
  for (auto& e : fs::directory_iterator(kMySqlDir)) mysqlFiles.insert(e.path().filename());
  EXPECT_EQ(sqliteFiles.size(), 55u);
  EXPECT_EQ(mysqlFiles, sqliteFiles);

  sqlite3* db = nullptr;
  if (!OnMariaDB()) {
    ASSERT_EQ(sqlite3_open(std::string(dir / "server.dbs").c_str(), &db), SQLITE_OK);
  }
  ASSERT_EQ(Catalogue().size(), 54u);
  // The tables of hosts sharing the database come with their own upgrade step.
  ASSERT_TRUE(TLeaseStore(*storage).CreateTables(sqlDir));
  for (auto& [file, expected] : Catalogue()) {
    const std::string text = ReadFile(sqlDir + file);
    ASSERT_FALSE(text.empty()) << file;
    std::set<std::string> found;
    if (!StartsWithText(file, "create_") && !StartsWithText(file, "upgrade_")) {
      if (OnMariaDB()) {
        for (auto& statement : PrepareStatements(text))
          found.insert(statement.Parameters.begin(), statement.Parameters.end());
      }
      const char* next = text.c_str();
      const char* end = next + text.size();
      while (db && next < end) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &stmt, &next), SQLITE_OK)
            << file << ": " << sqlite3_errmsg(db);
        if (!stmt) continue;
        for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i)
          found.insert(sqlite3_bind_parameter_name(stmt, i));
        sqlite3_finalize(stmt);
      }
    }
    EXPECT_EQ(found, std::set<std::string>(expected.begin(), expected.end())) << file;
  }
  if (db) sqlite3_close(db);
}

TEST_P(CatalogueTest, QueriesReturnTheirColumnsOrNone) {
  // A populated database: two servers, privileges, a channel with a sub-channel, accounts, bans.
  const int64_t s1 = Servers().AddServer(8767);
  const int64_t s2 = Servers().AddServer(8767);
  ASSERT_GT(s1, 0);
  ASSERT_GT(s2, s1);
  ASSERT_TRUE(Exec("edit_server.sql", ServerSettings(s2, 9000, "second")));
  ASSERT_TRUE(Exec("new_server_privilege.sql", Privileges(s1, "_ugSA", true)));
  const int64_t parent =
      Insert("new_channel.sql", Concat(Channel(s1, "Lobby", true), {{":iParentID", I(-1)}, {":dtCreated", D(Now())}}));
  const int64_t sub = Insert("new_channel.sql",
                             Concat(Channel(s1, "Sub", false), {{":iParentID", I(parent)}, {":dtCreated", D(Now())}}));
  ASSERT_GT(sub, parent);
  const int64_t admin = Insert("new_client.sql", {{":sName", S("admin")},
                                                  {":sPassword", S("$hash")},
                                                  {":iServerID", I(s1)},
                                                  {":bServerAdmin", B(true)},
                                                  {":dtCreated", D(Now())}});
  const int64_t superadmin = Insert("new_client.sql", {{":sName", S("superadmin")},
                                                       {":sPassword", S("$hash")},
                                                       {":iServerID", I(0)},
                                                       {":bServerAdmin", B(true)},
                                                       {":dtCreated", D(Now())}});
  ASSERT_GT(admin, 0);
  ASSERT_GT(superadmin, admin);
  ASSERT_TRUE(Exec("new_channel_privilege.sql", {{":iServerID", I(s1)},
                                                 {":iClientID", I(admin)},
                                                 {":iChannelID", I(parent)},
                                                 {":bAdmin", B(true)},
                                                 {":bAutoOP", B(false)},
                                                 {":bAutoVoice", B(true)}}));
  ASSERT_GT(Bans().AddBan(s1, 5, "10.0.*.*", "by Server"), 0);

  struct Case {
    std::string file;
    TParams params;
    int rows;  // 0: none expected
    std::vector<std::string> columns;
  } cases[] = {
      {"read_servers.sql", {}, 2, {"i_server_id", "b_server_active", "i_server_udpport", "s_server_name"}},
      {"read_server.sql",
       {{":iServerID", I(s2)}},
       1,
       Concat({"s_server_name", "s_server_welcomemessage", "i_server_maxusers", "i_server_udpport", "s_server_password",
               "b_server_clan_server", "s_server_weblinkurl", "s_server_webposturl"},
              CodecColumns())},
      {"read_server.sql", {{":iServerID", I(99)}}, 0, {}},
      {"read_server_port.sql", {{":iPort", I(9000)}}, 1, {"i_server_id"}},
      {"read_server_port.sql", {{":iPort", I(9001)}}, 0, {}},
      {"read_server_privilege.sql", {{":iServerID", I(s1)}, {":sGroup", S("_ugSA")}}, 1, PermissionColumns()},
      {"read_server_privilege.sql", {{":iServerID", I(s1)}, {":sGroup", S("_ugCA")}}, 0, {}},
      {"read_server_privilege.sql", {{":iServerID", I(s2)}, {":sGroup", S("_ugSA")}}, 0, {}},
      {"read_channels.sql", {{":iServerID", I(s1)}}, 2, kChannelColumns},
      {"read_channels.sql", {{":iServerID", I(s2)}}, 0, {}},
      {"read_channel.sql", {{":iServerID", I(s1)}, {":iChannelID", I(sub)}}, 1, kChannelColumns},
      {"read_channel.sql", {{":iServerID", I(s2)}, {":iChannelID", I(sub)}}, 0, {}},
      {"read_channel_privilege.sql",
       {{":iServerID", I(s1)}, {":iClientID", I(admin)}, {":iChannelID", I(parent)}},
       1,
       kFlagColumns},
      {"read_channel_privilege.sql", {{":iServerID", I(s1)}, {":iClientID", I(admin)}, {":iChannelID", I(sub)}}, 0, {}},
      {"read_channel_privileges.sql",
       {{":iServerID", I(s1)}, {":iChannelID", I(parent)}},
       1,
       Concat({"i_cp_client_id", "s_client_name"}, kFlagColumns)},
      {"read_client_channels_privileges.sql",
       {{":iServerID", I(s1)}, {":iClientID", I(admin)}},
       1,
       Concat({"i_cp_channel_id", "i_channel_parent_id", "s_channel_name"}, kFlagColumns)},
      {"read_client_channels_privileges.sql", {{":iServerID", I(s1)}, {":iClientID", I(superadmin)}}, 0, {}},
      {"read_clients.sql", {{":iServerID", I(s1)}}, 1, kClientListColumns},
      {"read_clients.sql", {{":iServerID", I(0)}}, 1, kClientListColumns},
      {"read_clients.sql", {{":iServerID", I(s2)}}, 0, {}},
      {"read_clients_id.sql",
       {{":iClientID", I(admin)}, {":iServerID", I(s1)}},
       1,
       Concat({"s_client_password"}, kClientListColumns)},
      {"read_clients_id.sql", {{":iClientID", I(admin)}, {":iServerID", I(0)}}, 0, {}},
      {"read_clients_name.sql",
       {{":sName", S("admin")}, {":iServerID", I(s1)}},
       1,
       {"i_client_id", "s_client_name", "s_client_password", "b_client_privilege_serveradmin", "dt_client_created"}},
      {"read_clients_name.sql", {{":sName", S("ADMIN")}, {":iServerID", I(s1)}}, 0, {}},
      {"read_clients_name.sql", {{":sName", S("admin")}, {":iServerID", I(s2)}}, 0, {}},
      {"read_client_login.sql",
       {{":sName", S("superadmin")}, {":iServerID", I(0)}},
       1,
       {"i_client_id", "b_client_privilege_serveradmin", "dt_client_created", "s_client_password"}},
      {"read_client_login.sql", {{":sName", S("superadmin")}, {":iServerID", I(s1)}}, 0, {}},
      {"search_client.sql", {{":iServerID", I(s1)}, {":sName", S("%dm%")}}, 1, kClientListColumns},
      {"search_client.sql", {{":iServerID", I(0)}, {":sName", S("%dm%")}}, 1, kClientListColumns},
      {"search_client.sql", {{":iServerID", I(s1)}, {":sName", S("%d_i%")}}, 0, {}},  // "_" is no wildcard
      {"search_client.sql", {{":iServerID", I(s1)}, {":sName", S("%x%")}}, 0, {}},
      {"read_bans.sql",
       {{":iServerID", I(s1)}},
       1,
       {"i_ban_id", "s_ban_ip", "dt_ban_created", "i_ban_minutes", "s_ban_by"}},
      {"read_bans.sql", {{":iServerID", I(s2)}}, 0, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto rows = Query(c.file, c.params);
    if (c.rows == 0) {
      EXPECT_EQ(rows, nullptr);
      continue;
    }
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->RowCount(), c.rows);
    for (auto& column : c.columns) EXPECT_NE(rows->CurrentRow().FindField(column), nullptr) << column;
  }

  // A few values, checked through the typed getters.
  auto server = Query("read_server.sql", {{":iServerID", I(s2)}});
  ASSERT_NE(server, nullptr);
  const TStorageRow& row = server->CurrentRow();
  EXPECT_EQ(row.GetString("s_server_name"), "second");
  EXPECT_EQ(row.GetInteger("i_server_maxusers"), 32);
  EXPECT_FALSE(row.GetBoolean("b_server_clan_server"));
  EXPECT_TRUE(row.GetBoolean("b_server_allow_codec_celp51"));
  EXPECT_FALSE(row.GetBoolean("b_server_allow_codec_celp63"));
  EXPECT_EQ(row.GetString("s_server_webposturl"), "http://post");
  auto fresh = Query("read_server.sql", {{":iServerID", I(s1)}});
  EXPECT_EQ(fresh->CurrentRow().GetInteger("i_server_udpport"), 8767);
  EXPECT_TRUE(fresh->CurrentRow().GetBoolean("b_server_allow_codec_speex24600"));
  auto privileges = Query("read_server_privilege.sql", {{":iServerID", I(s1)}, {":sGroup", S("_ugSA")}});
  EXPECT_FALSE(privileges->CurrentRow().GetBoolean("b_sp_AccessWebAdminServer"));
  EXPECT_TRUE(privileges->CurrentRow().GetBoolean("b_sp_SendTextToAll"));
  EXPECT_TRUE(privileges->CurrentRow().GetBoolean("b_sp_AllowChannelCommanderStatus"));
  auto names = Query("read_channel_privileges.sql", {{":iServerID", I(s1)}, {":iChannelID", I(parent)}});
  EXPECT_EQ(names->CurrentRow().GetString("s_client_name"), "admin");
  EXPECT_TRUE(names->CurrentRow().GetBoolean("b_cp_flag_autovoice"));
  auto channels = Query("read_client_channels_privileges.sql", {{":iServerID", I(s1)}, {":iClientID", I(admin)}});
  EXPECT_EQ(channels->CurrentRow().GetString("s_channel_name"), "Lobby");
  EXPECT_EQ(channels->CurrentRow().GetInteger("i_channel_parent_id"), -1);
  auto supers = Query("read_clients.sql", {{":iServerID", I(0)}});
  EXPECT_EQ(supers->CurrentRow().GetString("s_client_name"), "superadmin");
}

TEST_P(CatalogueTest, ServersAndPrivileges) {
  const int64_t s1 = Servers().AddServer(8767);
  const int64_t s2 = Servers().AddServer(8767);
  EXPECT_TRUE(Servers().IsPortInUse(8767));
  ASSERT_TRUE(Exec("edit_server.sql", ServerSettings(s1, 8800, "first")));
  EXPECT_TRUE(Servers().IsPortInUse(8800));
  EXPECT_FALSE(Servers().IsPortInUse(8801));
  // The desired state alone changes.
  EXPECT_TRUE(Servers().SetActive(static_cast<int32_t>(s1), false));
  EXPECT_FALSE(Servers().ReadServer(static_cast<int32_t>(s1))->Active);
  EXPECT_EQ(Servers().ReadServer(static_cast<int32_t>(s1))->Name, "first");
  EXPECT_TRUE(Servers().ReadServer(static_cast<int32_t>(s2))->Active);
  EXPECT_TRUE(Servers().SetActive(static_cast<int32_t>(s1), true));
  EXPECT_TRUE(Servers().ReadServer(static_cast<int32_t>(s1))->Active);

  // Writing a group twice: read decides between insert and update, one row remains.
  for (bool value : {true, false}) {
    const bool exists = Query("read_server_privilege.sql", {{":iServerID", I(s1)}, {":sGroup", S("_ugV")}}) != nullptr;
    ASSERT_TRUE(Exec(exists ? "edit_server_privilege.sql" : "new_server_privilege.sql", Privileges(s1, "_ugV", value)));
  }
  EXPECT_EQ(Count("vx2_server_privileges"), 1);
  auto row = Query("read_server_privilege.sql", {{":iServerID", I(s1)}, {":sGroup", S("_ugV")}});
  EXPECT_FALSE(row->CurrentRow().GetBoolean("b_sp_AdminBanIp"));
  EXPECT_FALSE(Exec("new_server_privilege.sql", Privileges(s1, "_ugV", true)));  // the key is unique

  // Deleting a server removes everything stored for it, and nothing of the other or of superadmins.
  for (int64_t s : {s1, s2}) {
    ASSERT_TRUE(Exec("new_server_privilege.sql", Privileges(s, "_ugSA", true)));
    const int64_t ch =
        Insert("new_channel.sql", Concat(Channel(s, "c", false), {{":iParentID", I(-1)}, {":dtCreated", D(Now())}}));
    const int64_t cl = Accounts().AddAccount(static_cast<int32_t>(s), "u", "p", false);
    ASSERT_GT(cl, 0);
    ASSERT_TRUE(Exec("new_channel_privilege.sql", {{":iServerID", I(s)},
                                                   {":iClientID", I(cl)},
                                                   {":iChannelID", I(ch)},
                                                   {":bAdmin", B(true)},
                                                   {":bAutoOP", B(false)},
                                                   {":bAutoVoice", B(false)}}));
    ASSERT_GT(Bans().AddBan(static_cast<int32_t>(s), 0, "1.2.3.4", "x"), 0);
  }
  ASSERT_GT(Accounts().AddAccount(0, "superadmin", "p", true), 0);
  ASSERT_TRUE(Exec("delete_server.sql", {{":iServerID", I(s1)}}));
  EXPECT_EQ(Query("read_server.sql", {{":iServerID", I(s1)}}), nullptr);
  EXPECT_EQ(Count("vx2_servers"), 1);
  EXPECT_EQ(Count("vx2_server_privileges"), 1);
  EXPECT_EQ(Count("vx2_channels"), 1);
  EXPECT_EQ(Count("vx2_channel_privileges"), 1);
  EXPECT_EQ(Count("vx2_clients"), 2);
  EXPECT_EQ(Count("vx2_bans"), 1);
  EXPECT_NE(Query("read_clients.sql", {{":iServerID", I(0)}}), nullptr);
}

TEST_P(CatalogueTest, ChannelsAndChannelPrivileges) {
  const int64_t s = Servers().AddServer(8767);
  const TDateTime created = EncodeDateTime(2024, 5, 6, 7, 8, 9, 123);
  const int64_t lobby =
      Insert("new_channel.sql", Concat(Channel(s, "Lobby", true), {{":iParentID", I(-1)}, {":dtCreated", D(created)}}));
  ASSERT_GT(lobby, 0);
  TChannelRow ch = Channels().ReadChannel(static_cast<int32_t>(s), static_cast<int32_t>(lobby));
  EXPECT_EQ(ch.DBId, lobby);
  EXPECT_EQ(ch.DBParentId, -1);
  EXPECT_EQ(ch.Name, "Lobby");
  EXPECT_EQ(ch.Password, "secret");  // trimmed
  EXPECT_EQ(ch.Codec, 5);
  EXPECT_EQ(ch.MaxUsers, 10);
  EXPECT_EQ(ch.Order, 3);
  EXPECT_EQ(DateTimeToText(ch.Created), "06052024070809123");
  EXPECT_EQ(ch.Flags(), 0x02 | 0x04 | 0x08);
  EXPECT_EQ(Channels().ReadChannel(static_cast<int32_t>(s) + 1, static_cast<int32_t>(lobby)).DBId, 0);

  TParams edit = Channel(s, "Renamed", true);
  edit.push_back({":iChannelID", I(lobby)});
  edit[4] = {":sPassword", S("")};
  ASSERT_TRUE(Exec("edit_channel.sql", edit));
  ch = Channels().ReadChannel(static_cast<int32_t>(s), static_cast<int32_t>(lobby));
  EXPECT_EQ(ch.Name, "Renamed");
  EXPECT_EQ(ch.Flags() & 0x04, 0);
  EXPECT_EQ(DateTimeToText(ch.Created), "06052024070809123");  // editing keeps the creation time

  TParams key = {{":iServerID", I(s)}, {":iClientID", I(7)}, {":iChannelID", I(lobby)}};
  ASSERT_TRUE(Exec("new_channel_privilege.sql",
                   Concat(key, {{":bAdmin", B(false)}, {":bAutoOP", B(true)}, {":bAutoVoice", B(true)}})));
  TParams key2 = {{":iServerID", I(s)}, {":iClientID", I(8)}, {":iChannelID", I(lobby)}};
  ASSERT_TRUE(Exec("new_channel_privilege.sql",
                   Concat(key2, {{":bAdmin", B(true)}, {":bAutoOP", B(true)}, {":bAutoVoice", B(false)}})));
  ASSERT_TRUE(Exec("edit_channel_privilege.sql",
                   Concat(key, {{":bAdmin", B(true)}, {":bAutoOP", B(true)}, {":bAutoVoice", B(false)}})));
  auto flags = Query("read_channel_privilege.sql", key);
  ASSERT_NE(flags, nullptr);
  EXPECT_TRUE(flags->CurrentRow().GetBoolean("b_cp_flag_admin"));
  EXPECT_FALSE(flags->CurrentRow().GetBoolean("b_cp_flag_autovoice"));

  // Saved without the moderated flag: no auto-operator or auto-voice remains; admins stay.
  ASSERT_TRUE(Exec("remove_moderatedattribs.sql", {{":iServerID", I(s)}, {":iChannelID", I(lobby)}}));
  for (auto* k : {&key, &key2}) {
    flags = Query("read_channel_privilege.sql", *k);
    ASSERT_NE(flags, nullptr);
    EXPECT_TRUE(flags->CurrentRow().GetBoolean("b_cp_flag_admin"));
    EXPECT_FALSE(flags->CurrentRow().GetBoolean("b_cp_flag_autoop"));
  }
  ASSERT_TRUE(Exec("delete_channel_privilege.sql", key));
  EXPECT_EQ(Query("read_channel_privilege.sql", key), nullptr);

  ASSERT_TRUE(Exec("delete_channel.sql", {{":iServerID", I(s)}, {":iChannelID", I(lobby)}}));
  EXPECT_EQ(Query("read_channels.sql", {{":iServerID", I(s)}}), nullptr);
  EXPECT_EQ(Count("vx2_channel_privileges"), 0);
}

TEST_P(CatalogueTest, AccountsAndBans) {
  const int32_t s = static_cast<int32_t>(Servers().AddServer(8767));
  const int64_t id = Accounts().AddAccount(s, "O'Brien", "pw", true);
  ASSERT_GT(id, 0);
  EXPECT_EQ(Accounts().AddAccount(s, "O'Brien", "other", false), kClientNameTaken);
  EXPECT_GT(Accounts().AddAccount(s + 1, "O'Brien", "other", false), 0);  // another server: accepted

  TClientRow row = Accounts().ReadAccount(s, static_cast<int32_t>(id));
  EXPECT_EQ(row.AccountID, id);
  EXPECT_EQ(row.LoginName, "O'Brien");
  EXPECT_TRUE(row.ServerAdmin);
  EXPECT_EQ(row.LastOnline, 0);  // never
  EXPECT_EQ(Accounts().ReadAccount(s + 1, static_cast<int32_t>(id)).AccountID, 0);

  // The last login, to the millisecond.
  const TDateTime before = Now();
  ASSERT_TRUE(Accounts().UpdateLastOnline(static_cast<int32_t>(id)));
  row = Accounts().ReadAccount(s, static_cast<int32_t>(id));
  EXPECT_GE(row.LastOnline, before - 1.0 / kMSecsPerDay);
  EXPECT_LE(row.LastOnline, Now() + 1.0 / kMSecsPerDay);

  // edit_client.sql, spelled ":iClientId": an unbound password keeps the stored one.
  const std::string stored = row.Password;
  ASSERT_TRUE(
      Exec("edit_client.sql",
           {{":iClientId", I(id)}, {":sName", S("obrien")}, {":iServerID", I(s)}, {":bServerAdmin", B(false)}}));
  row = Accounts().ReadAccount(s, static_cast<int32_t>(id));
  EXPECT_EQ(row.LoginName, "obrien");
  EXPECT_FALSE(row.ServerAdmin);
  EXPECT_EQ(row.Password, stored);

  ASSERT_TRUE(Exec("new_channel_privilege.sql", {{":iServerID", I(s)},
                                                 {":iClientID", I(id)},
                                                 {":iChannelID", I(1)},
                                                 {":bAdmin", B(true)},
                                                 {":bAutoOP", B(false)},
                                                 {":bAutoVoice", B(false)}}));
  ASSERT_TRUE(Exec("delete_client.sql", {{":iServerID", I(s + 1)}, {":iClientID", I(id)}}));  // wrong server
  EXPECT_EQ(Accounts().ReadAccount(s, static_cast<int32_t>(id)).AccountID, id);
  EXPECT_EQ(Count("vx2_channel_privileges"), 1);
  ASSERT_TRUE(Exec("delete_client.sql", {{":iServerID", I(s)}, {":iClientID", I(id)}}));
  EXPECT_EQ(Accounts().ReadAccount(s, static_cast<int32_t>(id)).AccountID, 0);
  EXPECT_EQ(Count("vx2_channel_privileges"), 0);

  // Bans.
  const int64_t b1 = Bans().AddBan(s, 10, "10.0.*.*", "admin");
  const int64_t b2 = Bans().AddBan(s, 0, "1.2.3.4", "by Server, reason: Excess flood");
  const int64_t b3 = Bans().AddBan(s, 0, "1.2.3.4", "again");
  ASSERT_GT(b1, 0);
  ASSERT_GT(b3, b2);
  auto bans = Query("read_bans.sql", {{":iServerID", I(s)}});
  ASSERT_EQ(bans->RowCount(), 3);
  EXPECT_EQ(bans->CurrentRow().GetString("s_ban_ip"), "10.0.*.*");
  EXPECT_EQ(bans->CurrentRow().GetInteger("i_ban_minutes"), 10);
  EXPECT_LT(SecondsDiff(Now(), bans->CurrentRow().GetDateTime("dt_ban_created")), 60);
  Bans().DeleteBansOf(s, "1.2.3.4");
  EXPECT_EQ(Query("read_bans.sql", {{":iServerID", I(s)}})->RowCount(), 1);
  Bans().DeleteBan(s + 1, static_cast<int32_t>(b1));  // another server's ban id: nothing
  EXPECT_EQ(Count("vx2_bans"), 1);
  Bans().DeleteBan(s, static_cast<int32_t>(b1));
  EXPECT_EQ(Query("read_bans.sql", {{":iServerID", I(s)}}), nullptr);
  Bans().AddBan(s, 1, "a", "b");
  Bans().AddBan(s + 1, 1, "a", "b");
  Bans().RemoveBans(s);
  EXPECT_EQ(Count("vx2_bans"), 1);

  // A failed insert is reported as such, not as the previous row's id.
  storage->StatementDir = dir.Path().string() + "/";  // without the statement files
  EXPECT_EQ(Bans().AddBan(s, 1, "a", "b"), -1);
  EXPECT_EQ(Servers().AddServer(1), -1);
}

TEST_P(CatalogueTest, ReplaceBanLeavesOneBanOfTheAddress) {
  const int32_t s = static_cast<int32_t>(Servers().AddServer(8767));
  Bans().AddBan(s, 5, "10.0.0.1", "a");
  Bans().AddBan(s, 5, "10.0.0.1", "b");
  Bans().AddBan(s, 5, "10.0.0.2", "c");
  const int64_t id = Insert("replace_ban.sql", {{":iServerID", I(s)},
                                                {":sBy", std::string("d")},
                                                {":sIP", std::string("10.0.0.1")},
                                                {":dtCreated", Now()},
                                                {":iMinutes", I(60)}});
  ASSERT_GT(id, 0);
  auto bans = Query("read_bans.sql", {{":iServerID", I(s)}});
  ASSERT_EQ(bans->RowCount(), 2);
  bans->Next();
  EXPECT_EQ(bans->CurrentRow().GetInteger("i_ban_id"), id);
  EXPECT_EQ(bans->CurrentRow().GetString("s_ban_by"), "d");
  EXPECT_EQ(bans->CurrentRow().GetInteger("i_ban_minutes"), 60);
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogueTest, ::testing::Values(TBackend::SQLite, TBackend::MariaDB), BackendName);

}  // namespace
}  // namespace vx
