// The account functions: player accounts of the account store
// (storage/account_store.h) as client records.
//
// Passwords are stored as salted hashes and verified by the store. A record
// read from the database therefore never carries the stored password: its
// Password stays empty, and saving a record with an empty Password keeps the
// stored one. A record's non-empty Password is the clear text that saving
// hashes.
//
// Superadmin accounts belong to server id 0. Each function runs its
// statements under the storage lock, independent of the registry lock;
// checking a password takes a deliberately slow hash, so callers should not
// hold other locks longer than needed around DBValidLogin. Errors are logged
// as ERROR/All "CLIENT" "<function> Exception: <class>.<message>" and give the
// neutral result (LoadSuperUser lets them reach its caller). Any thread.
// Returned records are never registered; their callers own them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "session/model/client_record.h"
#include "storage/account_store.h"

namespace vx {

class TCustomStorage;

// The account that name and password log in to (the account row, its
// Password empty), or nothing for a wrong name or password. A caller that
// needs a client record makes one with NewAccountClient.
std::optional<TClientRow> DBValidLogin(TCustomStorage& storage, int32_t serverId, const std::string& loginName,
                                       const std::string& password);
// A new record of the account: the server-admin bit (when withAdminBit),
// LoginName, Created and AccountID; null when no record can be made.
TClientPtr NewAccountClient(const TClientRow& account, bool withAdminBit);
// The player privileges an account brings: server admin or none.
uint16_t AccountPrivileges(const TClientRow& account);

// Stores a new account from LoginName, Password and the server-admin bit:
// 0 with AccountID set to the new id; -141 when the record is null, the name
// exists on that server, or on failure.
int DBAddUser(TCustomStorage& storage, int32_t serverId, TClient* client);
// The same as a superadmin account (server id 0, server admin).
int DBAddSuperUser(TCustomStorage& storage, TClient* client);

// Updates the account of LoginName on that server or inserts it; AccountID 0
// becomes the account's id. A null record or a blank LoginName writes nothing.
void DBSaveUser(TCustomStorage& storage, int32_t serverId, TClient* client);
void _DBSaveSuperUser(TCustomStorage& storage, TClient* client);

// Deletes the record's account; the record's LoginName and Password become
// empty and its AccountID -1.
void DBDeleteUser(TCustomStorage& storage, int32_t serverId, TClient* client);
void _DBDeleteUser(TCustomStorage& storage, int32_t serverId, int32_t accountId);

// The account as a new record (server-admin bit, LoginName, Created,
// AccountID), or null when that server has no such account.
TClientPtr _DBLoadUser(TCustomStorage& storage, int32_t serverId, int32_t accountId);
TClientPtr DBLoadUser(TCustomStorage& storage, int32_t serverId, const std::string& loginName);
// A superadmin account without the privilege bit; errors propagate.
TClientPtr LoadSuperUser(TCustomStorage& storage, int32_t accountId);

}  // namespace vx
