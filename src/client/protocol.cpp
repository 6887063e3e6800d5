#include "client/protocol.h"

#include <algorithm>
#include <limits>

namespace vx::client {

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
  command.Code = static_cast<int16_t>(command.Field(wire::command_header::PacketType));
  command.SequenceNr = command.Field(wire::command_header::SequenceNr);
  return true;
}

std::string TCommand::Field(TShortStringField field) const {
  if (field.Offset < 0) return {};
  const size_t offset = static_cast<size_t>(field.Offset);
  if (offset >= Bytes.size()) return {};
  const size_t capacity = static_cast<size_t>(std::max(field.Capacity, 0));
  const size_t length = std::min({static_cast<size_t>(Bytes[offset]), capacity, Bytes.size() - offset - 1});
  return std::string(reinterpret_cast<const char*>(Bytes.data() + offset + 1), length);
}

std::string TCommand::ShortString(size_t offset) const {
  if (offset > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
  return Field(TShortStringField{static_cast<int32_t>(offset), static_cast<int32_t>(kLongTextCapacity)});
}

std::string TCommand::CString(size_t& offset) const {
  std::string text;
  while (offset < Bytes.size() && Bytes[offset] != 0) text += static_cast<char>(Bytes[offset++]);
  if (offset < Bytes.size()) ++offset;
  return text;
}

TPlayerEntry TCommand::PlayerEntryAt(size_t offset) const {
  namespace E = wire::player_entry;
  const int32_t base = static_cast<int32_t>(std::min<size_t>(offset, Bytes.size()));
  TPlayerEntry e;
  e.PlayerID = Field(E::PlayerID.At(base));
  e.ChannelID = Field(E::ChannelID.At(base));
  e.ChannelPrivileges = Field(E::ChannelPrivileges.At(base));
  e.PlayerPrivileges = Field(E::PlayerPrivileges.At(base));
  e.PlayerFlags = Field(E::PlayerFlags.At(base));
  e.NickName = Field(E::NickName.At(base));
  return e;
}

TChannelEntry TCommand::ChannelEntryAt(size_t& offset) const {
  namespace E = wire::channel_entry;
  const int32_t base = static_cast<int32_t>(std::min<size_t>(offset, Bytes.size()));
  TChannelEntry c;
  c.Id = Field(E::ID.At(base));
  c.Flags = Field(E::Flags.At(base));
  c.Codec = Field(E::Codec.At(base));
  c.ParentId = Field(E::ParentID.At(base));
  c.Order = Field(E::Order.At(base));
  c.MaxUsers = Field(E::MaxUsers.At(base));
  offset = static_cast<size_t>(E::Name.At(base).Offset);
  c.Name = CString(offset);
  c.Topic = CString(offset);
  c.Description = CString(offset);
  return c;
}

std::vector<TPlayerEntry> TCommand::PlayerEntries() const {
  std::vector<TPlayerEntry> players;
  const uint32_t count = std::min<uint32_t>(Field(wire::player_list::Count), kPlayerListSlots);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t slot = wire::player_list::Entries + kPlayerEntrySize * i;
    if (slot + kPlayerEntrySize > Bytes.size()) break;
    players.push_back(PlayerEntryAt(slot));
  }
  return players;
}

std::vector<TChannelEntry> TCommand::ChannelEntries() const {
  std::vector<TChannelEntry> channels;
  size_t offset = wire::channel_list::Entries;
  const uint32_t count = Field(wire::channel_list::Count);
  for (uint32_t i = 0; i < count && offset + wire::channel_entry::FixedSize <= Bytes.size(); ++i)
    channels.push_back(ChannelEntryAt(offset));
  return channels;
}

// ------------------------------------------------------------------ building

TPacketPtr BuildLoginRequest(const TLoginRequest& request) {
  namespace L = wire::login_request;
  TPacketPtr packet = NewMaintenancePacket(mtLoginRequest, 0, 0);
  packet->WriteField(L::ClientInfo1, request.ClientInfo1);
  packet->WriteField(L::ClientInfo2, request.ClientInfo2);
  for (int32_t i = 0; i < L::ClientVersion.Length; ++i)
    packet->WriteField(L::ClientVersion[i], request.Version[static_cast<size_t>(i)]);
  packet->WriteField(L::GuestName, request.GuestName ? 1 : 0);
  packet->WriteField(L::LoginKind, request.Account ? kAccountLogin : kAnonymousLogin);
  packet->WriteField(L::LoginName, request.LoginName);
  packet->WriteField(L::Password, request.Password);
  packet->WriteField(L::NickName, request.NickName);
  if (request.Size > packet->Size()) packet->WriteZeros(request.Size - packet->Size());
  packet->SetSize(request.Size);
  return packet;
}

