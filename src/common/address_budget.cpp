/*
 * Counts events per address in fixed windows and refuses an address for a while once it exceeds
 * the limit. Spend does the counting; SpendDistinct filters repeated tags before handing the event
 * to it. Both share one entry per address, and the caller supplies the time.
 */
#include "common/address_budget.h"

#include <algorithm>

namespace vx {

TAddressBudget::TAddressBudget(int32_t limit, int64_t windowMs, int64_t blockMs, size_t maxAddresses)
    : limit_(std::max(limit, 1)),
      windowMs_(std::max<int64_t>(windowMs, 1)),
      blockMs_(std::max<int64_t>(blockMs, 0)),
      maxAddresses_(std::max<size_t>(maxAddresses, 1)) {}

TBudgetResult TAddressBudget::Spend(const std::string& address, int64_t nowMs) {
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    // Room is made before the insert, so the new entry cannot be evicted by its own arrival.
    if (entries_.size() >= maxAddresses_) MakeRoom(nowMs);
    it = entries_.emplace(address, TEntry{0, nowMs, 0}).first;
  }
  TEntry& e = it->second;
  if (nowMs < e.BlockedUntil) return TBudgetResult::Blocked;
  if (nowMs - e.WindowStart >= windowMs_) {
    e.Count = 0;
    e.WindowStart = nowMs;
  }
  if (++e.Count <= limit_) return TBudgetResult::Allowed;
  e.BlockedUntil = nowMs + blockMs_;
  e.Count = 0;
  // The next window starts where the block ends. With limit 3 and a block of 5000, the fourth
  // event at 200 blocks until 5200, and counting resumes from zero there.
  e.WindowStart = e.BlockedUntil;
  return TBudgetResult::JustBlocked;
}

TBudgetResult TAddressBudget::SpendDistinct(const std::string& address, uint32_t tag, int64_t nowMs) {
  if (auto it = entries_.find(address); it != entries_.end()) {
    TEntry& e = it->second;
    // Slots beyond TagCount are still zero, and searching them would mistake a first tag 0 for a
    // repeat.
    const size_t held = std::min(e.TagCount, kRecentTags);
    if (nowMs < e.BlockedUntil) return TBudgetResult::Blocked;
    if (std::find(e.RecentTags.begin(), e.RecentTags.begin() + held, tag) != e.RecentTags.begin() + held)
      return TBudgetResult::Allowed;
  }
  const TBudgetResult result = Spend(address, nowMs);
  // Looked up again because Spend may have inserted the entry or evicted others.
  TEntry& e = entries_[address];
  e.RecentTags[e.TagCount++ % kRecentTags] = tag;
  return result;
}

bool TAddressBudget::IsBlocked(const std::string& address, int64_t nowMs) const {
  auto it = entries_.find(address);
  return it != entries_.end() && nowMs < it->second.BlockedUntil;
}

int32_t TAddressBudget::Count(const std::string& address, int64_t nowMs) const {
  auto it = entries_.find(address);
  if (it == entries_.end() || nowMs - it->second.WindowStart >= windowMs_) return 0;
  return it->second.Count;
}

void TAddressBudget::MakeRoom(int64_t nowMs) {
  std::erase_if(entries_, [&](const auto& item) {
    return nowMs >= item.second.BlockedUntil && nowMs - item.second.WindowStart >= windowMs_;
  });
  if (entries_.size() < maxAddresses_) return;
  // Entries still inside their window go too, which restarts their counts but keeps the blocks.
  std::erase_if(entries_, [&](const auto& item) { return nowMs >= item.second.BlockedUntil; });
  // Only blocked addresses left and still full: the oldest block goes.
  if (entries_.size() >= maxAddresses_) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.BlockedUntil < b.second.BlockedUntil;
    });
    entries_.erase(oldest);
  }
}

}  // namespace vx
