/*
 * Lets other code observe and steer a server through its server object. Snapshot reads hold the
 * runtime lock shared, then take the registry and tree locks as needed, and copy what they find
 * into plain structures that outlive the locks. Direct sends hold the runtime lock while they hand
 * messages or raw data to the network objects. Changes to players and channels take neither path:
 * they are packed into an external command and passed to the server with a timeout, and the caller
 * gets its numeric result.
 */
#include "session/server_admin.h"

#include <mutex>

#include "platform/udp_server.h"
#include "session/handlers/external_commands.h"
#include "session/handlers/notifications.h"
#include "session/model/channels.h"
#include "session/model/clients.h"

namespace vx {

namespace {

// Target kinds of a text notification.
constexpr uint8_t kTextToEveryone = 0;
constexpr uint8_t kTextToOnePlayer = 2;

// Holds a server's RuntimeLock shared while its runtime objects exist; false (nothing to read) when the
// server does not run. Stop takes the lock exclusively before it releases them.
class TRuntimeReader {
 public:
  // The lock is taken in the initializer list, before the body looks at the pointers, so Stop
  // cannot release the objects between the test and their use.
  explicit TRuntimeReader(TServerObject& server) : lock_(server.RuntimeLock) {
    // UDPServer is not part of this test, so code that needs it has to check it separately.
    running_ = server.Running && server.Clients && server.Channels && server.PacketBuffer;
  }
  explicit operator bool() const { return running_; }

