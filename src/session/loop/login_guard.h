// What a login request may cost a virtual server. Anyone on the internet can send login requests, from
// any (forged) address, so:
// - login replies are rationed per source address (a 20-byte request gets a 436-byte reply: without a
//   ration the server amplifies floods towards a forged source);
// - account passwords are verified on a worker thread, never on the session thread while it holds the
//   registry and channel-tree locks: the request waits in the worker's bounded queue, and when the hash
//   is done it re-enters the session loop as the same datagram, whose result is then waiting here;
// - each address may have a few verifications pending and a few failed account logins per minute; past
//   that its account logins are refused without a hash for a while.
//
// Threads: everything but the worker's own body runs on the session thread; the worker starts with the
// first account check. The worker and the session
// thread share the job queue and the results under Lock. The guard belongs to the session thread object
// (udp_listener.h) and ends (joins its worker) before the packet buffer and the storage go.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/address_budget.h"
#include "common/packets.h"
#include "platform/date_time.h"
#include "platform/mutex.h"
#include "platform/thread.h"

namespace vx {

class TCustomPacketBuffer;
class TCustomStorage;

// The outcome of one account check.
struct TVerifiedAccount {
  bool Valid = false;
  uint16_t Privileges = 0;  // the account's server privileges (server admin bit)
  TDateTime Created = 0;
  int32_t AccountID = 0;
};

enum class TAccountCheck : uint8_t {
  Done,     // the result is in (account): go on with the login
  Pending,  // queued or already being verified: the datagram comes back when it is done
  Dropped,  // over a limit: the request is ignored (the client sends it again)
  Refused,  // this address failed too often: refuse without a hash
};

class TLoginGuard {
 public:
  static constexpr int64_t kReplyBlockMs = 10000;     // an address over its reply ration waits this long
  static constexpr int32_t kPendingPerAddress = 2;    // verifications waiting per address
  static constexpr size_t kQueueLimit = 32;           // verifications waiting in all
  static constexpr int64_t kFailureBlockMs = 300000;  // account logins refused this long after failures

  // repliesPerSecond login replies per address and second; failuresPerMinute failed account logins per
  // address and minute. storage may be null (every account check then fails). The buffer takes the
  // datagrams back.
  TLoginGuard(int32_t serverId, TCustomStorage* storage, TCustomPacketBuffer& buffer, int32_t repliesPerSecond,
              int32_t failuresPerMinute);
  ~TLoginGuard();
  TLoginGuard(const TLoginGuard&) = delete;
  TLoginGuard& operator=(const TLoginGuard&) = delete;

  // Counts a login reply to the address; false when the address has spent its ration.
  bool AllowReply(const std::string& address, int64_t nowMs);

  // The account check of a login request (the event's datagram, handed over when it must wait).
  TAccountCheck CheckAccount(const std::string& loginName, const std::string& password, TPacketPtr& request,
                             int64_t nowMs, TVerifiedAccount& account);

  // Checks handed to the worker whose datagram is not back in the buffer yet. In-process tests and fuzz
  // targets, which drive the session from their own thread, wait for this to reach 0. Any thread.
  size_t Outstanding();

 private:
  struct TJob {
    std::string Key;
    std::string LoginName;
    std::string Password;
    TPacketPtr Request;
  };
  struct TResult {
    TVerifiedAccount Account;
    int64_t ReadyAtMs = 0;
  };
  void Work();
  static std::string KeyOf(const TPacket& request, const std::string& loginName, const std::string& password);

  const int32_t ServerID;
  TCustomStorage* const Storage;
  TCustomPacketBuffer& Buffer;
  TAddressBudget Replies;   // session thread
  TAddressBudget Failures;  // session thread

  TMutex Lock;
  std::condition_variable_any Wake;
  std::deque<TJob> Jobs GUARDED_BY(Lock);
  std::unordered_map<std::string, int32_t> PendingByAddress GUARDED_BY(Lock);
  std::unordered_map<std::string, TResult> Results GUARDED_BY(Lock);
  std::unordered_set<std::string> InProgress GUARDED_BY(Lock);  // keys queued or being verified
  size_t OutstandingJobs GUARDED_BY(Lock) = 0;                  // queued until requeued
  bool Ending GUARDED_BY(Lock) = false;
  TThread Worker;
};

}  // namespace vx
