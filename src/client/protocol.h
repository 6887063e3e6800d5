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

// Command codes a client sends or reads by name.
enum TClientCommand : uint16_t {
  tcLoginStep3 = 5,
  tcChannelList = 6,
  tcPlayerList = 7,
  tcLoginEnd = 8,
  tcPlayerEntered = 100,
  tcPlayerLeft = 101,
  tcPlayersInSwitchedChannel = 108,
  tcChannelCreated = 110,
  tcChannelCreate = 201,
  tcPlayerQuit = 300,
  tcSendText = 430,
};

// Channel flags.
constexpr uint16_t chfUnregistered = 0x01, chfModerated = 0x02, chfPassword = 0x04, chfHierarchical = 0x08,
                   chfDefault = 0x10;

// Text target kinds of command 430 / notification 130.
enum TTextTarget : uint8_t { ttAll = 0, ttChannel = 1, ttPlayer = 2 };

constexpr int32_t kLoginRequestSize = 180;
constexpr size_t kPlayerEntrySize = 44;
constexpr size_t kPlayerListSlots = 10;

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
  int32_t Result = 0;  // 1 accepted, negative refused
  uint32_t HeaderPlayerID = 0;
  uint32_t PlayerID = 0;      // offset 176
  uint32_t ConnectionID = 0;  // offset 172
  std::string ServerName;
  std::string Platform;
  std::array<uint16_t, 4> ServerVersion{};
  uint32_t AllowedCodecs = 0;
  uint16_t ServerType = 0;
  std::array<uint8_t, 66> GroupPrivileges{};
  int32_t MaxUsers = 0;
  std::string Text;  // welcome message or refusal text
  std::vector<uint8_t> Bytes;
};

// LoginStep3's choices (COMMAND type 5, 120 bytes).
struct TJoinRequest {
  std::string Channel;
  std::string SubChannel;
  std::string Password;
  int32_t Bandwidth = 0;  // 0: no send limit
  uint8_t Flag = 0;       // 1 asks the server to drop the player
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
  std::vector<uint8_t> Data;  // after the 22-byte header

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

  uint8_t U8(size_t offset) const;
  uint16_t U16(size_t offset) const;
  uint32_t U32(size_t offset) const;
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  // A length byte followed by the characters (a fixed field).
  std::string ShortString(size_t offset) const;
  // A zero-terminated text; offset moves past it.
  std::string CString(size_t& offset) const;

  // A player entry at that offset.
  TPlayerEntry PlayerEntryAt(size_t offset) const;
  // A channel entry (fixed fields, then name, topic, description) at that offset; offset moves past it.
  TChannelEntry ChannelEntryAt(size_t& offset) const;
  // LoginStep5 (code 7) and notification 108: the count at 24, slots from 28.
  std::vector<TPlayerEntry> PlayerEntries() const;
  // The entry of notification 100.
  TPlayerEntry EnteredEntry() const { return PlayerEntryAt(24); }
  // LoginStep4 (code 6): the count at 24, entries from 28.
  std::vector<TChannelEntry> ChannelEntries() const;
};

// The login request; its size is request.Size (zeros added or bytes cut).
TPacketPtr BuildLoginRequest(const TLoginRequest& request);
// False when the datagram is not a login reply.
bool ParseLoginReply(const uint8_t* data, size_t size, TLoginReply& reply);
TPacketPtr BuildJoin(const TJoinRequest& join, uint32_t connectionID, uint32_t playerID);
// A command with this payload after the 24-byte header.
TPacketPtr BuildCommand(uint16_t code, uint32_t connectionID, uint32_t playerID,
                        const std::vector<uint8_t>& payload = {});
TPacketPtr BuildText(uint32_t connectionID, uint32_t playerID, TTextTarget kind, int32_t targetID,
                     const std::string& text);
// A top-level channel (parent -1) with the given flags, codec and player limit.
TPacketPtr BuildChannelCreate(uint32_t connectionID, uint32_t playerID, const std::string& name, uint16_t flags,
                              int16_t codec, uint16_t maxUsers);
// A voice frame (VOICEC2S) carrying data after the 16-byte header.
TPacketPtr BuildVoice(uint32_t connectionID, uint32_t playerID, uint8_t target, const uint8_t* data, size_t size,
                      uint8_t attr = 0, uint16_t extra = 0);

}  // namespace vx::client
