#include "storage/storage_functions.h"

#include "platform/log_file.h"
#include "platform/text_utils.h"

namespace vx {

namespace {
constexpr size_t kShortText = 29;

struct TTableFile {
  const char* table;
  const char* file;
};
constexpr TTableFile kTables[] = {
    {"vx2_servers", "create_servers.sql"},   {"vx2_server_privileges", "create_server_privileges.sql"},
    {"vx2_channels", "create_channels.sql"}, {"vx2_channel_privileges", "create_channel_privileges.sql"},
    {"vx2_clients", "create_clients.sql"},   {"vx2_bans", "create_bans.sql"},
};

// Inserts with the statement already loaded and bound; the new row id, or -1 when the insert failed.
int64_t ExecInsert(TCustomStorage& storage) { return storage.ExecSQL() ? storage.GetLastInsertID() : -1; }

template <typename T, typename Get>
void ReadIf(const TStorageRow& row, const char* column, T& out, Get get) {
  if (auto* f = row.FindField(column)) out = get(*f);
}
}  // namespace

bool CreateTableIfMissing(TCustomStorage* storage, const std::string& table, const std::string& fileName,
                          const std::string& sqlDir) {
  if (!storage) return false;
  if (storage->TableExists(table)) return true;
  storage->LoadSQL(sqlDir + fileName);
  if (storage->ExecSQL() && storage->TableExists(table)) {
    LogFmt(lmtWARNING, lmdInfo, "SQL", "created table %1", {table});
    return true;
  }
  LogFmt(lmtERROR, lmdAll, "SQL", "unable to create table", {table});
  return false;
}

bool CreateTables(TCustomStorage* storage, const std::string& sqlDir) {
  for (const auto& t : kTables)
    if (!CreateTableIfMissing(storage, t.table, t.file, sqlDir)) return false;
  return true;
}

int64_t DBNewServer(TCustomStorage& storage, int port, const std::string& sqlDir) {
  TStorageLock guard(storage);
  storage.LoadSQL(sqlDir + "new_server.sql");
  storage.BindInteger(":iServerPort", port);
  storage.BindDateTime(":dtServerCreated", Now());
  return ExecInsert(storage);
}

bool DBUpdateLastOnline(TCustomStorage& storage, const std::string& sqlDir, int32_t clientId) {
  TStorageLock guard(storage);
  storage.LoadSQL(sqlDir + "edit_client_lastonline.sql");
  storage.BindInteger(":iClientID", clientId);
  storage.BindDateTime(":dtLastOnline", Now());
  storage.ExecSQL();
  return true;
}

TClientRow ClientRowFrom(const TStorageRow& row) {
  TClientRow r;
  ReadIf(row, "i_client_id", r.AccountID, [](auto& f) { return f.GetAsInteger(); });
  ReadIf(row, "s_client_name", r.LoginName, [](auto& f) { return Cut(f.GetAsString(), kShortText); });
  ReadIf(row, "s_client_password", r.Password, [](auto& f) { return f.GetAsString(); });
  ReadIf(row, "b_client_privilege_serveradmin", r.ServerAdmin, [](auto& f) { return f.GetAsBoolean(); });
  ReadIf(row, "dt_client_created", r.Created, [](auto& f) { return f.GetAsDateTime(); });
  ReadIf(row, "dt_client_lastonline", r.LastOnline, [](auto& f) { return f.GetAsDateTime(); });
  return r;
}

TClientRow DBReadClient(TCustomStorage& storage, int32_t serverId, const std::string& sqlDir, int32_t clientId) {
  std::unique_ptr<TStorageContainer> rows;
  {
    TStorageLock guard(storage);
    storage.LoadSQL(sqlDir + "read_clients_id.sql");
    storage.BindInteger(":iClientID", clientId);
    storage.BindInteger(":iServerID", serverId);
    rows = storage.OpenSQL();
  }
  if (!rows) return {};
  return ClientRowFrom(*rows->Rows.front());
}

uint16_t TChannelRow::Flags() const {
  uint16_t f = 0;
  if (Moderated) f |= 0x02;
  if (!Password.empty()) f |= 0x04;
  if (Hierarchical) f |= 0x08;
  if (Default) f |= 0x10;
  return f;
}

TChannelRow ChannelRowFrom(const TStorageRow& row) {
  TChannelRow r;
  auto integer = [](auto& f) { return f.GetAsInteger(); };
  auto text = [](auto& f) { return f.GetAsString(); };
  auto boolean = [](auto& f) { return f.GetAsBoolean(); };
  ReadIf(row, "i_channel_id", r.DBId, integer);
  ReadIf(row, "i_channel_parent_id", r.DBParentId, integer);
  ReadIf(row, "s_channel_name", r.Name, text);
  ReadIf(row, "s_channel_topic", r.Topic, text);
  ReadIf(row, "s_channel_description", r.Description, text);
  ReadIf(row, "s_channel_password", r.Password, [](auto& f) { return Cut(Trim(f.GetAsString()), kShortText); });
  ReadIf(row, "i_channel_codec", r.Codec, integer);
  ReadIf(row, "i_channel_maxusers", r.MaxUsers, integer);
  ReadIf(row, "i_channel_order", r.Order, integer);
  ReadIf(row, "b_channel_flag_moderated", r.Moderated, boolean);
  ReadIf(row, "b_channel_flag_hierarchical", r.Hierarchical, boolean);
  ReadIf(row, "b_channel_flag_default", r.Default, boolean);
  ReadIf(row, "dt_channel_created", r.Created, [](auto& f) { return f.GetAsDateTime(); });
  return r;
}

TChannelRow DBReadChannel(TCustomStorage& storage, int32_t serverId, const std::string& sqlDir, int32_t channelId) {
  std::unique_ptr<TStorageContainer> rows;
  {
    TStorageLock guard(storage);
    storage.LoadSQL(sqlDir + "read_channel.sql");
    storage.BindInteger(":iServerID", serverId);
    storage.BindInteger(":iChannelID", channelId);
    rows = storage.OpenSQL();
  }
  if (!rows) return {};
  return ChannelRowFrom(*rows->Rows.front());
}

int64_t DBNewBan(TCustomStorage& storage, int32_t serverId, const std::string& sqlDir, int32_t minutes,
                 const std::string& ip, const std::string& by) {
  TStorageLock guard(storage);
  storage.LoadSQL(sqlDir + "new_ban.sql");
  storage.BindInteger(":iServerID", serverId);
  storage.BindString(":sBy", by);
  storage.BindString(":sIP", ip);
  storage.BindDateTime(":dtCreated", Now());
  storage.BindInteger(":iMinutes", minutes);
  return ExecInsert(storage);
}

bool DBDeleteBan(TCustomStorage& storage, int32_t serverId, const std::string& sqlDir, int32_t banId) {
  TStorageLock guard(storage);
  storage.LoadSQL(sqlDir + "delete_ban.sql");
  storage.BindInteger(":iServerID", serverId);
  storage.BindInteger(":iBanID", banId);
  storage.ExecSQL();
  return true;
}

bool DBDeleteBanIp(TCustomStorage& storage, int32_t serverId, const std::string& sqlDir, const std::string& ip) {
  TStorageLock guard(storage);
  storage.LoadSQL(sqlDir + "delete_ban_ip.sql");
  storage.BindInteger(":iServerID", serverId);
  storage.BindString(":sIP", ip);
  storage.ExecSQL();
  return true;
}

bool DBRemoveBans(TCustomStorage& storage, int32_t serverId, const std::string& sqlDir) {
  TStorageLock guard(storage);
  storage.LoadSQL(sqlDir + "remove_bans.sql");
  storage.BindInteger(":iServerID", serverId);
  storage.ExecSQL();
  return true;
}

bool IsPortInUse(TCustomStorage& storage, int port) { return IsPortInUse(storage, port, storage.StatementDir); }

bool IsPortInUse(TCustomStorage& storage, int port, const std::string& sqlDir) {
  TStorageLock guard(storage);
  storage.LoadSQL(sqlDir + "read_server_port.sql");
  storage.BindInteger(":iPort", port);
  return storage.OpenSQL() != nullptr;
}

}  // namespace vx
