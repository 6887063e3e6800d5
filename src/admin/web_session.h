// The web administration's own sessions: a session exists only from a
// successful login to its logout, its 15-minute idle time-out or the end of
// the process. Requests without a valid session cookie get a transient
// session that is never stored, so cookie-less floods cannot grow memory.
// The store is capped in total, per account and per source address; no login
// ever ends another account's session: a full store or address refuses the
// new login, and only an account's own sessions give way to its newest one.
// Session ids are 128 random bits from the kernel, chosen by the server at
// login only; a client-sent id that is unknown is ignored. Each stored session
// also holds a form token of its own (another 128 random bits) that every
// state-changing request must carry.
//
// No password is ever held: a logged-in session keeps the account id, the
// login kind and a stamp (a keyed digest of the stored password hash) that the
// periodic re-check compares with the account's row.
//
// Threads: any request thread. TWebSessions guards its map with its own lock;
// a session's variables and data are guarded by the session's Lock. Lock
// order: the store's lock, then a session's Lock; never call the store while
// holding a session's Lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/date_time.h"

namespace vx {

constexpr int kWebSessionTimeoutSeconds = 900;
constexpr size_t kMaxWebSessions = 1000;
// An account's own sessions beyond this give way, the longest-idle first.
constexpr size_t kMaxWebSessionsPerAccount = 8;
// Logins from one address beyond this are refused.
constexpr size_t kMaxWebSessionsPerAddress = 32;
constexpr size_t kMaxSessionVariables = 64;
constexpr size_t kMaxSessionValueLength = 255;

// The session data block. Server records are not cached here: every request reads the selected
// server's settings and rights afresh, so a removed right never outlives its change.
struct TWebSessionData {
  TDateTime LastLoginCheck = 0;  // time of the last successful credential check
};

// Whose a stored session is: the login kind and the account.
struct TWebSessionOwner {
  bool SuperAdmin = false;
  int32_t ServerID = 0;  // 0 for a superadmin login
  int32_t AccountID = 0;
  bool operator==(const TWebSessionOwner&) const = default;
};

class TWebSession {
 public:
  explicit TWebSession(std::string id, std::string formToken = {}, TWebSessionOwner owner = {},
                       std::string address = {});

  // Fixed at creation, read without the lock.
  const std::string Id;         // empty: a transient session that is not stored
  const std::string FormToken;  // empty for a transient session, which no request may change anything with
  const TWebSessionOwner Owner;
  const std::string Address;  // the address it was created from
  // The session lock: variables, login identity and data change together under it.
  mutable std::recursive_mutex Lock;

  // Variables by name, compared without regard to case; a missing one reads empty.
  std::string Get(const std::string& name) const;
  // Values are cut to kMaxSessionValueLength; a new name beyond kMaxSessionVariables is dropped.
  void Set(const std::string& name, const std::string& value);
  std::vector<std::pair<std::string, std::string>> Variables() const;
  bool LoggedIn() const { return Get("LOGGEDIN") == "1"; }
  bool SuperAdmin() const { return Get("superadmin") == "1"; }

  int32_t AccountID = 0;      // guarded by Lock; 0 when not logged in
  int32_t LoginServerID = 0;  // guarded by Lock; 0 for a superadmin login
  std::string Stamp;          // guarded by Lock; digest of the stored password hash
  TWebSessionData Data;       // guarded by Lock
  TDateTime LastRequest = 0;  // guarded by Lock
  long long NumViews = 0;     // guarded by Lock

 private:
  std::vector<std::pair<std::string, std::string>> vars_;  // guarded by Lock
};

using TWebSessionPtr = std::shared_ptr<TWebSession>;

class TWebSessions {
 public:
  // The stored session of that id, touched; null when unknown or idle too long (then removed).
  TWebSessionPtr Find(const std::string& id);
  // A new stored session for owner, created from address, with a fresh id and form token, starting as
  // StartSessionVariables leaves it. The owner's longest-idle session gives way when it already has
  // kMaxWebSessionsPerAccount; null (nothing changed) when the store is full or the address already has
  // kMaxWebSessionsPerAddress.
  TWebSessionPtr Create(const TWebSessionOwner& owner, const std::string& address);
  // A session that is never stored.
  static TWebSessionPtr Transient();
  void Remove(const std::string& id);
  void Clear();
  size_t Count() const;

 private:
  void PurgeIdle(TDateTime now);  // caller holds lock_
  mutable std::mutex lock_;
  std::map<std::string, TWebSessionPtr> sessions_;  // guarded by lock_
  TDateTime lastPurge_ = 0;                         // guarded by lock_
};

// Fills the variables a new session starts with ("StartTime", empty login state, "DATA").
void StartSessionVariables(TWebSession& session);
// 32 hex digits from the kernel's random source.
std::string NewSessionId();
// Whether a request's form token is the session's, compared in constant time; never for an empty token.
bool FormTokenMatches(const TWebSession& session, const std::string& token);

}  // namespace vx
