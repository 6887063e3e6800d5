// The failed-login lockout of the web login, with the query port's rules:
// failures count per remote address; from the third failure on, the address
// is locked out; an address is forgotten 60 seconds after its latest failure,
// and at once after a successful login. The list is bounded: when full, the
// entry with the oldest failure makes room.
//
// Threads: any request thread; the list has its own lock.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/date_time.h"

namespace vx {

class TWebFailedLogins {
 public:
  static constexpr int kLockoutFailures = 3;
  static constexpr int kForgetSeconds = 60;
  static constexpr size_t kMaxEntries = 4096;

  bool IsLockedOut(const std::string& ip) { return IsLockedOutAt(ip, Now()); }
  // Counts a failure; true when the address is locked out from now on.
  bool AddFailedLogin(const std::string& ip) { return AddFailedLoginAt(ip, Now()); }
  void ClearFailedLogins(const std::string& ip);

  bool IsLockedOutAt(const std::string& ip, TDateTime now);
  bool AddFailedLoginAt(const std::string& ip, TDateTime now);

 private:
  struct TWebFailedLogin {
    TDateTime LastFailure = 0;
    int Failures = 0;
  };
  void PurgeFailedLogins(TDateTime now);  // caller holds lock_
  std::mutex lock_;
  std::map<std::string, TWebFailedLogin> entries_;  // guarded by lock_
};

}  // namespace vx
