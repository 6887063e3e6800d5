// A voice client for the integration tests: the client side of the packet
// buffer over a UDP socket on 127.0.0.1, with the login handshake, the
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

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/protocol.h"
#include "common/packet_buffer.h"

namespace vx {
class TUDPServer;
class TVXUDPSender;
class TThread;
}  // namespace vx

namespace vx::testing {

using namespace std::chrono_literals;

// The protocol's pieces are the shared client's; the tests know them under these names.
using client::TChannelEntry;
using client::TJoinRequest;
using client::TLoginReply;
using client::TLoginRequest;
using client::TPlayerEntry;
// A command the server sent (reassembled), with readers for its payload.
using TReceivedCommand = client::TCommand;
using TReceivedVoice = client::TVoiceFrame;

class TTestClient {
 public:
  // localIP: the loopback address the client sends from (127.0.0.2, ... for players from other addresses).
  explicit TTestClient(uint16_t serverPort, const std::string& serverIP = "127.0.0.1",
                       const std::string& localIP = "127.0.0.1");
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
  // Notification 101 about that player (wire::player_left).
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
  // The ids a request carries: the reply's connection id and the key of the local connection.
  void Ids(uint32_t& connectionId, uint32_t& playerId) const;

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

}  // namespace vx::testing
