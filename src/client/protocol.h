// The client's side of the voice protocol: building the requests a voice
// client sends (login request, LoginStep3, commands, text, channel creation)
// and reading what the server sends (login reply, channel list, player lists
// and entries, notifications, error replies). Used by the operator tools and
// by the integration tests' client, so that both speak the same bytes.
//
// Pure functions and values over byte buffers; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/packets.h"

namespace vx::client {

// Command codes a client sends or reads by name (the protocol's own names are in common/wire_format.h).
enum TClientCommand : uint16_t {
  tcLoginStep3 = kLoginStep3Code,
  tcChannelList = kLoginStep4Code,
  tcPlayerList = kLoginStep5Code,
  tcLoginEnd = kLoginStep6Code,
  tcPlayerEntered = ncPlayerEnteredScope,
  tcPlayerLeft = ncPlayerLeftScope,
  tcPlayersInSwitchedChannel = ncPlayersInSwitchedChannel,
  tcChannelCreated = ncChannelCreated,
  tcChannelCreate = ccChannelCreate,
  tcPlayerQuit = kPlayerQuitCode,
  tcSendText = ccInfoSendText,
};

// Channel flags.
constexpr uint16_t chfUnregistered = cfUnregistered, chfModerated = cfModerated, chfPassword = cfPassword,
                   chfHierarchical = cfHierarchical, chfDefault = cfDefault;

// Text target kinds of command 430 / notification 130.
enum TTextTarget : uint8_t { ttAll = kTextToAll, ttChannel = kTextToChannel, ttPlayer = kTextToPlayer };

using vx::kLoginRequestSize;
constexpr size_t kPlayerEntrySize = wire::player_entry::Size;
constexpr size_t kPlayerListSlots = wire::player_list::Slots;

// The variable parts of the login request (MAINTENANCE type 3).
struct TLoginRequest {
  std::string NickName = "tester";
  std::string LoginName;   // with Account: the account name
  std::string Password;    // the account's password, or the server password
  bool Account = false;    // login kind 2
  bool GuestName = false;  // ask the server for a free nickname
  std::array<uint16_t, 4> Version{2, 0, 32, 60};
  std::string ClientInfo1 = "Voxmere test client";
  std::string ClientInfo2 = "Linux";
  int32_t Size = kLoginRequestSize;  // bytes on the wire; other sizes test the server's check
};

// The server's login reply (MAINTENANCE type 4).
struct TLoginReply {
  int32_t Result = 0;  // lrAccepted, or a refusal (TLoginResult)
  uint32_t HeaderPlayerID = 0;
  uint32_t PlayerID = 0;
  uint32_t ConnectionID = 0;
  std::string ServerName;
  std::string Platform;
  std::array<uint16_t, 4> ServerVersion{};
  uint32_t AllowedCodecs = 0;
  uint16_t ServerType = 0;
  std::array<uint8_t, kGroupPrivilegesSize> GroupPrivileges{};
  int32_t MaxUsers = 0;
  std::string Text;  // welcome message or refusal text
  std::vector<uint8_t> Bytes;
};

// LoginStep3's choices (COMMAND type 5, wire::login_step3).
struct TJoinRequest {
  std::string Channel;
  std::string SubChannel;
  std::string Password;
  int32_t Bandwidth = 0;  // 0: no send limit
  uint8_t Flag = 0;       // kDropAtJoin asks the server to drop the player
};

struct TChannelEntry {
  int32_t Id = 0;
  uint16_t Flags = 0;
  int16_t Codec = 0;
  int32_t ParentId = -1;
  int16_t Order = 0;
  uint16_t MaxUsers = 0;
  std::string Name, Topic, Description;
};

struct TPlayerEntry {
  uint32_t PlayerID = 0;
  int32_t ChannelID = 0;
  uint16_t ChannelPrivileges = 0;
  uint16_t PlayerPrivileges = 0;
  uint16_t PlayerFlags = 0;
  std::string NickName;
};

// Relayed voice (VOICES2C) as a listener receives it.
struct TVoiceFrame {
  uint8_t Target = 0;
  uint8_t Attr = 0;
  uint16_t Extra = 0;
  uint32_t SpeakerID = 0;
  uint16_t SpeakerCounter = 0;
  uint16_t Counter = 0;       // the header's VoiceCounter: this listener's own running counter
  std::vector<uint8_t> Data;  // after the header

