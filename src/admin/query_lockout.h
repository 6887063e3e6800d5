// The failed-login lockout of the TCP query port: failures counted per peer
// address, shared by every query connection.
//
// An address whose failures reach kBlockFailures is blocked; its record is
// kept kShortRetentionSeconds after its latest failure, or
// kLongRetentionSeconds (the ten minutes the lockout message promises) once it
// was blocked. The counter saturates. A successful login clears the address
// only when every counted failure was for that same account, so logging in to
// an account of one's own does not buy new guesses at another.
//
// Threads: any connection thread; every operation is one step under the
// object's lock. Times are passed in so that tests can drive the clock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/date_time.h"

namespace vx {

struct TFailedLogin {
  TDateTime LastFailure = 0;
  std::string IP;       // at most 20 characters
  uint8_t LongBan = 0;  // 1 once blocked: kept kLongRetentionSeconds
  uint8_t Failures = 0;
  std::set<std::string> Names;  // the account names that failed (a few at most)
};

class TFailedLogins {
 public:
  static constexpr int kBlockFailures = 3;  // this failure closes the connection
  static constexpr int kShortRetentionSeconds = 60;
  static constexpr int kLongRetentionSeconds = 600;

  // Forgets addresses whose retention has passed.
  void PurgeFailedLogins(TDateTime now);
  // More than kBlockFailures failures counted: new connections and further attempts are refused.
  bool IsLockedOut(const std::string& ip, TDateTime now);
  // Counts a failure of that account name; true when the address has now reached kBlockFailures (the
  // caller writes the lockout message and closes the connection).
  bool AddFailedLogin(const std::string& ip, const std::string& name, TDateTime now);
  // After a successful login of that name: forgets the address unless other names failed there.
  void ClearFailedLogins(const std::string& ip, const std::string& name);
  // The counted failures of the address (0 when unknown).
  int Failures(const std::string& ip);
  // Forgets every address.
  void Clear();

 private:
  // Forgets the address's record when its retention has passed.
  void Expire(const std::string& ip, TDateTime now);
  std::mutex lock_;
  std::map<std::string, TFailedLogin> entries_;  // by address; guarded by lock_
};

}  // namespace vx
