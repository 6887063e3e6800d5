#include "storage/password_pool.h"

#include <condition_variable>
#include <unordered_map>

#include "platform/mutex.h"

namespace vx {

namespace {

struct TPool {
  TMutex Lock;
  std::condition_variable_any Freed;
  unsigned long long NextTicket GUARDED_BY(Lock) = 0;
  unsigned long long Serving GUARDED_BY(Lock) = 0;  // tickets below this may run
  int Running GUARDED_BY(Lock) = 0;
  int PeakRunning GUARDED_BY(Lock) = 0;
  unsigned long long Hashes GUARDED_BY(Lock) = 0;
  size_t Shares GUARDED_BY(Lock) = 0;
  unsigned long long RefusedShares GUARDED_BY(Lock) = 0;
  std::unordered_map<std::string, int> SharesByAddress GUARDED_BY(Lock);
};

TPool& Pool() {
  static TPool pool;
  return pool;
}

}  // namespace

THashSlot::THashSlot() {
  TPool& p = Pool();
  TUniqueLock guard(p.Lock);
  ticket_ = p.NextTicket++;
  // Arrival order: a ticket runs once every earlier one has started and a slot is free.
  while (!(ticket_ == p.Serving && p.Running < kHashSlots)) p.Freed.wait(guard);
  ++p.Serving;
  ++p.Running;
  ++p.Hashes;
  if (p.Running > p.PeakRunning) p.PeakRunning = p.Running;
  p.Freed.notify_all();  // the next ticket may start too when another slot is free
}

THashSlot::~THashSlot() {
  TPool& p = Pool();
  {
    TLockGuard guard(p.Lock);
    --p.Running;
  }
  p.Freed.notify_all();
}

TVerificationShare::TVerificationShare(std::string address) : address_(std::move(address)) {
  TPool& p = Pool();
  TLockGuard guard(p.Lock);
  auto it = p.SharesByAddress.find(address_);
  const int ofAddress = it == p.SharesByAddress.end() ? 0 : it->second;
  if (p.Shares >= kMaxWaiting || ofAddress >= kPerAddress) {
    addressFull_ = ofAddress >= kPerAddress;
    ++p.RefusedShares;
    return;
  }
  ++p.Shares;
  ++p.SharesByAddress[address_];
  granted_ = true;
}

TVerificationShare::~TVerificationShare() {
  if (!granted_) return;
  TPool& p = Pool();
  TLockGuard guard(p.Lock);
  --p.Shares;
  auto it = p.SharesByAddress.find(address_);
  if (it != p.SharesByAddress.end() && --it->second <= 0) p.SharesByAddress.erase(it);
}

TPasswordPoolState PasswordPoolState() {
  TPool& p = Pool();
  TLockGuard guard(p.Lock);
  return {p.Running, p.PeakRunning, p.Hashes, p.Shares, p.RefusedShares};
}

}  // namespace vx
