// TSessionServer: what the session thread and its handlers see of their
// virtual server: its settings, its ban list, the session side of the
// external command slot, and the runtime objects the session works on (the
// packet buffer, the client registry, the channel tree). The virtual server
// (TServerObject, server_object.h) implements it above the session loop, so
// that the loop and the handlers depend on this seam only.
//
// Threads: the virtual methods may be called from any thread (the
// implementation guards its settings, bans and slot with its own locks).
// The runtime objects are created and released by the server's start and
// stop, used by the session and send threads while the server runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/serving_deadline.h"
#include "common/wire_format.h"
#include "platform/date_time.h"
#include "session/model/permissions.h"
#include "session/model/session_statistics.h"
#include "storage/ban_store.h"

namespace vx {

class TCustomPacketBuffer;
class TClients;
class TChannels;
class TCustomStorage;

constexpr int32_t kDefaultVoicePort = 8767;
// The default welcome message (49 characters).
extern const char* const kDefaultWelcomeMessage;

// The settings of a virtual server as its database row holds them (plus the
// values the process fills in at start).
struct TServerSettings {
  int32_t UDPPort = kDefaultVoicePort;
  std::string Name = "Voxmere Server";  // at most kShortStringCapacity characters
  std::string PlatformText;             // at most kShortStringCapacity characters
  uint16_t VersionMajor = 2, VersionMinor = 0, VersionRelease = 22, VersionBuild = 3;
  uint16_t ServerType = stClanServer;
  std::string WelcomeMessage = kDefaultWelcomeMessage;  // at most 255 characters
  std::array<bool, 13> AllowCodec{true, true, true, true, true, true, true, true, true, true, true, true, true};
  uint16_t MaxUsers = 16;
  std::string Password;  // at most kShortStringCapacity characters; empty: none
  bool TypeChanged = false;
  TGroupPrivileges GroupPrivileges{};
  std::string WebLinkURL;  // at most 255 characters
  std::string WebPostURL;  // at most 255 characters

  bool IsClanServer() const { return ServerType & stClanServer; }
  // Bit c set when codec id c is allowed.
  uint32_t AllowedCodecBits() const;
};

// The request fields of the external command slot.
struct TExternalCommand {
  uint8_t CommandCode = 0;  // 0: no command
  std::string CommandText;  // at most 255 characters
  std::string CommandUser;  // at most 255 characters
  int32_t CommandParam1 = 0;
  int32_t CommandParam2 = 0;
  uint16_t CommandPrivileges = 0;
};

// One cached ban (a row of the ban store).
using TBanEntry = TBanRow;

// At most this many bans per virtual server; a new one beyond is refused.
constexpr int kMaxBans = 20;

class TSessionServer {
 public:
  TSessionServer();
  virtual ~TSessionServer();
  TSessionServer(const TSessionServer&) = delete;
  TSessionServer& operator=(const TSessionServer&) = delete;

  // --- settings (any thread) ---
  virtual TServerSettings GetSettings() const = 0;
  // Changes the settings under the server's lock (keep it short: no I/O, no other locks).
  virtual void ChangeSettings(const std::function<void(TServerSettings&)>& change) = 0;
  virtual uint16_t ServerType() const = 0;
  virtual uint16_t MaxUsers() const = 0;

  // --- bans (any thread) ---
  // Reloads the ban list from the ban store; when the read fails the list stays as it was (logged).
  virtual void LoadBans() = 0;
  virtual int BanCount() const = 0;
  // A copy of the cached bans, in list order.
  virtual std::vector<TBanEntry> BanList() const = 0;
  // Whether a ban matches the address; a timed ban that has time left sets remaining (time left plus 5 s).
  virtual bool IsBanned(const std::string& address, std::string& remaining) = 0;
  // At most every 4 s: deletes the expired timed bans and reloads the list when any went.
  virtual void DBRemoveOldBans() = 0;

  // --- external commands, session side ---
  // Copies the pending request (false when the slot holds none) ...
  virtual bool TakeExternalCommand(TExternalCommand& request) = 0;
  // ... and, once handled, stores the result and empties the slot.
  virtual void FinishExternalCommand(int32_t result) = 0;

  // Fixed once the server's start has assigned them.
  std::atomic<int32_t> ServerID{0};
  TDateTime StartTime = 0;
  TCustomStorage* Storage = nullptr;  // not owned; set by the creator before the start

  // Owned runtime objects; created by the start, released by the stop. Used by the session and send
  // threads; other threads reach them only through the administration interface (server_admin.h).
  std::unique_ptr<TCustomPacketBuffer> PacketBuffer;
  std::unique_ptr<TClients> Clients;
  std::unique_ptr<TChannels> Channels;

  // Set by a cluster member before the start and at each renewal of the server's lease; the socket,
  // session and sender threads serve nothing once it has passed. Never set on a host of its own.
  TServingDeadline ServesUntil;

  std::atomic<int32_t> LoginCount{0};
  // Counters of the metrics document; bumped by the session thread, read by any thread.
  TSessionStatistics Statistics;
};

}  // namespace vx
