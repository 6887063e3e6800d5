#include "session/loop/udp_listener.h"

#include "config/settings.h"
#include "platform/date_time.h"
#include "session/model/channels.h"
#include "session/model/clients.h"
#include "storage/ban_store.h"

namespace vx {

namespace {
// The notices of a quit wait for more quits of the same burst: until the session has had nothing to do
// for kQuitBatchMs, and at most kQuitBatchMaxMs.
constexpr int32_t kQuitBatchMs = 20;
constexpr int32_t kQuitBatchMaxMs = 250;
constexpr size_t kQuitBatchMaxQuits = 1024;
constexpr int kFloodBanMinutes = 5;
constexpr int kFloodBanLimit = 20;  // no more automatic bans once the list holds this many
}  // namespace

TVXUDPListener::TVXUDPListener(TSessionServer& server, const TDispatchTable& table) : session_(server, table) {}

TVXUDPListener::~TVXUDPListener() {
  Terminate();
  WaitFor();
  // session_ goes next and joins the password worker, while the buffer and the storage are still there.
}

// ------------------------------------------------------------------ loop

void TVXUDPListener::Execute() {
  session_.ServerID = session_.Server.ServerID;
  {
    TLockGuard tree(session_.Channels());
    try {
      session_.ChannelRows().LoadChannels(session_.Channels());
      session_.Channels().SetDefaultChannelMaxUsers(session_.Server.MaxUsers());
    } catch (const std::exception& e) {
      session_.LogHandlerError("LoadChannels", e);
    }
  }
  while (!(Terminated() && session_.Buffer().Terminating())) {
    uint32_t playerId = 0;
    TPacketEventKind kind = PacketEvent;
    TPacketPtr packet;
    try {
      if (session_.PendingQuits.empty()) {
        session_.Buffer().NextEvent(playerId, kind, packet);
      } else if (!session_.Buffer().NextEventWithin(kQuitBatchMs, playerId, kind, packet)) {
        FlushQuitNoticesNow();  // the burst is over
        continue;
      }
    } catch (...) {
      // No valid event came out: nothing to handle or release.
      continue;
    }
    if (kind == TerminateEvent) break;
    if (Stopping) continue;
    HandleEvent(playerId, kind, std::move(packet));
  }
}

bool TVXUDPListener::HandleNextEvent() {
  uint32_t playerId = 0;
  TPacketEventKind kind = PacketEvent;
  TPacketPtr packet;
  int32_t waitMs = 0;
  try {
    if (!session_.Buffer().PollEvent(playerId, kind, packet, waitMs)) {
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

void TVXUDPListener::HandleEvent(uint32_t playerId, TPacketEventKind kind, TPacketPtr packet) {
  // Fenced: another host may run this server now, so nothing is answered until the owner stops it.
  if (session_.Server.ServesUntil.Passed()) return;
  TLockGuard registry(session_.Clients());
  TLockGuard tree(session_.Channels());
  session_.EventPlayerID = playerId;
  session_.EventKind = kind;
  session_.EventPacket = std::move(packet);
  try {
    session_.CurrentClient = session_.Clients().GetClient(playerId);
    session_.DisconnectCurrent = false;
    bool done = false;
    switch (kind) {
      case ExternalCommandEvent: {
        TExternalCommand command;
        if (session_.Server.TakeExternalCommand(command)) {
          int32_t result = rcConnectionTimedOut;
          if (TExternalHandler handler = session_.Table.External(command.CommandCode))
            handler(session_, command, result);
          session_.Server.FinishExternalCommand(result);
          done = true;
        }
        break;
      }
      case ConnectionLostEvent:
      case ConnectionClosedEvent:
        session_.DisconnectCurrent = true;
        break;
      case PacketEvent:
        if (session_.EventPacket) HandleDatagram();
        break;
      default:
        break;
    }
    if (!done) {
      if (session_.DisconnectCurrent) Departure();
      if (session_.Buffer().ConnectionCount() == 0) {
        if (session_.Clients().Count() > 0)
          session_.WriteLog(lmtERROR, lmdAll, "unable to reset playerid.");
        else
          session_.Clients().ResetPlayerIDs();
      }
    }
  } catch (const std::exception& e) {
    session_.LogHandlerError("Execute", e);
  }
  FlushQuitNoticesWhenIdle();
  session_.EventPacket.reset();
  session_.CurrentClient = nullptr;
}

void TVXUDPListener::FlushQuitNoticesWhenIdle() {
  if (session_.PendingQuits.empty()) return;
  if (session_.PendingQuits.size() >= kQuitBatchMaxQuits ||
      std::chrono::steady_clock::now() - session_.PendingQuitsSince >= std::chrono::milliseconds(kQuitBatchMaxMs))
    session_.FlushQuitNotices();
}

void TVXUDPListener::FlushQuitNoticesNow() {
  if (session_.PendingQuits.empty() || Stopping) return;
  TLockGuard registry(session_.Clients());
  TLockGuard tree(session_.Channels());
  session_.FlushQuitNotices();
}

void TVXUDPListener::HandleDatagram() {
  TPacket& packet = *session_.EventPacket;
  if (TClient* client = session_.CurrentClient) {
    client->LastActivity = Now();
    if (packet.IsVoiceC2S()) {
      // Only a player in the session speaks: not one still logging in, nor one kicked or banned whose
      // connection is closing.
      if (!client->LoggedIn || client->Leaving) return;
      if (TCommandHandler relay = session_.Table.Voice(packet.VoiceC2SHeader().VoiceTarget())) relay(session_, packet);
      return;
    }
  }
  if (packet.IsMaintenance()) {
    if (packet.MaintenanceHeader().PacketType() == mtLoginRequest)
      if (TCommandHandler login = session_.Table.LoginRequest()) login(session_, packet);
    return;
  }
  if (!packet.IsCommand()) return;
  const auto code = static_cast<int16_t>(packet.CommandHeader().PacketType());
  if (TCommandHandler login = session_.Table.LoginCommand(code)) login(session_, packet);
  // Every command of a logged-in player counts for the flood check, whatever its code. A player who was
  // already dropped (kicked, banned, flooding) only waits for his connection to close: his commands are
  // not carried out any more.
  TClient* client = session_.CurrentClient;
  if (client && client->LoggedIn && !client->Leaving && !ClientIsSpammer()) {
    if (TCommandHandler handler = session_.Table.Command(code)) handler(session_, packet);
  }
}

// ------------------------------------------------------------- departure

void TVXUDPListener::Departure() {
  if (TClient* client = session_.CurrentClient) {
    TSettings settings = GetSettings();
    if (client->IsRegistered()) {
      if (settings.Log.access_r)
        session_.WriteLogFmt(lmtALL, lmdInfo, {client->NickName.str(), client->LoginName.str(), client->AccountID},
                             "client disconnected. [Nick: %1, LoginName: %2, DBID: %3]", "AccessLog");
    } else if (settings.Log.access_u) {
      session_.WriteLogFmt(lmtALL, lmdInfo, {client->NickName.str()}, "client disconnected. [Nick: %1]", "AccessLog");
    }
    if (settings.Log.sa && client->IsServerAdmin())
      session_.WriteLogFmt(lmtALL, lmdInfo, {client->NickName.str(), client->LoginName.str()},
                           "serveradmin disconnected [Nick: %1, LoginName: %2]", "SALog");
    if (TChannel* channel = session_.Channels().GetChannelByID(client->ChannelID))
      session_.Channels().ClientLeftChannel(channel, client);
    session_.NotifyPlayerLeftScope(client->PlayerID, kLeftNormally, "", 0);
    TClientPtr record = session_.Clients().DeleteClient(client);
    FreeAndClearClient(record);
    session_.CurrentClient = nullptr;
  }
  session_.Channels().ClearChannelClientLists(session_.EventPlayerID);
  session_.Channels().ClearChannelAttribs(session_.EventPlayerID);
  session_.Buffer().RemoveConnection(session_.EventPlayerID);
  session_.ClearChannelUp(-1);
}

// ----------------------------------------------------------------- flood

bool TVXUDPListener::ClientIsSpammer() {
  TClient* client = session_.CurrentClient;
  if (!client || !client->LoggedIn || client->Leaving) return false;
  const TDateTime now = Now();
  if (client->IsServerAdmin()) {
    client->FloodCount = 1;
    client->FloodTime = now;
    return false;
  }
  TSettings settings = GetSettings();
  const long long secs = SecondsDiff(now, client->FloodTime);
  if (client->FloodCount >= settings.Spam.max_commands && secs <= settings.Spam.in_seconds) {
    try {
      if (session_.Server.BanCount() < kFloodBanLimit && session_.Server.Storage) {
        const std::string address = session_.EventPacket ? session_.EventPacket->PeerIP : std::string();
        TBanStore(*session_.Server.Storage)
            .AddBan(session_.ServerID, kFloodBanMinutes, address, "by Server, reason: Excess flood");
        session_.Server.LoadBans();
        session_.NotifyServerAdmins("Client \"" + client->NickName.str() +
                                    "\" got banned from Server for 5 minutes, reason \"Excess flood\"");
      }
    } catch (const std::exception& e) {
      session_.LogHandlerError("ClientIsSpammer", e);
    }
    if (TChannel* channel = session_.Channels().GetChannelByID(client->ChannelID))
      session_.Channels().ClientLeftChannel(channel, client);
    session_.NotifyPlayerLeftScope(client->PlayerID, kLeftKicked, "Excess flood", 0);
    session_.Server.Statistics.FloodDrops.Add();
    return true;
  }
  client->FloodCount = secs <= settings.Spam.in_seconds ? client->FloodCount + 1 : 1;
  client->FloodTime = now;
  return false;
}

}  // namespace vx
