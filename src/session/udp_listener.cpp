/*
 * Runs the session side of one virtual server: it takes events from the packet buffer and handles
 * them one at a time. Execute is the thread's loop and HandleNextEvent a single step that does not
 * block; both pass events to HandleEvent, which locks the registry and then the tree and sets the
 * Event fields and CurrentClient for the handlers. Datagrams go on to the handlers in the table,
 * lost or closed connections to Departure. Notices of quits are collected in PendingQuits and sent
 * in batches. Unregistered top-level channels left without players are removed along the way.
 */
#include "session/udp_listener.h"

#include <mutex>

#include "config/settings.h"
#include "platform/date_time.h"
#include "platform/text_utils.h"
#include "session/channels.h"
#include "session/clients.h"
#include "session/commands.h"
#include "session/error_packet.h"
#include "session/login.h"
#include "session/login_guard.h"
#include "session/notifications.h"
#include "storage/ban_store.h"

namespace vx {

namespace {
// Limits the passes in ClearChannelUp, each of which removes at most one channel tree.
constexpr int kMaxSweeps = 1001;
// The notices of a quit wait for more quits of the same burst: until the session has had nothing to do
// for kQuitBatchMs, and at most kQuitBatchMaxMs.
constexpr int32_t kQuitBatchMs = 20;
constexpr int32_t kQuitBatchMaxMs = 250;
constexpr size_t kQuitBatchMaxQuits = 1024;
// The message to the administrators in ClientIsSpammer spells out 5 minutes, so the two must
// change together.
constexpr int kFloodBanMinutes = 5;
constexpr int kFloodBanLimit = 20;  // no more automatic bans once the list holds this many
}  // namespace

void RegisterSessionHandlers(TDispatchTable& table) {
  RegisterLoginHandlers(table);
  RegisterCommandHandlers(table);
  // Further handler groups (voice relay, channel and player commands, kicks and bans, external commands)
  // register here.
}

const TDispatchTable& SessionDispatchTable() {
  // A function-local static is initialised once even when threads race for it, and is only read
  // afterwards.
  static const TDispatchTable table = [] {
    TDispatchTable t;
    RegisterSessionHandlers(t);
    return t;
  }();
  return table;
}

// Only references are kept, so the server and the table must outlive the listener.
TVXUDPListener::TVXUDPListener(TServerObject& server, const TDispatchTable& table) : Server(server), Table(table) {}

TVXUDPListener::~TVXUDPListener() {
  // The thread must have ended before the members go, because Execute uses them until it returns.
  Terminate();
  WaitFor();
  logins_.reset();  // joins the password worker while the buffer and the storage are still there
}

// The guard is made at the first login that needs it. It takes its limits from the settings at
// that moment, so later changes to them do not go through here again.
TLoginGuard& TVXUDPListener::Logins() {
  if (!logins_) {
    const TSettings settings = GetSettings();
    logins_ = std::make_unique<TLoginGuard>(Server.ServerID, Server.Storage, Buffer(), settings.Spam.login_replies,
                                            settings.Spam.account_failures);
  }
  return *logins_;
}

void TVXUDPListener::WriteLog(TLogMessageType type, TLogMessageDepth depth, const std::string& text,
                              const std::string& category) const {
  Log(type, depth, Cut(category, 99), "SID: " + std::to_string(ServerID) + " " + text);
}

void TVXUDPListener::WriteLogFmt(TLogMessageType type, TLogMessageDepth depth, const TLogArgs& args,
                                 const std::string& format, const std::string& category) const {
  WriteLog(type, depth, FormatArgs(format, args), category);
}

void TVXUDPListener::LogHandlerError(const std::string& handler, const std::exception& e) const {
  WriteLog(lmtERROR, lmdAll, handler + " Exception: " + ExceptionClassName(e) + "." + e.what());
}

void TVXUDPListener::Send(TPacketPtr packet, bool closeAfter) { Buffer().SendToPlayer(std::move(packet), closeAfter); }

// Answers commands only, and repeats the packet type and sequence number of the refused command so
// that the client can tell which one failed.
void TVXUDPListener::ErrorReply(int32_t code) {
  if (!CurrentClient || !EventPacket || !EventPacket->IsCommand()) return;
  auto header = EventPacket->CommandHeader();
  CMD_sc_ErrorPacket(Buffer(), *CurrentClient, code, header.PacketType(), header.SequenceNr(), ServerID);
}

// ------------------------------------------------------------------ loop

void TVXUDPListener::Execute() {
  ServerID = Server.ServerID;
  {
    // The tree is filled before the first event is taken. When loading throws, the error is
    // logged, the user limit is not set and the loop still starts.
    TLockGuard tree(Channels());
    try {
      Channels().LoadChannels();
      Channels().SetDefaultChannelMaxUsers(Server.MaxUsers());
    } catch (const std::exception& e) {
      LogHandlerError("LoadChannels", e);
    }
  }
  // Both flags are needed to leave here: a terminated thread goes on taking events until the
  // buffer is terminating too, or until a TerminateEvent arrives.
  while (!(Terminated() && Buffer().Terminating())) {
    uint32_t playerId = 0;
    TPacketEventKind kind = PacketEvent;
    TPacketPtr packet;
    try {
      // Without pending quits the thread may block for as long as it likes. With some, it waits at
      // most 20 ms, and silence for that long sends the notices.
      if (PendingQuits.empty()) {
        Buffer().NextEvent(playerId, kind, packet);
      } else if (!Buffer().NextEventWithin(kQuitBatchMs, playerId, kind, packet)) {
        FlushQuitNoticesNow();  // the burst is over
        continue;
      }
    } catch (...) {
      // No valid event came out: nothing to handle or release.
      continue;
    }
    if (kind == TerminateEvent) break;
    // While stopping, events are still taken from the buffer but dropped, so the loop gets through
    // to the TerminateEvent.
    if (Stopping) continue;
    HandleEvent(playerId, kind, std::move(packet));
  }
}

// Does one step without the thread's loop. False means that no event was ready or that the buffer
// is terminating; true is also returned for an event that was dropped or invalid. With nothing
// ready, pending quit notices go out at once instead of after 20 ms.
bool TVXUDPListener::HandleNextEvent() {
  uint32_t playerId = 0;
  TPacketEventKind kind = PacketEvent;
  TPacketPtr packet;
  int32_t waitMs = 0;
  try {
    if (!Buffer().PollEvent(playerId, kind, packet, waitMs)) {
      FlushQuitNoticesNow();
      return false;
    }
  } catch (...) {
    return true;  // a step was taken, but no valid event came out
  }
  if (kind == TerminateEvent) return false;
  if (!Stopping) HandleEvent(playerId, kind, std::move(packet));
  return true;
}

// Asks the guard only if it exists, so that a mere count does not create one.
size_t TVXUDPListener::AccountChecksOutstanding() { return logins_ ? logins_->Outstanding() : 0; }

void TVXUDPListener::HandleEvent(uint32_t playerId, TPacketEventKind kind, TPacketPtr packet) {
  // The registry is locked before the tree here and in FlushQuitNoticesNow; taking them in the
  // opposite order could deadlock. Both stay locked for the whole event.
  TLockGuard registry(Clients());
  TLockGuard tree(Channels());
  EventPlayerID = playerId;
  EventKind = kind;
  EventPacket = std::move(packet);
  try {
    // Null when the connection has no player record, as with a first login request, so handlers
    // and Departure must allow for it.
    CurrentClient = Clients().GetClient(playerId);
    DisconnectCurrent = false;
    bool done = false;
    switch (kind) {
      case ExternalCommandEvent: {
        TExternalCommand command;
        // The slot may be empty by now, because a requester that ran out of time withdraws its
        // request; then nobody is answered.
        if (Server.TakeExternalCommand(command)) {
          // Stays the answer when no handler is registered for the code.
          int32_t result = rcConnectionTimedOut;
          if (TExternalHandler handler = Table.External(command.CommandCode)) handler(*this, command, result);
          Server.FinishExternalCommand(result);
          done = true;
        }
        break;
      }
      case ConnectionLostEvent:
      case ConnectionClosedEvent:
        DisconnectCurrent = true;
        break;
      case PacketEvent:
        if (EventPacket) HandleDatagram();
        break;
      default:
        break;
    }
    if (!done) {
      if (DisconnectCurrent) Departure();
      // Player ids may start over only when no connection and no record is left; otherwise a new
      // player could get an id still in use.
      if (Buffer().ConnectionCount() == 0) {
        if (Clients().Count() > 0)
          WriteLog(lmtERROR, lmdAll, "unable to reset playerid.");
        else
          Clients().ResetPlayerIDs();
      }
    }
  } catch (const std::exception& e) {
    LogHandlerError("Execute", e);
  }
  // Stands after the catch, so a handler that throws does not hold back the notices.
  FlushQuitNoticesWhenIdle();
  EventPacket.reset();
  CurrentClient = nullptr;
}

void TVXUDPListener::FlushQuitNoticesWhenIdle() {
  if (PendingQuits.empty()) return;
  // A steady stream of events never leaves the quiet 20 ms. With one every 10 ms, the batch goes
  // out at the first event handled 250 ms or more after PendingQuitsSince, or sooner once 1024
  // quits are waiting.
  if (PendingQuits.size() >= kQuitBatchMaxQuits ||
      std::chrono::steady_clock::now() - PendingQuitsSince >= std::chrono::milliseconds(kQuitBatchMaxMs))
    FlushQuitNotices(*this);
}

void TVXUDPListener::FlushQuitNoticesNow() {
  // Called from the loop with no locks held, so it takes them itself; FlushQuitNoticesWhenIdle
  // runs inside HandleEvent, which already has them.
  if (PendingQuits.empty() || Stopping) return;
  TLockGuard registry(Clients());
  TLockGuard tree(Channels());
  FlushQuitNotices(*this);
}

void TVXUDPListener::HandleDatagram() {
  TPacket& packet = *EventPacket;
  if (CurrentClient) {
    // Any datagram counts as activity, voice and maintenance included, not just commands.
    CurrentClient->LastActivity = Now();
    if (packet.IsVoiceC2S()) {
      // Only a player in the session speaks: not one still logging in, nor one kicked or banned whose
      // connection is closing.
      if (!CurrentClient->LoggedIn || CurrentClient->Leaving) return;
      // A voice target without a handler gives null, and the frame is dropped.
      if (TCommandHandler relay = Table.Voice(packet.VoiceC2SHeader().VoiceTarget())) relay(*this, packet);
      return;
    }
  }
  if (packet.IsMaintenance()) {
    if (packet.MaintenanceHeader().PacketType() == mtLoginRequest) CMD_cs_LoginStep1(*this);
    return;
  }
  if (!packet.IsCommand()) return;
  const auto code = static_cast<int16_t>(packet.CommandHeader().PacketType());
  // Stands outside the check below because the player is not logged in yet when he sends this
  // step.
  if (code == kLoginStep3Code) CMD_cs_LoginStep3(*this);
  // Every command of a logged-in player counts for the flood check, whatever its code. A player who was
  // already dropped (kicked, banned, flooding) only waits for his connection to close: his commands are
  // not carried out any more.
  if (CurrentClient && CurrentClient->LoggedIn && !CurrentClient->Leaving && !ClientIsSpammer()) {
    if (TCommandHandler handler = Table.Command(code)) handler(*this, packet);
  }
}

// ------------------------------------------------------------- departure

void TVXUDPListener::Departure() {
  // A connection that never got a player record skips this block and has only its traces by id
  // removed.
  if (TClient* client = CurrentClient) {
    TSettings settings = GetSettings();
    if (client->IsRegistered()) {
      if (settings.Log.access_r)
        WriteLogFmt(lmtALL, lmdInfo, {client->NickName.str(), client->LoginName.str(), client->AccountID},
                    "client disconnected. [Nick: %1, LoginName: %2, DBID: %3]", "AccessLog");
    } else if (settings.Log.access_u) {
      WriteLogFmt(lmtALL, lmdInfo, {client->NickName.str()}, "client disconnected. [Nick: %1]", "AccessLog");
    }
    if (settings.Log.sa && client->IsServerAdmin())
      WriteLogFmt(lmtALL, lmdInfo, {client->NickName.str(), client->LoginName.str()},
                  "serveradmin disconnected [Nick: %1, LoginName: %2]", "SALog");
    // The order matters: the channel and the notice still need the record, so it is deleted after
    // them, and CurrentClient is cleared so that nothing uses it later.
    if (TChannel* channel = Channels().GetChannelByID(client->ChannelID)) Channels().ClientLeftChannel(channel, client);
    CMD_sc_NotifyPlayerLeftScope(*this, client->PlayerID, kLeftNormally, "", 0);
    TClientPtr record = Clients().DeleteClient(client);
    FreeAndClearClient(record);
    CurrentClient = nullptr;
  }
  Channels().ClearChannelClientLists(EventPlayerID);
  Channels().ClearChannelAttribs(EventPlayerID);
  Buffer().RemoveConnection(EventPlayerID);
  // The player may have been the last in an unregistered channel, so the whole tree is swept for
  // empty ones.
  ClearChannelUp(-1);
}

// ----------------------------------------------------------------- flood

bool TVXUDPListener::ClientIsSpammer() {
  // Counts commands that follow each other closely, measured from the previous command and not
  // over a fixed window. With max_commands 10 and in_seconds 3, a first command sets the count to
  // 1, nine more at gaps of up to 3 s bring it to 10, and the next one that close is a flood. A
  // longer gap starts again at 1.
  TClient* client = CurrentClient;
  if (!client || !client->LoggedIn || client->Leaving) return false;
  const TDateTime now = Now();
  // Server administrators are never dropped for flooding; the count is held at 1, so earlier
  // commands do not weigh on a player who loses that right.
  if (client->IsServerAdmin()) {
    client->FloodCount = 1;
    client->FloodTime = now;
    return false;
  }
  TSettings settings = GetSettings();
  const long long s = SecondsDiff(now, client->FloodTime);
  if (client->FloodCount >= settings.Spam.max_commands && s <= settings.Spam.in_seconds) {
    try {
      // Only the ban depends on the limit and the storage; with 20 bans listed the player is still
      // dropped, just not banned.
      if (Server.BanCount() < kFloodBanLimit && Server.Storage) {
        const std::string address = EventPacket ? EventPacket->PeerIP : std::string();
        TBanStore(*Server.Storage).AddBan(ServerID, kFloodBanMinutes, address, "by Server, reason: Excess flood");
        // AddBan changes only the store, and IsBanned looks at the cached list, so the list has to
        // be reloaded for the ban to take effect.
        Server.LoadBans();
        DEBUGMessageToALLServerADMINS(*this, "Client \"" + client->NickName.str() +
                                                 "\" got banned from Server for 5 minutes, reason \"Excess flood\"");
      }
    } catch (const std::exception& e) {
      LogHandlerError("ClientIsSpammer", e);
    }
    // Outside the try, so a ban that could not be stored does not save the player from being
    // dropped.
    if (TChannel* channel = Channels().GetChannelByID(client->ChannelID)) Channels().ClientLeftChannel(channel, client);
    CMD_sc_NotifyPlayerLeftScope(*this, client->PlayerID, kLeftKicked, "Excess flood", 0);
    Server.Statistics.FloodDrops.Add();
    // Tells HandleDatagram not to carry out the command that went over the limit.
    return true;
  }
  client->FloodCount = s <= settings.Spam.in_seconds ? client->FloodCount + 1 : 1;
  client->FloodTime = now;
  return false;
}

// ------------------------------------------------------ empty channels

namespace {
// Registered channels stay even when empty. A subchannel does not qualify by itself; it goes with
// its top-level channel once nobody is left in that tree.
bool QualifiesForRemoval(TChannels& channels, const TChannel* channel) REQUIRES(channels) {
  return channel && !channel->IsRegistered() && channel->IsTopLevel() && !channels.CheckChannelTreeForPlayers(channel);
}
}  // namespace

bool TVXUDPListener::RemoveChannel(TChannel* channel, uint32_t by) {
  if (Channels().DeleteChannelTree(channel->Id) != 0) return false;
  // Copied, so that the loop does not depend on ChangedChannels staying untouched while the
  // notices are sent.
  std::vector<int32_t> removed = Channels().ChangedChannels;
  for (int32_t id : removed) CMD_sc_NotifyChannelDestroyed(*this, id, by);
  return true;
}

void TVXUDPListener::ClearChannelUp(int32_t channelId) {
  // An id of 0 or more checks that one channel and returns; a negative id sweeps them all. If the
  // single check throws, the error is logged and the full sweep below runs as well.
  if (channelId >= 0) {
    try {
      TChannel* channel = Channels().GetChannelByID(channelId);
      if (QualifiesForRemoval(Channels(), channel)) RemoveChannel(channel, CurrentClient ? CurrentClient->PlayerID : 0);
      return;
    } catch (const std::exception& e) {
      WriteLog(lmtERROR, lmdAll,
               "ClearChannelUp -1- Exception: " + ExceptionClassName(e) + "." + ExceptionClassName(e) + "." + e.what());
    }
  }
  try {
    // Deleting a tree can remove several channels and shift the indexes, so the walk starts afresh
    // after each removal and ends when a pass finds nothing.
    for (int walk = 0; walk < kMaxSweeps; ++walk) {
      bool deleted = false;
      // The test comes before the decrement takes effect in the body, so the unsigned index covers
      // Count() - 1 down to 0 and an empty tree is skipped.
      for (size_t i = Channels().Count(); i-- > 0;) {
        TChannel* channel = Channels().ChannelAt(i);
        if (QualifiesForRemoval(Channels(), channel) && RemoveChannel(channel, 0)) {
          deleted = true;
          break;
        }
      }
      if (!deleted) break;
    }
  } catch (const std::exception& e) {
    WriteLog(lmtERROR, lmdAll,
             "ClearChannelUp -2- Exception: " + ExceptionClassName(e) + "." + ExceptionClassName(e) + "." + e.what());
  }
}

}  // namespace vx
