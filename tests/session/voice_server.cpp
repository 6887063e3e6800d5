/*
 * Prepares an SQLite database for a voice server process, then starts the process on it. The
 * constructor writes the tables, one server row and the privileges of each group, and keeps the id
 * and port that the other methods rely on. Each seeding method opens "server.dbs" anew, changes it
 * and closes it again, so nothing but the file carries data from one call to the next. Rows that
 * refer to others by name need those others first: a parent before its child, an account and a
 * channel before their rights. Seeding failures throw, while a failed start is returned as false.
 */
#include "voice_server.h"

#include <stdexcept>

#include "platform/date_time.h"
#include "session/accounts.h"
#include "session/client_record.h"
#include "session/permissions.h"
#include "storage/ban_store.h"
#include "storage/channel_store.h"
#include "storage/schema.h"
#include "storage/server_store.h"
#include "storage/sqlite_storage.h"

namespace vx::test {

namespace {

// Runs fn on the database file of the process, then closes it.
template <typename F>
void WithDatabase(const std::string& path, F fn) {
  TSQLiteStorage storage(path);
  storage.StatementDir = SqlDirectory();
  // Declared after the storage, so it is released before the storage closes, also when fn throws.
  TStorageLock guard(storage);
  fn(storage);
}

// Turns a false result into an exception, so a failed statement cannot leave a test running on
// half-seeded data.
void Exec(TCustomStorage& storage, const std::string& sql) {
  if (!storage.ExecSQL(TStatement::FromText(sql))) throw std::runtime_error("seeding failed: " + sql);
}

}  // namespace

std::string SqlDirectory() { return RuntimeDir() + "/sqlite_sql/"; }

// Builds the row without storing it. The texts come from the name: "Red" gets "Red topic" and "Red
// description". The parent id -1 means no parent, which AddChannel relies on when it looks for
// one.
TChannelRow SeedChannelRow(const std::string& name, const std::string& password, int maxUsers) {
  TChannelRow row;
  row.DBParentId = -1;
  row.Name = name;
  row.Topic = name + " topic";
  row.Description = name + " description";
  row.Password = password;
  row.Codec = 5;
  row.MaxUsers = maxUsers;
  row.Created = Now();
  return row;
}

// Changes the stored port alone; the port kept in a TVoiceServer object stays as it was, and Start
// and the clients go by that one.
void SetServerPort(const std::string& databasePath, int serverId, int port) {
  WithDatabase(databasePath, [&](TCustomStorage& s) {
    Exec(s, "UPDATE vx2_servers SET i_server_udpport = " + std::to_string(port) +
                " WHERE i_server_id = " + std::to_string(serverId));
  });
}

// The port is chosen before the database is opened because the server row is created with it.
TVoiceServer::TVoiceServer(const TServerSeed& seed) : port_(static_cast<uint16_t>(FreeUdpPort())) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    if (!CreateTables(&s, SqlDirectory())) throw std::runtime_error("cannot create the tables");
    TServerStore servers(s);
    serverId_ = static_cast<int>(servers.AddServer(port_));
    if (serverId_ < 1) throw std::runtime_error("cannot store the server");
    // Read back and saved whole, so the columns that the seed does not name keep what AddServer
    // stored.
    std::optional<TServerRow> row = servers.ReadServer(serverId_);
    if (!row) throw std::runtime_error("cannot read the server");
    row->Name = seed.Name;
    row->ClanServer = seed.ClanServer;
    row->MaxUsers = seed.MaxUsers;
    row->Password = seed.Password;
    row->WelcomeMessage = seed.Welcome;
    if (!servers.SaveServer(*row)) throw std::runtime_error("cannot set up the server");
    // The group number is the index into the defaults. Each group's set is stored under its name,
    // where RevokeFromNonAdmins and SetGroupPermission read it again.
    TGroupPrivileges defaults = DefaultGroupPrivileges();
    for (int g = 0; g < kUserGroupCount; ++g)
      WriteServerPrivileges(s, serverId_, UserGroupName(static_cast<TUserGroup>(g)), defaults[g]);
  });
}

void TVoiceServer::AddAccount(const std::string& name, const std::string& password, bool serverAdmin) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    TClientPtr account = NewClient();
    account->LoginName = name;
    account->Password = password;
    account->PlayerPrivileges = serverAdmin ? spServerAdmin : 0;
    // Zero means success here, unlike the inserts in this file, which return an id of at least 1.
    if (DBAddUser(s, serverId_, account.get()) != 0) throw std::runtime_error("cannot add account " + name);
  });
}

