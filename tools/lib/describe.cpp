/*
 * Turns server commands and result codes into printable text, with a name book that supplies
 * channel and player names. Apply feeds commands into the book, and DescribeCommand only reads it,
 * so the order of the two calls shows in the output: a rename described before Apply prints the
 * old name, one described afterwards prints the new name twice. DescribeCommand sorts commands by
 * code into error replies, text messages, player notices and channel notices, and falls back to a
 * line with code and size. An id that the book lacks still prints, as a number.
 */
#include "describe.h"

#include <algorithm>
#include <utility>

#include "session/model/result_codes.h"

namespace vx::tools {

namespace {

// Dropping '\r' and turning '\n' into a blank makes "a\r\nb" come out as "a b", with one blank
// instead of two.
std::string OneLine(std::string text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\r') continue;
    out += ch == '\n' ? ' ' : ch;
  }
  return out;
}

// Quotes inside the text are not escaped, so the result is for reading and not for parsing back.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A reason without a case of its own reads as a plain "left", so the line stays a full sentence.
const char* LeftReason(uint16_t reason) {
  switch (reason) {
    case kLeftNormally:
      return "left";
    case kLeftKicked:
      return "was kicked";
    case kLeftServerStops:
      return "left: the server stops";
    case kLeftOutOfView:
      return "went out of view";
    default:
      return "left";
  }
}

const char* ChannelPrivilegeName(uint8_t number) {
  // The position in the table is the privilege number on the wire, so the order matters: 3 gives
  // "auto-operator". The bound in the return must match the table's length; 5 and above give the
  // general words.
  static const char* names[] = {"channel admin", "operator", "voice", "auto-operator", "auto-voice"};
  return number < 5 ? names[number] : "channel privilege";
}

const char* ServerPrivilegeName(uint8_t number) {
  // Indexed by number like the channel table, but with meanings of its own: 0 is "server admin"
  // here and "channel admin" there.
  static const char* names[] = {"server admin", "allowed to register", "registered", "superadmin", "sticky"};
  return number < 5 ? names[number] : "server privilege";
}

// "#<id>" for a name the book does not know. Appended rather than "#" + ...: GCC 12 warns falsely
// (-Wrestrict) on the latter.
std::string UnknownName(long long id) {
  std::string text = "#";
  text += std::to_string(id);
  return text;
}

// Two action values mean granted; every other value, known or not, reads as "revoked".
const char* ActionName(uint8_t action) {
  return action == kPrivilegeGranted || action == kPrivilegeGrantedByServer ? "granted" : "revoked";
}

// 106 and 107: "player <who> granted|revoked <privilege>".
std::string PrivilegeLine(const TCommand& c, const TNameBook& names, const char* (*privilegeName)(uint8_t)) {
  namespace L = wire::privilege_changed;
  // Both notices are read through one layout; only the table behind the number differs, which is
  // why the caller passes the naming function.
  return "player \"" + names.PlayerName(c.Field(L::PlayerID)) + "\" " + ActionName(c.Field(L::Action)) + " " +
         privilegeName(c.Field(L::Number));
}

}  // namespace

// --------------------------------------------------------------------- texts

std::string ResultText(int32_t code) {
  std::string text;
  // A code without a message keeps its number in the text, so -5 would read "error -5".
  if (!ResultCodeText(code, text)) return "error " + std::to_string(code);
  return OneLine(text);
}

