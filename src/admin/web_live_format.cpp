/*
 * Turns raw values of the live pages into the words and the order an operator reads. Privilege
 * bits pass through one table-driven helper, so a bit without a table entry adds no word. The ban
 * texts depend on one separator: WebBanBy joins name and reason with it and SplitBanBy cuts at its
 * first occurrence. The channel order is built in three steps: index the ids, sort each list of
 * siblings, then walk the tree from the top level, with a last pass for channels caught in a
 * cycle.
 */
#include "admin/web_live_format.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "session/model/client_record.h"
#include "session/server_admin.h"

namespace vx {

namespace {

struct TBitWord {
  uint16_t Bit;
  const char* Word;
};

// Words come out in table order, not bit order, so reordering a table changes the displayed text.
// The comma goes in only once a word is present.
std::string Words(uint16_t bits, const TBitWord* table, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (!(bits & table[i].Bit)) continue;
    if (!text.empty()) text += ", ";
    text += table[i].Word;
  }
  return text;
}

}  // namespace

std::string CodecDisplayName(int codec) {
  static const char* const kNames[] = {"CELP 5.1",   "CELP 6.3",   "GSM 14.8",   "GSM 16.4",  "CELP 5.2 (Windows)",
                                       "Speex 2.15", "Speex 3.95", "Speex 5.95", "Speex 8.0", "Speex 11.0",
                                       "Speex 15.0", "Speex 18.2", "Speex 24.6"};
  // The position in the table is the codec id, so new names may only be appended; ids past either
  // end fall back to the number.
  if (codec < 0 || codec >= static_cast<int>(std::size(kNames))) return "codec " + std::to_string(codec);
  return kNames[codec];
}

std::string ServerPrivilegeText(uint16_t playerPrivileges) {
  static const TBitWord kWords[] = {
      {spServerAdmin, "server admin"}, {spAllowRegister, "may register"}, {spSticky, "sticky"}};
  return Words(playerPrivileges, kWords, std::size(kWords));
}

std::string ChannelPrivilegeText(uint16_t channelPrivileges) {
  static const TBitWord kWords[] = {{cpChannelAdmin, "channel admin"},
                                    {cpOperator, "operator"},
                                    {cpVoice, "voice"},
                                    {cpAutoOperator, "auto-operator"},
                                    {cpAutoVoice, "auto-voice"}};
  return Words(channelPrivileges, kWords, std::size(kWords));
}

std::string ClientVersionText(const std::array<uint16_t, 4>& version, const std::string& info1,
                              const std::string& info2) {
  std::string text = std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) +
                     "." + std::to_string(version[3]);
  std::string info = info1;
  // The separator needs both texts: "Client" and "Linux" give "Client, Linux", while a lone text
  // stands without a comma.
  if (!info1.empty() && !info2.empty()) info += ", ";
  info += info2;
  if (!info.empty()) text += " (" + info + ")";
  return text;
}

std::string WebBanBy(const std::string& loginName, const std::string& reason) {
  return reason.empty() ? loginName : loginName + kBanReasonMark + reason;
}

void SplitBanBy(const std::string& by, std::string& who, std::string& reason) {
  const size_t mark = by.find(kBanReasonMark);
  if (mark == std::string::npos) {
    who = by;
    reason.clear();
    return;
  }
  who = by.substr(0, mark);
  reason = by.substr(mark + std::char_traits<char>::length(kBanReasonMark));
}

std::string BanTimeLeft(TDateTime created, int32_t minutes, TDateTime now) {
  if (minutes <= 0) return "permanent";
  // Widened before the multiplication, because minutes * 60 would overflow 32 bits above about
  // 35.7 million minutes. A 15-minute ban seen after ten minutes has 900 - 600 = 300 seconds left.
  const long long left = static_cast<long long>(minutes) * 60 - SecondsDiff(now, created);
  if (left <= 0) return "expired";
  return FormatDuration(left);
}

std::vector<TChannelTreeLine> ChannelTreeOrder(const std::vector<TChannelSnapshot>& channels) {
  std::unordered_map<int32_t, size_t> byId;
  // emplace keeps the first index of a repeated id, so sub-channels hang below the first such
  // channel.
  for (size_t i = 0; i < channels.size(); ++i) byId.emplace(channels[i].Id, i);
  // Children by parent index; kNone collects the top level.
  const size_t kNone = channels.size();
  std::vector<std::vector<size_t>> children(channels.size() + 1);
  for (size_t i = 0; i < channels.size(); ++i) {
    auto parent = byId.find(channels[i].ParentId);
    // A channel that names itself as parent must count as top level, or it would be its own child
    // and wait for the last pass.
    const bool top = parent == byId.end() || parent->second == i;
    children[top ? kNone : parent->second].push_back(i);
  }
  // The sort is stable so that siblings with equal order values keep their listed order.
  for (auto& list : children)
    std::stable_sort(list.begin(), list.end(),
                     [&](size_t a, size_t b) { return channels[a].Order < channels[b].Order; });

  std::vector<TChannelTreeLine> lines;
  lines.reserve(channels.size());
  std::vector<bool> shown(channels.size(), false);
  // Iterative depth-first walk: a deep or cyclic tree from the database cannot exhaust the stack.
  auto walk = [&](size_t root) {
    std::vector<TChannelTreeLine> stack{{root, 0}};
    while (!stack.empty()) {
      const TChannelTreeLine line = stack.back();
      stack.pop_back();
      if (shown[line.Index]) continue;
      shown[line.Index] = true;
      lines.push_back(line);
      const auto& kids = children[line.Index];
      // Pushed in reverse because the stack hands out the last entry first: for sorted children 4
      // and 5, 5 is pushed before 4, so 4 and its whole subtree come out first.
      for (auto kid = kids.rbegin(); kid != kids.rend(); ++kid)
        if (!shown[*kid]) stack.push_back({*kid, line.Depth + 1});
    }
  };
  for (size_t root : children[kNone]) walk(root);
  // Whatever a cycle kept away from the top level.
  for (size_t i = 0; i < channels.size(); ++i)
    if (!shown[i]) walk(i);
  return lines;
}

}  // namespace vx
