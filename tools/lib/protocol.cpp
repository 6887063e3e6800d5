/*
 * Writes a tool's requests as packet fields in wire order, reads server data back at fixed offsets
 * and puts it into words. A login reply is parsed straight from the datagram; later commands come
 * as a TCommand, whose readers give defaults past the end, so a short command cannot cause a stray
 * read. TNameBook::Apply folds commands into the caller's channel and player lists, and
 * DescribeCommand looks names up there. Order matters for a rename: described before Apply, the
 * line shows the old name beside the new one; described after it, the new name twice.
 */
#include "protocol.h"

#include <algorithm>

#include "session/result_codes.h"

namespace vx::tools {

namespace {

// Login reply offsets.
constexpr size_t kRepName = 20, kRepPlatform = 50, kRepVersion = 80, kRepResult = 88, kRepServerType = 100,
                 kRepMaxUsers = 168, kRepConnectionID = 172, kRepPlayerID = 176, kRepText = 180;
constexpr size_t kLoginRequestSize = 180;
// 14 bytes of numbers, a length byte and room for 29 characters of name: 14 + 1 + 29 = 44.
constexpr size_t kPlayerEntrySize = 44;

// Reads a text stored as a length byte followed by its characters. The length is cut to the bytes
// that remain, so a length of 29 with 5 bytes left gives 5 characters. The first check also keeps
// size - offset - 1 from wrapping below zero.
std::string ShortAt(const uint8_t* data, size_t size, size_t offset) {
  if (offset >= size) return {};
  size_t length = std::min<size_t>(data[offset], size - offset - 1);
  return std::string(reinterpret_cast<const char*>(data + offset + 1), length);
}

// Does no size check of its own: fields past the end read as 0 or empty. ParsePlayerList checks
// the whole slot before calling, ParseEnteredPlayer relies on the defaults.
TPlayerEntry EntryAt(const TCommand& c, size_t slot) {
  TPlayerEntry e;
  e.PlayerID = c.U32(slot);
  e.ChannelID = c.I32(slot + 4);
  e.ChannelPrivileges = c.U16(slot + 8);
  e.PlayerPrivileges = c.U16(slot + 10);
  e.PlayerFlags = c.U16(slot + 12);
  e.NickName = c.ShortString(slot + 14);
  return e;
}

// Dropping '\r' and turning '\n' into a blank makes "\r\n" a single blank, not two.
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
  // The number comes from the server, so it is checked before it indexes the table.
  return number < 5 ? names[number] : "channel privilege";
}

const char* ServerPrivilegeName(uint8_t number) {
  static const char* names[] = {"server admin", "allowed to register", "registered", "superadmin", "sticky"};
  return number < 5 ? names[number] : "server privilege";
}

const char* ActionName(uint8_t action) { return action == 0 || action == 1 ? "granted" : "revoked"; }

}  // namespace

// ------------------------------------------------------------------ TCommand

uint8_t TCommand::U8(size_t offset) const { return offset < Bytes.size() ? Bytes[offset] : 0; }
// All or nothing: a value that lies partly past the end reads as 0, not as its first byte. With 25
// bytes, U16(24) is 0 while U8(24) is the real byte.
uint16_t TCommand::U16(size_t offset) const { return offset + 2 <= Bytes.size() ? GetU16(Bytes.data() + offset) : 0; }
uint32_t TCommand::U32(size_t offset) const { return offset + 4 <= Bytes.size() ? GetU32(Bytes.data() + offset) : 0; }
std::string TCommand::ShortString(size_t offset) const { return ShortAt(Bytes.data(), Bytes.size(), offset); }

// Without a terminator the text runs to the end of the bytes, and offset stops at the size.
// Further calls then give empty texts, so a caller can read several texts in a row without checks
// between them.
std::string TCommand::CString(size_t& offset) const {
  std::string text;
  while (offset < Bytes.size() && Bytes[offset] != 0) text += static_cast<char>(Bytes[offset++]);
  // Steps over the terminator, so the next call starts at the following text.
  if (offset < Bytes.size()) ++offset;
  return text;
}

// ------------------------------------------------------------------ building

TPacketPtr BuildLoginRequest(const TLoginRequest& request) {
  TPacketPtr packet = NewMaintenancePacket(mtLoginRequest, 0, 0);
  packet->WriteShortString(request.ClientInfo1, 29);
  packet->WriteShortString(request.ClientInfo2, 29);
  for (uint16_t v : request.Version) packet->WriteU16(v);
  packet->WriteU8(request.GuestName ? 1 : 0);
  packet->WriteU8(request.Account ? 2 : 1);
  packet->WriteShortString(request.LoginName, 29);
  packet->WriteShortString(request.Password, 29);
  packet->WriteShortString(request.NickName, 29);
  // The fields are 30 + 30 + 8 + 1 + 1 + 30 + 30 + 30 = 160 bytes, each text taking a length byte
  // and 29 characters. They start at offset 20, which gives 180.
  packet->SetSize(static_cast<int32_t>(kLoginRequestSize));
  return packet;
}

