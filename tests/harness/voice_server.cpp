/*
 * Seeds the server's SQLite database directly through the storage classes, then starts the real
 * server on it. The constructor creates the tables and one server row and keeps its id in
 * serverId_, which the later seeding calls use to attach accounts, channels, rights and bans. Each
 * of these steps opens server.dbs, takes the storage lock, does its work and closes the file
 * again, so none depends on an open connection. Seeding comes first and Start last; Start reports
 * success only after the log names this server's id and port.
 */
#include "harness/voice_server.h"

#include <stdexcept>

#include "platform/date_time.h"
#include "session/model/accounts.h"
#include "session/model/client_record.h"
#include "session/model/permissions.h"
#include "storage/account_store.h"
#include "storage/ban_store.h"
#include "storage/channel_store.h"
#include "storage/schema.h"
#include "storage/server_store.h"
#include "storage/sqlite_storage.h"

namespace vx::testing {

namespace {

// Runs fn on the database file of the process, then closes it.
template <typename F>
void WithDatabase(const std::string& path, F fn) {
  TSQLiteStorage storage(path);
  storage.StatementDir = SqlDirectory();
  // Declared after storage, so the lock is released before the storage is destroyed, also when fn
  // throws.
  TStorageLock guard(storage);
  fn(storage);
}

// For statements without bound values; a failure becomes an exception that carries the SQL text,
// so a test stops at the faulty seed.
void Exec(TCustomStorage& storage, const std::string& sql) {
  if (!storage.ExecSQL(TStatement::FromText(sql))) throw std::runtime_error("seeding failed: " + sql);
}

// The id of the server's channel of that name (the last one, should several share it), 0 for none.
int32_t ChannelIdByName(TCustomStorage& storage, int32_t serverId, const std::string& name) {
  int32_t id = 0;
  for (const TChannelRow& row : TChannelStore(storage).ListChannels(serverId))
    if (row.Name == name) id = row.DBId;
  return id;
}

}  // namespace

// The same path that LayoutArgs() passes with -SQL=, closing slash included, so seeding and server
// use the same statement files.
std::string SqlDirectory() { return RuntimeDir() + "/sqlite_sql/"; }

// Changes the database row only. The port_ of a TVoiceServer stays as it was, and its Start waits
// for that number in the log.
void SetServerPort(const std::string& databasePath, int serverId, int port) {
  WithDatabase(databasePath, [&](TCustomStorage& s) {
    Exec(s, "UPDATE vx2_servers SET i_server_udpport = " + std::to_string(port) +
                " WHERE i_server_id = " + std::to_string(serverId));
  });
}

// The tables must exist before SeedServer can add the row. The row is then read back, changed and
// saved whole, so columns that the seed does not mention keep the values SeedServer gave them.
TVoiceServer::TVoiceServer(const TServerSeed& seed) : port_(static_cast<uint16_t>(FreeUdpPort())) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    if (!CreateTables(&s, SqlDirectory())) throw std::runtime_error("cannot create the tables");
    serverId_ = SeedServer(s, port_);
    TServerStore servers(s);
    std::optional<TServerRow> row = servers.ReadServer(serverId_);
    if (!row) throw std::runtime_error("cannot read the server");
    row->Name = seed.Name;
    row->ClanServer = seed.ClanServer;
    row->MaxUsers = seed.MaxUsers;
    row->Password = seed.Password;
    row->WelcomeMessage = seed.Welcome;
    if (!servers.SaveServer(*row)) throw std::runtime_error("cannot set up the server");
  });
}

void TVoiceServer::AddAccount(const std::string& name, const std::string& password, bool serverAdmin) {
  WithDatabase(process_.File("server.dbs").string(),
               [&](TCustomStorage& s) { SeedAccount(s, serverId_, name, password, serverAdmin); });
}

// Takes no server id, unlike AddAccount: the account is not tied to serverId_. A result of 0 from
// DBAddSuperUser means success.
void TVoiceServer::AddSuperAdmin(const std::string& name, const std::string& password) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    TClientPtr account = NewClient();
    account->LoginName = name;
    account->Password = password;
    if (DBAddSuperUser(s, account.get()) != 0) throw std::runtime_error("cannot add superadmin " + name);
  });
}