  // The frame in a datagram; false when it is not VOICES2C.
  static bool FromPacket(TPacket& packet, TVoiceFrame& frame);
};

// A reassembled command from the server with bounds-checked readers (out of range reads give 0 / "").
struct TCommand {
  int16_t Code = 0;  // PacketType read as signed: error replies are negative
  uint32_t SequenceNr = 0;
  std::vector<uint8_t> Bytes;  // the whole datagram, header included

  // The command in a datagram; false when it is not a COMMAND.
  static bool FromPacket(const TPacket& packet, TCommand& command);

  // A field of the layouts of common/wire_format.h. A short string's length byte is capped at the
  // field's capacity and at the datagram's end; a zero-terminated text ends at the datagram's end too.
  template <typename T>
  T Field(TField<T> field) const {
    const bool inside = field.Offset >= 0 && static_cast<size_t>(field.End()) <= Bytes.size();
    return inside ? field.Get(Bytes.data()) : T{};
  }
  std::string Field(TShortStringField field) const;
  std::string Field(TCStringField field) const {
    size_t offset = static_cast<size_t>(field.Offset);
    return CString(offset);
  }

  // Readers by plain offset, for datagrams the layouts do not cover.
  uint8_t U8(size_t offset) const { return Field(TField<uint8_t>{static_cast<int32_t>(offset)}); }
  uint16_t U16(size_t offset) const { return Field(TField<uint16_t>{static_cast<int32_t>(offset)}); }
  uint32_t U32(size_t offset) const { return Field(TField<uint32_t>{static_cast<int32_t>(offset)}); }
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  // A length byte followed by the characters (a fixed field of any capacity).
  std::string ShortString(size_t offset) const;
  // A zero-terminated text; offset moves past it.
  std::string CString(size_t& offset) const;

  // A player entry at that offset.
  TPlayerEntry PlayerEntryAt(size_t offset) const;
  // A channel entry (fixed fields, then name, topic, description) at that offset; offset moves past it.
  TChannelEntry ChannelEntryAt(size_t& offset) const;
  // LoginStep5 (code 7) and notification 108 (wire::player_list).
  std::vector<TPlayerEntry> PlayerEntries() const;
  // The entry of notification 100.
  TPlayerEntry EnteredEntry() const { return PlayerEntryAt(wire::player_entered::Entry); }
  // LoginStep4 (code 6, wire::channel_list).
  std::vector<TChannelEntry> ChannelEntries() const;
};

// The login request; its size is request.Size (zeros added or bytes cut).
TPacketPtr BuildLoginRequest(const TLoginRequest& request);
// False when the datagram is not a login reply.
bool ParseLoginReply(const uint8_t* data, size_t size, TLoginReply& reply);
TPacketPtr BuildJoin(const TJoinRequest& join, uint32_t connectionID, uint32_t playerID);
// A command with this payload after the command header.
TPacketPtr BuildCommand(uint16_t code, uint32_t connectionID, uint32_t playerID,
                        const std::vector<uint8_t>& payload = {});
TPacketPtr BuildText(uint32_t connectionID, uint32_t playerID, TTextTarget kind, int32_t targetID,
                     const std::string& text);
// A top-level channel (parent -1) with the given flags, codec and player limit.
TPacketPtr BuildChannelCreate(uint32_t connectionID, uint32_t playerID, const std::string& name, uint16_t flags,
                              int16_t codec, uint16_t maxUsers);
// A voice frame (VOICEC2S) carrying data after the header.
TPacketPtr BuildVoice(uint32_t connectionID, uint32_t playerID, uint8_t target, const uint8_t* data, size_t size,
                      uint8_t attr = 0, uint16_t extra = 0);

}  // namespace vx::client
