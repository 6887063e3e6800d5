#include "cluster/placement.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace vx {

TPlacement PlanPlacement(const TPlacementView& view) {
  TPlacement plan;
  const std::set<int32_t> active(view.ActiveServers.begin(), view.ActiveServers.end());

  // What each live host runs now (this host is live while it asks).
  std::map<std::string, int> load{{view.Self, 0}};
  for (const THostRow& host : view.Hosts)
    if (host.AgeMs < view.LeaseMs) load.emplace(host.Name, 0);
  std::set<int32_t> held;
  for (const TLeaseRow& lease : view.Leases) {
    const bool valid = lease.LeftMs > 0;
    if (lease.Host == view.Self) {
      // A lease of ours that expired may have been taken meanwhile: it is only taken again.
      if (!active.count(lease.ServerID))
        plan.Release.push_back(lease.ServerID);
      else if (valid)
        plan.Keep.push_back(lease.ServerID);
    }
    if (!valid || !active.count(lease.ServerID)) continue;
    held.insert(lease.ServerID);
    if (auto it = load.find(lease.Host); it != load.end()) ++it->second;
  }

  // Free servers in an order of this host's own, so that hosts starting together ask for different ones first.
  std::vector<int32_t> free;
  for (int32_t id : active)
    if (!held.count(id)) free.push_back(id);
  const auto rank = [&](int32_t id) { return std::hash<std::string>{}(view.Self + "/" + std::to_string(id)); };
  std::sort(free.begin(), free.end(), [&](int32_t a, int32_t b) { return rank(a) < rank(b); });

  int& mine = load[view.Self];
  for (int32_t id : free) {
    if (view.MaxServers > 0 && mine >= view.MaxServers) break;
    int least = mine;
    for (const auto& [name, count] : load) least = std::min(least, count);
    if (mine > least) break;
    plan.Take.push_back(id);
    ++mine;
  }
  return plan;
}

}  // namespace vx
