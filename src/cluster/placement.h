// Placement: which virtual servers this host keeps, tries to take and gives up at a round, decided from
// what the database says about the members and the leases. A pure function: the caller reads the tables,
// asks, and then takes each lease with its one conditional statement (lease_store.h), which alone decides
// a race between hosts.
//
// The rules: every active server is run by exactly one live host (one whose last renewal is younger than
// a lease); a host takes free or expired servers up to its limit, and never while it runs more than the
// least loaded live host, so the servers spread evenly (six over three hosts run two each). A host gives
// up the servers whose row is no longer active. Servers that run are never moved away only to even the
// spread: that would throw their players out.
//
// Threads: any; no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/lease_store.h"

namespace vx {

struct TPlacementView {
  std::string Self;                    // this host's name
  std::vector<THostRow> Hosts;         // the member rows
  std::vector<TLeaseRow> Leases;       // every lease row
  std::vector<int32_t> ActiveServers;  // ids of the server rows that should run
  int32_t LeaseMs = 15000;             // a host is live while its last renewal is younger
  int MaxServers = 0;                  // this host's limit; 0: none
};

struct TPlacement {
  std::vector<int32_t> Keep;     // ours and active: renew
  std::vector<int32_t> Take;     // free or expired: try to take, in this order
  std::vector<int32_t> Release;  // ours but no longer active: stop and give up
};

TPlacement PlanPlacement(const TPlacementView& view);

}  // namespace vx
