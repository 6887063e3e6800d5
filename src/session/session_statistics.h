// TSessionStatistics: what one virtual server's session thread counts for the
// operators' metrics (logins by result, flood drops, voice it refused to
// relay). The server object owns one (TServerObject::Statistics) for its whole
// life; the session thread bumps the counters and a /metrics scrape reads them
// from a web thread. Relaxed atomics only: counting takes no lock.
#pragma once

#include <array>
#include <cstdint>

#include "metrics/metric_types.h"

namespace vx {

struct TSessionStatistics {
  // The login results counted one by one, in the order they are shown; any other code counts in the
  // last slot of Logins.
  static constexpr std::array<int32_t, 8> kLoginResults = {1, -1, -2, -4, -5, -6, -7, -21};

  void CountLogin(int32_t result) {
    size_t i = 0;
    while (i < kLoginResults.size() && kLoginResults[i] != result) ++i;
    Logins[i].Add();
  }

  std::array<TMetricCounter, kLoginResults.size() + 1> Logins;
  TMetricCounter VoiceDroppedMuted;     // incoming frames not relayed: the speaker may not talk there
  TMetricCounter FloodDrops;            // players dropped for sending commands too fast
  TMetricCounter LoginRequestsIgnored;  // login requests beyond their address's reply ration
};

}  // namespace vx
