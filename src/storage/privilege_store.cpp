#include "storage/privilege_store.h"

#include <string_view>

#include "storage/store_rows.h"

namespace vx {

namespace {

TChannelPrivilegeRow ChannelPrivilegeFrom(const TStorageRow& row) {
  TChannelPrivilegeRow r;
  r.Admin = row.GetBoolean("b_cp_flag_admin");
  r.AutoOperator = row.GetBoolean("b_cp_flag_autoop");
  r.AutoVoice = row.GetBoolean("b_cp_flag_autovoice");
  ReadColumn(row, "i_cp_client_id", r.AccountID);
  ReadColumn(row, "i_cp_channel_id", r.ChannelID);
  ReadColumn(row, "s_client_name", r.AccountName);
  ReadColumn(row, "s_channel_name", r.ChannelName);
  ReadColumn(row, "i_channel_parent_id", r.ChannelParentID);
  return r;
}

TStatement ChannelPrivilegeKey(const char* file, int32_t serverId, int32_t accountId, int32_t channelId) {
  TStatement s(file);
  s.BindInteger(":iServerID", serverId).BindInteger(":iClientID", accountId).BindInteger(":iChannelID", channelId);
  return s;
}

}  // namespace

constexpr std::string_view kServerPrivilegePrefix = "b_sp_";

std::string ServerPrivilegeColumn(std::string_view name) {
  std::string column(kServerPrivilegePrefix);
  column += name;
  return column;
}

std::string ServerPrivilegeParameter(std::string_view name) {
  // The statements spell this one parameter longer than its column.
  if (name == "SendTextToAll") return ":bSendTextToAllPlayers";
  std::string parameter(":b");
  parameter += name;
  return parameter;
}

bool TPrivilegeStore::ReadServerPrivileges(int32_t serverId, const std::string& group, TPermissionFlags& flags) {
  auto rows = storage_.OpenSQL(
      TStatement("read_server_privilege.sql").BindInteger(":iServerID", serverId).BindString(":sGroup", group));
  if (!rows) return false;
  const TStorageRow& row = rows->CurrentRow();
  TPermissionFlags read = flags;
  // One text for every column name: a row holds some forty of them, and servers read four rows as they start.
  std::string column(kServerPrivilegePrefix);
  for (auto& [name, granted] : read) {
    column.resize(kServerPrivilegePrefix.size());
    column += name;
    granted = row.GetBoolean(column);
  }
  flags = std::move(read);
  return true;
}

bool TPrivilegeStore::SaveServerPrivileges(int32_t serverId, const std::string& group, const TPermissionFlags& flags) {
  TStorageLock guard(storage_);
  const bool exists =
      storage_.OpenSQL(
          TStatement("read_server_privilege.sql").BindInteger(":iServerID", serverId).BindString(":sGroup", group)) !=
      nullptr;
  TStatement write(exists ? "edit_server_privilege.sql" : "new_server_privilege.sql");
  write.BindInteger(":iServerID", serverId).BindString(":sGroup", group);
  for (const auto& [name, granted] : flags) write.BindBoolean(ServerPrivilegeParameter(name), granted);
  return storage_.ExecSQL(write).Ok;
}

std::optional<TChannelPrivilegeRow> TPrivilegeStore::ReadChannelPrivilege(int32_t serverId, int32_t accountId,
                                                                          int32_t channelId) {
  auto rows = storage_.OpenSQL(ChannelPrivilegeKey("read_channel_privilege.sql", serverId, accountId, channelId));
  if (!rows) return std::nullopt;
  TChannelPrivilegeRow r = ChannelPrivilegeFrom(rows->CurrentRow());
  r.AccountID = accountId;
  r.ChannelID = channelId;
  return r;
}

bool TPrivilegeStore::SaveChannelPrivilege(int32_t serverId, const TChannelPrivilegeRow& row) {
  TStorageLock guard(storage_);
  const bool exists = storage_.OpenSQL(ChannelPrivilegeKey("read_channel_privilege.sql", serverId, row.AccountID,
                                                           row.ChannelID)) != nullptr;
  TStatement write = ChannelPrivilegeKey(exists ? "edit_channel_privilege.sql" : "new_channel_privilege.sql", serverId,
                                         row.AccountID, row.ChannelID);
  write.BindBoolean(":bAdmin", row.Admin).BindBoolean(":bAutoOP", row.AutoOperator);
  write.BindBoolean(":bAutoVoice", row.AutoVoice);
  return storage_.ExecSQL(write).Ok;
}

bool TPrivilegeStore::DeleteChannelPrivilege(int32_t serverId, int32_t accountId, int32_t channelId) {
  return storage_.ExecSQL(ChannelPrivilegeKey("delete_channel_privilege.sql", serverId, accountId, channelId)).Ok;
}

std::vector<TChannelPrivilegeRow> TPrivilegeStore::ListChannelPrivileges(int32_t serverId, int32_t channelId) {
  return ReadRecords<TChannelPrivilegeRow>(storage_,
                                           TStatement("read_channel_privileges.sql")
                                               .BindInteger(":iServerID", serverId)
                                               .BindInteger(":iChannelID", channelId),
                                           ChannelPrivilegeFrom);
}

std::vector<TChannelPrivilegeRow> TPrivilegeStore::ListAccountPrivileges(int32_t serverId, int32_t accountId) {
  return ReadRecords<TChannelPrivilegeRow>(storage_,
                                           TStatement("read_client_channels_privileges.sql")
                                               .BindInteger(":iServerID", serverId)
                                               .BindInteger(":iClientID", accountId),
                                           ChannelPrivilegeFrom);
}

bool TPrivilegeStore::ClearModeratedPrivileges(int32_t serverId, int32_t channelId) {
  return storage_
      .ExecSQL(TStatement("remove_moderatedattribs.sql")
                   .BindInteger(":iServerID", serverId)
                   .BindInteger(":iChannelID", channelId))
      .Ok;
}

}  // namespace vx
