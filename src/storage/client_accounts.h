// Account rows with their passwords: every statement that stores or checks an account password goes
// through these helpers, which keep passwords as hashes (password.h).
//
// Login: read_client_login.sql returns the account row by name and server (0: superadmins) with its
// stored password; the password is verified here, outside the storage lock. A stored value that is not
// a hash (an older database) is compared as plain text once and, when it matched, re-stored hashed.
// Verified credentials are remembered in memory (a keyed digest, never the password), so the periodic
// re-checks of the query and web sessions do not repeat the slow hash.
//
// Threads: any thread. The helpers take the storage lock themselves for each statement and hash outside
// it; a caller that already holds the storage lock makes other threads wait for the hash as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/storage.h"
#include "storage/storage_functions.h"

namespace vx {

// The account that name and password log in to, on that server (0: superadmins), or nothing when the
// name is unknown or the password wrong. The row holds AccountID, LoginName, ServerAdmin, Created (and
// LastOnline); its Password is left empty. An unknown name costs a hash all the same (timing tells no
// names); only credentials verified before come back without one.
std::optional<TClientRow> DBCheckLogin(TCustomStorage& storage, const std::string& sqlDir, int32_t serverId,
                                       const std::string& name, const std::string& password);

// read_clients_name.sql: the account of that name on that server, or a zero row (AccountID 0).
TClientRow DBReadClientByName(TCustomStorage& storage, const std::string& sqlDir, int32_t serverId,
                              const std::string& name);

constexpr int64_t kClientNameTaken = 0;
// new_client.sql with the password hashed and the creation time now, after checking under the same
// lock that the server has no account of that name. The new account id; kClientNameTaken when the
// name exists on that server; -1 when the insert failed.
int64_t DBNewClient(TCustomStorage& storage, const std::string& sqlDir, int32_t serverId, const std::string& name,
                    const std::string& password, bool serverAdmin);

// edit_client.sql for the account id: name, server, server-admin flag and, when given, a new password
// (hashed). Without a password the stored one is kept. True when the statement ran.
bool DBEditClient(TCustomStorage& storage, const std::string& sqlDir, int32_t clientId, int32_t serverId,
                  const std::string& name, const std::optional<std::string>& newPassword, bool serverAdmin);

// Insert or update by name (the storage part of saving an account): updates the account of that name on
// that server, or inserts it when there is none (an insert needs a password: without one nothing is
// written and -1 returned). The account id, or -1 on failure.
int64_t DBSaveClient(TCustomStorage& storage, const std::string& sqlDir, int32_t serverId, const std::string& name,
                     const std::optional<std::string>& password, bool serverAdmin);

}  // namespace vx
