/*
 * Answers where a server runs by reading the leases afresh on every lookup; no result is kept
 * between calls. RunsElsewhereText and WaitForPlacement both build on ServerHosts, so they share
 * its view of which leases count.
 */
#include "admin/cluster_admin.h"

#include <chrono>
#include <exception>
#include <thread>

#include "config/settings.h"
#include "storage/lease_store.h"

namespace vx {

bool ClusterMode() { return GetSettings().Cluster.Enabled; }

std::string ClusterSelf() { return ClusterHostName(GetSettings()); }

std::map<int32_t, std::string> ServerHosts(TCustomStorage& storage) {
  std::map<int32_t, std::string> hosts;
  try {
    // An expired lease (LeftMs of 0 or less) is skipped, so its host no longer counts as running
    // the server.
    for (const TLeaseRow& lease : TLeaseStore(storage).ListLeases())
      if (lease.ServerID > 0 && lease.LeftMs > 0) hosts[lease.ServerID] = lease.Host;
  } catch (const std::exception&) {
    // Unknown: as if nobody ran anything.
  }
  return hosts;
}

std::string RunsElsewhereText(TCustomStorage& storage, int32_t serverId) {
  if (!ClusterMode()) return "";
  const std::map<int32_t, std::string> hosts = ServerHosts(storage);
  const auto it = hosts.find(serverId);
  if (it == hosts.end() || it->second == ClusterSelf()) return "";
  return "server runs on host " + it->second;
}

bool WaitForPlacement(TCustomStorage& storage, int32_t serverId, bool running) {
  // With RenewSeconds at 5 the deadline is 11 seconds away. The loop looks before it checks the
  // clock, so at least one lookup is made.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(2 * GetSettings().Cluster.RenewSeconds + 1);
  for (;;) {
    if (ServerHosts(storage).count(serverId) == (running ? 1u : 0u)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace vx