bool ParseLoginReply(const uint8_t* data, size_t size, TLoginReply& reply) {
  namespace L = wire::login_reply;
  namespace H = wire::maintenance_header;
  if (size < static_cast<size_t>(L::Text.Offset) || H::PacketClass.Get(data) != pcMaintenance ||
      H::PacketType.Get(data) != mtLoginReply)
    return false;
  // The reply's fields sit where a command's would; the bounded readers serve both.
  TCommand r;
  r.Bytes.assign(data, data + size);
  reply = TLoginReply{};
  reply.HeaderPlayerID = r.Field(H::PlayerID);
  reply.Result = r.Field(L::Result);
  reply.PlayerID = r.Field(L::PlayerID);
  reply.ConnectionID = r.Field(L::ConnectionID);
  reply.ServerName = r.Field(L::ServerName);
  reply.Platform = r.Field(L::Platform);
  for (int32_t i = 0; i < L::ServerVersion.Length; ++i)
    reply.ServerVersion[static_cast<size_t>(i)] = r.Field(L::ServerVersion[i]);
  reply.AllowedCodecs = r.Field(L::AllowedCodecs);
  reply.ServerType = r.Field(L::ServerType);
  std::copy_n(data + L::GroupPrivileges.Offset, L::GroupPrivileges.Size, reply.GroupPrivileges.begin());
  reply.MaxUsers = static_cast<int32_t>(r.Field(L::MaxUsers));
  reply.Text = r.Field(L::Text);
  reply.Bytes = std::move(r.Bytes);
  return true;
}

TPacketPtr BuildJoin(const TJoinRequest& join, uint32_t connectionID, uint32_t playerID) {
  namespace L = wire::login_step3;
  TPacketPtr packet = NewCommandPacket(tcLoginStep3, connectionID, playerID);
  packet->WriteField(L::Reserved, 0);
  packet->WriteField(L::Flag, join.Flag);
  packet->WriteField(L::Channel, join.Channel);
  packet->WriteField(L::SubChannel, join.SubChannel);
  packet->WriteField(L::Password, join.Password);
  packet->WriteField(L::Bandwidth, join.Bandwidth);
  return packet;
}

TPacketPtr BuildCommand(uint16_t code, uint32_t connectionID, uint32_t playerID, const std::vector<uint8_t>& payload) {
  TPacketPtr packet = NewCommandPacket(code, connectionID, playerID);
  if (!payload.empty()) packet->Write(payload.data(), static_cast<int32_t>(payload.size()));
  return packet;
}

TPacketPtr BuildText(uint32_t connectionID, uint32_t playerID, TTextTarget kind, int32_t targetID,
                     const std::string& text) {
  namespace L = wire::send_text;
  TPacketPtr packet = NewCommandPacket(tcSendText, connectionID, playerID);
  packet->WriteField(L::SenderID, playerID);
  packet->WriteField(L::Kind, kind);
  packet->WriteField(L::TargetID, targetID);
  packet->WriteField(L::Text, text);
  return packet;
}

TPacketPtr BuildChannelCreate(uint32_t connectionID, uint32_t playerID, const std::string& name, uint16_t flags,
                              int16_t codec, uint16_t maxUsers) {
  namespace E = wire::channel_entry;
  constexpr int32_t entry = wire::channel_create::Entry;
  TPacketPtr packet = NewCommandPacket(tcChannelCreate, connectionID, playerID);
  packet->WriteField(E::ID.At(entry), 0);
  packet->WriteField(E::Flags.At(entry), flags);
  packet->WriteField(E::Codec.At(entry), codec);
  packet->WriteField(E::ParentID.At(entry), -1);
  packet->WriteField(E::Order.At(entry), 0);
  packet->WriteField(E::MaxUsers.At(entry), maxUsers);
  packet->WriteField(E::Name.At(entry), name);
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
