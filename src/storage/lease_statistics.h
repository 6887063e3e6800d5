// The counters of a host that shares its database with other hosts, for the operators' metrics: the
// virtual servers it runs as a member, the lease renewals that failed, and the servers it took over from
// another host. Process-wide (one member per process); bumped by the member's thread, read by a /metrics
// scrape, without a lock.
#pragma once

#include "metrics/metric_types.h"

namespace vx {

struct TLeaseStatistics {
  TMetricGauge ServersRun;
  // A round that could not reach the database counts one, as does each lease not renewed and each server
  // stopped because its lease could not be renewed in time.
  TMetricCounter RenewalsFailed;
  TMetricCounter TakenOver;  // servers started here whose lease another host held before
};

inline TLeaseStatistics& LeaseStatistics() {
  static TLeaseStatistics statistics;
  return statistics;
}

}  // namespace vx
