// TSessionStatistics: what one virtual server's session thread counts for the
// operators' metrics (logins by result, flood drops, voice it refused to
// relay). The server object owns one (TServerObject::Statistics) for its whole
// life; the session thread bumps the counters and a /metrics scrape reads them
// from a web thread. Relaxed atomics only: counting takes no lock.
#pragma once

#include <array>
#include <cstdint>

#include "common/wire_format.h"
#include "metrics/metric_types.h"

namespace vx {

struct TSessionStatistics {
  // A login result code (TLoginResult) and its name in the metrics document.
  struct TLoginResultName {
    int32_t Code;
    const char* Name;
  };
  // The login results counted one by one, in the order they are shown; any other code counts in the
  // last slot of Logins.
  static constexpr std::array<TLoginResultName, 8> kLoginResults = {{{lrAccepted, "accepted"},
                                                                     {lrBadLogin, "bad_login"},
                                                                     {lrServerFull, "server_full"},
                                                                     {lrNickNameInUse, "nickname_in_use"},
                                                                     {lrVersionNotSupported, "version_not_supported"},
                                                                     {lrBanned, "banned"},
                                                                     {lrLoginNameInUse, "login_name_in_use"},
                                                                     {lrBadAccount, "bad_account"}}};

  // The counters' values, copied one after another (each whole, not one consistent moment).
  struct TCounts {
    std::array<uint64_t, kLoginResults.size() + 1> Logins{};
    uint64_t VoiceDroppedMuted = 0, FloodDrops = 0, LoginRequestsIgnored = 0;
  };

  void CountLogin(int32_t result) {
    size_t i = 0;
    while (i < kLoginResults.size() && kLoginResults[i].Code != result) ++i;
    Logins[i].Add();
  }

  TCounts Counts() const {
    TCounts counts;
    for (size_t i = 0; i < Logins.size(); ++i) counts.Logins[i] = Logins[i].Value();
    counts.VoiceDroppedMuted = VoiceDroppedMuted.Value();
    counts.FloodDrops = FloodDrops.Value();
    counts.LoginRequestsIgnored = LoginRequestsIgnored.Value();
    return counts;
  }

  std::array<TMetricCounter, kLoginResults.size() + 1> Logins;
  TMetricCounter VoiceDroppedMuted;     // incoming frames not relayed: the speaker may not talk there
  TMetricCounter FloodDrops;            // players dropped for sending commands too fast
  TMetricCounter LoginRequestsIgnored;  // login requests beyond their address's reply ration
};

}  // namespace vx
