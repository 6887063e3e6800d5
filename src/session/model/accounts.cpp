#include "session/model/accounts.h"

#include <optional>

#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "session/model/result_codes.h"

namespace vx {

namespace {

constexpr const char* kCategory = "CLIENT";
constexpr int32_t kSuperAdminServer = 0;

int AddUser(TCustomStorage& storage, int32_t serverId, TClient* client, bool serverAdmin) {
  if (!client) return rcLoginNameInUse;
  const int64_t id =
      TAccountStore(storage).AddAccount(serverId, client->LoginName.str(), client->Password.str(), serverAdmin);
  if (id <= 0) return rcLoginNameInUse;  // name taken on that server, or the insert failed
  client->AccountID = static_cast<int32_t>(id);
  return 0;
}

void SaveUser(TCustomStorage& storage, int32_t serverId, TClient* client, bool serverAdmin) {
  if (!client || Trim(client->LoginName.str()).empty()) return;
  std::optional<std::string> password;
  if (!client->Password.empty()) password = client->Password.str();
  const int64_t id = TAccountStore(storage).SaveAccount(serverId, client->LoginName.str(), password, serverAdmin);
  if (client->AccountID == 0 && id > 0) client->AccountID = static_cast<int32_t>(id);
}

void DeleteAccount(TCustomStorage& storage, int32_t serverId, int32_t accountId) {
  TAccountStore(storage).DeleteAccount(serverId, accountId);
}

}  // namespace

std::optional<TClientRow> DBValidLogin(TCustomStorage& storage, int32_t serverId, const std::string& loginName,
                                       const std::string& password) {
  try {
    return TAccountStore(storage).CheckLogin(serverId, loginName, password);
  } catch (const std::exception& e) {
    LogException(kCategory, "DBValidLogin", e);
    return std::nullopt;
  }
}

TClientPtr NewAccountClient(const TClientRow& account, bool withAdminBit) {
  TClientPtr client = NewClient();
  if (!client) return nullptr;
  if (withAdminBit) client->PlayerPrivileges = AccountPrivileges(account);
  client->LoginName = account.LoginName;
  client->Created = account.Created;
  client->AccountID = account.AccountID;
  return client;
}

uint16_t AccountPrivileges(const TClientRow& account) { return account.ServerAdmin ? spServerAdmin : 0; }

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
    TClientRow row = TAccountStore(storage).ReadAccount(serverId, accountId);
    if (row.AccountID == 0) return nullptr;
    return NewAccountClient(row, true);
  } catch (const std::exception& e) {
    LogException(kCategory, "_DBLoadUser", e);
    return nullptr;
  }
}

TClientPtr DBLoadUser(TCustomStorage& storage, int32_t serverId, const std::string& loginName) {
  try {
    TClientRow row = TAccountStore(storage).FindAccount(serverId, loginName);
    if (row.AccountID == 0) return nullptr;
    return NewAccountClient(row, true);
  } catch (const std::exception& e) {
    LogException(kCategory, "DBLoadUser", e);
    return nullptr;
  }
}

TClientPtr LoadSuperUser(TCustomStorage& storage, int32_t accountId) {
  TClientRow row = TAccountStore(storage).ReadAccount(kSuperAdminServer, accountId);
  if (row.AccountID == 0) return nullptr;
  return NewAccountClient(row, false);
}

}  // namespace vx
