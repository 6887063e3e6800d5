// TClients: the registry of the players logged in to one virtual server,
// keyed by player id, in their order of addition.
//
// Locking: the registry lock (Lock/Unlock, a recursive mutex; also usable with
// TLockGuard) guards the list, LastPlayerID and every field of every
// registered record. The registry itself is the capability the compiler checks
// (REQUIRES(clients)); the fields of the records are not checked. The
// registry's own operations do not take it: the session
// thread holds it around each event (taking it before the channel-tree lock),
// and the administration interface (server_admin.h) holds it around any copy
// it makes of the registry for an administration thread. Nobody
// takes it while holding the transport lock or the channel-tree lock.
//
// Ownership: the registry owns the records added to it; DeleteClient hands a
// record back to the caller. The storage is not owned.
//
// The account methods (DBValidLogin, DBAddUser, ...) forward to accounts.h
// with this registry's ServerID and Storage; they take the storage lock, not
// the registry lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/hash_list.h"
#include "metrics/metric_types.h"
#include "platform/log_file.h"
#include "platform/mutex.h"
#include "session/model/client_record.h"
#include "storage/account_store.h"

namespace vx {

class TCustomStorage;

class CAPABILITY("mutex") TClients {
 public:
  static constexpr int64_t kBuckets = 512;

  TClients(int32_t serverId, TCustomStorage* storage);
  ~TClients();
  TClients(const TClients&) = delete;
  TClients& operator=(const TClients&) = delete;

  // Takes the record under its PlayerID and returns it (null for a null record
  // or after a logged failure, e.g. a PlayerID already present).
  TClient* AddClient(TClientPtr client) REQUIRES(this);
  // Removes the record with client's PlayerID and hands it back (null when absent).
  TClientPtr DeleteClient(const TClient* client) REQUIRES(this);
  TClient* GetClient(uint32_t playerId) const REQUIRES(this);
  // First record, in registry order, whose NickName equals the text exactly.
  TClient* GetClientByNickName(const std::string& nickName) const REQUIRES(this);
  // Some record's LoginName equals the text exactly; false for an empty text.
  bool isLoggedIn(const std::string& loginName) const REQUIRES(this);
  // A random non-zero 32-bit id that no registered record uses.
  uint32_t GetNewConnectionID() REQUIRES(this);
  // 1, 2, 3, ... until ResetPlayerIDs; after 2^31-1 it wraps to 1, skipping ids in use.
  uint32_t GetNewPlayerID() REQUIRES(this);
  // The next id handed out is last + 1 (tests start near the top of the range).
  void ResetPlayerIDs(uint32_t last = 0) REQUIRES(this) { LastPlayerID = last; }
  size_t Count() const REQUIRES(this) { return Clients.Count(); }
  // Sets the record's LoggedIn (the end of its login). LoggedInCount: the registered records with LoggedIn
  // set, kept by AddClient, MarkLoggedIn and DeleteClient under the registry lock; read by any thread
  // without it.
  void MarkLoggedIn(TClient& client) REQUIRES(this);
  int64_t LoggedInCount() const { return loggedIn_.Value(); }
  // The record at a position of the registry order (0 <= index < Count()).
  TClient* ClientAt(size_t index) const REQUIRES(this) { return Clients.At(index); }

  void Lock() ACQUIRE();
  void Unlock() RELEASE();
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }
  // True while some thread holds the lock through Lock (read it only as that thread).
  // Unchecked: a thread that holds the lock sees its own count, any other one sees 0 or a passing value.
  bool IsLocked() const NO_THREAD_SAFETY_ANALYSIS { return LockDepth > 0; }

  // "SID: <ServerID> " + text, category cut to 99 characters.
  void WriteLog(TLogMessageType type, TLogMessageDepth depth, const std::string& text,
                const std::string& category) const;

  // Account functions with ServerID and Storage (see accounts.h).
  std::optional<TClientRow> DBValidLogin(const std::string& loginName, const std::string& password);
  int DBAddUser(TClient* client);
  void DBSaveUser(TClient* client);
  void DBDeleteUser(TClient* client);
  void _DBDeleteUser(int32_t accountId);
  TClientPtr _DBLoadUser(int32_t accountId);

  const int32_t ServerID;
  TCustomStorage* const Storage;  // not owned; may be null (the account methods then do nothing)

 private:
  uint32_t LastPlayerID GUARDED_BY(this) = 0;
  TMultiList<TClient> Clients GUARDED_BY(this){kBuckets};
  TRecursiveMutex CriticalSection;     // the registry lock; the registry itself is the capability
  int LockDepth GUARDED_BY(this) = 0;  // nested Lock calls of the holder
  TMetricGauge loggedIn_;
};

}  // namespace vx
