// Per-source-address budgets: how many events of one kind (datagrams with unknown ids, login replies,
// failed account logins, ...) one address may cause in a time window before it is refused for a while.
// A stranger on the internet can send anything; these budgets keep what one address costs the server
// bounded, while other addresses go on as before.
//
// Not thread-safe: the owner's lock (or thread) guards it. Memory is bounded: the table holds at most
// MaxAddresses entries; when it is full, expired entries go first and then every entry that is not
// blocked (their counts start again), so a flood of forged addresses cannot grow it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace vx {

enum class TBudgetResult : uint8_t {
  Allowed,      // counted; the address is within its budget
  JustBlocked,  // this event spent the budget: the address is refused from now on (log this once)
  Blocked,      // the address is refused until its block ends (not counted)
};

class TAddressBudget {
 public:
  // limit events per windowMs; an address over it is refused for blockMs.
  TAddressBudget(int32_t limit, int64_t windowMs, int64_t blockMs, size_t maxAddresses = 4096);

  // Counts one event of address at nowMs.
  TBudgetResult Spend(const std::string& address, int64_t nowMs);
  // Counts the event only when its tag is not among the address's last few tags: one peer repeating
  // the same stale value (a client still talking to a restarted server) is not many different tries.
  TBudgetResult SpendDistinct(const std::string& address, uint32_t tag, int64_t nowMs);
  // Whether the address is refused at nowMs (counts nothing).
  bool IsBlocked(const std::string& address, int64_t nowMs) const;
  // Events counted for the address in its current window (0 when unknown or expired).
  int32_t Count(const std::string& address, int64_t nowMs) const;
  // True when no address is known: the common case, checked before any lookup on hot paths.
  bool Empty() const { return entries_.empty(); }
  size_t Size() const { return entries_.size(); }

 private:
  static constexpr size_t kRecentTags = 8;
  struct TEntry {
    int32_t Count = 0;
    int64_t WindowStart = 0;
    int64_t BlockedUntil = 0;
    std::array<uint32_t, kRecentTags> RecentTags{};
    size_t TagCount = 0;  // tags seen so far (the ring holds the last kRecentTags)
  };
  void MakeRoom(int64_t nowMs);

  const int32_t limit_;
  const int64_t windowMs_;
  const int64_t blockMs_;
  const size_t maxAddresses_;
  std::unordered_map<std::string, TEntry> entries_;
};

}  // namespace vx
