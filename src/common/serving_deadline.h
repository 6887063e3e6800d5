// TServingDeadline: until when a virtual server may serve, on the process's monotonic clock. A host that
// shares the servers with other hosts may serve one only while its lease is surely its own; past the
// deadline the server is fenced: its socket read handler drops every datagram (no acknowledgement, no
// ping reply), its session thread handles no event, and its sender writes nothing, until the owner
// stops it. A server of a host on its own never gets a deadline and is never fenced.
//
// Threads: one writer (the cluster member's thread, through the host); the socket, session and sender
// threads read it for every datagram or event: one relaxed atomic load, and a clock read only when a
// deadline is set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vx {

class TServingDeadline {
 public:
  using TClock = std::chrono::steady_clock;

  // Serve until that time point (a later renewal moves it on).
  void Set(TClock::time_point until) {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    untilNs_.store(ns == kNone ? kNone + 1 : ns, std::memory_order_relaxed);
  }
  // Whether the server must not serve at now.
  bool Passed(TClock::time_point now) const {
    const int64_t until = untilNs_.load(std::memory_order_relaxed);
    return until != kNone &&
           std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() >= until;
  }
  // The same at this moment; reads the clock only when a deadline is set.
  bool Passed() const { return untilNs_.load(std::memory_order_relaxed) != kNone && Passed(TClock::now()); }

 private:
  static constexpr int64_t kNone = 0;
  std::atomic<int64_t> untilNs_{kNone};
};

}  // namespace vx
