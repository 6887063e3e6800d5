// The process's one bounded pool of password hashes. A hash takes 64 MiB and a core for 0.1-0.3 s on
// purpose, and anyone who can reach a login (voice, query or web port) can ask for one, so:
// - at most kHashSlots hashes of the whole process run at once (THashSlot, taken inside HashPassword and
//   VerifyPassword); the others wait their turn in arrival order;
// - logins of the administration ports first take a place in the pool's bounded waiting room
//   (TVerificationShare): at most kMaxWaiting verifications wait or run in all, kPerAddress of them from
//   one source address. Beyond that a login is refused at once, without a hash.
// The voice ports' login guards bound their own queues per virtual server and hash through the same slots.
//
// Threads: any thread; one lock guards the pool's counters.
#pragma once

#include <cstddef>
#include <string>

namespace vx {

class THashSlot {
 public:
  static constexpr int kHashSlots = 2;
  THashSlot();  // waits for a free slot
  ~THashSlot();
  THashSlot(const THashSlot&) = delete;
  THashSlot& operator=(const THashSlot&) = delete;

 private:
  unsigned long long ticket_;
};

class TVerificationShare {
 public:
  static constexpr size_t kMaxWaiting = 32;
  static constexpr int kPerAddress = 2;
  // Takes a place for one verification from address; check with operator bool.
  explicit TVerificationShare(std::string address);
  ~TVerificationShare();
  TVerificationShare(const TVerificationShare&) = delete;
  TVerificationShare& operator=(const TVerificationShare&) = delete;
  explicit operator bool() const { return granted_; }
  // Refused because the address has its share already (rather than the pool being full).
  bool AddressFull() const { return addressFull_; }

 private:
  std::string address_;
  bool granted_ = false;
  bool addressFull_ = false;
};

// The pool's state, for tests and the metrics.
struct TPasswordPoolState {
  int Running = 0;                // hashes running now
  int PeakRunning = 0;            // the most that ever ran at once
  unsigned long long Hashes = 0;  // hashes run so far
  size_t Shares = 0;              // verification places taken now
  unsigned long long RefusedShares = 0;
};
TPasswordPoolState PasswordPoolState();

}  // namespace vx
