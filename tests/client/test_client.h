// A voice client for tests, tools and load generation: the client side of the
// packet buffer over a UDP socket on 127.0.0.1, with the login handshake, the
// keep-alive pings and acknowledgements of the transport, and a record of
// everything the server sent.
//
// Threads: each client runs three threads of its own (socket read, sender,
// event handling). The public operations may be called from any one thread
// (the test's); they are safe against the client's own threads. Waits poll a
// condition under the client's lock with a generous time-out and never assume
// speed. The destructor (or Close) stops the threads without telling the
// server, which then sees the player fall silent.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/packet_buffer.h"

namespace vx {
class TUDPServer;
class TVXUDPSender;
class TThread;
}  // namespace vx

namespace vx::test {

using namespace std::chrono_literals;

// The login request's variable parts.
struct TLoginRequest {
  std::string NickName = "tester";
  std::string LoginName;   // with Account: the account name
  std::string Password;    // account password, or the server password
  bool Account = false;    // login kind 2 (with an account)
  bool GuestName = false;  // ask the server for a free nickname
  std::array<uint16_t, 4> Version{2, 0, 32, 60};
  std::string ClientInfo1 = "Voxmere test client";
  std::string ClientInfo2 = "Linux";
  int32_t Size = 180;  // bytes on the wire; other sizes test the server's check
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

// LoginStep3's choices.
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
  int32_t ParentId = 0;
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

// A command the server sent (reassembled), with readers for its payload.
struct TReceivedCommand {
  int16_t Code = 0;  // PacketType as signed: error replies are negative
  uint32_t SequenceNr = 0;
  std::vector<uint8_t> Bytes;  // the whole datagram, header included

  uint8_t U8(size_t offset) const;
  uint16_t U16(size_t offset) const;
  uint32_t U32(size_t offset) const;
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  // A length byte followed by the characters (a fixed field).
  std::string ShortString(size_t offset) const;
  // A zero-terminated text; offset moves past it.
  std::string CString(size_t& offset) const;
  // Entries of a player list packet (LoginStep5, 108): the count at 24, slots from 28.
  std::vector<TPlayerEntry> PlayerEntries() const;
  // The entry of notification 100.
  TPlayerEntry EnteredEntry() const;
};

struct TReceivedVoice {
  uint8_t Target = 0;
  uint8_t Attr = 0;
  uint16_t Extra = 0;
  uint32_t SpeakerID = 0;
  uint16_t SpeakerCounter = 0;
  uint16_t Counter = 0;  // the header's VoiceCounter: this listener's own running counter
  std::vector<uint8_t> Data;  // after the 22-byte header
};

class TTestClient {
 public:
  explicit TTestClient(uint16_t serverPort, const std::string& serverIP = "127.0.0.1");
  ~TTestClient();
  TTestClient(const TTestClient&) = delete;
  TTestClient& operator=(const TTestClient&) = delete;

  // --- login ---
  // Sends the login request and waits for the reply (nothing on time-out). The connection takes the
  // ids of the reply, also of a refusal.
  std::optional<TLoginReply> SendLogin(const TLoginRequest& request, std::chrono::milliseconds timeout = 10s);
  // Sends LoginStep3.
  void SendJoin(const TJoinRequest& join = {});
  // Waits for LoginStep6 (the end of the login); the channel and player lists are complete then.
  bool WaitLoggedIn(std::chrono::milliseconds timeout = 10s);
  // The three steps; the reply (Result 1 when all went well); throws std::runtime_error on a time-out.
  TLoginReply Login(const TLoginRequest& request = {}, const TJoinRequest& join = {},
                    std::chrono::milliseconds timeout = 10s);
  bool LoggedIn() const;
  uint32_t PlayerID() const;
  uint32_t ConnectionID() const;

  // What the login delivered: the channel list (LoginStep4), the player list (LoginStep5) and the
  // number of player list packets.
  std::vector<TChannelEntry> Channels() const;
  std::vector<TPlayerEntry> Players() const;
  int PlayerListPackets() const;
  std::optional<TChannelEntry> ChannelByName(const std::string& name) const;

  // --- talking ---
  // Sends a command with this payload (after the 24-byte header); returns nothing useful yet: the
  // transport assigns the sequence number.
  void SendCommand(uint16_t code, const std::vector<uint8_t>& payload = {});
  // Command 300.
  void Quit();
  // A voice frame (VOICEC2S) with data after the 16-byte header.
  void SendVoice(uint8_t target, const std::vector<uint8_t>& data, uint8_t attr = 0, uint16_t extra = 0);

  // --- what came back ---
  // The first command of that code (from the start of the session) that matches, waiting for it.
  std::optional<TReceivedCommand> WaitForCommand(int16_t code, std::chrono::milliseconds timeout = 10s,
                                                 const std::function<bool(const TReceivedCommand&)>& match = {});
  // Every command of that code received so far (all codes when code is 0).
  std::vector<TReceivedCommand> Commands(int16_t code = 0) const;
  // Notification 101 about that player (reason at 28, text at 34).
  std::optional<TReceivedCommand> WaitForLeft(uint32_t playerId, std::chrono::milliseconds timeout = 10s);
  // Notification 100 about a player of that nickname.
  std::optional<TReceivedCommand> WaitForEntered(const std::string& nickName, std::chrono::milliseconds timeout = 10s);
  std::optional<TReceivedVoice> WaitForVoice(std::chrono::milliseconds timeout = 10s);
  std::vector<TReceivedVoice> Voice() const;
  // Waits until every command sent so far is acknowledged by the server.
  bool WaitAllAcknowledged(std::chrono::milliseconds timeout = 10s);
  // The client-side connection state; nothing when there is no connection.
  std::optional<TConnectionState> State();

  // Waits until the condition (checked under the client's lock) holds.
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

  // Stops the threads and closes the socket without telling the server. Safe to call twice.
  void Close();
  uint16_t LocalPort() const { return localPort_; }

 private:
  void EventLoop();
  void HandleDatagram(TPacketPtr packet);
  TPacketPtr NewCommand(uint16_t code);

  const std::string serverIP_;
  const uint16_t serverPort_;
  uint16_t localPort_ = 0;
  uint32_t connectionKey_ = 0;  // the PlayerID the local connection is filed under

  std::unique_ptr<TCustomPacketBuffer> buffer_;
  std::unique_ptr<TUDPServer> socket_;
  std::unique_ptr<TVXUDPSender> sender_;
  std::unique_ptr<TThread> events_;
  bool closed_ = false;

  mutable std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  std::optional<TLoginReply> reply_;
  bool loggedIn_ = false;
  std::vector<TChannelEntry> channels_;
  std::vector<TPlayerEntry> players_;
  int playerListPackets_ = 0;
  std::vector<TReceivedCommand> commands_;
  std::vector<TReceivedVoice> voice_;
  uint16_t voiceCounter_ = 0;
};

}  // namespace vx::test
