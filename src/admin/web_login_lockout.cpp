/*
 * Counts failed logins per address in one mutex-guarded map. Checking and counting both purge
 * stale entries first, so a lockout ends on the next such call after it expires, with no timer.
 */
#include "admin/web_login_lockout.h"

namespace vx {

void TWebFailedLogins::PurgeFailedLogins(TDateTime now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (SecondsDiff(now, it->second.LastFailure) > kForgetSeconds)
      it = entries_.erase(it);
    else
      ++it;
  }
}

bool TWebFailedLogins::IsLockedOutAt(const std::string& ip, TDateTime now) {
  std::lock_guard guard(lock_);
  PurgeFailedLogins(now);
  auto it = entries_.find(ip);
  return it != entries_.end() && it->second.Failures >= kLockoutFailures;
}

bool TWebFailedLogins::AddFailedLoginAt(const std::string& ip, TDateTime now) {
  std::lock_guard guard(lock_);
  PurgeFailedLogins(now);
  // Only a new address needs room; one already listed keeps its count even at the limit. The scan
  // looks for the smallest LastFailure, and on a tie the first key in map order goes.
  if (entries_.size() >= kMaxEntries && entries_.count(ip) == 0) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.LastFailure < oldest->second.LastFailure) oldest = it;
    entries_.erase(oldest);
  }
  TWebFailedLogin& entry = entries_[ip];
  entry.LastFailure = now;
  if (entry.Failures < 255) ++entry.Failures;
  return entry.Failures >= kLockoutFailures;
}

void TWebFailedLogins::ClearFailedLogins(const std::string& ip) {
  std::lock_guard guard(lock_);
  entries_.erase(ip);
}

}  // namespace vx
