#include "storage/client_accounts.h"

#include <sodium.h>

#include <array>
#include <mutex>
#include <unordered_map>

#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "storage/password.h"

namespace vx {

namespace {

// Credentials verified against a stored hash, as keyed digests under a random per-process key. An entry
// is tied to the stored hash, so a changed password never matches an old entry.
class TVerifiedCredentials {
 public:
  bool Contains(const std::string& id, const std::string& password) {
    auto digest = Digest(password);
    std::lock_guard guard(lock_);
    auto it = entries_.find(id);
    return it != entries_.end() && sodium_memcmp(it->second.data(), digest.data(), digest.size()) == 0;
  }
  void Add(const std::string& id, const std::string& password) {
    auto digest = Digest(password);
    std::lock_guard guard(lock_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[id] = digest;
  }

 private:
  static constexpr size_t kMaxEntries = 1024;
  using TDigest = std::array<unsigned char, crypto_generichash_BYTES>;
  TDigest Digest(const std::string& password) {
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
  std::mutex lock_;                                   // guards entries_
  std::unordered_map<std::string, TDigest> entries_;  // guarded by lock_
};

TVerifiedCredentials& VerifiedCredentials() {
  static TVerifiedCredentials cache;
  return cache;
}

bool SamePlain(const std::string& a, const std::string& b) {
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

// Replaces a legacy plain value by its hash, unless the row changed meanwhile.
void RestoreHashed(TCustomStorage& storage, const std::string& sqlDir, int32_t clientId, const std::string& plain,
                   const std::string& password) {
  std::string hash = HashPassword(password);
  TStorageLock guard(storage);
  storage.LoadSQL(sqlDir + "rehash_client_password.sql");
  storage.BindInteger(":iClientID", clientId);
  storage.BindString(":sOldPassword", plain);
  storage.BindString(":sNewPassword", hash);
  storage.ExecSQL();
}

}  // namespace

std::optional<TClientRow> DBCheckLogin(TCustomStorage& storage, const std::string& sqlDir, int32_t serverId,
                                       const std::string& name, const std::string& password) {
  std::unique_ptr<TStorageContainer> rows;
  {
    TStorageLock guard(storage);
    storage.LoadSQL(sqlDir + "read_client_login.sql");
    storage.BindString(":sName", name);
    storage.BindInteger(":iServerID", serverId);
    rows = storage.OpenSQL();
  }
  bool hashed = false;
  static const decltype(TStorageContainer::Rows) kNoRows;
  for (const auto& row : rows ? rows->Rows : kNoRows) {
    TClientRow account = ClientRowFrom(*row);
    const std::string stored = account.Password;
    account.Password.clear();
    if (IsPasswordHash(stored)) {
      const std::string id = std::to_string(serverId) + '\0' + name + '\0' + stored;
      if (VerifiedCredentials().Contains(id, password)) return account;
      hashed = true;
      if (!VerifyPassword(stored, password)) continue;
      VerifiedCredentials().Add(id, password);
      return account;
    }
    if (!SamePlain(stored, password)) continue;
    try {
      RestoreHashed(storage, sqlDir, account.AccountID, stored, password);
    } catch (const std::exception& e) {
      LogException("SQL", "DBCheckLogin", e);  // the login stands; the next one tries again
    }
    return account;
  }
  // An unknown name costs a hash like a wrong password does.
  if (!hashed) VerifyDummyPassword(password);
  return std::nullopt;
}

TClientRow DBReadClientByName(TCustomStorage& storage, const std::string& sqlDir, int32_t serverId,
                              const std::string& name) {
  std::unique_ptr<TStorageContainer> rows;
  {
    TStorageLock guard(storage);
    storage.LoadSQL(sqlDir + "read_clients_name.sql");
    storage.BindString(":sName", name);
    storage.BindInteger(":iServerID", serverId);
    rows = storage.OpenSQL();
  }
  if (!rows) return {};
  return ClientRowFrom(*rows->Rows.front());
}

int64_t DBNewClient(TCustomStorage& storage, const std::string& sqlDir, int32_t serverId, const std::string& name,
                    const std::string& password, bool serverAdmin) {
  const std::string hash = HashPassword(password);
  TStorageLock guard(storage);
  if (DBReadClientByName(storage, sqlDir, serverId, name).AccountID != 0) return kClientNameTaken;
  storage.LoadSQL(sqlDir + "new_client.sql");
  storage.BindString(":sName", name);
  storage.BindString(":sPassword", hash);
  storage.BindInteger(":iServerID", serverId);
  storage.BindBoolean(":bServerAdmin", serverAdmin);
  storage.BindDateTime(":dtCreated", Now());
  return storage.ExecSQL() ? storage.GetLastInsertID() : -1;
}

bool DBEditClient(TCustomStorage& storage, const std::string& sqlDir, int32_t clientId, int32_t serverId,
                  const std::string& name, const std::optional<std::string>& newPassword, bool serverAdmin) {
  std::optional<std::string> hash;
  if (newPassword) hash = HashPassword(*newPassword);
  TStorageLock guard(storage);
  storage.LoadSQL(sqlDir + "edit_client.sql");
  storage.BindInteger(":iClientId", clientId);
  storage.BindString(":sName", name);
  if (hash) storage.BindString(":sPassword", *hash);  // unbound: the statement keeps the stored value
  storage.BindInteger(":iServerID", serverId);
  storage.BindBoolean(":bServerAdmin", serverAdmin);
  return storage.ExecSQL();
}

int64_t DBSaveClient(TCustomStorage& storage, const std::string& sqlDir, int32_t serverId, const std::string& name,
                     const std::optional<std::string>& password, bool serverAdmin) {
  std::optional<std::string> hash;
  if (password) hash = HashPassword(*password);
  TStorageLock guard(storage);
  const TClientRow existing = DBReadClientByName(storage, sqlDir, serverId, name);
  if (existing.AccountID != 0) {
    storage.LoadSQL(sqlDir + "edit_client.sql");
    storage.BindInteger(":iClientId", existing.AccountID);
  } else {
    if (!hash) return -1;
    storage.LoadSQL(sqlDir + "new_client.sql");
    storage.BindDateTime(":dtCreated", Now());
  }
  storage.BindString(":sName", name);
  if (hash) storage.BindString(":sPassword", *hash);
  storage.BindInteger(":iServerID", serverId);
  storage.BindBoolean(":bServerAdmin", serverAdmin);
  if (!storage.ExecSQL()) return -1;
  return existing.AccountID != 0 ? existing.AccountID : storage.GetLastInsertID();
}

}  // namespace vx