// The original number is appended after the words because a login result and the result code it is
// mapped to differ in value. Server text, when not empty, follows after a colon and is flattened
// to one line as well.
std::string LoginRefusalText(int32_t result, const std::string& serverText) {
  // The login results are a numbering of their own; each is told in the words of the matching result code.
  std::string text;
  switch (result) {
    case lrBadLogin:
      text = ResultText(rcWrongServerPassword) + " or nickname not accepted";
      break;
    case lrServerFull:
      text = ResultText(rcServerFull);
      break;
    case lrNickNameInUse:
      text = ResultText(rcNicknameInUse);
      break;
    case lrVersionNotSupported:
      text = ResultText(rcClientVersionUnsupported);
      break;
    case lrBanned:
      text = ResultText(rcIpBanned);
      break;
    case lrLoginNameInUse:
      text = ResultText(rcAlreadyLoggedIn);
      break;
    case lrBadAccount:
      text = ResultText(rcBadLogin);
      break;
    default:
      // A login result without a case is looked up as if it were a result code, and ends as "error
      // <number>" if that table has no message either.
      text = ResultText(result);
      break;
  }
  text += " (login result " + std::to_string(result) + ")";
  if (!serverText.empty()) text += ": " + OneLine(serverText);
  return text;
}

std::string TNameBook::ChannelName(int32_t id) const {
  // Channels have no index; the scan returns the first entry with the id.
  for (auto& c : Channels)
    if (c.Id == id) return c.Name;
  return UnknownName(id);
}

std::string TNameBook::PlayerName(uint32_t id) const {
  if (const TPlayerEntry* p = FindPlayer(id)) return p->NickName;
  return UnknownName(id);
}

// The pointer leads into Players and may dangle once Apply adds a player, so use it before the
// next Apply and do not keep it.
const TPlayerEntry* TNameBook::FindPlayer(uint32_t id) const {
  auto it = playerIndex_.find(id);
  // The index holds positions and not pointers, since the vector may move its entries when it
  // grows. Positions stay right only while nobody erases or reorders Players, which is a public
  // member.
  return it == playerIndex_.end() ? nullptr : &Players[it->second];
}

// Casting const away is allowed because this method is not const, so the entry behind the pointer
// is not either.
TPlayerEntry* TNameBook::Find(uint32_t id) { return const_cast<TPlayerEntry*>(std::as_const(*this).FindPlayer(id)); }

void TNameBook::Apply(const TCommand& c) {
  // The size before push_back is the position the new entry will get: 0 for the first player.
  // emplace leaves an existing key alone, so call this only after Find returned null; otherwise
  // Players would gain an entry the index never reaches.
  auto add = [&](const TPlayerEntry& entry) {
    playerIndex_.emplace(entry.PlayerID, Players.size());
    Players.push_back(entry);
  };
  switch (c.Code) {
    case tcChannelList:
      for (auto& entry : c.ChannelEntries()) Channels.push_back(entry);
      break;
    case tcPlayerList:
    case ncPlayersInSwitchedChannel:
      // A list only adds players: an id already in the book keeps its entry and its position.
      for (auto& entry : c.PlayerEntries())
        if (!Find(entry.PlayerID)) add(entry);
      break;
    case ncPlayerEnteredScope: {
      TPlayerEntry entry = c.EnteredEntry();
      // A player who enters again is overwritten in place. His position in the index stays valid,
      // and a changed nickname or channel takes effect at once.
      if (TPlayerEntry* p = Find(entry.PlayerID))
        *p = entry;
      else
        add(entry);
      break;
    }
    case ncPlayerLeftScope:
      break;  // kept so that later lines can still name the player
    // The three share the player's id and his new channel's at the same places.
    case ncPlayerKickedFromChannel:
    case ncPlayerSwitchedChannel:
    case ncPlayerMovedToChannel:
      // A move of a player the book does not know is ignored, as the notice brings no nickname to
      // make an entry from.
      if (TPlayerEntry* p = Find(c.Field(wire::player_switched_channel::PlayerID)))
        p->ChannelID = c.Field(wire::player_switched_channel::NewChannelID);
      break;
    case ncChannelCreated: {
      size_t offset = wire::channel_created::Entry;
      Channels.push_back(c.ChannelEntryAt(offset));
      break;
    }
    case ncChannelNameChanged:
      for (auto& ch : Channels)
        if (ch.Id == c.Field(wire::channel_text_changed::ChannelID))
          ch.Name = c.Field(wire::channel_text_changed::Text);
      break;
    default:
      break;
  }
}

