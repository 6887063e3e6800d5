// TServerAdmin: the one door through which the administration side (query
// port, web administration, metrics, server list) reads and commands a
// running virtual server. It hands out snapshots, plain copyable values with
// no pointer into the server, and runs the external commands.
//
// Ownership: a TServerAdmin is a short-lived view over a server that the
// caller keeps alive (a TServerObjectPtr); it owns nothing.
//
// Threads and locks: every call runs on the calling administration thread.
// A snapshot holds the server's RuntimeLock shared while it copies, so a
// server that stops meanwhile waits for the copy; a server that has stopped
// (or never ran) gives no snapshot, without waiting. Inside, the order is the
// session's: registry lock, then channel-tree lock, the transport lock
// innermost; each is held for the copy only. The external commands hold none
// of these while they wait for the session thread: they go through the
// server's command slot (TServerObject::ExecuteExternalCommand), and the
// session thread changes the voice state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/packet_buffer.h"
#include "platform/date_time.h"
#include "session/model/client_record.h"
#include "session/model/session_statistics.h"
#include "session/server_object.h"

namespace vx {

struct TExternalCommand;

// One player of the registry (logged in, or still logging in), with his connection's figures.
struct TPlayerSnapshot {
  uint32_t PlayerID = 0;
  int32_t AccountID = 0;  // 0 without an account
  int32_t ChannelID = 0;  // -1 while his login has not placed him yet
  uint16_t ChannelPrivileges = 0;
  uint16_t PlayerPrivileges = 0;
  uint16_t PlayerFlags = 0;
  std::string NickName;
  std::string LoginName;  // empty without an account
  std::string ClientInfo1, ClientInfo2;
  std::array<uint16_t, 4> ClientVersion{};  // major, minor, release, build
  TDateTime LoginTime = 0;
  TDateTime LastActivity = 0;
  bool LoggedIn = false;
  bool Leaving = false;            // his departure is under way
  bool InChannel = false;          // ChannelID names a channel of the tree
  bool ChannelRegistered = false;  // ... and that channel is registered
  // The transport's view of his connection; empty values when it has none.
  std::string IP;
  uint16_t Port = 0;
  uint16_t Ping = 0;        // ms
  uint16_t PacketLoss = 0;  // hundredths of a percent
  uint32_t PacketsSent = 0, BytesSent = 0, PacketsReceived = 0, BytesReceived = 0;

  bool IsRegistered() const { return PlayerPrivileges & spRegistered; }
  bool IsServerAdmin() const { return PlayerPrivileges & spServerAdmin; }
  bool IsSticky() const { return PlayerPrivileges & spSticky; }
};

// A player in a channel, as the channel's member list shows him.
struct TChannelMemberSnapshot {
  uint32_t PlayerID = 0;
  std::string NickName;
  uint16_t PlayerPrivileges = 0;
  uint16_t ChannelPrivileges = 0;  // his privileges in the channel he is in

  bool IsRegistered() const { return PlayerPrivileges & spRegistered; }
  bool IsServerAdmin() const { return PlayerPrivileges & spServerAdmin; }
  bool IsSticky() const { return PlayerPrivileges & spSticky; }
};

// One channel of the tree, with the players in it (the password itself stays inside).
struct TChannelSnapshot {
  int32_t Id = 0;
  int32_t ParentId = 0;  // -1 for a top-level channel
  int32_t DBId = 0;      // 0 while not stored
  uint16_t Flags = 0;
  int16_t Codec = 0;
  int16_t Order = 0;
  uint16_t MaxUsers = 0;
  std::string Name, Topic, Description;
  bool HasPassword = false;
  TDateTime Created = 0;
  std::vector<TChannelMemberSnapshot> Members;  // in the channel's order
};

// A player's attribute flags in one channel (cpChannelAdmin ... cpAutoVoice).
struct TChannelRights {
  int32_t ChannelID = 0;
  std::string ChannelName;
  uint16_t Flags = 0;
};

// A player looked up by id.
struct TPlayerLookup {
  bool Running = false;                   // false: the server does not run (nothing else is filled)
  std::optional<TPlayerSnapshot> Player;  // empty: no such player
  // When asked for: his flags in every channel where he holds a record or has rights stored, in tree order.
  std::vector<TChannelRights> Rights;
};

// A server's figures and settings at one moment.
struct TServerStatus {
  int32_t ServerID = 0;
  TDateTime StartTime = 0;
  TServerSettings Settings;
  int BanCount = 0;
  size_t PlayerCount = 0;  // records in the registry; exact statuses only
  int64_t PlayersLoggedIn = 0;
  size_t ChannelCount = 0;
  TTransportStatistics Transport;  // without rates unless exact
  TSessionStatistics::TCounts Session;
};

class TServerAdmin {
 public:
  explicit TServerAdmin(TServerObject& server) : server_(server) {}

  // --- snapshots (empty when the server does not run) ---
  // exact: the player and channel counts under the registry and tree locks, and the transport's rates.
  // Otherwise only figures that take no lock of the voice relay (for frequent scrapes): PlayerCount stays 0,
  // ChannelCount is the tree's count as of its last change.
  std::optional<TServerStatus> Status(bool exact = true) const;
  // The registry's players, in registry order.
  std::optional<std::vector<TPlayerSnapshot>> Players() const;
  // The player with that id; withRights fills Rights, computed here without keeping what the database said,
  // so the session's own records stay as the session left them.
  TPlayerLookup FindPlayer(int32_t playerId, bool withRights = false) const;
  // The channel tree, in tree order, each channel with its players.
  std::optional<std::vector<TChannelSnapshot>> ChannelList() const;

  // --- direct sends (no session state changes) ---
  // A text notification from the administration (sender id 255) to every player; false when not running.
  bool SendTextToAll(const std::string& senderName, const std::string& text) const;
  // The same to one player; false when not running or no such player. A text that cannot be queued is lost.
  bool SendTextTo(int32_t playerId, const std::string& senderName, const std::string& text) const;
  // A datagram from the server's own voice socket (its first binding); false when not running or unbound.
  bool SendFromVoicePort(const std::string& host, uint16_t port, const uint8_t* data, size_t size) const;

  // --- external commands: run on the session thread; the caller holds no lock of the server ---
  // The result code (0 success, a negative result code, 815 alive; -10 when the server does not run or its
  // session thread did not answer within timeoutMs, 0 meaning the code's own wait).
  int32_t Execute(const TExternalCommand& request, long timeoutMs = 0) const;
  int32_t MovePlayer(int32_t channelId, int32_t playerId) const;
  int32_t KickPlayer(int32_t playerId, const std::string& reason, const std::string& by) const;
  // The second form of the kick: an ordinary departure, without a word to the admins.
  int32_t RemoveClient(int32_t playerId, const std::string& reason) const;
  // Out of his channel into the default channel (notice 102 with the reason), without the channel rights
  // in stripped (cpChannelAdmin ... cpAutoVoice); rcAlreadyChannelMember when he is in the default channel.
  int32_t KickPlayerFromChannel(int32_t playerId, const std::string& reason, uint16_t stripped) const;
  int32_t NotifyServerPropertiesChanged(long timeoutMs = 0) const;
  // True when the session thread answered 815 within the wait.
  bool CheckServerOK(long timeoutMs = 0) const;
  int32_t SetUserPrivilege(int32_t playerId, uint16_t privileges) const;
  // state: "registered" or "unregistered", in any letter case.
  int32_t SetChannel(int32_t channelId, const std::string& state) const;

 private:
  TServerObject& server_;
};

}  // namespace vx
