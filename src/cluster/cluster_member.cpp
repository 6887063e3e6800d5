/*
 * Runs this host's share of the cluster's virtual servers, one round at a time. A round first
 * reads the whole cluster state, then follows the plan made from it, and last stops servers whose
 * deadline has passed, even when the read failed. The set of running servers has no lock: rounds
 * use it on the member's thread, and Leave touches it only after joining that thread.
 */
#include "cluster/cluster_member.h"

#include <map>

#include "cluster/placement.h"
#include "platform/log_file.h"
#include "storage/lease_statistics.h"
#include "storage/lease_store.h"
#include "storage/server_store.h"

namespace vx {

namespace {
const char kCategory[] = "CLUSTER";
}  // namespace

// The margin reads config_, which is declared before deadlines_ and so is ready, and not the
// moved-from parameter. With 15 s leases renewed every 3 s it is 15 - 2 * 3 = 9 s.
TClusterMember::TClusterMember(TCustomStorage& storage, TClusterConfig config, TClusterServers& servers)
    : storage_(storage),
      config_(std::move(config)),
      servers_(servers),
      deadlines_(std::chrono::seconds(config_.LeaseSeconds - 2 * config_.RenewSeconds)) {}

TClusterMember::~TClusterMember() { StopThread(); }

void TClusterMember::Stop(int32_t serverId) {
  deadlines_.Forget(serverId);
  if (running_.erase(serverId)) servers_.StopServer(serverId);
  LeaseStatistics().ServersRun.Set(static_cast<int64_t>(running_.size()));
}

void TClusterMember::Round() {
  // Taken before any statement goes out, so a slow database shortens the serving time and never
  // stretches it past the lease.
  const auto sentAt = TLeaseDeadlines::TClock::now();
  TLeaseStore leases(storage_);
  TPlacementView view;
  view.Self = config_.Host;
  view.LeaseMs = config_.LeaseSeconds * 1000;
  view.MaxServers = config_.MaxServers;
  // Set only after the last read: if ListServers failed once the leases were read, the empty
  // active list would put this host's leases into Release.
  bool read = false;
  try {
    if (leases.RenewHost(config_.Host, config_.Address)) {
      view.Hosts = leases.ListHosts();
      view.Leases = leases.ListLeases();
      for (const TServerRow& row : TServerStore(storage_).ListServers())
        if (row.Active) view.ActiveServers.push_back(row.ID);
      read = true;
    }
  } catch (const std::exception& e) {
    LogFmt(lmtERROR, lmdAll, kCategory, "reading the cluster failed: %1", {ExceptionClassName(e) + "." + e.what()});
  }
  if (read) {
    std::map<int32_t, std::string> holder;
    for (const TLeaseRow& lease : view.Leases) holder[lease.ServerID] = lease.Host;
    const TPlacement plan = PlanPlacement(view);
    for (int32_t id : plan.Release) {
      // The server ends before its lease does, or another host could start it while it still runs
      // here.
      Stop(id);
      leases.ReleaseLease(id, config_.Host);
      LogFmt(lmtALL, lmdInfo, kCategory, "server %1 stopped, its row is no longer active", {id});
    }
    for (int32_t id : plan.Keep) {
      if (!leases.TakeLease(id, config_.Host, config_.LeaseSeconds)) {
        LeaseStatistics().RenewalsFailed.Add();
        continue;
      }
      const auto until = deadlines_.Renewed(id, sentAt);
      if (running_.count(id)) servers_.ServeUntil(id, until);
    }
    for (int32_t id : plan.Take) {
      if (!leases.TakeLease(id, config_.Host, config_.LeaseSeconds)) continue;  // another host was quicker
      const auto until = deadlines_.Renewed(id, sentAt);
      const auto was = holder.find(id);
      const bool takeover = was != holder.end() && was->second != config_.Host;
      // A server can still run here although its lease expired, as after a long pause; it then
      // gets a new deadline and no second start.
      const bool running = running_.count(id) > 0;
      if (running) servers_.ServeUntil(id, until);
      if (running || servers_.StartServer(id, until)) {
        running_.insert(id);
        if (takeover) LeaseStatistics().TakenOver.Add();
        LogFmt(lmtALL, lmdInfo, kCategory, takeover ? "server %1 taken over from host %2" : "server %1 started here",
               {id, takeover ? was->second : std::string()});
      } else {
        // Another member may start it.
        deadlines_.Forget(id);
        leases.ReleaseLease(id, config_.Host);
      }
    }
  } else {
    LeaseStatistics().RenewalsFailed.Add();
  }
  // Fencing: a server whose lease was not renewed in time stops before anyone else may take it.
  for (int32_t id : deadlines_.Passed(TLeaseDeadlines::TClock::now())) {
    LogFmt(lmtWARNING, lmdAll, kCategory, "server %1 stopped, its lease could not be renewed in time", {id});
    LeaseStatistics().RenewalsFailed.Add();
    Stop(id);
  }
  LeaseStatistics().ServersRun.Set(static_cast<int64_t>(running_.size()));
}

void TClusterMember::Start() {
  thread_ = std::thread([this] {
    std::unique_lock guard(wakeLock_);
    while (!stopping_) {
      // Unlocked during the round, so that StopThread can set the flag without waiting for the
      // database.
      guard.unlock();
      Round();
      guard.lock();
      wake_.wait_for(guard, std::chrono::seconds(config_.RenewSeconds), [this] { return stopping_; });
    }
  });
}

void TClusterMember::StopThread() {
  {
    // Setting the flag under the lock keeps the wakeup from falling between the thread's check and
    // its sleep, which would delay the join by up to RenewSeconds.
    std::lock_guard guard(wakeLock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TClusterMember::Leave() {
  StopThread();
  // Walks a copy, because Stop erases from running_.
  for (int32_t id : std::set<int32_t>(running_)) Stop(id);
  try {
    TLeaseStore(storage_).LeaveCluster(config_.Host);
  } catch (const std::exception& e) {
    LogFmt(lmtERROR, lmdAll, kCategory, "leaving the cluster failed: %1", {ExceptionClassName(e) + "." + e.what()});
  }
}

}  // namespace vx