bool ParseLoginReply(const uint8_t* data, size_t size, TLoginReply& reply) {
  // The size test comes first because the reads after it, up to the player id at 176, go to memory
  // unchecked. A rejected datagram leaves reply as it was.
  if (size < kRepText || GetU16(data) != pcMaintenance || GetU16(data + 2) != mtLoginReply) return false;
  reply = TLoginReply{};
  reply.Result = static_cast<int32_t>(GetU32(data + kRepResult));
  reply.PlayerID = GetU32(data + kRepPlayerID);
  reply.ConnectionID = GetU32(data + kRepConnectionID);
  reply.ServerName = ShortAt(data, size, kRepName);
  reply.Platform = ShortAt(data, size, kRepPlatform);
  for (size_t i = 0; i < 4; ++i) reply.ServerVersion[i] = GetU16(data + kRepVersion + 2 * i);
  reply.ServerType = GetU16(data + kRepServerType);
  reply.MaxUsers = static_cast<int32_t>(GetU32(data + kRepMaxUsers));
  // The text starts right at the minimum size, so a reply of exactly 180 bytes is accepted with an
  // empty text.
  reply.Text = ShortAt(data, size, kRepText);
  return true;
}

TPacketPtr BuildJoin(const TJoinRequest& join, uint32_t connectionID, uint32_t playerID) {
  TPacketPtr packet = NewCommandPacket(tcLoginStep3, connectionID, playerID);
  packet->WriteU8(0);
  packet->WriteU8(0);
  packet->WriteShortString(join.Channel, 29);
  packet->WriteShortString(join.SubChannel, 29);
  packet->WriteShortString(join.Password, 29);
  packet->WriteI32(join.Bandwidth);
  return packet;
}

TPacketPtr BuildText(uint32_t connectionID, uint32_t playerID, TTextTarget kind, int32_t targetID,
                     const std::string& text) {
  TPacketPtr packet = NewCommandPacket(tcSendText, connectionID, playerID);
  packet->WriteU32(playerID);
  packet->WriteU8(kind);
  packet->WriteI32(targetID);
  // The text has no fixed length, so it goes last, where it cannot shift the other fields.
  packet->WriteCString(text);
  return packet;
}

TPacketPtr BuildChannelCreate(uint32_t connectionID, uint32_t playerID, const std::string& name, uint16_t flags,
                              int16_t codec, uint16_t maxUsers) {
  TPacketPtr packet = NewCommandPacket(tcChannelCreate, connectionID, playerID);
  packet->WriteU32(0);
  // From here to the player limit the fields follow the order ParseChannelList reads after an
  // entry's id: flags, codec, parent, order, limit.
  packet->WriteU16(flags);
  packet->WriteI16(codec);
  packet->WriteI32(-1);
  packet->WriteI16(0);
  packet->WriteU16(maxUsers);
  packet->WriteCString(name);
  packet->WriteCString("");  // topic
  packet->WriteCString("");  // description
  packet->WriteCString("");  // password
  return packet;
}

// ------------------------------------------------------------------- reading

std::vector<TChannelEntry> ParseChannelList(const TCommand& command) {
  std::vector<TChannelEntry> channels;
  // Entries vary in length: 16 bytes of numbers, then three zero-terminated texts that move offset
  // on. A first entry named "Default" with no topic or description takes 16 + 8 + 1 + 1 = 26
  // bytes, so the second starts at 54.
  size_t offset = 28;
  const uint32_t count = command.U32(24);
  // The count is the server's claim, so the loop also stops once the fixed part of an entry no
  // longer fits.
  for (uint32_t i = 0; i < count && offset + 16 <= command.Bytes.size(); ++i) {
    TChannelEntry c;
    c.Id = command.I32(offset);
    c.Flags = command.U16(offset + 4);
    c.Codec = static_cast<int16_t>(command.U16(offset + 6));
    c.ParentId = command.I32(offset + 8);
    c.Order = static_cast<int16_t>(command.U16(offset + 12));
    c.MaxUsers = command.U16(offset + 14);
    offset += 16;
    c.Name = command.CString(offset);
    c.Topic = command.CString(offset);
    c.Description = command.CString(offset);
    channels.push_back(std::move(c));
  }
  return channels;
}

std::vector<TPlayerEntry> ParsePlayerList(const TCommand& command) {
  std::vector<TPlayerEntry> players;
  // Caps the count at 10 slots, the last of which starts at 28 + 44 * 9 = 424.
  const uint32_t count = std::min<uint32_t>(command.U32(24), 10);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t slot = 28 + kPlayerEntrySize * i;
    // A slot cut short by the end is dropped whole rather than returned half filled.
    if (slot + kPlayerEntrySize > command.Bytes.size()) break;
    players.push_back(EntryAt(command, slot));
  }
  return players;
}

