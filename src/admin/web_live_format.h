// Texts and orders of the live pages of the web administration (players,
// channel tree, bans): how privileges, codecs, client versions and ban times
// read for an operator, the "by" text of a ban made from the web, and the
// channel tree's display order. Pure functions, any thread; the results are
// plain text that the page builders escape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/date_time.h"

namespace vx {

struct TChannelSnapshot;

// "CELP 5.1", "GSM 14.8", "Speex 3.95", ...; "codec <n>" for an id outside 0..12.
std::string CodecDisplayName(int codec);
// The server privileges in words ("server admin, sticky"); empty when none. Registration shows as the
// account name, not here.
std::string ServerPrivilegeText(uint16_t playerPrivileges);
// The channel privileges in words ("channel admin, voice"); empty when none.
std::string ChannelPrivilegeText(uint16_t channelPrivileges);
// "2.0.32.60" and the client's two info texts in brackets when it sent any.
std::string ClientVersionText(const std::array<uint16_t, 4>& version, const std::string& info1,
                              const std::string& info2);

// A ban stores who made it and no reason of its own, so a ban from the web keeps the reason in its "by"
// text after kBanReasonMark; SplitBanBy takes such a text apart again (other bans have no reason).
inline constexpr char kBanReasonMark[] = "; reason: ";
std::string WebBanBy(const std::string& loginName, const std::string& reason);
void SplitBanBy(const std::string& by, std::string& who, std::string& reason);
// "permanent" (minutes 0), "expired", or the time left in FormatDuration's form.
std::string BanTimeLeft(TDateTime created, int32_t minutes, TDateTime now);

// One line of the channel tree as the page shows it: the index into the snapshot list and the depth
// (0 for a top-level channel).
struct TChannelTreeLine {
  size_t Index = 0;
  int Depth = 0;
};
// Every channel once, each followed by its sub-channels; siblings by their order value, then as listed.
// A channel whose parent is missing (or part of a cycle) shows at the top level.
std::vector<TChannelTreeLine> ChannelTreeOrder(const std::vector<TChannelSnapshot>& channels);

}  // namespace vx
