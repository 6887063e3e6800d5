#include "voice_server.h"

#include <stdexcept>

#include "config/process_state.h"
#include "platform/date_time.h"
#include "session/accounts.h"
#include "session/client_record.h"
#include "session/permissions.h"
#include "storage/sqlite_storage.h"
#include "storage/storage_functions.h"

namespace vx::test {

namespace {

// Runs fn on the database file of the process, then closes it.
template <typename F>
void WithDatabase(const std::string& path, F fn) {
  TSQLiteStorage storage(path);
  storage.StatementDir = SqlDirectory();
  SqlDir = SqlDirectory();  // the account functions read the process-wide statement directory
  TStorageLock guard(storage);
  fn(storage);
}

void Exec(TCustomStorage& storage, const std::string& sql) {
  storage.SetSQL(sql);
  if (!storage.ExecSQL()) throw std::runtime_error("seeding failed: " + sql);
}

}  // namespace

std::string SqlDirectory() { return RuntimeDir() + "/sqlite_sql/"; }

void SetServerPort(const std::string& databasePath, int serverId, int port) {
  WithDatabase(databasePath, [&](TCustomStorage& s) {
    Exec(s, "UPDATE vx2_servers SET i_server_udpport = " + std::to_string(port) +
                " WHERE i_server_id = " + std::to_string(serverId));
  });
}

TVoiceServer::TVoiceServer(const TServerSeed& seed) : port_(static_cast<uint16_t>(FreeUdpPort())) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    if (!CreateTables(&s, SqlDirectory())) throw std::runtime_error("cannot create the tables");
    serverId_ = static_cast<int>(DBNewServer(s, port_, SqlDirectory()));
    if (serverId_ < 1) throw std::runtime_error("cannot store the server");
    s.SetSQL(
        "UPDATE vx2_servers SET s_server_name = :sName, b_server_clan_server = :bClan, i_server_maxusers = :iMax, "
        "s_server_password = :sPassword, s_server_welcomemessage = :sWelcome WHERE i_server_id = :iServerID");
    s.BindString(":sName", seed.Name);
    s.BindBoolean(":bClan", seed.ClanServer);
    s.BindInteger(":iMax", seed.MaxUsers);
    s.BindString(":sPassword", seed.Password);
    s.BindString(":sWelcome", seed.Welcome);
    s.BindInteger(":iServerID", serverId_);
    if (!s.ExecSQL()) throw std::runtime_error("cannot set up the server");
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
    if (DBAddUser(s, serverId_, account.get()) != 0) throw std::runtime_error("cannot add account " + name);
  });
}

void TVoiceServer::AddChannelRights(const std::string& account, const std::string& channel, bool admin, bool autoOp,
                                    bool autoVoice) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    s.SetSQL(
        "INSERT INTO vx2_channel_privileges (i_cp_server_id, i_cp_client_id, i_cp_channel_id, b_cp_flag_admin, "
        "b_cp_flag_autoop, b_cp_flag_autovoice) SELECT :iServerID, c.i_client_id, h.i_channel_id, :bAdmin, :bAutoOP, "
        ":bAutoVoice FROM vx2_clients c, vx2_channels h WHERE c.i_client_server_id = :iServerID AND "
        "c.s_client_name = :sAccount AND h.i_channel_server_id = :iServerID AND h.s_channel_name = :sChannel");
    s.BindInteger(":iServerID", serverId_);
    s.BindBoolean(":bAdmin", admin);
    s.BindBoolean(":bAutoOP", autoOp);
    s.BindBoolean(":bAutoVoice", autoVoice);
    s.BindString(":sAccount", account);
    s.BindString(":sChannel", channel);
    // A fresh connection: an insert id only when the names matched.
    if (!s.ExecSQL() || s.GetLastInsertID() < 1) throw std::runtime_error("cannot add the channel rights");
  });
}

void TVoiceServer::AddBan(const std::string& ip, int minutes, double minutesAgo) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    int64_t id = DBNewBan(s, serverId_, SqlDirectory(), minutes, ip, "test");
    if (id < 1) throw std::runtime_error("cannot add the ban");
    s.SetSQL("UPDATE vx2_bans SET dt_ban_created = :dtCreated WHERE i_ban_id = :iBanID");
    s.BindString(":dtCreated", DateTimeToCompact(Now() - minutesAgo / 1440.0));
    s.BindInteger(":iBanID", id);
    if (!s.ExecSQL()) throw std::runtime_error("cannot date the ban");
  });
}

void TVoiceServer::AddChannel(const std::string& name, const std::string& password, bool isDefault) {
  // A database with channels gets no built-in default channel, so the first seeded channel brings one.
  if (!seededDefault_ && !isDefault) AddChannel("Default", "", true);
  seededDefault_ = true;
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    s.LoadStatement("new_channel.sql");
    s.BindInteger(":iParentID", -1);
    s.BindInteger(":iServerID", serverId_);
    s.BindInteger(":iMaxUsers", 100);
    s.BindInteger(":iOrder", 0);
    s.BindInteger(":iCodec", 5);
    s.BindDateTime(":dtCreated", Now());
    s.BindString(":sPassword", password);
    s.BindString(":sName", name);
    s.BindString(":sTopic", name + " topic");
    s.BindString(":sDescription", name + " description");
    s.BindBoolean(":bModerated", false);
    s.BindBoolean(":bHierarchical", !isDefault);
    s.BindBoolean(":bDefault", isDefault);
    if (!s.ExecSQL()) throw std::runtime_error("cannot add channel " + name);
  });
}

void TVoiceServer::RevokeFromNonAdmins(int permission) {
  WithDatabase(process_.File("server.dbs").string(), [&](TCustomStorage& s) {
    for (int g = ugCA; g < kUserGroupCount; ++g) {
      const std::string name = UserGroupName(static_cast<TUserGroup>(g));
      TPermissionSet set = ReadServerPrivileges(s, serverId_, name);
      SetPermission(set, permission, false);
      WriteServerPrivileges(s, serverId_, name, set);
    }
  });
}

void TVoiceServer::LogUserActions() {
  for (const char* key : {"access_r", "access_u", "sa"}) process_.SetIni("log", key, "1");
}

bool TVoiceServer::Start(const std::vector<std::string>& extraArgs) {
  if (!process_.StartAndWaitReady(extraArgs)) return false;
  return process_.WaitForLog("Started VirtualServer id:" + std::to_string(serverId_) +
                             " with port:" + std::to_string(port_));
}

}  // namespace vx::test
