/*
 * Limits password guessing per address by reserving a guess before the check and settling it
 * afterwards. BeginAttempt raises the entry's Pending count and hands out a TLoginAttempt;
 * Succeeded, Failed, Cancel or the destructor then settles that reservation once. Finish turns the
 * outcome into a counted failure or a cleared kind, under the same lock. Entries with pending
 * attempts are neither expired nor evicted, so a running check keeps its reservation.
 */
#include "admin/login_lockout.h"

#include "admin/web_text.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"

namespace vx {

namespace {

// A success clears a kind only if at most one name is stored, so names dropped past this limit
// cannot change that decision.
constexpr size_t kMaxNames = 8;
constexpr int kMaxCount = 1000;

// The comparison is strict: an entry exactly 60 seconds old is still kept under the short
// retention.
bool Expired(TDateTime lastFailure, bool longBan, TDateTime now) {
  const int keep = longBan ? TFailedLogins::kLongRetentionSeconds : TFailedLogins::kShortRetentionSeconds;
  return SecondsDiff(now, lastFailure) > keep;
}

}  // namespace

std::string LoginKindText(TLoginKind kind) {
  if (kind == kSuperAdminLogin) return "superadmin";
  if (kind == kUnknownServerLogin) return "unknown server";
  return "server " + std::to_string(kind);
}

TFailedLogins& AdminFailedLogins() {
  static TFailedLogins list;
  return list;
}

// ------------------------------------------------------------------ attempt

TLoginAttempt::TLoginAttempt(TFailedLogins* list, std::string ip, TLoginKind kind, std::string name,
                             TAttemptStart start)
    : list_(list), ip_(std::move(ip)), kind_(kind), name_(std::move(name)), start_(start) {}

TLoginAttempt::TLoginAttempt(TLoginAttempt&& other) noexcept
    : list_(other.list_),
      ip_(std::move(other.ip_)),
      kind_(other.kind_),
      name_(std::move(other.name_)),
      start_(other.start_),
      finished_(other.finished_) {
  // The reservation now belongs to the new object. Without this the moved-from object's destructor
  // would count a failure for it.
  other.finished_ = true;
}

TLoginAttempt::~TLoginAttempt() {
  // An attempt abandoned half-way (an error while checking) is a failure: it must not buy a free guess.
  if (Granted()) Failed(Now());
}

void TLoginAttempt::Succeeded(TDateTime now) {
  if (!Granted()) return;
  finished_ = true;
  list_->Finish(*this, true, now);
}

bool TLoginAttempt::Failed(TDateTime now) {
  if (!Granted()) return false;
  // Set before the list is called, so the destructor finds the attempt settled and does not count
  // it twice.
  finished_ = true;
  return list_->Finish(*this, false, now);
}

void TLoginAttempt::Cancel() {
  if (!Granted()) return;
  finished_ = true;
  TLockGuard guard(list_->lock_);
  auto it = list_->entries_.find(ip_);
  if (it == list_->entries_.end()) return;
  if (it->second.Pending > 0) --it->second.Pending;
  // An entry that existed only for this reservation goes with it; one with counted failures stays.
  if (it->second.Pending == 0 && it->second.Kinds.empty()) list_->entries_.erase(it);
}

// ------------------------------------------------------------------ list

int TFailedLogins::TEntry::Failures() const {
  int total = 0;
  for (const auto& [kind, failures] : Kinds) total += failures.Failures;
  return total;
}

void TFailedLogins::Expire(const std::string& ip, TDateTime now) {
  auto it = entries_.find(ip);
  if (it != entries_.end() && it->second.Pending == 0 && Expired(it->second.LastFailure, it->second.LongBan, now))
    entries_.erase(it);
}

// Called before each insertion. The scan over the whole map happens only when it is full.
void TFailedLogins::MakeRoom() {
  if (entries_.size() < kMaxEntries) return;
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->second.Pending == 0 && (oldest == entries_.end() || it->second.LastFailure < oldest->second.LastFailure))
      oldest = it;
  if (oldest != entries_.end()) entries_.erase(oldest);
}

TLoginAttempt TFailedLogins::BeginAttempt(const std::string& ip, TLoginKind kind, const std::string& name,
                                          const std::string& category, TDateTime now) {
  TLockGuard guard(lock_);
  Expire(ip, now);
  auto it = entries_.find(ip);
  if (it != entries_.end()) {
    const int failures = it->second.Failures();
    // Pending checks count as if they had already failed: with 1 failure and 2 checks running, 1 +
    // 2 reaches 3 and the next attempt is Busy. With 3 counted failures it is LockedOut.
    if (failures + it->second.Pending >= kBlockFailures) {
      if (std::string note; logBudget_.Allow(note))
        Log(lmtWARNING, lmdInfo, category,
            FormatArgs("login refused, too many failed logins [IP: %1]%2", {LogSafe(ip), note}));
      return TLoginAttempt(this, ip, kind, name,
                           failures >= kBlockFailures ? TAttemptStart::LockedOut : TAttemptStart::Busy);
    }
  } else {
    MakeRoom();
    it = entries_.emplace(ip, TEntry{}).first;
    it->second.LastFailure = now;
  }
  ++it->second.Pending;
  it->second.Category = category;
  return TLoginAttempt(this, ip, kind, name, TAttemptStart::Granted);
}

