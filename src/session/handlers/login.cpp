#include "session/handlers/login.h"

#include <algorithm>

#include "config/process_state.h"
#include "config/settings.h"
#include "platform/date_time.h"
#include "platform/text_utils.h"
#include "session/handlers/notifications.h"
#include "session/loop/login_guard.h"
#include "session/loop/session_context.h"
#include "session/model/channels.h"
#include "session/model/client_record.h"
#include "session/model/clients.h"
#include "session/model/permissions.h"
#include "storage/account_store.h"

namespace vx {

namespace {

// A client older than this (release and build both below) is refused.
constexpr uint16_t kMinClientRelease = 28;
constexpr uint16_t kMinClientBuild = 40;

// What the login request asks besides what the record keeps.
struct TLoginRequestFields {
  bool GuestName = false;
  uint8_t LoginKind = 0;
  std::string LoginName;
  std::string Password;
  std::string NickName;
};

std::string WithoutLineBreaks(const std::string& text) {
  std::string result;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') result += c;
  return result;
}

// A login reply of full size with every byte zero but the header.
TPacketPtr NewLoginReply(const TClient& client) {
  TPacketPtr reply = NewMaintenancePacket(mtLoginReply, 0, client.PlayerID);
  reply->WriteZeros(kLoginReplySize - MaintenanceHeaderSize);
  return reply;
}

void PutReplyTail(TPacket& reply, const TClient& client, int32_t result, const std::string& text) {
  namespace L = wire::login_reply;
  L::Result.Put(reply.Memory(), result);
  L::ConnectionID.Put(reply.Memory(), client.ConnectionID);
  L::PlayerID.Put(reply.Memory(), client.PlayerID);
  reply.WriteField(L::Text, text);
}

// The reply to a request that passed the refusals: the server's name, platform, version, codecs, type,
// permission table and player limit.
TPacketPtr NewServerReply(const TClient& client, const TServerSettings& server) {
  namespace L = wire::login_reply;
  TPacketPtr reply = NewLoginReply(client);
  reply->WriteField(L::ServerName, server.Name);
  reply->WriteField(L::Platform, server.PlatformText);
  uint8_t* m = reply->Memory();
  L::ServerVersion[0].Put(m, server.VersionMajor);
  L::ServerVersion[1].Put(m, server.VersionMinor);
  L::ServerVersion[2].Put(m, server.VersionRelease);
  L::ServerVersion[3].Put(m, server.VersionBuild);
  L::AllowedCodecs.Put(m, server.AllowedCodecBits());
  L::ServerType.Put(m, server.ServerType);
  WriteGroupPrivileges(*reply, L::GroupPrivileges, server.GroupPrivileges);
  L::MaxUsers.Put(m, server.MaxUsers);
  return reply;
}

// The refusal: Result, the ids and the text; the connection closes after it.
void SendRefusal(TSessionContext& session, const TClient& client, int32_t result, const std::string& text)
    REQUIRES_EVENT_LOCKS(session) {
  TPacketPtr reply = NewLoginReply(client);
  PutReplyTail(*reply, client, result, text);
  session.Send(std::move(reply), true);
}

std::string VersionArg(const TClient& c, int i) { return std::to_string(c.ClientVersion[i]); }

void LogRefusal(TSessionContext& session, const TClient& client, const TPacket& request, int32_t result)
    REQUIRES_EVENT_LOCKS(session) {
  TSettings settings = GetSettings();
  if (!client.IsRegistered() || !(settings.Log.access_r || settings.Log.access_u)) return;
  session.WriteLogFmt(lmtALL, lmdInfo,
                      {LoginResultLogReason(result), request.PeerIP, client.NickName.str(), client.LoginName.str(),
                       VersionArg(client, 0), VersionArg(client, 1), VersionArg(client, 2), VersionArg(client, 3)},
                      "client disconnected, reason %1 [IP: %2, Nick: %3, LoginName: %4, Version: %5.%6.%7.%8]",
                      "AccessLog");
}

void LogAcceptedLogin(TSessionContext& session, const TClient& client, const TPacket& request)
    REQUIRES_EVENT_LOCKS(session) {
  TSettings settings = GetSettings();
  if (client.IsRegistered()) {
    if (settings.Log.access_r)
      session.WriteLogFmt(lmtALL, lmdInfo,
                          {request.PeerIP, client.NickName.str(), client.LoginName.str(), client.AccountID,
                           VersionArg(client, 0), VersionArg(client, 1), VersionArg(client, 2), VersionArg(client, 3)},
                          "client connected [IP: %1, Nick: %2, LoginName: %3, DBID: %4, Version: %5.%6.%7.%8]",
                          "AccessLog");
  } else if (settings.Log.access_u) {
    session.WriteLogFmt(lmtALL, lmdInfo,
                        {request.PeerIP, client.NickName.str(), VersionArg(client, 0), VersionArg(client, 1),
                         VersionArg(client, 2), VersionArg(client, 3)},
                        "client connected [IP: %1, Nick: %2, Version: %3.%4.%5.%6]", "AccessLog");
  }
}

void DropPendingLogin(TSessionContext& session, TClient* pending) REQUIRES_EVENT_LOCKS(session) {
  const uint32_t id = pending->PlayerID;
  TClientPtr record = session.Clients().DeleteClient(pending);
  FreeAndClearClient(record);
  session.Buffer().RemoveConnection(id);
}

// The oldest unfinished handshake from address gives way, or else the oldest of all (registry order is
// arrival order). A real handshake finishes within a round trip, so it rarely is the one to go.
void DropOldestPendingLogin(TSessionContext& session, const std::string& address) REQUIRES_EVENT_LOCKS(session) {
  TClient* oldest = nullptr;
  for (size_t i = 0; i < session.Clients().Count(); ++i) {
    TClient* c = session.Clients().ClientAt(i);
    if (!IsPendingLogin(c)) continue;
    if (session.Buffer().GetConnectionInfo(c->PlayerID).PeerIP == address) return DropPendingLogin(session, c);
    if (!oldest) oldest = c;
  }
  if (oldest) DropPendingLogin(session, oldest);
}

// The record takes the client's description and version; the rest of the request is returned.
TLoginRequestFields ReadLoginRequest(TPacket& request, TClient& client) {
  namespace L = wire::login_request;
  client.ClientInfo1 = request.ReadField(L::ClientInfo1);
  client.ClientInfo2 = request.ReadField(L::ClientInfo2);
  for (int32_t i = 0; i < L::ClientVersion.Length; ++i)
    client.ClientVersion[static_cast<size_t>(i)] = L::ClientVersion[i].Get(request.Memory());
  client.LoggedIn = false;
  TLoginRequestFields fields;
  fields.GuestName = L::GuestName.Get(request.Memory()) != 0;
  fields.LoginKind = L::LoginKind.Get(request.Memory());
  fields.LoginName = request.ReadField(L::LoginName);
  fields.Password = request.ReadField(L::Password);
  fields.NickName = request.ReadField(L::NickName);
  return fields;
}

bool VersionSupported(const TClient& client) {
  return !(client.ClientVersion[2] < kMinClientRelease && client.ClientVersion[3] < kMinClientBuild);
}

// The record gets its ids, and the transport a connection for them, so that the reply can go out.
void OpenConnection(TSessionContext& session, TClient& client, const TPacket& request) REQUIRES_EVENT_LOCKS(session) {
  client.ConnectionID = session.Clients().GetNewConnectionID();
  client.PlayerID = session.Clients().GetNewPlayerID();
  session.Buffer().AddConnection(client.PlayerID, client.ConnectionID, request.LocalIP, 1, request.PeerPort,
                                 request.PeerIP);
}

// The account of an account login: only a verified one logs the player in to it (-21 otherwise, -7 when
// somebody is logged in to it already). False when the password worker took the request (it comes back
// as an event) or dropped it.
bool CheckAccount(TSessionContext& session, TClient& client, const TLoginRequestFields& fields, int64_t nowMs,
                  int32_t& result) REQUIRES_EVENT_LOCKS(session) {
  TVerifiedAccount account;
  switch (session.Logins().CheckAccount(fields.LoginName, fields.Password, session.EventPacket, nowMs, account)) {
    case TAccountCheck::Pending:
    case TAccountCheck::Dropped:
      return false;
    case TAccountCheck::Refused:
    case TAccountCheck::Done:
      break;
  }
  if (account.Valid) {
    client.LoginName = fields.LoginName;
    client.PlayerPrivileges = static_cast<uint16_t>((account.Privileges | spRegistered) & ~spAllowRegister);
    client.Created = account.Created;
    client.AccountID = account.AccountID;
  } else {
    result = lrBadAccount;
  }
  if (result == 0 && session.Clients().isLoggedIn(fields.LoginName)) result = lrLoginNameInUse;
  return true;
}

// The record becomes the player's: his nickname, times and an empty standing; an account login is checked
// unless the request is refused anyway, and a guest gets a free nickname. False when the account check
// took the request away.
bool TakeInPlayer(TSessionContext& session, TClient& client, const TLoginRequestFields& fields, bool refusedAnyway,
                  int64_t nowMs, int32_t& result) REQUIRES_EVENT_LOCKS(session) {
  client.Password = fields.Password;
  client.NickName = Cut(WithoutLineBreaks(fields.NickName), kShortStringCapacity);
  client.LastActivity = client.LoginTime = Now();
  client.ChannelID = -1;
  client.ChannelPrivileges = client.PlayerPrivileges = client.PlayerFlags = 0;
  if (fields.LoginKind == kAccountLogin && !fields.LoginName.empty() && !refusedAnyway &&
      !CheckAccount(session, client, fields, nowMs, result))
    return false;
  if (fields.GuestName)
    client.NickName = Cut(GetGuestPlayerName(session.Clients(), client.NickName), kShortStringCapacity);
  return true;
}

// The refusals decided once the player is known, each overriding those before it: the server password for
// whoever has no account, invalid characters in the nickname, a ban (with its time left, when timed).
void ApplyLateRefusals(const TClient& client, const std::string& password, const TServerSettings& server,
                       const std::string& invalid, bool banned, const std::string& remaining, int32_t& result,
                       std::string& text) {
  if (!client.IsRegistered() && !server.Password.empty() && password != server.Password) result = lrBadLogin;
  if (!invalid.empty()) {
    result = lrBadLogin;
    text = "Your nickname contains the following invalid characters \"" + invalid + "\".";
  }
  if (banned) {
    result = lrBanned;
    text = remaining.empty() ? std::string()
                             : "You have been timebanned from this server, you may connect in " + remaining;
  }
}

// The result for a request that passed every refusal: players in the session always win over unfinished
// handshakes (when only those fill the server, the oldest gives way, one from the same address first, and
// a nickname held by one is free); then a full server, a nickname in use, a blank or forbidden nickname.
int32_t AdmissionResult(TSessionContext& session, const TClient& client, const std::string& address, uint16_t maxUsers)
    REQUIRES_EVENT_LOCKS(session) {
  if (session.Clients().Count() >= maxUsers && session.Clients().LoggedInCount() < maxUsers)
    DropOldestPendingLogin(session, address);
  int32_t result = session.Clients().Count() >= maxUsers ? lrServerFull : lrAccepted;
  if (TClient* holder = session.Clients().GetClientByNickName(client.NickName)) {
    if (IsPendingLogin(holder))
      DropPendingLogin(session, holder);
    else
      result = lrNickNameInUse;
  }
  const std::string trimmed = Trim(client.NickName.str());
  if (trimmed.empty()) result = lrBadLogin;
  if (std::find(BadNames.begin(), BadNames.end(), LowerCase(trimmed)) != BadNames.end()) result = lrBadLogin;
  return result;
}

// The answer to a request that passed the refusals: an accepted player joins the registry and waits for
// LoginStep3; a refused one is logged and his connection closes after the reply.
void AnswerAdmission(TSessionContext& session, TClientPtr& record, const TPacket& request,
                     const TServerSettings& server) REQUIRES_EVENT_LOCKS(session) {
  TClient& client = *record;
  TPacketPtr reply = NewServerReply(client, server);
  const int32_t result = AdmissionResult(session, client, request.PeerIP, server.MaxUsers);
  PutReplyTail(*reply, client, result, result == lrAccepted ? server.WelcomeMessage : std::string());
  session.Server.Statistics.CountLogin(result);
  if (result < 1) {
    LogRefusal(session, client, request, result);
    session.Send(std::move(reply), true);
    return FreeAndClearClient(record);
  }
  session.Send(std::move(reply));
  LogAcceptedLogin(session, client, request);
  session.Clients().AddClient(std::move(record));
}

// LoginStep3's channel, else the default channel: a named channel (and sub-channel) that the player may
// join, registered channels only with the right to join them, and never one whose own check refuses him.
TChannel* ChosenChannel(TSessionContext& session, TClient& client, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  namespace L = wire::login_step3;
  const std::string name = packet.ReadField(L::Channel);
  const std::string subName = packet.ReadField(L::SubChannel);
  const std::string password = packet.ReadField(L::Password);
  TChannel* channel = nullptr;
  if (!name.empty()) {
    channel = session.Channels().ExistsChannelName(name, -1);
    if (channel && !subName.empty()) channel = session.Channels().GetChannelByName(subName, channel->Id);
  }
  const TServerSettings server = session.Server.GetSettings();
  if (channel && !channel->IsDefault() && channel->IsRegistered() &&
      !HasPermission(&client, upChannelJoinRegisterred, server.GroupPrivileges))
    channel = nullptr;
  if (!channel) channel = session.Channels().GetDefaultChannelAsPointer();
  if (channel && CheckChannelJoin(session.Channels(), channel->Id, password) != kJoinAllowed)
    channel = session.Channels().GetDefaultChannelAsPointer();
  return channel;
}

}  // namespace

// The metrics count each result this handshake answers with under its own name.
static_assert([] {
  for (int32_t code : {lrAccepted, lrBadLogin, lrServerFull, lrNickNameInUse, lrVersionNotSupported, lrBanned,
                       lrLoginNameInUse, lrBadAccount}) {
    bool named = false;
    for (const auto& r : TSessionStatistics::kLoginResults) named = named || r.Code == code;
    if (!named) return false;
  }
  return true;
}());

const char* LoginResultLogReason(int32_t result) {
  switch (result) {
    case lrBadLogin:
      return "Bad Login";
    case lrServerFull:
      return "Server Full";
    case lrNickNameInUse:
      return "NickName in use";
    case lrVersionNotSupported:
      return "Client Version not supported";
    case lrBanned:
      return "Client is banned";
    case lrLoginNameInUse:
      return "LoginName in use";
    default:
      return "";
  }
}

void RegisterLoginHandlers(TDispatchTable& table) {
  table.SetLoginRequest([](TSessionContext& session, TPacket&)
                            REQUIRES_EVENT_LOCKS(session) { CMD_cs_LoginStep1(session); });
  table.SetLoginCommand(kLoginStep3Code, [](TSessionContext& session, TPacket&)
                                             REQUIRES_EVENT_LOCKS(session) { CMD_cs_LoginStep3(session); });
  table.SetCommand(kPlayerQuitCode, CMD_cs_PlayerQuit);
}

// ------------------------------------------------------------ LoginStep1

void CMD_cs_LoginStep1(TSessionContext& session) REQUIRES_EVENT_LOCKS(session) {
  TClientPtr record;
  try {
    TPacket& request = *session.EventPacket;
    const int64_t nowMs = session.Buffer().Clock().NowNs() / 1000000;
    TSessionStatistics& statistics = session.Server.Statistics;
    // A request under a third of the 436-byte reply gets no answer: the refusal would multiply what a
    // forged source sends. Every other request is answered (a short one with "version not supported"),
    // at most three times its size, and the answers are rationed per address.
    if (3 * int64_t(request.Size()) < kLoginReplySize) return statistics.LoginRequestsIgnored.Add();
    if (!session.Logins().AllowReply(request.PeerIP, nowMs)) return statistics.LoginRequestsIgnored.Add();
    record = NewClient();
    if (!record) return;
    TClient& client = *record;
    if (request.Size() != kLoginRequestSize) {
      OpenConnection(session, client, request);
      SendRefusal(session, client, lrVersionNotSupported, "");
      statistics.CountLogin(lrVersionNotSupported);
      return FreeAndClearClient(record);
    }
    const TLoginRequestFields fields = ReadLoginRequest(request, client);
    // The refusals that decide the reply whatever the account check says (invalid characters, a ban)
    // come first, so that no password is hashed for a request that is refused anyway.
    const std::string invalid = InvalidNameChars(Cut(WithoutLineBreaks(fields.NickName), kShortStringCapacity));
    session.Server.DBRemoveOldBans();
    std::string remaining;
    const bool banned = session.Server.IsBanned(request.PeerIP, remaining);
    int32_t result = VersionSupported(client) ? 0 : lrVersionNotSupported;
    if (result == 0 && !TakeInPlayer(session, client, fields, !invalid.empty() || banned, nowMs, result))
      return FreeAndClearClient(record);
    OpenConnection(session, client, request);
    const TServerSettings server = session.Server.GetSettings();
    std::string text;
    ApplyLateRefusals(client, fields.Password, server, invalid, banned, remaining, result, text);
    if (result != 0) {
      statistics.CountLogin(result);
      LogRefusal(session, client, request, result);
      SendRefusal(session, client, result, text);
      return FreeAndClearClient(record);
    }
    AnswerAdmission(session, record, request, server);
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_cs_LoginStep1", e);
    FreeAndClearClient(record);
  }
}

// ------------------------------------------------------------ LoginStep3

void CMD_cs_LoginStep3(TSessionContext& session) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* client = session.CurrentClient;
    if (!client) {
      session.DisconnectCurrent = true;
      return;
    }
    TPacket& packet = *session.EventPacket;
    if (packet.Size() != kLoginStep3Size) return;
    // A player is placed once; a repeated LoginStep3 would put him in a second channel.
    if (client->LoggedIn || client->ChannelID != -1) return;
    client->LoginStep3Flag = wire::login_step3::Flag.Get(packet.Memory()) == kDropAtJoin;
    if (client->LoginStep3Flag) {
      session.DisconnectCurrent = true;
      return;
    }
    TChannel* channel = ChosenChannel(session, *client, packet);
    if (!channel) {
      session.DisconnectCurrent = true;
      return;
    }
    session.Channels().ClientJoinedChannel(channel, client);
    client->ChannelID = channel->Id;
    SetPlayerChannelFlagsAndPrivileges(session.Channels(), channel, client);
    client->Bandwidth = wire::login_step3::Bandwidth.Get(packet.Memory());
    session.Buffer().SetPlayerBandwidth(client->PlayerID, client->Bandwidth);
    CMD_sc_LoginStep4(session, *client);
    CMD_sc_LoginStep5(session, *client);
    CMD_sc_LoginStep6(session, *client);
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_cs_LoginStep3", e);
  }
}

