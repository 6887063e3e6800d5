// The administration ports' counters for the operators' metrics: query
// connections and commands, web requests by status. Process-wide, so they
// outlive the query and web server objects; bumped by the connection threads
// and read by a /metrics scrape, without a lock.
#pragma once

#include <array>
#include <cstddef>

#include "metrics/metric_types.h"

namespace vx {

struct TQueryStatistics {
  static constexpr size_t kCommandSlots = 64;          // more than the command table holds (checked by a test)
  TMetricCounter Connections;                          // accepted connections
  TMetricGauge Open;                                   // connections open now
  std::array<TMetricCounter, kCommandSlots> Commands;  // by position in QueryCommands()
  TMetricCounter UnknownCommands;                      // lines that named no command
};

struct TWebStatistics {
  // Requests answered, by status code (100 to 599); other codes count at index 0.
  std::array<TMetricCounter, 600> Requests;
  void CountRequest(int status) { Requests[status >= 100 && status < 600 ? status : 0].Add(); }
};

TQueryStatistics& QueryStatistics();
TWebStatistics& WebStatistics();

}  // namespace vx