bool TFailedLogins::Finish(TLoginAttempt& attempt, bool success, TDateTime now) {
  TLockGuard guard(lock_);
  auto it = entries_.find(attempt.ip_);
  // Clear may have emptied the list while the password was being checked. A success then has
  // nothing to clear, but a failure must still be counted, in a new entry.
  if (it == entries_.end()) {
    if (success) return false;
    MakeRoom();
    it = entries_.emplace(attempt.ip_, TEntry{}).first;
  }
  TEntry& entry = it->second;
  // A recreated entry starts at 0 pending, so the check keeps the count from going negative.
  if (entry.Pending > 0) --entry.Pending;
  if (!success) return CountFailure(entry, attempt.ip_, attempt.kind_, attempt.name_, now);
  auto kind = entry.Kinds.find(attempt.kind_);
  // CountFailure stores names cut to this length, so the comparison needs the same cut.
  const std::string name = Cut(attempt.name_, kShortStringCapacity);
  // Two failures for "anna" are cleared when "anna" logs in; had "bert" failed too, both names'
  // failures would stay.
  if (kind != entry.Kinds.end() && kind->second.Names.size() <= 1 &&
      (kind->second.Names.empty() || *kind->second.Names.begin() == name))
    entry.Kinds.erase(kind);
  if (entry.Kinds.empty() && entry.Pending == 0) entries_.erase(it);
  return false;
}

bool TFailedLogins::CountFailure(TEntry& entry, const std::string& ip, TLoginKind kind, const std::string& name,
                                 TDateTime now) {
  TKindFailures& failures = entry.Kinds[kind];
  // The cap keeps the counter, and the sum over kinds, from growing without end.
  if (failures.Failures < kMaxCount) ++failures.Failures;
  // Past the limit, any further name counts as "another account" all the same.
  if (failures.Names.size() < kMaxNames) failures.Names.insert(Cut(name, kShortStringCapacity));
  entry.LastFailure = now;
  // Kinds add up: 2 superadmin failures and 1 on server 5 make 3, which blocks. LongBan is not
  // reset afterwards; it lasts as long as the entry.
  const bool blocked = entry.Failures() >= kBlockFailures;
  if (blocked) entry.LongBan = true;
  LogFailure(entry.Category, ip, kind, name);
  return blocked;
}

// Takes no reservation and leaves Pending alone. This is how the count passes kBlockFailures:
// after 3 failures a refused attempt makes it 4, and IsLockedOut turns true.
bool TFailedLogins::AddFailedLogin(const std::string& ip, TLoginKind kind, const std::string& name, TDateTime now) {
  TLockGuard guard(lock_);
  Expire(ip, now);
  auto it = entries_.find(ip);
  if (it == entries_.end()) {
    MakeRoom();
    it = entries_.emplace(ip, TEntry{}).first;
  }
  return CountFailure(it->second, ip, kind, name, now);
}

void TFailedLogins::LogFailure(const std::string& category, const std::string& ip, TLoginKind kind,
                               const std::string& name) {
  std::string note;
  if (!logBudget_.Allow(note)) return;
  // The category is empty when the entry was created without BeginAttempt, as AddFailedLogin does
  // for an unknown address.
  Log(lmtWARNING, lmdImportant, category.empty() ? "SECURITY" : category,
      FormatArgs("login failed [IP: %1, Kind: %2, LoginName: %3]%4",
                 {LogSafe(ip), LoginKindText(kind), LogSafe(Cut(name, kShortStringCapacity)), note}));
}

void TFailedLogins::PurgeFailedLogins(TDateTime now) {
  TLockGuard guard(lock_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.Pending == 0 && Expired(it->second.LastFailure, it->second.LongBan, now))
      it = entries_.erase(it);
    else
      ++it;
  }
}

bool TFailedLogins::IsLockedOut(const std::string& ip, TDateTime now) {
  TLockGuard guard(lock_);
  Expire(ip, now);
  auto it = entries_.find(ip);
  // Exactly 3 failures do not lock the address out here, though BeginAttempt already refuses it;
  // the fourth does.
  return it != entries_.end() && it->second.Failures() > kBlockFailures;
}

int TFailedLogins::Failures(const std::string& ip) {
  TLockGuard guard(lock_);
  auto it = entries_.find(ip);
  return it == entries_.end() ? 0 : it->second.Failures();
}

int TFailedLogins::Failures(const std::string& ip, TLoginKind kind) {
  TLockGuard guard(lock_);
  auto it = entries_.find(ip);
  if (it == entries_.end()) return 0;
  auto k = it->second.Kinds.find(kind);
  return k == it->second.Kinds.end() ? 0 : k->second.Failures;
}

int TFailedLogins::Pending(const std::string& ip) {
  TLockGuard guard(lock_);
  auto it = entries_.find(ip);
  return it == entries_.end() ? 0 : it->second.Pending;
}

void TFailedLogins::Clear() {
  TLockGuard guard(lock_);
  entries_.clear();
}

}  // namespace vx
