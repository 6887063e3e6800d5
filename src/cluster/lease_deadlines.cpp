/*
 * Keeps one deadline per server in a map under one lock; the queries compare it with the caller's
 * time, and a server exactly at its deadline counts as passed.
 */
#include "cluster/lease_deadlines.h"

namespace vx {

TLeaseDeadlines::TClock::time_point TLeaseDeadlines::Renewed(int32_t serverId, TClock::time_point sentAt) {
  TLockGuard guard(lock_);
  // With a 9 s margin, a renewal sent at t0 stores t0 + 9 s.
  return until_[serverId] = sentAt + margin_;
}

void TLeaseDeadlines::Forget(int32_t serverId) {
  TLockGuard guard(lock_);
  until_.erase(serverId);
}

bool TLeaseDeadlines::Valid(int32_t serverId, TClock::time_point now) const {
  TLockGuard guard(lock_);
  const auto it = until_.find(serverId);
  return it != until_.end() && now < it->second;
}

std::vector<int32_t> TLeaseDeadlines::Passed(TClock::time_point now) const {
  TLockGuard guard(lock_);
  std::vector<int32_t> passed;
  for (const auto& [id, until] : until_)
    if (now >= until) passed.push_back(id);
  return passed;
}

}  // namespace vx
