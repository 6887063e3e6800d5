#include "client/protocol.h"

#include <algorithm>

namespace vx::client {

namespace {

// Login reply offsets.
constexpr size_t kRepName = 20, kRepPlatform = 50, kRepVersion = 80, kRepResult = 88, kRepCodecs = 92,
                 kRepServerType = 100, kRepPrivileges = 102, kRepMaxUsers = 168, kRepConnectionID = 172,
                 kRepPlayerID = 176, kRepText = 180;
constexpr size_t kChannelEntryFixed = 16;  // the fields before the three texts

}  // namespace

// --------------------------------------------------------------- TVoiceFrame

bool TVoiceFrame::FromPacket(TPacket& packet, TVoiceFrame& frame) {
  if (!packet.IsVoiceS2C()) return false;
  auto h = packet.VoiceS2CHeader();
  frame.Target = h.VoiceTarget();
  frame.Attr = h.VoiceAttr();
  frame.Extra = h.VoiceExtra();
  frame.SpeakerID = h.SpeakerID();
  frame.SpeakerCounter = h.SpeakerCounter();
  frame.Counter = h.VoiceCounter();
  frame.Data.assign(packet.Memory() + VoiceS2CHeaderSize, packet.Memory() + packet.Size());
  return true;
}

// ------------------------------------------------------------------ TCommand

bool TCommand::FromPacket(const TPacket& packet, TCommand& command) {
  if (!packet.IsCommand()) return false;
  command.Bytes.assign(packet.Memory(), packet.Memory() + packet.Size());
  command.Code = static_cast<int16_t>(command.U16(2));
  command.SequenceNr = command.U32(12);
  return true;
}

uint8_t TCommand::U8(size_t offset) const { return offset < Bytes.size() ? Bytes[offset] : 0; }
uint16_t TCommand::U16(size_t offset) const { return offset + 2 <= Bytes.size() ? GetU16(Bytes.data() + offset) : 0; }
uint32_t TCommand::U32(size_t offset) const { return offset + 4 <= Bytes.size() ? GetU32(Bytes.data() + offset) : 0; }

std::string TCommand::ShortString(size_t offset) const {
  if (offset >= Bytes.size()) return {};
  size_t length = std::min<size_t>(Bytes[offset], Bytes.size() - offset - 1);
  return std::string(reinterpret_cast<const char*>(Bytes.data() + offset + 1), length);
}

std::string TCommand::CString(size_t& offset) const {
  std::string text;
  while (offset < Bytes.size() && Bytes[offset] != 0) text += static_cast<char>(Bytes[offset++]);
  if (offset < Bytes.size()) ++offset;
  return text;
}

TPlayerEntry TCommand::PlayerEntryAt(size_t offset) const {
  TPlayerEntry e;
  e.PlayerID = U32(offset);
  e.ChannelID = I32(offset + 4);
  e.ChannelPrivileges = U16(offset + 8);
  e.PlayerPrivileges = U16(offset + 10);
  e.PlayerFlags = U16(offset + 12);
  e.NickName = ShortString(offset + 14);
  return e;
}

TChannelEntry TCommand::ChannelEntryAt(size_t& offset) const {
  TChannelEntry c;
  c.Id = I32(offset);
  c.Flags = U16(offset + 4);
  c.Codec = static_cast<int16_t>(U16(offset + 6));
  c.ParentId = I32(offset + 8);
  c.Order = static_cast<int16_t>(U16(offset + 12));
  c.MaxUsers = U16(offset + 14);
  offset += kChannelEntryFixed;
  c.Name = CString(offset);
  c.Topic = CString(offset);
  c.Description = CString(offset);
  return c;
}

std::vector<TPlayerEntry> TCommand::PlayerEntries() const {
  std::vector<TPlayerEntry> players;
  const uint32_t count = std::min<uint32_t>(U32(24), kPlayerListSlots);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t slot = 28 + kPlayerEntrySize * i;
    if (slot + kPlayerEntrySize > Bytes.size()) break;
    players.push_back(PlayerEntryAt(slot));
  }
  return players;
}

