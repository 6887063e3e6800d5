#include "session/accounts.h"

#include <optional>

#include "config/process_state.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "session/result_codes.h"
#include "storage/client_accounts.h"
#include "storage/storage.h"
#include "storage/storage_functions.h"

namespace vx {

namespace {

constexpr const char* kCategory = "CLIENT";
constexpr int32_t kSuperAdminServer = 0;

// A record from an account row; the stored password is not copied.
TClientPtr RecordFromRow(const TClientRow& row, bool withAdminBit) {
  TClientPtr client = NewClient();
  if (!client) return nullptr;
  if (withAdminBit && row.ServerAdmin) client->PlayerPrivileges = spServerAdmin;
  client->LoginName = row.LoginName;
  client->Created = row.Created;
  client->AccountID = row.AccountID;
  return client;
}

int AddUser(TCustomStorage& storage, int32_t serverId, TClient* client, bool serverAdmin) {
  if (!client) return rcLoginNameInUse;
  const int64_t id =
      DBNewClient(storage, SqlDir, serverId, client->LoginName.str(), client->Password.str(), serverAdmin);
  if (id <= 0) return rcLoginNameInUse;  // name taken on that server, or the insert failed
  client->AccountID = static_cast<int32_t>(id);
  return 0;
}

void SaveUser(TCustomStorage& storage, int32_t serverId, TClient* client, bool serverAdmin) {
  if (!client || Trim(client->LoginName.str()).empty()) return;
  std::optional<std::string> password;
  if (!client->Password.empty()) password = client->Password.str();
  const int64_t id = DBSaveClient(storage, SqlDir, serverId, client->LoginName.str(), password, serverAdmin);
  if (client->AccountID == 0 && id > 0) client->AccountID = static_cast<int32_t>(id);
}

void DeleteAccount(TCustomStorage& storage, int32_t serverId, int32_t accountId) {
  TStorageLock guard(storage);
  storage.LoadSQL(SqlDir + "delete_client.sql");
  storage.BindInteger(":iServerID", serverId);
  storage.BindInteger(":iClientID", accountId);
  storage.ExecSQL();
}

}  // namespace

TClientPtr DBValidLogin(TCustomStorage& storage, int32_t serverId, const std::string& loginName,
                        const std::string& password) {
  try {
    std::optional<TClientRow> row = DBCheckLogin(storage, SqlDir, serverId, loginName, password);
    if (!row) return nullptr;
    TClientPtr client = RecordFromRow(*row, true);
    if (client) client->LoginName.clear();  // the caller keeps its own
    return client;
  } catch (const std::exception& e) {
    LogException(kCategory, "DBValidLogin", e);
    return nullptr;
  }
}

int DBAddUser(TCustomStorage& storage, int32_t serverId, TClient* client) {
  try {
    return AddUser(storage, serverId, client, client && client->IsServerAdmin());
  } catch (const std::exception& e) {
    LogException(kCategory, "DBAddUser", e);
    return rcLoginNameInUse;
  }
}

int DBAddSuperUser(TCustomStorage& storage, TClient* client) {
  try {
    return AddUser(storage, kSuperAdminServer, client, true);
  } catch (const std::exception& e) {
    LogException(kCategory, "DBAddSuperUser", e);
    return rcLoginNameInUse;
  }
}

void DBSaveUser(TCustomStorage& storage, int32_t serverId, TClient* client) {
  try {
    SaveUser(storage, serverId, client, client && client->IsServerAdmin());
  } catch (const std::exception& e) {
    LogException(kCategory, "DBSaveUser", e);
  }
}

void _DBSaveSuperUser(TCustomStorage& storage, TClient* client) {
  try {
    SaveUser(storage, kSuperAdminServer, client, true);
  } catch (const std::exception& e) {
    LogException(kCategory, "_DBSaveSuperUser", e);
  }
}

void DBDeleteUser(TCustomStorage& storage, int32_t serverId, TClient* client) {
  try {
    if (!client) return;
    DeleteAccount(storage, serverId, client->AccountID);
    client->LoginName.clear();
    client->Password.clear();
    client->AccountID = -1;
  } catch (const std::exception& e) {
    LogException(kCategory, "DBDeleteUser", e);
  }
}

void _DBDeleteUser(TCustomStorage& storage, int32_t serverId, int32_t accountId) {
  try {
    DeleteAccount(storage, serverId, accountId);
  } catch (const std::exception& e) {
    LogException(kCategory, "_DBDeleteUser", e);
  }
}

TClientPtr _DBLoadUser(TCustomStorage& storage, int32_t serverId, int32_t accountId) {
  try {
    TClientRow row = DBReadClient(storage, serverId, SqlDir, accountId);
    if (row.AccountID == 0) return nullptr;
    return RecordFromRow(row, true);
  } catch (const std::exception& e) {
    LogException(kCategory, "_DBLoadUser", e);
    return nullptr;
  }
}

TClientPtr DBLoadUser(TCustomStorage& storage, int32_t serverId, const std::string& loginName) {
  try {
    TClientRow row = DBReadClientByName(storage, SqlDir, serverId, loginName);
    if (row.AccountID == 0) return nullptr;
    return RecordFromRow(row, true);
  } catch (const std::exception& e) {
    LogException(kCategory, "DBLoadUser", e);
    return nullptr;
  }
}

TClientPtr LoadSuperUser(TCustomStorage& storage, int32_t accountId) {
  TClientRow row = DBReadClient(storage, kSuperAdminServer, SqlDir, accountId);
  if (row.AccountID == 0) return nullptr;
  return RecordFromRow(row, false);
}

}  // namespace vx
