// The privilege store: the group rows of a server's permission table (vx2_server_privileges) and the
// channel privileges of accounts (vx2_channel_privileges).
//
// A group row holds one flag per stored permission; the session names them ("AccessVoice") and the store
// makes the columns ("b_sp_AccessVoice") and parameters (":bAccessVoice") of them.
//
// Threads: any thread. A store is a small value over the process storage, made where it is used; each
// operation takes the storage lock for its statements (a read that decides between insert and update
// holds it for both).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/storage.h"

namespace vx {

// Permission flags of a group row, each by its permission's name without the "up" prefix. The names are
// views: of the permission table, or of texts that outlive the flags.
using TPermissionFlags = std::vector<std::pair<std::string_view, bool>>;

// The column ("b_sp_<name>") and the statement parameter (":b<name>"; ":bSendTextToAllPlayers" for
// "SendTextToAll") of a permission.
std::string ServerPrivilegeColumn(std::string_view name);
std::string ServerPrivilegeParameter(std::string_view name);

// A channel privilege row. The listings add the names: AccountName for the rows of a channel,
// ChannelName and ChannelParentID for the rows of an account.
struct TChannelPrivilegeRow {
  int32_t AccountID = 0;
  int32_t ChannelID = 0;  // the channel's row id
  bool Admin = false;
  bool AutoOperator = false;
  bool AutoVoice = false;
  std::string AccountName;
  std::string ChannelName;
  int32_t ChannelParentID = 0;
};

class TPrivilegeStore {
 public:
  explicit TPrivilegeStore(TCustomStorage& storage) : storage_(storage) {}

  // Reads the group's row (read_server_privilege.sql) into flags, each entry's name choosing its column.
  // False, flags untouched, when the server has no such row; a row without one of the columns raises
  // EInvalidField.
  bool ReadServerPrivileges(int32_t serverId, const std::string& group, TPermissionFlags& flags);
  // Stores the group's row: edit_server_privilege.sql when it exists, new_server_privilege.sql otherwise.
  // True when the write ran.
  bool SaveServerPrivileges(int32_t serverId, const std::string& group, const TPermissionFlags& flags);

  // The account's flags in the channel (read_channel_privilege.sql), or nothing.
  std::optional<TChannelPrivilegeRow> ReadChannelPrivilege(int32_t serverId, int32_t accountId, int32_t channelId);
  // Stores the row (edit_channel_privilege.sql when it exists, new_channel_privilege.sql otherwise).
  bool SaveChannelPrivilege(int32_t serverId, const TChannelPrivilegeRow& row);
  // delete_channel_privilege.sql.
  bool DeleteChannelPrivilege(int32_t serverId, int32_t accountId, int32_t channelId);
  // The channel's rows with the account names, by account id (read_channel_privileges.sql).
  std::vector<TChannelPrivilegeRow> ListChannelPrivileges(int32_t serverId, int32_t channelId);
  // The account's rows with the channel names and parents, by channel id (read_client_channels_privileges.sql).
  std::vector<TChannelPrivilegeRow> ListAccountPrivileges(int32_t serverId, int32_t accountId);
  // remove_moderatedattribs.sql: the channel's auto-operator and auto-voice flags cleared, rows left
  // without a flag deleted.
  bool ClearModeratedPrivileges(int32_t serverId, int32_t channelId);

 private:
  TCustomStorage& storage_;
};

}  // namespace vx