 private:
  // Held until the reader is destroyed; pointers to runtime objects must not be used beyond that
  // scope.
  TSharedLockGuard lock_;
  bool running_ = false;
};

// Fills the fields most commands share. CommandPrivileges has no parameter here, so commands that
// carry privileges set it on the returned request.
TExternalCommand Request(uint8_t code, int32_t param1 = 0, int32_t param2 = 0, const std::string& text = {},
                         const std::string& user = {}) {
  TExternalCommand request;
  request.CommandCode = code;
  request.CommandParam1 = param1;
  request.CommandParam2 = param2;
  request.CommandText = text;
  request.CommandUser = user;
  return request;
}

// What read(registry, tree) returns, run with the registry and then the tree lock held; empty when the
// server does not run. Each read states REQUIRES(registry, tree); Clang 14 matches a lambda's parameters
// off by one when it is called through operator(), so the call below is not checked.
template <typename F>
NO_THREAD_SAFETY_ANALYSIS auto ReadLocked(TServerObject& server, F read)
    -> std::optional<decltype(read(*server.Clients, *server.Channels))> {
  // Lock order is runtime, registry, tree. The locals are destroyed in reverse, after the return
  // value has been built, so read must return copies and not pointers or references into the
  // registry or tree.
  TRuntimeReader runtime(server);
  if (!runtime) return std::nullopt;
  TLockGuard registry(*server.Clients);
  TLockGuard tree(*server.Channels);
  return read(*server.Clients, *server.Channels);
}

// The caller holds the registry and tree locks.
TPlayerSnapshot PlayerOf(const TClient& c, const TChannels& channels, TCustomPacketBuffer& buffer) REQUIRES(channels) {
  TPlayerSnapshot p;
  p.PlayerID = c.PlayerID;
  p.AccountID = c.AccountID;
  p.ChannelID = c.ChannelID;
  p.ChannelPrivileges = c.ChannelPrivileges;
  p.PlayerPrivileges = c.PlayerPrivileges;
  p.PlayerFlags = c.PlayerFlags;
  p.NickName = c.NickName.str();
  p.LoginName = c.LoginName.str();
  p.ClientInfo1 = c.ClientInfo1.str();
  p.ClientInfo2 = c.ClientInfo2.str();
  p.ClientVersion = c.ClientVersion;
  p.LoginTime = c.LoginTime;
  p.LastActivity = c.LastActivity;
  p.LoggedIn = c.LoggedIn;
  p.Leaving = c.Leaving;
  // When ChannelID matches no channel, InChannel and ChannelRegistered keep their defaults.
  if (const TChannel* channel = channels.GetChannelByID(c.ChannelID)) {
    p.InChannel = true;
    p.ChannelRegistered = channel->IsRegistered();
  }
  const TConnectionInfo info = buffer.GetConnectionInfo(c.PlayerID);
  p.IP = info.PeerIP;
  p.Port = info.PeerPort;
  p.Ping = info.Ping;
  p.PacketLoss = info.PacketLoss;
  p.PacketsSent = info.PacketsSent;
  p.BytesSent = info.BytesSent;
  p.PacketsReceived = info.PacketsReceived;
  p.BytesReceived = info.BytesReceived;
  return p;
}

// The caller holds the registry and tree locks (the member list refers to registry records).
TChannelSnapshot ChannelOf(const TChannel& c) {
  TChannelSnapshot s;
  s.Id = c.Id;
  s.ParentId = c.ParentId;
  s.DBId = c.DBId;
  s.Flags = c.Flags;
  s.Codec = c.Codec;
  s.Order = c.Order;
  s.MaxUsers = c.MaxUsers;
  s.Name = c.Name;
  s.Topic = c.Topic;
  s.Description = c.Description;
  // Only the presence of a password goes into the snapshot, not the password itself.
  s.HasPassword = !c.Password.empty();
  s.Created = c.Created;
  for (size_t i = 0; i < c.Clients.Count(); ++i) {
    const TClient* p = c.Clients.At(i)->Client;
    // Entries without a client record are skipped, so Members can be shorter than the channel's
    // own list.
    if (p) s.Members.push_back({p->PlayerID, p->NickName.str(), p->PlayerPrivileges, p->ChannelPrivileges});
  }
  return s;
}

}  // namespace

// ------------------------------------------------------------------ snapshots

std::optional<TServerStatus> TServerAdmin::Status(bool exact) const {
  TServerStatus status;
  {
    TRuntimeReader runtime(server_);
    if (!runtime) return std::nullopt;
    // The two locks are taken one after the other, not nested, so the player and channel counts
    // may belong to slightly different moments.
    if (exact) {
      {
        TLockGuard registry(*server_.Clients);
        status.PlayerCount = server_.Clients->Count();
      }
      {
        TLockGuard tree(*server_.Channels);
        status.ChannelCount = server_.Channels->Count();
      }
    } else {
      // The cheap path takes neither the registry nor the tree lock; PlayerCount is not filled in,
      // while PlayersLoggedIn below is set on both paths.
      status.ChannelCount = server_.Channels->PublishedCount();
    }
    // Rates only for an exact status: they take the relay's locks.
    status.Transport = server_.PacketBuffer->GetStatistics(exact);
    status.PlayersLoggedIn = server_.Clients->LoggedInCount();
    status.StartTime = server_.StartTime;
  }
  // The runtime lock is already released here: these values come from the server object itself,
  // not from the registry, tree or packet buffer.
  status.ServerID = server_.ServerID;
  status.Settings = server_.GetSettings();
  status.BanCount = server_.BanCount();
  status.Session = server_.Statistics.Counts();
  return status;
}

std::optional<std::vector<TPlayerSnapshot>> TServerAdmin::Players() const {
  return ReadLocked(server_, [&](TClients& clients, TChannels& channels) REQUIRES(clients, channels) {
    std::vector<TPlayerSnapshot> players;
    players.reserve(clients.Count());
    for (size_t i = 0; i < clients.Count(); ++i)
      players.push_back(PlayerOf(*clients.ClientAt(i), channels, *server_.PacketBuffer));
    return players;
  });
}

// Tells three cases apart: a server that is not running gives a default lookup, an unknown player
// gives Running without a Player, and a match gives both, plus the channel rights if asked for.
TPlayerLookup TServerAdmin::FindPlayer(int32_t playerId, bool withRights) const {
  std::optional<TPlayerLookup> lookup =
      ReadLocked(server_, [&](TClients& clients, TChannels& channels) REQUIRES(clients, channels) {
        TPlayerLookup found;
        found.Running = true;
        // Zero and negative ids are refused before the cast, which would turn -1 into 4294967295.
        const TClient* c = playerId > 0 ? clients.GetClient(static_cast<uint32_t>(playerId)) : nullptr;
        if (!c) return found;
        found.Player = PlayerOf(*c, channels, *server_.PacketBuffer);
        for (size_t i = 0; withRights && i < channels.Count(); ++i) {
          const TChannel* channel = channels.ChannelAt(i);
          // Channels for which the tree knows no attributes of this player are left out of Rights.
          if (std::optional<uint16_t> flags = channels.KnownChannelAttribs(channel, c))
            found.Rights.push_back({channel->Id, channel->Name, *flags});
        }
        return found;
      });
  return lookup ? std::move(*lookup) : TPlayerLookup();
}

std::optional<std::vector<TChannelSnapshot>> TServerAdmin::ChannelList() const {
  // The lambda uses only the tree, but ChannelOf follows member entries into registry records, so
  // the registry lock taken by ReadLocked is needed too.
  return ReadLocked(server_, [](TClients&, TChannels& channels) REQUIRES(channels) {
    std::vector<TChannelSnapshot> list;
    list.reserve(channels.Count());
    for (size_t i = 0; i < channels.Count(); ++i) list.push_back(ChannelOf(*channels.ChannelAt(i)));
    return list;
  });
}

// ------------------------------------------------------------------ direct sends

bool TServerAdmin::SendTextToAll(const std::string& senderName, const std::string& text) const {
  // True means the server was running, even if no client was registered to receive the text.
  // LoggedIn is not consulted, so every registry entry is addressed.
  TRuntimeReader runtime(server_);
  if (!runtime) return false;
  TLockGuard registry(*server_.Clients);
  for (size_t i = 0; i < server_.Clients->Count(); ++i) {
    const TClient* c = server_.Clients->ClientAt(i);
    // The message is built anew for each recipient because it carries that client's ConnectionID
    // and PlayerID.
    server_.PacketBuffer->SendToPlayer(
        BuildTextMessage(c->ConnectionID, c->PlayerID, kServerSenderId, kTextToEveryone, senderName, text));
  }
  return true;
}

// False means no running server or no such player; true does not promise delivery, since a
// standard exception while building or queuing the text is swallowed.
bool TServerAdmin::SendTextTo(int32_t playerId, const std::string& senderName, const std::string& text) const {
  TRuntimeReader runtime(server_);
  if (!runtime) return false;
  TLockGuard registry(*server_.Clients);
  const TClient* c = playerId > 0 ? server_.Clients->GetClient(static_cast<uint32_t>(playerId)) : nullptr;
  if (!c) return false;
  try {
    server_.PacketBuffer->SendToPlayer(
        BuildTextMessage(c->ConnectionID, c->PlayerID, kServerSenderId, kTextToOnePlayer, senderName, text));
  } catch (const std::exception&) {
    // A text that cannot be queued is lost like a datagram.
  }
  return true;
}

bool TServerAdmin::SendFromVoicePort(const std::string& host, uint16_t port, const uint8_t* data, size_t size) const {
  TRuntimeReader runtime(server_);
  if (!runtime || !server_.UDPServer) return false;
  const TSocketBindings bound = server_.UDPServer->BoundBindings();
  // front() below needs at least one binding. With several, the data leaves from the first one's
  // IP.
  if (bound.empty()) return false;
  server_.UDPServer->SendTo(bound.front().IP, host, port, data, size);
  return true;
}

// ------------------------------------------------------------------ external commands

int32_t TServerAdmin::Execute(const TExternalCommand& request, long timeoutMs) const {
  // A positive timeout is used as given, so 500 stays 500; zero or a negative value selects the
  // default for the command code.
  return server_.ExecuteExternalCommand(request,
                                        timeoutMs > 0 ? timeoutMs : ExternalCommandTimeout(request.CommandCode));
}

// The channel goes first and the player second, unlike the kick commands, where the player is the
// first parameter.
int32_t TServerAdmin::MovePlayer(int32_t channelId, int32_t playerId) const {
  return Execute(Request(ecMoveClientToChannel, channelId, playerId));
}

// The name in by travels as CommandUser; RemoveClient leaves that field empty.
int32_t TServerAdmin::KickPlayer(int32_t playerId, const std::string& reason, const std::string& by) const {
  return Execute(Request(ecKickPlayer, playerId, 0, reason, by));
}

int32_t TServerAdmin::RemoveClient(int32_t playerId, const std::string& reason) const {
  return Execute(Request(ecRemoveClient, playerId, 0, reason));
}

int32_t TServerAdmin::KickPlayerFromChannel(int32_t playerId, const std::string& reason, uint16_t stripped) const {
  TExternalCommand request = Request(ecKickPlayerFromChannel, playerId, 0, reason);
  // The privileges to strip travel in their own field, beside the reason text.
  request.CommandPrivileges = stripped;
  return Execute(request);
}

int32_t TServerAdmin::NotifyServerPropertiesChanged(long timeoutMs) const {
  return Execute(Request(ecNotifyChangedServerProperties), timeoutMs);
}

// Any result other than kServerAlive counts as not OK, whatever the cause.
bool TServerAdmin::CheckServerOK(long timeoutMs) const {
  return Execute(Request(ecCheckServerOK), timeoutMs) == kServerAlive;
}

int32_t TServerAdmin::SetUserPrivilege(int32_t playerId, uint16_t privileges) const {
  TExternalCommand request = Request(ecSetUserPrivilege, playerId);
  request.CommandPrivileges = privileges;
  return Execute(request);
}

// The state string is passed on as the command text without being examined here.
int32_t TServerAdmin::SetChannel(int32_t channelId, const std::string& state) const {
  return Execute(Request(ecSetChannel, channelId, 0, state));
}

}  // namespace vx
