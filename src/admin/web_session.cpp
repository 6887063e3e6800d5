#include "admin/web_session.h"

#include <sodium.h>
#include <sys/random.h>

#include <stdexcept>

#include "admin/web_text.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"

namespace vx {

TWebSession::TWebSession(std::string id, std::string formToken, TWebSessionOwner owner, std::string address)
    : Id(std::move(id)), FormToken(std::move(formToken)), Owner(owner), Address(std::move(address)) {}

std::string TWebSession::Get(const std::string& name) const {
  std::lock_guard guard(Lock);
  for (auto& [key, value] : vars_)
    if (SameText(key, name)) return value;
  return {};
}

void TWebSession::Set(const std::string& name, const std::string& value) {
  std::lock_guard guard(Lock);
  for (auto& [key, stored] : vars_)
    if (SameText(key, name)) {
      stored = Cut(value, kMaxSessionValueLength);
      return;
    }
  if (vars_.size() >= kMaxSessionVariables) return;
  vars_.emplace_back(Cut(name, kMaxSessionValueLength), Cut(value, kMaxSessionValueLength));
}

std::vector<std::pair<std::string, std::string>> TWebSession::Variables() const {
  std::lock_guard guard(Lock);
  return vars_;
}

std::string NewSessionId() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof(bytes)) {
    ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0) throw std::runtime_error("no random source for session ids");
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

bool FormTokenMatches(const TWebSession& session, const std::string& token) {
  const std::string& own = session.FormToken;
  return !own.empty() && token.size() == own.size() && sodium_memcmp(token.data(), own.data(), own.size()) == 0;
}

void StartSessionVariables(TWebSession& session) {
  std::lock_guard guard(session.Lock);
  session.Set("StartTime", FormatDateTime("dd-mm-yyyy hh:nn:ss", Now()));
  for (const char* name : {"superadmin", "serverid", "admin", "LOGGEDIN"}) session.Set(name, "");
  session.Set("DATA", "1");
  session.Data = TWebSessionData{};
  session.LastRequest = Now();
}

TWebSessionPtr TWebSessions::Find(const std::string& id) {
  if (id.empty()) return nullptr;
  std::lock_guard guard(lock_);
  TDateTime now = Now();
  PurgeIdle(now);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  TWebSessionPtr session = it->second;
  std::lock_guard sessionGuard(session->Lock);
  if (SecondsDiff(now, session->LastRequest) >= kWebSessionTimeoutSeconds) {
    sessions_.erase(it);
    return nullptr;
  }
  session->LastRequest = now;
  return session;
}

TWebSessionPtr TWebSessions::Create(const TWebSessionOwner& owner, const std::string& address) {
  auto session = std::make_shared<TWebSession>(NewSessionId(), NewSessionId(), owner, address);
  StartSessionVariables(*session);
  std::lock_guard guard(lock_);
  PurgeIdle(Now());
  size_t own = 0, fromAddress = 0;
  auto idlest = sessions_.end();  // the owner's longest-idle session
  TDateTime idlestTime = 0;
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    const TWebSession& stored = *it->second;
    if (stored.Address == address) ++fromAddress;
    if (!(stored.Owner == owner)) continue;
    ++own;
    std::lock_guard sessionGuard(stored.Lock);
    if (idlest == sessions_.end() || stored.LastRequest < idlestTime) {
      idlest = it;
      idlestTime = stored.LastRequest;
    }
  }
  // An account at its cap makes room itself; that session counts no more against the store and its address.
  const bool makeRoom = own >= kMaxWebSessionsPerAccount;
  const size_t total = sessions_.size() - (makeRoom ? 1 : 0);
  if (makeRoom && idlest->second->Address == address) --fromAddress;
  // Beyond that nobody else's session ends for a new login: it is refused, and nothing changes.
  if (total >= kMaxWebSessions || fromAddress >= kMaxWebSessionsPerAddress) {
    static TLogRateLimit budget(20, 60);
    if (std::string note; budget.Allow(note))
      LogFmt(lmtWARNING, lmdInfo, "WEBINTERFACE", "login refused, too many sessions [IP: %1]%2",
             {LogSafe(address), note});
    return nullptr;
  }
  if (makeRoom) sessions_.erase(idlest);
  sessions_[session->Id] = session;
  return session;
}

TWebSessionPtr TWebSessions::Transient() {
  auto session = std::make_shared<TWebSession>(std::string());
  StartSessionVariables(*session);
  return session;
}

void TWebSessions::Remove(const std::string& id) {
  std::lock_guard guard(lock_);
  sessions_.erase(id);
}

void TWebSessions::Clear() {
  std::lock_guard guard(lock_);
  sessions_.clear();
}

size_t TWebSessions::Count() const {
  std::lock_guard guard(lock_);
  return sessions_.size();
}

void TWebSessions::PurgeIdle(TDateTime now) {
  if (SecondsDiff(now, lastPurge_) < 1 && sessions_.size() < kMaxWebSessions) return;
  lastPurge_ = now;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    TDateTime last;
    {
      std::lock_guard sessionGuard(it->second->Lock);
      last = it->second->LastRequest;
    }
    if (SecondsDiff(now, last) >= kWebSessionTimeoutSeconds)
      it = sessions_.erase(it);
    else
      ++it;
  }
}

}  // namespace vx