std::vector<TChannelEntry> TCommand::ChannelEntries() const {
  std::vector<TChannelEntry> channels;
  size_t offset = 28;
  const uint32_t count = U32(24);
  for (uint32_t i = 0; i < count && offset + kChannelEntryFixed <= Bytes.size(); ++i)
    channels.push_back(ChannelEntryAt(offset));
  return channels;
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
  if (request.Size > packet->Size()) packet->WriteZeros(request.Size - packet->Size());
  packet->SetSize(request.Size);
  return packet;
}

bool ParseLoginReply(const uint8_t* data, size_t size, TLoginReply& reply) {
  if (size < kRepText || GetU16(data) != pcMaintenance || GetU16(data + 2) != mtLoginReply) return false;
  // The reply's fields sit where a command's would; the bounded readers serve both.
  TCommand r;
  r.Bytes.assign(data, data + size);
  reply = TLoginReply{};
  reply.HeaderPlayerID = r.U32(8);
  reply.Result = r.I32(kRepResult);
  reply.PlayerID = r.U32(kRepPlayerID);
  reply.ConnectionID = r.U32(kRepConnectionID);
  reply.ServerName = r.ShortString(kRepName);
  reply.Platform = r.ShortString(kRepPlatform);
  for (size_t i = 0; i < 4; ++i) reply.ServerVersion[i] = r.U16(kRepVersion + 2 * i);
  reply.AllowedCodecs = r.U32(kRepCodecs);
  reply.ServerType = r.U16(kRepServerType);
  for (size_t i = 0; i < reply.GroupPrivileges.size(); ++i) reply.GroupPrivileges[i] = r.U8(kRepPrivileges + i);
  reply.MaxUsers = r.I32(kRepMaxUsers);
  reply.Text = r.ShortString(kRepText);
  reply.Bytes = std::move(r.Bytes);
  return true;
}

TPacketPtr BuildJoin(const TJoinRequest& join, uint32_t connectionID, uint32_t playerID) {
  TPacketPtr packet = NewCommandPacket(tcLoginStep3, connectionID, playerID);
  packet->WriteU8(0);
  packet->WriteU8(join.Flag);
  packet->WriteShortString(join.Channel, 29);
  packet->WriteShortString(join.SubChannel, 29);
  packet->WriteShortString(join.Password, 29);
  packet->WriteI32(join.Bandwidth);
  return packet;
}

TPacketPtr BuildCommand(uint16_t code, uint32_t connectionID, uint32_t playerID, const std::vector<uint8_t>& payload) {
  TPacketPtr packet = NewCommandPacket(code, connectionID, playerID);
  if (!payload.empty()) packet->Write(payload.data(), static_cast<int32_t>(payload.size()));
  return packet;
}

TPacketPtr BuildText(uint32_t connectionID, uint32_t playerID, TTextTarget kind, int32_t targetID,
                     const std::string& text) {
  TPacketPtr packet = NewCommandPacket(tcSendText, connectionID, playerID);
  packet->WriteU32(playerID);
  packet->WriteU8(kind);
  packet->WriteI32(targetID);
  packet->WriteCString(text);
  return packet;
}

TPacketPtr BuildChannelCreate(uint32_t connectionID, uint32_t playerID, const std::string& name, uint16_t flags,
                              int16_t codec, uint16_t maxUsers) {
  TPacketPtr packet = NewCommandPacket(tcChannelCreate, connectionID, playerID);
  packet->WriteU32(0);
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

TPacketPtr BuildVoice(uint32_t connectionID, uint32_t playerID, uint8_t target, const uint8_t* data, size_t size,
                      uint8_t attr, uint16_t extra) {
  TPacketPtr packet = NewVoiceC2SPacket(target, attr, connectionID, playerID, extra);
  if (size > 0) packet->Write(data, static_cast<int32_t>(size));
  return packet;
}

}  // namespace vx::client