bool IsLeftNoticeAbout(const TCommand& command, uint32_t playerId) {
  // The code is compared first because the field's offset has this meaning only in that one
  // notice.
  return command.Code == ncPlayerLeftScope && command.Field(wire::player_left::PlayerID) == playerId;
}

namespace {

// Apply reads all three notices through the fields of player_switched_channel. If one layout
// moved, it would take other bytes for an id, so the build stops instead. The old channel's id is
// not compared because Apply does not use it.
static_assert(wire::player_kicked_from_channel::PlayerID.Offset == wire::player_switched_channel::PlayerID.Offset &&
                  wire::player_moved::PlayerID.Offset == wire::player_switched_channel::PlayerID.Offset &&
                  wire::player_kicked_from_channel::NewChannelID.Offset ==
                      wire::player_switched_channel::NewChannelID.Offset &&
                  wire::player_moved::NewChannelID.Offset == wire::player_switched_channel::NewChannelID.Offset,
              "TNameBook::Apply reads 102, 103 and 109 alike");

// Notifications about players (100 to 109).
std::string DescribePlayerNotice(const TCommand& c, const TNameBook& names) {
  // Both helpers take a field, read the id there from the command and return the quoted name, or
  // the quoted "#<id>" for an unknown one.
  auto who = [&](TField<uint32_t> field) { return Quoted(names.PlayerName(c.Field(field))); };
  auto channel = [&](TField<int32_t> field) { return Quoted(names.ChannelName(c.Field(field))); };
  switch (c.Code) {
    case ncPlayerEnteredScope: {
      // The nickname comes from the notice itself, so the line is right even before Apply has
      // added the player. The channel's name still needs the book.
      TPlayerEntry e = c.EnteredEntry();
      return "player " + Quoted(e.NickName) + " (id " + std::to_string(e.PlayerID) + ") entered, in channel " +
             Quoted(names.ChannelName(e.ChannelID));
    }
    case ncPlayerLeftScope: {
      namespace L = wire::player_left;
      std::string line = "player " + who(L::PlayerID) + " " + LeftReason(c.Field(L::Reason));
      std::string reason = c.Field(L::Text);
      if (!reason.empty()) line += ": " + reason;
      return line;
    }
    case ncPlayerKickedFromChannel: {
      namespace L = wire::player_kicked_from_channel;
      const std::string reason = c.Field(L::Reason);
      return "player " + who(L::PlayerID) + " was kicked from channel " + channel(L::OldChannelID) + " to " +
             channel(L::NewChannelID) + (reason.empty() ? "" : ": " + reason);
    }
    case ncPlayerSwitchedChannel: {
      namespace L = wire::player_switched_channel;
      return "player " + who(L::PlayerID) + " switched from channel " + channel(L::OldChannelID) + " to " +
             channel(L::NewChannelID);
    }
    case ncPlayerFlagsChanged: {
      char buffer[8];
      // Two digits at least, so flags of 5 print as 0x05.
      snprintf(buffer, sizeof buffer, "%02x", c.Field(wire::player_flags_changed::PlayerFlags));
      return "player " + who(wire::player_flags_changed::PlayerID) + " flags now 0x" + buffer;
    }
    case ncPlayerRequestedVoice:
      return "player " + who(wire::player_requested_voice::PlayerID) +
             " requests voice: " + c.Field(wire::player_requested_voice::Text);
    case ncPlayerChannelPrivilegeChanged:
      return PrivilegeLine(c, names, ChannelPrivilegeName);
    case ncPlayerPrivilegesChanged:
      return PrivilegeLine(c, names, ServerPrivilegeName);
    case ncPlayersInSwitchedChannel:
      return "players in the new channel tree: " + std::to_string(c.PlayerEntries().size());
    case ncPlayerMovedToChannel: {
      namespace L = wire::player_moved;
      return "player " + who(L::PlayerID) + " was moved from channel " + channel(L::OldChannelID) + " to " +
             channel(L::NewChannelID) + " by " + who(L::By);
    }
    default:
      return {};
  }
}

// Notifications about channels (110 to 117).
std::string DescribeChannelNotice(const TCommand& c, const TNameBook& names) {
  auto channel = [&](TField<int32_t> field) { return Quoted(names.ChannelName(c.Field(field))); };
  namespace T = wire::channel_text_changed;
  namespace V = wire::channel_value_changed;
  switch (c.Code) {
    case ncChannelCreated: {
      // The notice embeds a whole channel entry, so the entry's fields are shifted to where it
      // starts. Name and id are thus known without the book; only the creator is looked up.
      constexpr int32_t entry = wire::channel_created::Entry;
      return "channel " + Quoted(c.Field(wire::channel_entry::Name.At(entry))) + " (id " +
             std::to_string(c.Field(wire::channel_entry::ID.At(entry))) + ") created by " +
             Quoted(names.PlayerName(c.Field(wire::channel_created::By)));
    }
    case ncChannelNameChanged:
      return "channel " + channel(T::ChannelID) + " renamed to " + Quoted(c.Field(T::Text));
    case ncChannelTopicChanged:
      return "channel " + channel(T::ChannelID) + " topic: " + c.Field(T::Text);
    case ncChannelPropertiesChanged:
      return "channel " + channel(wire::channel_properties_changed::ChannelID) + " properties changed";
    case ncChannelDescriptionChanged:
      return "channel " + channel(T::ChannelID) + " description changed";
    case ncChannelDestroyed:
      // The id is narrowed to a signed 16-bit value before the lookup, which takes an int32_t:
      // 65535 becomes -1 and not a large positive id.
      return "channel " + Quoted(names.ChannelName(static_cast<int16_t>(c.Field(wire::channel_destroyed::ChannelID)))) +
             " removed";
    case ncChannelMaxUsersChanged:
      return "channel " + channel(V::ChannelID) + " player limit now " + std::to_string(c.Field(V::Value));
    case ncChannelOrderChanged:
      // The order is shown as a signed 16-bit number, so 65535 prints as -1, while the player
      // limit above prints the value as it is.
      return "channel " + channel(V::ChannelID) + " order now " +
             std::to_string(static_cast<int16_t>(c.Field(V::Value)));
    default:
      return {};
  }
}

}  // namespace

