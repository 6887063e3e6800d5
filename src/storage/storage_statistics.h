// The storage's counters for the operators' metrics: statements run, those
// that failed, and how long each took. Process-wide (one storage per
// process), so they outlive any storage object; bumped by whichever thread
// runs a statement and read by a /metrics scrape, without a lock.
#pragma once

#include <chrono>

#include "metrics/metric_types.h"

namespace vx {

struct TStorageStatistics {
  TMetricCounter Statements;  // ExecSQL/OpenSQL calls that ran a statement
  TMetricCounter Errors;      // of those, the ones that failed
  TLatencyHistogram Duration;
};

TStorageStatistics& StorageStatistics();

// Counts one statement from construction to destruction; a failure unless Succeeded was called (so a
// statement that raises counts as failed).
class TStatementMeter {
 public:
  TStatementMeter() : start_(std::chrono::steady_clock::now()) {}
  ~TStatementMeter() {
    TStorageStatistics& s = StorageStatistics();
    s.Statements.Add();
    if (!ok_) s.Errors.Add();
    s.Duration.Observe(std::chrono::steady_clock::now() - start_);
  }
  TStatementMeter(const TStatementMeter&) = delete;
  TStatementMeter& operator=(const TStatementMeter&) = delete;
  void Succeeded() { ok_ = true; }

 private:
  const std::chrono::steady_clock::time_point start_;
  bool ok_ = false;
};

}  // namespace vx