// ----------------------------------------------- LoginStep4, 5 and 6

void CMD_sc_LoginStep4(TSessionContext& session, TClient& player) REQUIRES_EVENT_LOCKS(session) {
  try {
    TPacketPtr packet;
    uint32_t count = 0;
    for (size_t i = 0; i < session.Channels().Count(); ++i) {
      if (!packet) {
        packet = NewCommandPacket(kLoginStep4Code, player.ConnectionID, player.PlayerID);
        packet->WriteField(wire::channel_list::Count, 0);
        count = 0;
      }
      WriteChannelEntry(*packet, *session.Channels().ChannelAt(i));
      wire::channel_list::Count.Put(packet->Memory(), ++count);
      if (packet->Size() > kChannelListFlushSize) session.Send(std::move(packet));
    }
    if (packet) session.Send(std::move(packet));
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_LoginStep4", e);
  }
}

void CMD_sc_LoginStep5(TSessionContext& session, TClient& player) REQUIRES_EVENT_LOCKS(session) {
  try {
    const bool clanServer = session.Server.ServerType() & stClanServer;
    SendPlayerList(session, player, kLoginStep5Code, [&](const TClient& other) REQUIRES_EVENT_LOCKS(session) {
      return InScope(clanServer, session.Channels(), &player, &other);
    });
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_LoginStep5", e);
  }
}

