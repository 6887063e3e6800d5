/*
 * Turns account operations into named SQL statements on the storage and checks passwords in the
 * program instead of in SQL. Reads go through Rows, which maps each result row with ClientRowFrom;
 * inserts and edits share BindAccount. CheckLogin tries the process-wide cache of verified
 * credentials first, then the slow hash, and feeds the cache on success. AddAccount and
 * SaveAccount hash before they take the storage lock, then look the name up and write under that
 * one hold.
 */
#include "storage/account_store.h"

#include <sodium.h>

#include <array>
#include <unordered_map>

#include "platform/log_file.h"
#include "platform/mutex.h"
#include "platform/text_utils.h"
#include "storage/password.h"
#include "storage/store_rows.h"

namespace vx {

namespace {

// Credentials verified against a stored hash, as keyed digests under a random per-process key. An entry
// is tied to the stored hash, so a changed password never matches an old entry.
class TVerifiedCredentials {
 public:
  // The digest is made before the lock is taken, so other threads wait only for the map lookup.
  // False means "not known", not "wrong": the caller must then run the slow check.
  bool Contains(const std::string& id, const std::string& password) {
    auto digest = Digest(password);
    TLockGuard guard(lock_);
    auto it = entries_.find(id);
    return it != entries_.end() && sodium_memcmp(it->second.data(), digest.data(), digest.size()) == 0;
  }
  // Call this only after VerifyPassword succeeded, since a later Contains with the same pair skips
  // that check.
  void Add(const std::string& id, const std::string& password) {
    auto digest = Digest(password);
    TLockGuard guard(lock_);
    // A full cache is emptied whole: with 1024 entries held, the next Add leaves just its own. The
    // cost is one slow hash per credential at its next login. This is also how entries under
    // replaced hashes go away, as nothing else erases them.
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[id] = digest;
  }

