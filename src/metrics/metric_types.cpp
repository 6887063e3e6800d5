#include "metrics/metric_types.h"

#include <algorithm>

namespace vx {

void TLatencyHistogram::Observe(std::chrono::nanoseconds duration) {
  const int64_t ns = std::max<int64_t>(0, duration.count());
  const double seconds = static_cast<double>(ns) / 1e9;
  const size_t bucket = std::lower_bound(kBounds.begin(), kBounds.end(), seconds) - kBounds.begin();
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  sumNs_.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

TLatencyHistogram::TSnapshot TLatencyHistogram::Snapshot() const {
  TSnapshot s;
  uint64_t running = 0;
  for (size_t i = 0; i < kBounds.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    s.Cumulative[i] = running;
  }
  // The count is the sum of the buckets read, so the +Inf bucket never falls below a finite one.
  s.Count = running + buckets_.back().load(std::memory_order_relaxed);
  s.SumSeconds = static_cast<double>(sumNs_.load(std::memory_order_relaxed)) / 1e9;
  return s;
}

}  // namespace vx