void CMD_sc_LoginStep6(TSessionContext& session, TClient& player) REQUIRES_EVENT_LOCKS(session) {
  try {
    TSettings settings = GetSettings();
    TPacketPtr packet = NewCommandPacket(kLoginStep6Code, player.ConnectionID, player.PlayerID);
    packet->WriteField(wire::login_step6::GfxURL, settings.ISP.GFXURL);
    const std::string link = Trim(settings.WebPost.ISPLinkURL);
    if (!link.empty()) packet->WriteField(wire::login_step6::ISPLinkURL, link);
    session.Send(std::move(packet));
    CMD_sc_NotifyPlayerEnteredScope(session, player.PlayerID);
    ++session.Server.LoginCount;
    const std::string ip = session.EventPacket ? session.EventPacket->PeerIP : std::string();
    if (player.IsServerAdmin()) {
      if (!player.IsRegistered()) {
        session.WriteLogFmt(lmtALL, lmdInfo, {ip, player.NickName.str(), player.LoginName.str()},
                            "unregistered serveradmin connected [IP: %1, Nick: %2, LoginName: %3] right auto revoked",
                            "SALog");
        player.PlayerPrivileges &= static_cast<uint16_t>(~spServerAdmin);
        CMD_sc_NotifyPlayerPrivilegesChanged(session, player.PlayerID, 0, kPrivilegeRevoked, 0);
      } else if (settings.Log.sa) {
        session.WriteLogFmt(lmtALL, lmdInfo, {ip, player.NickName.str(), player.LoginName.str()},
                            "serveradmin connected [IP: %1, Nick: %2, LoginName: %3]", "SALog");
      }
    }
    if (player.IsRegistered() && session.Server.Storage)
      TAccountStore(*session.Server.Storage).UpdateLastOnline(player.AccountID);
    session.Clients().MarkLoggedIn(player);
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_LoginStep6", e);
  }
}

