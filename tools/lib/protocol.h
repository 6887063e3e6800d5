// The client's view of the voice protocol: building the requests a voice
// client sends (login request, LoginStep3, text, channel creation, quit) and
// reading what the server sends (login reply, channel list, player lists,
// notifications, error replies), plus the one-line texts the tools print.
//
// Pure functions over byte buffers; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/packets.h"

namespace vx::tools {

// The variable parts of the login request (MAINTENANCE type 3, 180 bytes).
struct TLoginRequest {
  std::string NickName;
  std::string LoginName;   // with Account: the account name
  std::string Password;    // the account's password, or the server password
  bool Account = false;    // login kind 2
  bool GuestName = false;  // ask the server for a free nickname
  std::array<uint16_t, 4> Version{2, 0, 32, 60};
  std::string ClientInfo1 = "voxmere-client";
  std::string ClientInfo2 = "Linux";
};

// The server's login reply (MAINTENANCE type 4).
struct TLoginReply {
  int32_t Result = 0;  // 1 accepted, negative refused
  uint32_t PlayerID = 0;
  uint32_t ConnectionID = 0;
  std::string ServerName;
  std::string Platform;
  std::array<uint16_t, 4> ServerVersion{};
  uint16_t ServerType = 0;
  int32_t MaxUsers = 0;
  std::string Text;  // welcome message or refusal text
};

// LoginStep3's choices (COMMAND type 5, 120 bytes).
struct TJoinRequest {
  std::string Channel;
  std::string SubChannel;
  std::string Password;
  int32_t Bandwidth = 0;  // 0: no send limit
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

// A reassembled command from the server with bounds-checked readers (out of range reads give 0 / "").
struct TCommand {
  int16_t Code = 0;  // PacketType read as signed: error replies are negative
  std::vector<uint8_t> Bytes;

  uint8_t U8(size_t offset) const;
  uint16_t U16(size_t offset) const;
  uint32_t U32(size_t offset) const;
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  std::string ShortString(size_t offset) const;
  // A zero-terminated text; offset moves past it.
  std::string CString(size_t& offset) const;
};

// Command codes the tools use.
enum TToolCommand : uint16_t {
  tcLoginStep3 = 5,
  tcChannelList = 6,
  tcPlayerList = 7,
  tcLoginEnd = 8,
  tcChannelCreate = 201,
  tcPlayerQuit = 300,
  tcSendText = 430,
};

// Channel flags.
constexpr uint16_t chfUnregistered = 0x01, chfModerated = 0x02, chfPassword = 0x04, chfHierarchical = 0x08,
                   chfDefault = 0x10;

// Text target kinds of command 430 / notification 130.
enum TTextTarget : uint8_t { ttAll = 0, ttChannel = 1, ttPlayer = 2 };

TPacketPtr BuildLoginRequest(const TLoginRequest& request);
// False when the datagram is not a login reply of at least 180 bytes.
bool ParseLoginReply(const uint8_t* data, size_t size, TLoginReply& reply);
TPacketPtr BuildJoin(const TJoinRequest& join, uint32_t connectionID, uint32_t playerID);
TPacketPtr BuildText(uint32_t connectionID, uint32_t playerID, TTextTarget kind, int32_t targetID,
                     const std::string& text);
// A top-level channel (parent -1) with the given flags, codec and player limit.
TPacketPtr BuildChannelCreate(uint32_t connectionID, uint32_t playerID, const std::string& name, uint16_t flags,
                              int16_t codec, uint16_t maxUsers);

// LoginStep4 (code 6): the entries of one packet.
std::vector<TChannelEntry> ParseChannelList(const TCommand& command);
// LoginStep5 (code 7) and notification 108: the entries of one packet.
std::vector<TPlayerEntry> ParsePlayerList(const TCommand& command);
// The player entry of notification 100.
TPlayerEntry ParseEnteredPlayer(const TCommand& command);

// The reason of a refused login (the login result of the reply) in the words of the result code table,
// followed by the server's own explanation when it sent one. One line.
std::string LoginRefusalText(int32_t result, const std::string& serverText);
// The message of a result code on one line (line breaks become blanks); "error <code>" without a message.
std::string ResultText(int32_t code);

// What the tools know about the session, for describing notifications by name.
struct TNameBook {
  std::vector<TChannelEntry> Channels;
  std::vector<TPlayerEntry> Players;
  std::string ChannelName(int32_t id) const;  // "#<id>" when unknown
  std::string PlayerName(uint32_t id) const;  // "#<id>" when unknown
  // Keeps the book current with a command (players entering, leaving, switching; channels created, removed).
  void Apply(const TCommand& command);
};

// One line describing a command from the server (notifications, text, error replies); empty for the
// commands of the login itself (codes 6 to 8), which the tools print as lists.
std::string DescribeCommand(const TCommand& command, const TNameBook& names);

}  // namespace vx::tools
