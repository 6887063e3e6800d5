// TClusterMember: this host's part in a cluster of hosts sharing one database. Every RenewSeconds its
// thread renews the host row, reads the members, leases and active servers, plans (placement.h), renews
// the leases it keeps, takes the ones placement offers, and starts and stops virtual servers to match;
// servers whose fencing deadline passed (lease_deadlines.h) are stopped at once. A graceful stop gives up
// every lease and the host row, so the other members take the servers at their next round.
//
// Ownership: the member owns its thread and deadlines; the storage and the servers' runtime are the
// process's and outlive it.
//
// Threads: Round runs on the member's thread (or a test's); Deadlines may be read by any thread. The
// member's figures go to the process's lease statistics (storage/lease_statistics.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "cluster/lease_deadlines.h"
#include "storage/storage.h"

namespace vx {

struct TClusterConfig {
  std::string Host;     // this member's name
  std::string Address;  // the address its ports are bound to, shown to the others
  int LeaseSeconds = 15;
  int RenewSeconds = 3;
  int MaxServers = 0;
};

// What a member drives: the virtual servers of this process. A server serves only until its deadline
// (lease_deadlines.h), which each renewal of its lease moves on.
class TClusterServers {
 public:
  using TClock = TLeaseDeadlines::TClock;
  virtual ~TClusterServers() = default;
  // Starts the stored server, serving until then; false when it could not start (its port taken, its
  // row gone).
  virtual bool StartServer(int32_t serverId, TClock::time_point servesUntil) = 0;
  // Moves a running server's deadline on.
  virtual void ServeUntil(int32_t serverId, TClock::time_point servesUntil) = 0;
  virtual void StopServer(int32_t serverId) = 0;
};

class TClusterMember {
 public:
  TClusterMember(TCustomStorage& storage, TClusterConfig config, TClusterServers& servers);
  ~TClusterMember();  // stops the thread; does not leave (call Leave for a graceful stop)

  // One round, as the thread runs it every RenewSeconds.
  void Round();
  // Starts the thread; its first round runs at once.
  void Start();
  // Ends the thread, stops this host's servers, gives up its leases and host row.
  void Leave();

  const TLeaseDeadlines& Deadlines() const { return deadlines_; }
  const TClusterConfig& Config() const { return config_; }

 private:
  void Stop(int32_t serverId);
  void StopThread();

  TCustomStorage& storage_;
  const TClusterConfig config_;
  TClusterServers& servers_;
  TLeaseDeadlines deadlines_;
  std::set<int32_t> running_;  // member thread only

  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by wakeLock_
  std::thread thread_;
};

}  // namespace vx