// ------------------------------------------------------------------ quit

void CMD_cs_PlayerQuit(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  try {
    NotifyPlayerQuit(session, packet.CommandHeader().PlayerID());
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_cs_PlayerQuit", e);
  }
}

// ------------------------------------------------------------ guest names

std::string GetGuestPlayerName(const TClients& clients, const std::string& nickName) {
  auto firstFree = [&](const std::string& base) REQUIRES(clients) {
    for (int n = 1;; ++n) {
      std::string candidate = base + std::to_string(n);
      if (!clients.GetClientByNickName(candidate)) return candidate;
    }
  };
  try {
    if (Trim(nickName).empty()) return firstFree("Guest");
    if (clients.GetClientByNickName(nickName)) {
      std::string numbered = firstFree(nickName);
      return numbered.size() > 30 ? firstFree("Guest") : numbered;
    }
  } catch (const std::exception& e) {
    clients.WriteLog(lmtERROR, lmdAll, "GetGuestPlayerName Exception: " + ExceptionClassName(e) + "." + e.what(),
                     "UDP Listener");
  }
  return nickName;
}

// ----------------------------------------------------- server type changes

void UpdateClanServerPlayerListTo(TSessionContext& session, uint32_t playerId) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) return;
    SendPlayerList(session, *player, ncPlayersInSwitchedChannel,
                   [&](const TClient& other) REQUIRES_EVENT_LOCKS(session) {
                     return &other != player && !session.Channels().SameChannelTree(player->ChannelID, other.ChannelID);
                   });
  } catch (const std::exception& e) {
    session.LogHandlerError("UpdateClanServerPlayerListTo", e);
  }
}

void UpdatePublicServerPlayerListTo(TSessionContext& session, uint32_t playerId) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) return;
    for (size_t i = 0; i < session.Clients().Count(); ++i) {
      TClient* other = session.Clients().ClientAt(i);
      if (other == player || IsPendingLogin(other) ||
          session.Channels().SameChannelTree(player->ChannelID, other->ChannelID))
        continue;
      session.Send(BuildPlayerLeftNotice(*other, playerId, kLeftOutOfView, 0, ""));
    }
  } catch (const std::exception& e) {
    session.LogHandlerError("UpdatePublicServerPlayerListTo", e);
  }
}

}  // namespace vx
