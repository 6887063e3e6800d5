// The account store: rows of vx2_clients, the accounts of the virtual servers (server id 0 holds the
// superadmins), with their passwords kept as hashes (password.h).
//
// Login: read_client_login.sql returns the account row by name and server with its stored password; the
// password is verified here, outside the storage lock. A stored value that is not a hash (an older
// database) is compared as plain text once and, when it matched, re-stored hashed. Verified credentials are
// remembered in memory (a keyed digest, never the password), so the periodic re-checks of the query and
// web sessions do not repeat the slow hash. An unknown name costs a hash all the same: timing tells no
// names.
//
// Threads: any thread. A store is a small value over the process storage, made where it is used. Each
// operation takes the storage lock for its statements (check and insert under one hold) and hashes
// outside it; a caller that already holds the storage lock makes other threads wait for the hash as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "storage/storage.h"

namespace vx {

// An account row. AccountID 0: not found.
struct TClientRow {
  int32_t AccountID = 0;
  std::string LoginName;  // at most kShortStringCapacity characters
  // The stored value: a password hash (password.h), or the plain text an older database held. Never
  // copy it into a record's short-string password field; check passwords with CheckLogin.
  std::string Password;
  bool ServerAdmin = false;
  TDateTime Created = 0;
  TDateTime LastOnline = 0;  // 0 when never
};

constexpr int64_t kClientNameTaken = 0;

class TAccountStore {
 public:
  explicit TAccountStore(TCustomStorage& storage) : storage_(storage) {}

  // The account that name and password log in to, on that server (0: superadmins), or nothing when the
  // name is unknown or the password wrong. The row holds AccountID, LoginName, ServerAdmin, Created and
  // LastOnline; its Password is left empty. Only credentials verified before come back without a hash.
  std::optional<TClientRow> CheckLogin(int32_t serverId, const std::string& name, const std::string& password);

  // The account of that id on that server (read_clients_id.sql), or a zero row.
  TClientRow ReadAccount(int32_t serverId, int32_t accountId);
  // The account of that name on that server (read_clients_name.sql, names compared exactly), or a zero row.
  TClientRow FindAccount(int32_t serverId, const std::string& name);
  // The server's accounts in id order (read_clients.sql); their Password is empty.
  std::vector<TClientRow> ListAccounts(int32_t serverId);
  // The server's accounts whose name matches the pattern, in id order (search_client.sql: "%" is the only
  // wildcard); their Password is empty.
  std::vector<TClientRow> SearchAccounts(int32_t serverId, const std::string& pattern);

  // new_client.sql with the password hashed and the creation time now, after checking under the same lock
  // that the server has no account of that name. The new account id; kClientNameTaken when the name exists
  // on that server; -1 when the insert failed.
  int64_t AddAccount(int32_t serverId, const std::string& name, const std::string& password, bool serverAdmin);
  // edit_client.sql for the account id: name, server, server-admin flag and, when given, a new password
  // (hashed). Without a password the stored one is kept. True when the statement ran.
  bool EditAccount(int32_t accountId, int32_t serverId, const std::string& name,
                   const std::optional<std::string>& newPassword, bool serverAdmin);
  // Insert or update by name: updates the account of that name on that server, or inserts it when there is
  // none (an insert needs a password: without one nothing is written and -1 returned). The account id, or
  // -1 on failure.
  int64_t SaveAccount(int32_t serverId, const std::string& name, const std::optional<std::string>& password,
                      bool serverAdmin);
  // delete_client.sql: the account of that server and the channel privileges stored for it. True when the
  // statement ran.
  bool DeleteAccount(int32_t serverId, int32_t accountId);
  // edit_client_lastonline.sql with the time now. True when the statement ran.
  bool UpdateLastOnline(int32_t accountId);

 private:
  // The rows of a query on vx2_clients.
  std::vector<TClientRow> Rows(const TStatement& statement);
  // Replaces a legacy plain value by its hash, unless the row changed meanwhile.
  void RestoreHashed(int32_t accountId, const std::string& plain, const std::string& password);

  TCustomStorage& storage_;
};

}  // namespace vx
