#include "storage/password_pool.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace vx {

namespace {

struct TPool {
  std::mutex Lock;
  std::condition_variable Freed;
  unsigned long long NextTicket = 0;                     // guarded by Lock
  unsigned long long Serving = 0;                        // tickets below this may run; guarded by Lock
  int Running = 0;                                       // guarded by Lock
  int PeakRunning = 0;                                   // guarded by Lock
  unsigned long long Hashes = 0;                         // guarded by Lock
  size_t Shares = 0;                                     // guarded by Lock
  unsigned long long RefusedShares = 0;                  // guarded by Lock
  std::unordered_map<std::string, int> SharesByAddress;  // guarded by Lock
};

TPool& Pool() {
  static TPool pool;
  return pool;
}

}  // namespace

THashSlot::THashSlot() {
  TPool& p = Pool();
  std::unique_lock guard(p.Lock);
  ticket_ = p.NextTicket++;
  // Arrival order: a ticket runs once every earlier one has started and a slot is free.
  p.Freed.wait(guard, [&] { return ticket_ == p.Serving && p.Running < kHashSlots; });
  ++p.Serving;
  ++p.Running;
  ++p.Hashes;
  if (p.Running > p.PeakRunning) p.PeakRunning = p.Running;
  p.Freed.notify_all();  // the next ticket may start too when another slot is free
}

THashSlot::~THashSlot() {
  TPool& p = Pool();
  {
    std::lock_guard guard(p.Lock);
    --p.Running;
  }
  p.Freed.notify_all();
}

TVerificationShare::TVerificationShare(std::string address) : address_(std::move(address)) {
  TPool& p = Pool();
  std::lock_guard guard(p.Lock);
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
  std::lock_guard guard(p.Lock);
  --p.Shares;
  auto it = p.SharesByAddress.find(address_);
  if (it != p.SharesByAddress.end() && --it->second <= 0) p.SharesByAddress.erase(it);
}

TPasswordPoolState PasswordPoolState() {
  TPool& p = Pool();
  std::lock_guard guard(p.Lock);
  return {p.Running, p.PeakRunning, p.Hashes, p.Shares, p.RefusedShares};
}

}  // namespace vx
