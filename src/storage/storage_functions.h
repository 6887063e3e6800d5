// Small storage helpers that several subsystems call: table creation at start-up, new servers,
// account and channel rows, bans, port look-up.
//
// Each helper runs its statement with the calling pattern of storage.h under the storage lock (the lock
// is recursive, so a caller may already hold it) and releases it on every way out. `sqlDir` is the
// statement directory, ending with a separator. Callers own nothing returned here but plain values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/date_time.h"
#include "storage/storage.h"

namespace vx {

// Creates the six tables in order (servers, server privileges, channels, channel privileges, clients,
// bans) with CreateTableIfMissing; stops at the first failure. True when all six exist afterwards.
// Start-up only: runs without the lock, before other threads use the storage.
bool CreateTables(TCustomStorage* storage, const std::string& sqlDir);
// True when the table exists or the create file made it (logs WARNING/Info "SQL" "created table <name>");
// on failure logs ERROR/All "SQL" "unable to create table" and returns false. False without a storage.
bool CreateTableIfMissing(TCustomStorage* storage, const std::string& table, const std::string& fileName,
                          const std::string& sqlDir);

// new_server.sql with the port and the creation time now; the new server id, or -1 when the insert failed.
int64_t DBNewServer(TCustomStorage& storage, int port, const std::string& sqlDir);
// edit_client_lastonline.sql for the account with the time now. True.
bool DBUpdateLastOnline(TCustomStorage& storage, const std::string& sqlDir, int32_t clientId);

// An account row (read_clients_id.sql, read_clients_name.sql). AccountID 0: not found.
struct TClientRow {
  int32_t AccountID = 0;
  std::string LoginName;  // at most 29 characters
  // The stored value: a password hash (password.h), or the plain text an older database held. Never
  // copy it into a record's 29-character password field; check passwords with DBCheckLogin.
  std::string Password;
  bool ServerAdmin = false;
  TDateTime Created = 0;
  TDateTime LastOnline = 0;  // 0 when never
};
// The columns that the row holds; columns a statement does not return keep their zero value.
TClientRow ClientRowFrom(const TStorageRow& row);
// read_clients_id.sql: the account of that server (0: superadmins), or a zero row.
TClientRow DBReadClient(TCustomStorage& storage, int32_t serverId, const std::string& sqlDir, int32_t clientId);

// A stored channel row (read_channels.sql, read_channel.sql). DBId 0: not found.
struct TChannelRow {
  int32_t DBId = 0;
  int32_t DBParentId = 0;  // -1 for a top-level channel
  std::string Name;
  std::string Topic;
  std::string Description;
  std::string Password;  // trimmed, at most 29 characters; empty: none
  int32_t Codec = 0;
  int32_t MaxUsers = 0;
  int32_t Order = 0;
  bool Moderated = false;
  bool Hierarchical = false;
  bool Default = false;
  TDateTime Created = 0;
  // The channel flag bits the row implies: 0x02 moderated, 0x04 password, 0x08 hierarchical, 0x10 default
  // (a stored channel is registered, so 0x01 is clear).
  uint16_t Flags() const;
};
TChannelRow ChannelRowFrom(const TStorageRow& row);
// read_channel.sql: the stored channel of that server, or a zero row.
TChannelRow DBReadChannel(TCustomStorage& storage, int32_t serverId, const std::string& sqlDir, int32_t channelId);

// new_ban.sql with the creation time now; the new ban id, or -1 when the insert failed.
int64_t DBNewBan(TCustomStorage& storage, int32_t serverId, const std::string& sqlDir, int32_t minutes,
                 const std::string& ip, const std::string& by);
// delete_ban.sql, delete_ban_ip.sql, remove_bans.sql. True (a failed statement is in the log).
bool DBDeleteBan(TCustomStorage& storage, int32_t serverId, const std::string& sqlDir, int32_t banId);
bool DBDeleteBanIp(TCustomStorage& storage, int32_t serverId, const std::string& sqlDir, const std::string& ip);
bool DBRemoveBans(TCustomStorage& storage, int32_t serverId, const std::string& sqlDir);

// read_server_port.sql: true when some server uses the UDP port. The statement directory is the
// storage's StatementDir unless sqlDir is given.
bool IsPortInUse(TCustomStorage& storage, int port);
bool IsPortInUse(TCustomStorage& storage, int port, const std::string& sqlDir);

}  // namespace vx
