// A virtual server driven on the calling thread, for the session fuzz target:
// the real session handlers, channel tree, registry and packet buffer over an
// SQLite database in a temporary directory, with simulated voice clients wired
// to the server's buffer in memory instead of over a socket. The session
// thread is never started (only the password worker runs, as in the server);
// Pump moves datagrams both ways and hands the server's events to the session
// handlers until nothing moves any more.
//
// One world serves every input: Reset puts it back to the starting state. The
// database rolls back to the rows the first build seeded (a savepoint holds
// every write since, so nothing is copied), and the registry, the channel
// tree, the transport and the session handlers are made afresh around the
// same server object: the stored channels load, and four players are in
// place, as the login handshake leaves them:
//   slot 0  "admin"  account, server admin, in "Default"
//   slot 1  "alice"  account, channel admin of the registered "Registered"
//   slot 2  "guest"  guest, in the registered sub-channel "Registered/Sub"
//   slot 3  "maker"  guest, channel admin of the unregistered channel "Unregistered"
// "Locked" is a moderated channel with a password. Slots 4 to 7 are free for
// clients the input logs in (through the real handshake).
//
// Not thread-safe: one world per process, on one thread. Deterministic for a
// given sequence of calls since a Reset apart from the random connection ids
// and wall-clock values in replies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/protocol.h"
#include "common/packet_buffer.h"
#include "common/single_connection.h"
#include "common/time_tools.h"
#include "session/model/channels.h"
#include "session/model/clients.h"
#include "session/server_object.h"

namespace vx::fuzz {

constexpr int kSlots = 8;
constexpr int kStandingPlayers = 4;

// The standing accounts and channels, for inputs that name them.
inline const char* const kAccountNames[] = {"admin", "alice", "nobody"};
inline const char* const kAccountPasswords[] = {"adminpw", "alicepw", "x"};
inline const char* const kChannelNames[] = {"", "Default", "Registered", "Sub", "Locked", "Unregistered"};
constexpr const char* kLockedPassword = "secret";

// One simulated voice client: the client end of the transport reduced to what
// a well-behaved client does (numbered, checksummed and fragmented commands,
// acknowledgements of every command copy, pings while time passes), so that
// what the input sends reaches the session handlers.
struct TSimClient {
  std::string IP;
  uint16_t Port = 0;
  uint32_t Key = 0;  // the PlayerID its datagrams carry (0 until a login reply)
  uint32_t ConnectionID = 0;
  uint32_t CommandSeq = 0;  // of the last command sent
  uint32_t MaintenanceSeq = 0;
  uint16_t VoiceCounter = 0;
  int32_t LoginResult = 0;  // of the last login reply; 0 before one
  bool LoggedIn = false;    // LoginStep6 arrived
  bool Deaf = false;        // drops what the server sends and sends no pings, as a vanished client
  int64_t LastSentNs = 0;   // on the world's clock: a client pings only after a quiet interval
  // The highest of its own command sequences the server acknowledged, of those sent while the server's
  // connection was open: a closing connection acknowledges what still arrives and drops it.
  uint32_t MaxAckedSeq = 0;
  uint32_t FirstSeqWhileClosing = 0;  // of the commands sent once the connection was closing (0: none yet)
  bool Forged = false;                // raw datagrams from its address may have used its sequence numbers
  // LoginStep3 to send once the login reply has arrived (empty: none).
  std::unique_ptr<client::TJoinRequest> PendingJoin;
};

// What went each way between the server and one address (ip and port) during an input.
struct TTraffic {
  uint64_t Received = 0;  // bytes the server was handed from it
  uint64_t Sent = 0;      // bytes the server sent to it
  bool LoggedIn = false;  // a login from it has completed meanwhile
};

class TSessionWorld {
 public:
  // Builds the server and logs the standing players in. Aborts the process (with a message) when the
  // fixture cannot be built: a fuzz target that silently reaches nothing must not pass.
  TSessionWorld();
  ~TSessionWorld();
  // Back to the starting state (see above).
  void Reset();
  TSessionWorld(const TSessionWorld&) = delete;
  TSessionWorld& operator=(const TSessionWorld&) = delete;

  // Moves datagrams and events until all is quiet (bounded), waiting for the password worker's
  // account checks to come back.
  void Pump();
  // Advances the clock by ms in a few steps, pumping after each.
  void Advance(int64_t ms);
  // Whether clock steps still send the clients' pings (see Advance): once not, any player may time out.
  bool KeepsAlive() const { return stepBudget_ > 0; }

  // The client of a slot (null when the slot is empty).
  TSimClient* Client(int slot) { return clients_[slot].get(); }
  // A fresh client in the slot (the previous one vanishes without a word) that sends the login request.
  TSimClient& Login(int slot, TPacketPtr request, std::unique_ptr<client::TJoinRequest> join);
  // A command (numbered, checksummed, fragmented when large) or voice datagram from the slot's client.
  void SendCommand(int slot, uint16_t code, const std::vector<uint8_t>& payload);
  void SendVoice(int slot, uint8_t target, uint8_t attr, const std::vector<uint8_t>& data);
  // A datagram handed straight to the server's buffer, as if it came from that address.
  void Inject(TPacketPtr packet, const std::string& ip, uint16_t port);
  // The server's view of a player's connection: its id and the next command sequence it expects.
  bool ServerConnection(uint32_t playerId, uint32_t& connectionId, uint32_t& nextCommandIn);
  // Whether the server's connection of that player is closing (or closed).
  bool ServerConnectionClosing(uint32_t playerId);
  // An administration interface's command through the external command slot.
  void External(const TExternalCommand& command);

  TServerObject& Server() { return *server_; }
  using TAddress = std::pair<std::string, uint16_t>;
  std::map<TAddress, TTraffic>& Traffic() { return traffic_; }
  static std::string Address(const std::string& ip, uint16_t port) { return ip + ":" + std::to_string(port); }
  // The address no client uses from which the input's raw datagrams of a slot may come.
  static std::string StrangerIP(int slot) { return "10.0.1." + std::to_string(slot + 1); }
  // The command codes of the dispatch table (plus LoginStep3), in ascending order.
  static const std::vector<int16_t>& CommandCodes();

  static constexpr const char* kServerIP = "127.0.0.1";
  static constexpr uint16_t kServerPort = 8767;

 private:
  void Build();
  void LoadTree(TChannels& channels) REQUIRES(channels);
  void RebuildTree(TChannels& channels) REQUIRES(channels);
  void PlaceStandingPlayers(TClients& clients, TChannels& channels) REQUIRES(clients, channels);
  static TChannelPtr CopyChannel(const TChannel& channel);
  void Teardown();
  void PumpUntilQuiet();
  void DeliverToClient(TPacketPtr packet);
  void SendFrom(TSimClient& client, TPacketPtr packet);
  void Check(bool condition, const char* what);

  TManualClock clock_;
  std::shared_ptr<TServerObject> server_;
  std::unique_ptr<TSimClient> clients_[kSlots];
  std::map<TAddress, TTraffic> traffic_;  // by address, for the current input
  int stepBudget_ = 256;                  // clock steps with a pump each, per input
  // What the first build reached through the real paths (the tree loaded from the database, the players
  // placed by the permission functions), from which every reset rebuilds the same state in memory.
  struct TStartState {
    bool Captured = false;
    std::vector<TChannelPtr> Channels;  // in tree order, with the rights known in each
    uint16_t ChannelPrivileges[kStandingPlayers] = {};
    uint16_t PlayerFlags[kStandingPlayers] = {};
  } start_;
};

}  // namespace vx::fuzz