 private:
  static constexpr size_t kMaxEntries = 1024;
  using TDigest = std::array<unsigned char, crypto_generichash_BYTES>;
  TDigest Digest(const std::string& password) {
    // If initialisation throws, call_once leaves the flag unset and the next call tries again.
    // Once it has succeeded the key no longer changes, so it is read without lock_; a new key
    // would make all stored digests useless.
    std::call_once(keyOnce_, [this] {
      if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
      randombytes_buf(key_.data(), key_.size());
    });
    TDigest out{};
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                       key_.data(), key_.size());
    return out;
  }
  std::once_flag keyOnce_;
  std::array<unsigned char, crypto_generichash_KEYBYTES> key_{};
  TMutex lock_;
  std::unordered_map<std::string, TDigest> entries_ GUARDED_BY(lock_);
};

// One cache for the process, because stores are short-lived values and a cache inside them would
// be lost between logins.
TVerifiedCredentials& VerifiedCredentials() {
  static TVerifiedCredentials cache;
  return cache;
}

// sodium_memcmp takes a single length, so sizes are compared first: "abc" against "abcd" is false
// without reading the bytes.
bool SamePlain(const std::string& a, const std::string& b) {
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

// The columns that the row holds; columns a statement does not return keep their zero value.
TClientRow ClientRowFrom(const TStorageRow& row) {
  TClientRow r;
  ReadColumn(row, "i_client_id", r.AccountID);
  ReadColumn(row, "s_client_name", r.LoginName);
  // Only the name is cut; the password stays whole, as a shortened hash would no longer verify.
  r.LoginName = Cut(r.LoginName, kShortStringCapacity);
  ReadColumn(row, "s_client_password", r.Password);
  ReadColumn(row, "b_client_privilege_serveradmin", r.ServerAdmin);
  ReadColumn(row, "dt_client_created", r.Created);
  ReadColumn(row, "dt_client_lastonline", r.LastOnline);
  return r;
}

// The values that an insert and an edit of an account share.
TStatement& BindAccount(TStatement& s, int32_t serverId, const std::string& name,
                        const std::optional<std::string>& hash, bool serverAdmin) {
  s.BindString(":sName", name);
  if (hash) s.BindString(":sPassword", *hash);  // unbound: edit_client.sql keeps the stored value
  s.BindInteger(":iServerID", serverId);
  s.BindBoolean(":bServerAdmin", serverAdmin);
  return s;
}

// No value stays no value, while an empty string is a given password and is hashed.
std::optional<std::string> HashIfGiven(const std::optional<std::string>& password) {
  if (!password) return std::nullopt;
  return HashPassword(*password);
}

}  // namespace

std::vector<TClientRow> TAccountStore::Rows(const TStatement& statement) {
  return ReadRecords<TClientRow>(storage_, statement, ClientRowFrom);
}

void TAccountStore::RestoreHashed(int32_t accountId, const std::string& plain, const std::string& password) {
  // The slow hash comes before the statement. The old plain value is bound as well, so that the
  // update can recognise a row that has changed since it was read.
  const std::string hash = HashPassword(password);
  storage_.ExecSQL(TStatement("rehash_client_password.sql")
                       .BindInteger(":iClientID", accountId)
                       .BindString(":sOldPassword", plain)
                       .BindString(":sNewPassword", hash));
}

std::optional<TClientRow> TAccountStore::CheckLogin(int32_t serverId, const std::string& name,
                                                    const std::string& password) {
  const std::vector<TClientRow> rows =
      Rows(TStatement("read_client_login.sql").BindString(":sName", name).BindInteger(":iServerID", serverId));
  // Set once a stored hash has been checked the slow way, so a failed login does not pay for a
  // second, dummy hash.
  bool hashed = false;
  // Each row is a copy, so its password can be cleared before the row is returned. A mismatch
  // moves on to the next row instead of ending the login.
  for (TClientRow account : rows) {
    const std::string stored = account.Password;
    account.Password.clear();
    if (IsPasswordHash(stored)) {
      // The zero bytes keep the parts apart: without them server 1 with name "23" and server 12
      // with name "3" would both begin "123".
      const std::string id = std::to_string(serverId) + '\0' + name + '\0' + stored;
      if (VerifiedCredentials().Contains(id, password)) return account;
      hashed = true;
      if (!VerifyPassword(stored, password)) continue;
      VerifiedCredentials().Add(id, password);
      return account;
    }
    if (!SamePlain(stored, password)) continue;
    try {
      RestoreHashed(account.AccountID, stored, password);
    } catch (const std::exception& e) {
      LogException("SQL", "DBCheckLogin", e);  // the login stands; the next one tries again
    }
    return account;
  }
  // An unknown name costs a hash like a wrong password does.
  if (!hashed) VerifyDummyPassword(password);
  return std::nullopt;
}

TClientRow TAccountStore::ReadAccount(int32_t serverId, int32_t accountId) {
  auto rows =
      Rows(TStatement("read_clients_id.sql").BindInteger(":iClientID", accountId).BindInteger(":iServerID", serverId));
  return rows.empty() ? TClientRow{} : rows.front();
}

TClientRow TAccountStore::FindAccount(int32_t serverId, const std::string& name) {
  auto rows = Rows(TStatement("read_clients_name.sql").BindString(":sName", name).BindInteger(":iServerID", serverId));
  return rows.empty() ? TClientRow{} : rows.front();
}

std::vector<TClientRow> TAccountStore::ListAccounts(int32_t serverId) {
  return Rows(TStatement("read_clients.sql").BindInteger(":iServerID", serverId));
}

std::vector<TClientRow> TAccountStore::SearchAccounts(int32_t serverId, const std::string& pattern) {
  return Rows(TStatement("search_client.sql").BindInteger(":iServerID", serverId).BindString(":sName", pattern));
}

int64_t TAccountStore::AddAccount(int32_t serverId, const std::string& name, const std::string& password,
                                  bool serverAdmin) {
  const std::string hash = HashPassword(password);
  TStorageLock guard(storage_);
  // Account id 0 means no such row, which is also why kClientNameTaken can be 0 without clashing
  // with a new id.
  if (FindAccount(serverId, name).AccountID != 0) return kClientNameTaken;
  TStatement insert("new_client.sql");
  insert.BindDateTime(":dtCreated", Now());
  return storage_.InsertSQL(BindAccount(insert, serverId, name, hash, serverAdmin));
}

bool TAccountStore::EditAccount(int32_t accountId, int32_t serverId, const std::string& name,
                                const std::optional<std::string>& newPassword, bool serverAdmin) {
  const std::optional<std::string> hash = HashIfGiven(newPassword);
  TStatement edit("edit_client.sql");
  edit.BindInteger(":iClientId", accountId);
  return storage_.ExecSQL(BindAccount(edit, serverId, name, hash, serverAdmin)).Ok;
}

int64_t TAccountStore::SaveAccount(int32_t serverId, const std::string& name,
                                   const std::optional<std::string>& password, bool serverAdmin) {
  // Hashed before it is known whether the name exists, because the lookup has to happen under the
  // lock.
  const std::optional<std::string> hash = HashIfGiven(password);
  TStorageLock guard(storage_);
  const TClientRow existing = FindAccount(serverId, name);
  if (existing.AccountID != 0) {
    TStatement edit("edit_client.sql");
    edit.BindInteger(":iClientId", existing.AccountID);
    return storage_.ExecSQL(BindAccount(edit, serverId, name, hash, serverAdmin)) ? existing.AccountID : -1;
  }
  // Reached only when the name is new: an update may leave the password out, an insert may not.
  if (!hash) return -1;
  TStatement insert("new_client.sql");
  insert.BindDateTime(":dtCreated", Now());
  return storage_.InsertSQL(BindAccount(insert, serverId, name, hash, serverAdmin));
}

bool TAccountStore::DeleteAccount(int32_t serverId, int32_t accountId) {
  return storage_
      .ExecSQL(TStatement("delete_client.sql").BindInteger(":iServerID", serverId).BindInteger(":iClientID", accountId))
      .Ok;
}

bool TAccountStore::UpdateLastOnline(int32_t accountId) {
  return storage_
      .ExecSQL(TStatement("edit_client_lastonline.sql")
                   .BindInteger(":iClientID", accountId)
                   .BindDateTime(":dtLastOnline", Now()))
      .Ok;
}

}  // namespace vx