// Looks both names up, so the account and the channel must have been added before; an id of 0 for
// either one throws.
void TVoiceServer::AddChannelRights(const std::string& account, const std::string& channel, bool admin, bool autoOp,
                                    bool autoVoice) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    const int32_t accountId = TAccountStore(s).FindAccount(serverId_, account).AccountID;
    const int32_t channelId = ChannelIdByName(s, serverId_, channel);
    if (accountId == 0 || channelId == 0) throw std::runtime_error("cannot add the channel rights");
    SeedChannelRights(s, serverId_, accountId, channelId, admin, autoOp, autoVoice);
  });
}

void TVoiceServer::AddBan(const std::string& ip, int minutes, double minutesAgo) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    int64_t id = TBanStore(s).AddBan(serverId_, minutes, ip, "test");
    if (id < 1) throw std::runtime_error("cannot add the ban");
    // AddBan takes no creation time, so the row is dated afterwards. Now() counts in days and a
    // day has 1440 minutes: minutesAgo = 90 moves the date back by 0.0625 days, and 0 leaves it at
    // the present.
    if (!s.ExecSQL(TStatement::FromText("UPDATE vx2_bans SET dt_ban_created = :dtCreated WHERE i_ban_id = :iBanID")
                       .BindString(":dtCreated", DateTimeToCompact(Now() - minutesAgo / 1440.0))
                       .BindInteger(":iBanID", id)))
      throw std::runtime_error("cannot date the ban");
  });
}

// On a fresh database AddChannel("Lobby", "", false, "") stores two channels, "Default" and then
// "Lobby". The inner call passes isDefault = true, so it does not recurse again. As the default
// channel is stored before the parent lookup, "Default" can be named as parent even in the first
// call.
void TVoiceServer::AddChannel(const std::string& name, const std::string& password, bool isDefault,
                              const std::string& parent) {
  // A database with channels gets no built-in default channel, so the first seeded channel brings one.
  if (!seededDefault_ && !isDefault) AddChannel("Default", "", true);
  seededDefault_ = true;
  TChannelSeed seed{.Name = name, .Password = password, .Default = isDefault, .Hierarchical = !isDefault};
  if (!parent.empty()) {
    // Only the lookup runs in here; SeedChannel opens the database itself, so it is called after
    // this one is closed.
    WithDatabase(process_.File("server.dbs").string(),
                 [&](TCustomStorage& s) { seed.ParentID = ChannelIdByName(s, serverId_, parent); });
    if (seed.ParentID < 1) throw std::runtime_error("no parent channel " + parent);
  }
  SeedChannel(seed);
}

// Does not set seededDefault_, so a later AddChannel for an ordinary channel may still add
// "Default". The qualified name is needed because this method hides the free function of the same
// name.
void TVoiceServer::SeedChannel(const TChannelSeed& seed) {
  WithDatabase(process_.File("server.dbs").string(),
               [&](TCustomStorage& s) { ::vx::testing::SeedChannel(s, serverId_, seed); });
}

void TVoiceServer::RevokeFromNonAdmins(int permission) {
  // Covers the groups from ugCA upwards; those with smaller values keep the permission. Each round
  // opens and closes the database.
  for (int g = ugCA; g < kUserGroupCount; ++g) SetGroupPermission(static_cast<TUserGroup>(g), permission, false);
}

void TVoiceServer::SetGroupPermission(TUserGroup group, int permission, bool on) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    const std::string name = UserGroupName(group);
    // Reads the whole set, changes one entry and writes it back under one lock, so the group's
    // other permissions are kept.
    TPermissionSet set = ReadServerPrivileges(s, serverId_, name);
    SetPermission(set, permission, on);
    WriteServerPrivileges(s, serverId_, name, set);
  });
}

// Goes into server.ini, not the database, and so belongs before Start like the other settings.
void TVoiceServer::LogUserActions() {
  for (const char* key : {"access_r", "access_u", "sa"}) process_.SetIni("log", key, "1");
}

// Waits for two log lines, each with its own time-out: the general end of initialisation, then the
// line for this server, such as "Started VirtualServer id:1 with port:9000". On false the process
// may still be running; the destructor of process_ ends it.
bool TVoiceServer::Start(const std::vector<std::string>& extraArgs) {
  if (!process_.StartAndWaitReady(extraArgs)) return false;
  return process_.WaitForLog("Started VirtualServer id:" + std::to_string(serverId_) +
                             " with port:" + std::to_string(port_));
}

}  // namespace vx::testing
