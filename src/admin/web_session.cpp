#include "admin/web_session.h"

#include <sys/random.h>

#include <stdexcept>

#include "platform/text_utils.h"

namespace vx {

TWebSession::TWebSession(std::string id) : Id(std::move(id)) {}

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

TWebSessionPtr TWebSessions::Create() {
  auto session = std::make_shared<TWebSession>(NewSessionId());
  StartSessionVariables(*session);
  std::lock_guard guard(lock_);
  TDateTime now = Now();
  PurgeIdle(now);
  if (sessions_.size() >= kMaxWebSessions) {
    // Full: the longest-idle session makes room.
    auto oldest = sessions_.begin();
    TDateTime oldestTime = 0;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      std::lock_guard sessionGuard(it->second->Lock);
      if (it == sessions_.begin() || it->second->LastRequest < oldestTime) {
        oldest = it;
        oldestTime = it->second->LastRequest;
      }
    }
    sessions_.erase(oldest);
  }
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
