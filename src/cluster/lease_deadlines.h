// Fencing: until when this host may still serve each virtual server it holds a lease for, on its own
// monotonic clock. A renewal that succeeded at time t (taken when the statement was sent, so never
// later than the database's own clock saw it) lets the host serve until t + LeaseSeconds - 2 x
// RenewSeconds; the lease itself lasts LeaseSeconds from the database's clock, so the host has stopped
// before any other host may take the server. A host that was frozen (SIGSTOP, a long pause) finds its
// deadlines passed when it resumes, before it answers anything.
//
// The member hands each deadline to its server (TServingDeadline, common/serving_deadline.h), whose
// threads check it before they handle or send anything; this table is the member's own account of them.
//
// Threads: the member's thread writes; any thread may read. One lock guards the table.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/mutex.h"

namespace vx {

class TLeaseDeadlines {
 public:
  using TClock = std::chrono::steady_clock;

  // margin: LeaseSeconds - 2 x RenewSeconds.
  explicit TLeaseDeadlines(std::chrono::milliseconds margin) : margin_(margin) {}

  // The renewal sent at sentAt succeeded; returns the server's new deadline.
  TClock::time_point Renewed(int32_t serverId, TClock::time_point sentAt);
  void Forget(int32_t serverId);
  // Whether the host may serve the server at now; false for a server it holds no lease for.
  bool Valid(int32_t serverId, TClock::time_point now = TClock::now()) const;
  // The servers whose deadline has passed at now.
  std::vector<int32_t> Passed(TClock::time_point now) const;

 private:
  const std::chrono::milliseconds margin_;
  mutable TMutex lock_;
  std::map<int32_t, TClock::time_point> until_ GUARDED_BY(lock_);
};

}  // namespace vx
