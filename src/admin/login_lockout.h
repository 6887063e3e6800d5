// The failed-login lockout of the administration ports (query and web), one list for the whole process:
// failures are counted per source address, and within it per login kind (the superadmin accounts, or the
// accounts of one virtual server).
//
// - An attempt is reserved before its password is checked, and counts as a failure until it succeeded:
//   an address never has more checks running than guesses left, however many connections it opens.
// - The address's failures of every kind count together: its kBlockFailures-th failure closes the query
//   connection, and an address with more than kBlockFailures failures is refused at connect.
// - A success clears only the failures of its own kind, and only when every failure of that kind was for
//   the same account name: logging in to an account of one's own (or one named like another kind's) buys
//   no new guesses at someone else's.
// - An address is forgotten kShortRetentionSeconds after its latest failure, or kLongRetentionSeconds once
//   it was blocked. The list is bounded; when full, the entry with the oldest failure makes room.
// - Failures are logged, one line each with address, kind and name (never a password), and so are refused
//   attempts, at most kLogLinesPerWindow lines per kLogWindowSeconds in all; the rest are counted in the
//   next line that is written.
//
// Threads: any connection thread; every operation is one step under the list's lock. Times are passed in
// so that tests can drive the clock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/date_time.h"
#include "platform/log_file.h"
#include "platform/mutex.h"

namespace vx {

// The accounts a login tries: kSuperAdminLogin, a virtual server's id, or kUnknownServerLogin (a server
// login naming no stored server).
using TLoginKind = int32_t;
constexpr TLoginKind kSuperAdminLogin = 0;
constexpr TLoginKind kUnknownServerLogin = -1;
std::string LoginKindText(TLoginKind kind);

enum class TAttemptStart : uint8_t {
  Granted,    // go on and check the password
  LockedOut,  // the address has used up its guesses
  Busy,       // the address's remaining guesses are all being checked right now
};

class TFailedLogins;

// One reserved attempt. A granted attempt that is destroyed without Succeeded or Failed counts as failed.
class TLoginAttempt {
 public:
  TLoginAttempt(TLoginAttempt&& other) noexcept;
  TLoginAttempt& operator=(TLoginAttempt&&) = delete;
  ~TLoginAttempt();

  TAttemptStart Start() const { return start_; }
  bool Granted() const { return start_ == TAttemptStart::Granted && !finished_; }
  // The password was right (and the right held).
  void Succeeded(TDateTime now);
  // Counts the failure; true when the address has now reached kBlockFailures.
  bool Failed(TDateTime now);
  // Gives the reservation back without counting anything (the check never ran).
  void Cancel();

 private:
  friend class TFailedLogins;
  TLoginAttempt(TFailedLogins* list, std::string ip, TLoginKind kind, std::string name, TAttemptStart start);
  TFailedLogins* list_;
  std::string ip_;
  TLoginKind kind_;
  std::string name_;
  TAttemptStart start_;
  bool finished_ = false;
};

class TFailedLogins {
 public:
  static constexpr int kBlockFailures = 3;
  static constexpr int kShortRetentionSeconds = 60;
  static constexpr int kLongRetentionSeconds = 600;
  static constexpr size_t kMaxEntries = 4096;
  static constexpr int kLogLinesPerWindow = 20;
  static constexpr int kLogWindowSeconds = 60;

  // category: the log category of the failure lines ("TCPQUERY", "WEBINTERFACE").
  TLoginAttempt BeginAttempt(const std::string& ip, TLoginKind kind, const std::string& name,
                             const std::string& category, TDateTime now);
  // Counts a failure of an attempt that was refused (LockedOut) without a check; true when blocked.
  bool AddFailedLogin(const std::string& ip, TLoginKind kind, const std::string& name, TDateTime now);
  // Forgets addresses whose retention has passed.
  void PurgeFailedLogins(TDateTime now);
  // More than kBlockFailures failures counted: new connections are refused.
  bool IsLockedOut(const std::string& ip, TDateTime now);
  // The counted failures of the address, all kinds (0 when unknown).
  int Failures(const std::string& ip);
  // The counted failures of the address for one kind of login (0 when unknown).
  int Failures(const std::string& ip, TLoginKind kind);
  // Attempts of the address being checked now.
  int Pending(const std::string& ip);
  void Clear();

 private:
  friend class TLoginAttempt;
  struct TKindFailures {
    int Failures = 0;
    std::set<std::string> Names;  // the account names that failed (a few at most)
  };
  struct TEntry {
    TDateTime LastFailure = 0;
    bool LongBan = false;  // blocked once: kept kLongRetentionSeconds
    int Pending = 0;
    std::string Category;  // of the latest attempt, for its log line
    std::map<TLoginKind, TKindFailures> Kinds;
    int Failures() const;
  };
  bool Finish(TLoginAttempt& attempt, bool success, TDateTime now);  // true: blocked now
  bool CountFailure(TEntry& entry, const std::string& ip, TLoginKind kind, const std::string& name, TDateTime now)
      REQUIRES(lock_);
  void Expire(const std::string& ip, TDateTime now) REQUIRES(lock_);
  void MakeRoom() REQUIRES(lock_);
  void LogFailure(const std::string& category, const std::string& ip, TLoginKind kind, const std::string& name);

  TMutex lock_;
  std::map<std::string, TEntry> entries_ GUARDED_BY(lock_);  // by address
  TLogRateLimit logBudget_{kLogLinesPerWindow, kLogWindowSeconds};
};

// The process's list, shared by the query port and the web administration.
TFailedLogins& AdminFailedLogins();

}  // namespace vx