std::string DescribeCommand(const TCommand& c, const TNameBook& names) {
  // A negative code is itself the result code of a failed command, and the number of that command
  // is in the body. This must come before the switch and the range checks, which deal with codes
  // of ordinary commands.
  if (c.Code < 0) {
    return "error reply to command " + std::to_string(c.Field(wire::error_reply::FailedCommand)) + ": " +
           ResultText(c.Code) + " (" + std::to_string(c.Code) + ")";
  }
  switch (c.Code) {
    case tcChannelList:
    case tcPlayerList:
    case tcLoginEnd:
      return {};
    case ncTextMessage: {
      namespace L = wire::text_message;
      static const char* kinds[] = {"to all", "to channel", "to you"};
      const uint8_t kind = c.Field(L::Kind);
      // The kind comes from the wire and is checked before it indexes the table; 3 and above print
      // "?".
      return "text from " + Quoted(c.Field(L::SenderName)) + " (" + (kind < 3 ? kinds[kind] : "?") +
             "): " + c.Field(L::Text);
    }
    default:
      break;
  }
  // The range checks rely on the numbering: player notices run from 100 to 109 and channel notices
  // from 110 to 117. A new notice outside these ranges needs its own branch here to get more than
  // the general line.
  if (c.Code >= ncPlayerEnteredScope && c.Code <= ncPlayerMovedToChannel) return DescribePlayerNotice(c, names);
  if (c.Code >= ncChannelCreated && c.Code <= ncChannelOrderChanged) {
    std::string line = DescribeChannelNotice(c, names);
    // An empty text means the channel function had no case for the code, and the general line
    // below is used.
    if (!line.empty()) return line;
  }
  return "command " + std::to_string(c.Code) + " (" + std::to_string(c.Bytes.size()) + " bytes)";
}

}  // namespace vx::tools