// This notification has no count before its entry, so the entry starts at 24 rather than 28.
TPlayerEntry ParseEnteredPlayer(const TCommand& command) { return EntryAt(command, 24); }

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
      // A result without a case of its own is looked up as if it were a result code, and becomes
      // "error <n>" when that has no message.
      text = ResultText(result);
      break;
  }
  // The raw number stays in the line, so results that share a wording can still be told apart.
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
  for (auto& p : Players)
    if (p.PlayerID == id) return p.NickName;
  return "#" + std::to_string(id);
}

void TNameBook::Apply(const TCommand& c) {
  // The pointer leads into Players, so it must not be used after a push_back, which may move the
  // entries. The cases below use it before adding anything.
  auto player = [&](uint32_t id) -> TPlayerEntry* {
    for (auto& p : Players)
      if (p.PlayerID == id) return &p;
    return nullptr;
  };
  switch (c.Code) {
    case tcChannelList:
      for (auto& entry : ParseChannelList(c)) Channels.push_back(entry);
      break;
    case tcPlayerList:
    case 108:
      for (auto& entry : ParsePlayerList(c))
        if (!player(entry.PlayerID)) Players.push_back(entry);
      break;
    case 100: {
      TPlayerEntry entry = ParseEnteredPlayer(c);
      // Here the new entry replaces the old one. Players who left stay in the book, so a reused id
      // would otherwise show the name of its former owner.
      if (TPlayerEntry* p = player(entry.PlayerID))
        *p = entry;
      else
        Players.push_back(entry);
      break;
    }
    case 101:
      break;  // kept so that later lines can still name the player
    case 102:
    case 103:
      // The player is at 24, the channel left at 28 and the new one at 32. A player the book does
      // not know is skipped.
      if (TPlayerEntry* p = player(c.U32(24))) p->ChannelID = c.I32(32);
      break;
    case 109:
      if (TPlayerEntry* p = player(c.U32(24))) p->ChannelID = c.I32(32);
      break;
    case 110: {
      TChannelEntry entry;
      // The creator's id at 24 comes first, then one entry laid out as in ParseChannelList:
      // numbers at 28 to 43, texts from 44.
      entry.Id = c.I32(28);
      entry.Flags = c.U16(32);
      entry.Codec = static_cast<int16_t>(c.U16(34));
      entry.ParentId = c.I32(36);
      entry.Order = static_cast<int16_t>(c.U16(40));
      entry.MaxUsers = c.U16(42);
      size_t offset = 44;
      entry.Name = c.CString(offset);
      entry.Topic = c.CString(offset);
      entry.Description = c.CString(offset);
      Channels.push_back(std::move(entry));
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
    // An error reply carries the code of the refused command at 24, while its own negative code is
    // the result code to put into words.
    return "error reply to command " + std::to_string(c.U16(24)) + ": " + ResultText(c.Code) + " (" +
           std::to_string(c.Code) + ")";
  }
  switch (c.Code) {
    case tcChannelList:
    case tcPlayerList:
    case tcLoginEnd:
      return {};
    case 100: {
      TPlayerEntry e = ParseEnteredPlayer(c);
      return "player " + Quoted(e.NickName) + " (id " + std::to_string(e.PlayerID) + ") entered, in channel " +
             Quoted(names.ChannelName(e.ChannelID));
    }
    case 101: {
      std::string line = "player " + who(24) + " " + LeftReason(c.U16(28));
      // The server's free text is separate from the numeric reason at 28 and is added just when
      // there is one.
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
        // At least two hex digits, at most four: 5 prints as "05", 0xffff as "ffff", which fits
        // the buffer with its terminator.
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
      return "players in the new channel tree: " + std::to_string(ParsePlayerList(c).size());
    case 109:
      return "player " + who(24) + " was moved from channel " + channel(28) + " to " + channel(32) + " by " + who(36);
    case 110: {
      size_t offset = 44;
      // The name is taken from the command itself, so the line is right whether or not Apply has
      // already added the channel.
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
      // The channel id is read here as a signed 16-bit value, then widened for the lookup.
      return "channel " + Quoted(names.ChannelName(static_cast<int16_t>(c.U16(24)))) + " removed";
    case 116:
      return "channel " + channel(24) + " player limit now " + std::to_string(c.U16(28));
    case 117:
      return "channel " + channel(24) + " order now " + std::to_string(static_cast<int16_t>(c.U16(28)));
    case 130: {
      // The sender's name takes a length byte and 29 characters from 29, so the text starts at 29
      // + 30 = 59.
      size_t offset = 59;
      static const char* kinds[] = {"to all", "to channel", "to you"};
      const uint8_t kind = c.U8(28);
      // The sender is named from the command, not the book, so the line works for a player the
      // book does not know. A kind above 2 would index past the table and prints as "?".
      return "text from " + Quoted(c.ShortString(29)) + " (" + (kind < 3 ? kinds[kind] : "?") +
             "): " + c.CString(offset);
    }
    default:
      return "command " + std::to_string(c.Code) + " (" + std::to_string(c.Bytes.size()) + " bytes)";
  }
}

}  // namespace vx::tools
