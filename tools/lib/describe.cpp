#include "describe.h"

#include <algorithm>
#include <utility>

#include "session/result_codes.h"

namespace vx::tools {

namespace {

std::string OneLine(std::string text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\r') continue;
    out += ch == '\n' ? ' ' : ch;
  }
  return out;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

const char* LeftReason(uint16_t reason) {
  switch (reason) {
    case 1:
      return "left";
    case 2:
      return "was kicked";
    case 4:
      return "left: the server stops";
    case 6:
      return "went out of view";
    default:
      return "left";
  }
}

const char* ChannelPrivilegeName(uint8_t number) {
  static const char* names[] = {"channel admin", "operator", "voice", "auto-operator", "auto-voice"};
  return number < 5 ? names[number] : "channel privilege";
}

const char* ServerPrivilegeName(uint8_t number) {
  static const char* names[] = {"server admin", "allowed to register", "registered", "superadmin", "sticky"};
  return number < 5 ? names[number] : "server privilege";
}

const char* ActionName(uint8_t action) { return action == 0 || action == 1 ? "granted" : "revoked"; }

}  // namespace

// --------------------------------------------------------------------- texts

std::string ResultText(int32_t code) {
  std::string text;
  if (!ResultCodeText(code, text)) return "error " + std::to_string(code);
  return OneLine(text);
}

std::string LoginRefusalText(int32_t result, const std::string& serverText) {
  // The login results are a numbering of their own; each is told in the words of the matching result code.
  std::string text;
  switch (result) {
    case -1:
      text = ResultText(rcWrongServerPassword) + " or nickname not accepted";
      break;
    case -2:
      text = ResultText(rcServerFull);
      break;
    case -4:
      text = ResultText(rcNicknameInUse);
      break;
    case -5:
      text = ResultText(rcClientVersionUnsupported);
      break;
    case -6:
      text = ResultText(rcIpBanned);
      break;
    case -7:
      text = ResultText(rcAlreadyLoggedIn);
      break;
    case -21:
      text = ResultText(rcBadLogin);
      break;
    default:
      text = ResultText(result);
      break;
  }
  text += " (login result " + std::to_string(result) + ")";
  if (!serverText.empty()) text += ": " + OneLine(serverText);
  return text;
}

std::string TNameBook::ChannelName(int32_t id) const {
  for (auto& c : Channels)
    if (c.Id == id) return c.Name;
  return "#" + std::to_string(id);
}

std::string TNameBook::PlayerName(uint32_t id) const {
  if (const TPlayerEntry* p = FindPlayer(id)) return p->NickName;
  return "#" + std::to_string(id);
}

const TPlayerEntry* TNameBook::FindPlayer(uint32_t id) const {
  auto it = playerIndex_.find(id);
  return it == playerIndex_.end() ? nullptr : &Players[it->second];
}

TPlayerEntry* TNameBook::Find(uint32_t id) { return const_cast<TPlayerEntry*>(std::as_const(*this).FindPlayer(id)); }

void TNameBook::Apply(const TCommand& c) {
  auto add = [&](const TPlayerEntry& entry) {
    playerIndex_.emplace(entry.PlayerID, Players.size());
    Players.push_back(entry);
  };
  switch (c.Code) {
    case tcChannelList:
      for (auto& entry : c.ChannelEntries()) Channels.push_back(entry);
      break;
    case tcPlayerList:
    case 108:
      for (auto& entry : c.PlayerEntries())
        if (!Find(entry.PlayerID)) add(entry);
      break;
    case 100: {
      TPlayerEntry entry = c.EnteredEntry();
      if (TPlayerEntry* p = Find(entry.PlayerID))
        *p = entry;
      else
        add(entry);
      break;
    }
    case 101:
      break;  // kept so that later lines can still name the player
    case 102:
    case 103:
    case 109:
      if (TPlayerEntry* p = Find(c.U32(24))) p->ChannelID = c.I32(32);
      break;
    case tcChannelCreated: {
      // The creator's id at 24, then the channel's entry.
      size_t offset = 28;
      Channels.push_back(c.ChannelEntryAt(offset));
      break;
    }
    case 111: {
      size_t offset = 32;
      for (auto& ch : Channels)
        if (ch.Id == c.I32(24)) ch.Name = c.CString(offset);
      break;
    }
    default:
      break;
  }
}

std::string DescribeCommand(const TCommand& c, const TNameBook& names) {
  auto who = [&](size_t offset) { return Quoted(names.PlayerName(c.U32(offset))); };
  auto channel = [&](size_t offset) { return Quoted(names.ChannelName(c.I32(offset))); };
  if (c.Code < 0) {
    return "error reply to command " + std::to_string(c.U16(24)) + ": " + ResultText(c.Code) + " (" +
           std::to_string(c.Code) + ")";
  }
  switch (c.Code) {
    case tcChannelList:
    case tcPlayerList:
    case tcLoginEnd:
      return {};
    case 100: {
      TPlayerEntry e = c.EnteredEntry();
      return "player " + Quoted(e.NickName) + " (id " + std::to_string(e.PlayerID) + ") entered, in channel " +
             Quoted(names.ChannelName(e.ChannelID));
    }
    case 101: {
      std::string line = "player " + who(24) + " " + LeftReason(c.U16(28));
      std::string reason = c.ShortString(34);
      if (!reason.empty()) line += ": " + reason;
      return line;
    }
    case 102:
      return "player " + who(24) + " was kicked from channel " + channel(28) + " to " + channel(32) +
             (c.ShortString(38).empty() ? "" : ": " + c.ShortString(38));
    case 103:
      return "player " + who(24) + " switched from channel " + channel(28) + " to " + channel(32);
    case 104:
      return "player " + who(24) + " flags now 0x" + [&] {
        char buffer[8];
        snprintf(buffer, sizeof buffer, "%02x", c.U16(28));
        return std::string(buffer);
      }();
    case 105:
      return "player " + who(24) + " requests voice: " + c.ShortString(28);
    case 106:
      return "player " + who(24) + " " + ActionName(c.U8(28)) + " " + ChannelPrivilegeName(c.U8(29));
    case 107:
      return "player " + who(24) + " " + ActionName(c.U8(28)) + " " + ServerPrivilegeName(c.U8(29));
    case 108:
      return "players in the new channel tree: " + std::to_string(c.PlayerEntries().size());
    case 109:
      return "player " + who(24) + " was moved from channel " + channel(28) + " to " + channel(32) + " by " + who(36);
    case 110: {
      size_t offset = 44;
      return "channel " + Quoted(c.CString(offset)) + " (id " + std::to_string(c.I32(28)) + ") created by " + who(24);
    }
    case 111: {
      size_t offset = 32;
      return "channel " + channel(24) + " renamed to " + Quoted(c.CString(offset));
    }
    case 112: {
      size_t offset = 32;
      return "channel " + channel(24) + " topic: " + c.CString(offset);
    }
    case 113:
      return "channel " + channel(24) + " properties changed";
    case 114:
      return "channel " + channel(24) + " description changed";
    case 115:
      return "channel " + Quoted(names.ChannelName(static_cast<int16_t>(c.U16(24)))) + " removed";
    case 116:
      return "channel " + channel(24) + " player limit now " + std::to_string(c.U16(28));
    case 117:
      return "channel " + channel(24) + " order now " + std::to_string(static_cast<int16_t>(c.U16(28)));
    case 130: {
      size_t offset = 59;
      static const char* kinds[] = {"to all", "to channel", "to you"};
      const uint8_t kind = c.U8(28);
      return "text from " + Quoted(c.ShortString(29)) + " (" + (kind < 3 ? kinds[kind] : "?") +
             "): " + c.CString(offset);
    }
    default:
      return "command " + std::to_string(c.Code) + " (" + std::to_string(c.Bytes.size()) + " bytes)";
  }
}

}  // namespace vx::tools