void TVoiceServer::AddChannelRights(const std::string& account, const std::string& channel, bool admin, bool autoOp,
                                    bool autoVoice) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    // The SELECT pairs the account with the channel by name within this server. One account and
    // one channel of those names give one row; if either is absent, it selects nothing and nothing
    // is inserted.
    const int64_t id = s.InsertSQL(
        TStatement::FromText(
            "INSERT INTO vx2_channel_privileges (i_cp_server_id, i_cp_client_id, i_cp_channel_id, b_cp_flag_admin, "
            "b_cp_flag_autoop, b_cp_flag_autovoice) SELECT :iServerID, c.i_client_id, h.i_channel_id, :bAdmin, "
            ":bAutoOP, :bAutoVoice FROM vx2_clients c, vx2_channels h WHERE c.i_client_server_id = :iServerID AND "
            "c.s_client_name = :sAccount AND h.i_channel_server_id = :iServerID AND h.s_channel_name = :sChannel")
            .BindInteger(":iServerID", serverId_)
            .BindBoolean(":bAdmin", admin)
            .BindBoolean(":bAutoOP", autoOp)
            .BindBoolean(":bAutoVoice", autoVoice)
            .BindString(":sAccount", account)
            .BindString(":sChannel", channel));
    // An insert id only when the names matched.
    if (id < 1) throw std::runtime_error("cannot add the channel rights");
  });
}

void TVoiceServer::AddBan(const std::string& ip, int minutes, double minutesAgo) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    int64_t id = TBanStore(s).AddBan(serverId_, minutes, ip, "test");
    if (id < 1) throw std::runtime_error("cannot add the ban");
    // The ban is stored first and dated afterwards by its id. Dates count in days and a day has
    // 1440 minutes, so minutesAgo = 36 moves the creation back by 0.025 days.
    if (!s.ExecSQL(TStatement::FromText("UPDATE vx2_bans SET dt_ban_created = :dtCreated WHERE i_ban_id = :iBanID")
                       .BindString(":dtCreated", DateTimeToCompact(Now() - minutesAgo / 1440.0))
                       .BindInteger(":iBanID", id)))
      throw std::runtime_error("cannot date the ban");
  });
}

void TVoiceServer::AddChannel(const std::string& name, const std::string& password, bool isDefault,
                              const std::string& parent) {
  // A database with channels gets no built-in default channel, so the first seeded channel brings one.
  if (!seededDefault_ && !isDefault) AddChannel("Default", "", true);
  // For AddChannel("Red") as the first call, the inner call stores "Default" and sets this flag,
  // then "Red" follows. The inner call passes isDefault = true and so cannot recurse again.
  seededDefault_ = true;
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    TChannelRow row = SeedChannelRow(name, password, 100);
    if (!parent.empty()) {
      // Names are compared exactly and the search runs to the end, so the last of several equal
      // names becomes the parent. Without a match the id is still -1 and the call throws.
      for (const TChannelRow& c : TChannelStore(s).ListChannels(serverId_))
        if (c.Name == parent) row.DBParentId = c.DBId;
      if (row.DBParentId < 1) throw std::runtime_error("no parent channel " + parent);
    }
    row.Hierarchical = !isDefault;
    row.Default = isDefault;
    if (TChannelStore(s).AddChannel(serverId_, row) < 1) throw std::runtime_error("cannot add channel " + name);
  });
}

void TVoiceServer::RevokeFromNonAdmins(int permission) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    // Starts at ugCA, so groups with a lower number keep the permission. Each set is read, changed
    // in one place and written back, which preserves the group's other permissions.
    for (int g = ugCA; g < kUserGroupCount; ++g) {
      const std::string name = UserGroupName(static_cast<TUserGroup>(g));
      TPermissionSet set = ReadServerPrivileges(s, serverId_, name);
      SetPermission(set, permission, false);
      WriteServerPrivileges(s, serverId_, name, set);
    }
  });
}

// Works on one group and can grant as well as revoke; the constructor has already stored the set
// it reads.
void TVoiceServer::SetGroupPermission(TUserGroup group, int permission, bool on) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    const std::string name = UserGroupName(group);
    TPermissionSet set = ReadServerPrivileges(s, serverId_, name);
    SetPermission(set, permission, on);
    WriteServerPrivileges(s, serverId_, name, set);
  });
}

void TVoiceServer::LogUserActions() {
  for (const char* key : {"access_r", "access_u", "sa"}) process_.SetIni("log", key, "1");
}

bool TVoiceServer::Start(const std::vector<std::string>& extraArgs) {
  if (!process_.StartAndWaitReady(extraArgs)) return false;
  // A ready process does not prove that the seeded server runs, so the log line with its id and
  // port is awaited too. Clients may connect once this returns true.
  return process_.WaitForLog("Started VirtualServer id:" + std::to_string(serverId_) +
                             " with port:" + std::to_string(port_));
}

}  // namespace vx::test
