// Counters and a latency histogram for operators' metrics. Busy threads (the
// voice relay, the storage, the administration ports) bump them; a scrape of
// /metrics reads them from another thread.
//
// Threads: every operation may run on any thread at any time. Updates are
// relaxed atomic additions: no lock, no fence, so counting costs a hot path
// next to nothing. A reader sees each value whole, but values read one after
// another are not one consistent snapshot (a histogram's sum may run a little
// ahead of its buckets); for rates over seconds that does not matter.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vx {

// A count that only grows.
class TMetricCounter {
 public:
  void Add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

// A value that goes up and down (open connections, players online).
class TMetricGauge {
 public:
  void Add(int64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  void Sub(int64_t n = 1) { value_.fetch_sub(n, std::memory_order_relaxed); }
  void Set(int64_t n) { value_.store(n, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Durations counted into fixed buckets (upper bounds in seconds, from 0.5 ms to 10 s).
class TLatencyHistogram {
 public:
  static constexpr std::array<double, 14> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,    0.25,  0.5,    1,     2.5,  5,     10};
  struct TSnapshot {
    std::array<uint64_t, kBounds.size()> Cumulative{};  // observations <= kBounds[i]
    uint64_t Count = 0;                                 // all observations (the +Inf bucket)
    double SumSeconds = 0;
  };

  void Observe(std::chrono::nanoseconds duration);
  TSnapshot Snapshot() const;

 private:
  std::array<std::atomic<uint64_t>, kBounds.size() + 1> buckets_{};  // per bucket, the last one +Inf
  std::atomic<uint64_t> sumNs_{0};
};

}  // namespace vx
