/*
 * Keeps one failure record per address and judges the address by the record's count and age. Stale
 * records go lazily: IsLockedOut and AddFailedLogin drop one before using it, and
 * PurgeFailedLogins sweeps the rest. The third failure makes AddFailedLogin return true, while
 * IsLockedOut turns true only from the fourth.
 */
#include "admin/query_lockout.h"

#include "platform/text_utils.h"

namespace vx {

namespace {

bool Expired(const TFailedLogin& entry, TDateTime now) {
  const int keep = entry.LongBan ? TFailedLogins::kLongRetentionSeconds : TFailedLogins::kShortRetentionSeconds;
  // Strictly greater, so a short record aged exactly 60 seconds still counts.
  return SecondsDiff(now, entry.LastFailure) > keep;
}

constexpr size_t kMaxNames = 8;

}  // namespace

void TFailedLogins::PurgeFailedLogins(TDateTime now) {
  std::lock_guard guard(lock_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (Expired(it->second, now))
      it = entries_.erase(it);
    else
      ++it;
  }
}

// Takes no lock: the caller must already hold lock_, which is not recursive.
void TFailedLogins::Expire(const std::string& ip, TDateTime now) {
  auto it = entries_.find(ip);
  if (it != entries_.end() && Expired(it->second, now)) entries_.erase(it);
}

bool TFailedLogins::IsLockedOut(const std::string& ip, TDateTime now) {
  std::lock_guard guard(lock_);
  Expire(ip, now);
  auto it = entries_.find(ip);
  return it != entries_.end() && it->second.Failures > kBlockFailures;
}

bool TFailedLogins::AddFailedLogin(const std::string& ip, const std::string& name, TDateTime now) {
  std::lock_guard guard(lock_);
  Expire(ip, now);
  TFailedLogin& entry = entries_[ip];
  entry.IP = Cut(ip, 20);
  entry.LastFailure = now;
  // Without this cap 255 would wrap to 0 and release the address.
  if (entry.Failures < UINT8_MAX) ++entry.Failures;
  // Past the limit, any further name counts as "another account" all the same.
  if (entry.Names.size() < kMaxNames) entry.Names.insert(Cut(name, 29));
  // Set at the third failure, before IsLockedOut turns true, so the count is kept ten minutes for
  // a fourth.
  if (entry.Failures >= kBlockFailures) entry.LongBan = 1;
  return entry.Failures >= kBlockFailures;
}

void TFailedLogins::ClearFailedLogins(const std::string& ip, const std::string& name) {
  std::lock_guard guard(lock_);
  auto it = entries_.find(ip);
  if (it == entries_.end()) return;
  const auto& names = it->second.Names;
  // Names were stored cut to 29 characters, so this one is cut alike to match.
  if (names.size() == 1 && *names.begin() == Cut(name, 29)) entries_.erase(it);
}

int TFailedLogins::Failures(const std::string& ip) {
  std::lock_guard guard(lock_);
  auto it = entries_.find(ip);
  return it == entries_.end() ? 0 : it->second.Failures;
}

void TFailedLogins::Clear() {
  std::lock_guard guard(lock_);
  entries_.clear();
}

}  // namespace vx
