#include "session/loop/login_guard.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

#include "common/packet_buffer.h"
#include "platform/log_file.h"
#include "session/model/accounts.h"
#include "session/model/client_record.h"

namespace vx {

namespace {
constexpr int64_t kResultLifetimeMs = 10000;  // a result its datagram never came back for
constexpr size_t kMaxResults = 256;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

TLoginGuard::TLoginGuard(int32_t serverId, TCustomStorage* storage, TCustomPacketBuffer& buffer,
                         int32_t repliesPerSecond, int32_t failuresPerMinute)
    : ServerID(serverId),
      Storage(storage),
      Buffer(buffer),
      Replies(repliesPerSecond, 1000, kReplyBlockMs),
      Failures(failuresPerMinute, 60000, kFailureBlockMs),
      Worker([this](TThread&) { Work(); }) {}

TLoginGuard::~TLoginGuard() {
  {
    TLockGuard guard(Lock);
    Ending = true;
  }
  Wake.notify_all();
  Worker.WaitFor();
}

bool TLoginGuard::AllowReply(const std::string& address, int64_t nowMs) {
  const TBudgetResult r = Replies.Spend(address, nowMs);
  if (r == TBudgetResult::JustBlocked)
    Log(lmtWARNING, lmdImportant, "UDP Listener",
        "SID: " + std::to_string(ServerID) + " login requests from " + address + " ignored for " +
            std::to_string(kReplyBlockMs / 1000) + " s: too many a second");
  return r == TBudgetResult::Allowed;
}

std::string TLoginGuard::KeyOf(const TPacket& request, const std::string& loginName, const std::string& password) {
  return request.PeerIP + ':' + std::to_string(request.PeerPort) + '\0' + loginName + '\0' + password;
}

TAccountCheck TLoginGuard::CheckAccount(const std::string& loginName, const std::string& password, TPacketPtr& request,
                                        int64_t nowMs, TVerifiedAccount& account) {
  const std::string key = KeyOf(*request, loginName, password);
  const std::string address = request->PeerIP;
  {
    TLockGuard guard(Lock);
    if (auto it = Results.find(key); it != Results.end()) {
      account = it->second.Account;
      Results.erase(it);
    } else if (InProgress.count(key)) {
      return TAccountCheck::Pending;  // a resend of a request being verified
    } else {
      account.Valid = false;
      if (Failures.IsBlocked(address, nowMs)) return TAccountCheck::Refused;
      int32_t& pending = PendingByAddress[address];
      if (Jobs.size() >= kQueueLimit || pending >= kPendingPerAddress) {
        if (pending == 0) PendingByAddress.erase(address);
        return TAccountCheck::Dropped;
      }
      ++pending;
      InProgress.insert(key);
      Jobs.push_back({key, loginName, password, std::move(request)});
      ++OutstandingJobs;
      // Started with the first check: a server whose players are all guests never needs it.
      if (!Worker.Started()) Worker.Resume();
      Wake.notify_one();
      return TAccountCheck::Pending;
    }
  }
  if (!account.Valid && Failures.Spend(address, nowMs) == TBudgetResult::JustBlocked)
    Log(lmtWARNING, lmdImportant, "UDP Listener",
        "SID: " + std::to_string(ServerID) + " account logins from " + address + " refused for " +
            std::to_string(kFailureBlockMs / 1000) + " s: too many failed logins");
  return TAccountCheck::Done;
}

void TLoginGuard::Work() {
  // The hash is slow by design; voice relay and the other sessions come first.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  for (;;) {
    TJob job;
    {
      TUniqueLock guard(Lock);
      while (!Ending && Jobs.empty()) Wake.wait(guard);
      if (Ending) return;
      job = std::move(Jobs.front());
      Jobs.pop_front();
    }
    TVerifiedAccount account;
    if (Storage) {
      if (const std::optional<TClientRow> found = DBValidLogin(*Storage, ServerID, job.LoginName, job.Password)) {
        account.Valid = true;
        account.Privileges = AccountPrivileges(*found);
        account.Created = found->Created;
        account.AccountID = found->AccountID;
      }
    }
    const std::string address = job.Request->PeerIP;
    const int64_t now = SteadyMs();
    {
      TLockGuard guard(Lock);
      InProgress.erase(job.Key);
      if (auto it = PendingByAddress.find(address); it != PendingByAddress.end() && --it->second <= 0)
        PendingByAddress.erase(it);
      std::erase_if(Results, [&](const auto& r) { return now - r.second.ReadyAtMs > kResultLifetimeMs; });
      if (Results.size() < kMaxResults) Results[job.Key] = {account, now};
    }
    Buffer.RequeueReceived(std::move(job.Request));
    TLockGuard guard(Lock);
    --OutstandingJobs;
  }
}

size_t TLoginGuard::Outstanding() {
  TLockGuard guard(Lock);
  return OutstandingJobs;
}

}  // namespace vx
