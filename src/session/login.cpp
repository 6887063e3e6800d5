#include "session/login.h"

#include <algorithm>

#include "config/process_state.h"
#include "config/settings.h"
#include "platform/date_time.h"
#include "platform/text_utils.h"
#include "session/channels.h"
#include "session/client_record.h"
#include "session/clients.h"
#include "session/login_guard.h"
#include "session/notifications.h"
#include "session/permissions.h"
#include "session/udp_listener.h"
#include "storage/account_store.h"

namespace vx {

namespace {

// Offsets of the login request.
constexpr int32_t kReqClientInfo1 = 20;
constexpr int32_t kReqClientInfo2 = 50;
constexpr int32_t kReqVersion = 80;
constexpr int32_t kReqGuestFlag = 88;
constexpr int32_t kReqLoginKind = 89;
constexpr int32_t kReqLoginName = 90;
constexpr int32_t kReqPassword = 120;
constexpr int32_t kReqNickName = 150;
constexpr uint8_t kAccountLogin = 2;

// Offsets of the login reply.
constexpr int32_t kRepName = 20;
constexpr int32_t kRepPlatform = 50;
constexpr int32_t kRepVersion = 80;
constexpr int32_t kRepResult = 88;
constexpr int32_t kRepCodecs = 92;
constexpr int32_t kRepServerType = 100;
constexpr int32_t kRepPrivileges = 102;
constexpr int32_t kRepMaxUsers = 168;
constexpr int32_t kRepConnectionID = 172;
constexpr int32_t kRepPlayerID = 176;
constexpr int32_t kRepText = 180;

// Offsets of LoginStep3.
constexpr int32_t kStep3Flag = 25;
constexpr int32_t kStep3Channel = 26;
constexpr int32_t kStep3SubChannel = 56;
constexpr int32_t kStep3Password = 86;
constexpr int32_t kStep3Bandwidth = 116;

std::string ShortAt(TPacket& packet, int32_t offset, int32_t capacity) {
  packet.SetPosition(offset);
  return packet.ReadShortString(capacity);
}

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
  PutU32(reply.Memory() + kRepResult, static_cast<uint32_t>(result));
  PutU32(reply.Memory() + kRepConnectionID, client.ConnectionID);
  PutU32(reply.Memory() + kRepPlayerID, client.PlayerID);
  reply.SetPosition(kRepText);
  reply.WriteShortString(text, 255);
}

std::string VersionArg(const TClient& c, int i) { return std::to_string(c.ClientVersion[i]); }

void LogRefusal(TVXUDPListener& session, const TClient& client, const TPacket& request, int32_t result) {
  TSettings settings = GetSettings();
  if (!client.IsRegistered() || !(settings.Log.access_r || settings.Log.access_u)) return;
  session.WriteLogFmt(lmtALL, lmdInfo,
                      {LoginResultLogReason(result), request.PeerIP, client.NickName.str(), client.LoginName.str(),
                       VersionArg(client, 0), VersionArg(client, 1), VersionArg(client, 2), VersionArg(client, 3)},
                      "client disconnected, reason %1 [IP: %2, Nick: %3, LoginName: %4, Version: %5.%6.%7.%8]",
                      "AccessLog");
}

// A player whose handshake has not finished: he holds a slot but is in no channel and seen by nobody.
bool IsPendingLogin(const TClient* client) { return client && !client->LoggedIn && client->ChannelID == -1; }

void DropPendingLogin(TVXUDPListener& session, TClient* pending) {
  const uint32_t id = pending->PlayerID;
  TClientPtr record = session.Clients().DeleteClient(pending);
  FreeAndClearClient(record);
  session.Buffer().RemoveConnection(id);
}

// The oldest unfinished handshake from address gives way, or else the oldest of all (registry order is
// arrival order). A real handshake finishes within a round trip, so it rarely is the one to go.
void DropOldestPendingLogin(TVXUDPListener& session, const std::string& address) {
  TClients& clients = session.Clients();
  TClient* oldest = nullptr;
  for (size_t i = 0; i < clients.Count(); ++i) {
    TClient* c = clients.ClientAt(i);
    if (!IsPendingLogin(c)) continue;
    if (session.Buffer().GetConnectionInfo(c->PlayerID).PeerIP == address) return DropPendingLogin(session, c);
    if (!oldest) oldest = c;
  }
  if (oldest) DropPendingLogin(session, oldest);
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

void RegisterLoginHandlers(TDispatchTable& table) { table.SetCommand(kPlayerQuitCode, CMD_cs_PlayerQuit); }

// ------------------------------------------------------------- step 1

void CMD_cs_LoginStep1(TVXUDPListener& session) {
  TClientPtr record;
  try {
    TPacket& request = *session.EventPacket;
    TClients& clients = session.Clients();
    const int64_t nowMs = session.Buffer().Clock().NowNs() / 1000000;
    // Every login request is answered (with up to 436 bytes), so the answers are rationed per address.
    TSessionStatistics& statistics = session.Server.Statistics;
    if (!session.Logins().AllowReply(request.PeerIP, nowMs)) return statistics.LoginRequestsIgnored.Add();
    record = NewClient();
    if (!record) return;
    TClient& client = *record;

    // 1.
    if (request.Size() != kLoginRequestSize) {
      client.ConnectionID = clients.GetNewConnectionID();
      client.PlayerID = clients.GetNewPlayerID();
      session.Buffer().AddConnection(client.PlayerID, client.ConnectionID, request.LocalIP, 1, request.PeerPort,
                                     request.PeerIP);
      TPacketPtr reply = NewLoginReply(client);
      PutReplyTail(*reply, client, lrVersionNotSupported, "");
      session.Send(std::move(reply), true);
      statistics.CountLogin(lrVersionNotSupported);
      FreeAndClearClient(record);
      return;
    }

    // 2.
    client.ClientInfo1 = ShortAt(request, kReqClientInfo1, 29);
    client.ClientInfo2 = ShortAt(request, kReqClientInfo2, 29);
    for (int i = 0; i < 4; ++i) client.ClientVersion[i] = GetU16(request.Memory() + kReqVersion + 2 * i);
    client.LoggedIn = false;
    const bool guestName = request.Memory()[kReqGuestFlag] != 0;
    const uint8_t loginKind = request.Memory()[kReqLoginKind];
    const std::string loginName = ShortAt(request, kReqLoginName, 29);
    const std::string password = ShortAt(request, kReqPassword, 29);
    const std::string nickName = ShortAt(request, kReqNickName, 29);

    // The refusals that decide the reply whatever the account check says (invalid characters, a ban)
    // come first, so that no password is hashed for a request that is refused anyway.
    const std::string invalid = InvalidNameChars(Cut(WithoutLineBreaks(nickName), 29));
    session.Server.DBRemoveOldBans();
    std::string remaining;
    const bool banned = session.Server.IsBanned(request.PeerIP, remaining);

    int32_t result = 0;
    std::string text;
    // 3.
    if (client.ClientVersion[2] < 28 && client.ClientVersion[3] < 40) result = lrVersionNotSupported;

    // 4.
    if (result == 0) {
      client.Password = password;
      client.NickName = Cut(WithoutLineBreaks(nickName), 29);
      client.LastActivity = client.LoginTime = Now();
      client.ChannelID = -1;
      client.ChannelPrivileges = client.PlayerPrivileges = client.PlayerFlags = 0;
      if (loginKind == kAccountLogin && !loginName.empty() && invalid.empty() && !banned) {
        TVerifiedAccount account;
        switch (session.Logins().CheckAccount(loginName, password, session.EventPacket, nowMs, account)) {
          case TAccountCheck::Pending:
          case TAccountCheck::Dropped:
            FreeAndClearClient(record);
            return;
          case TAccountCheck::Refused:
          case TAccountCheck::Done:
            break;
        }
        if (account.Valid) {
          // Only a verified account name marks the player as logged in to that account.
          client.LoginName = loginName;
          client.PlayerPrivileges = static_cast<uint16_t>((account.Privileges | spRegistered) & ~spAllowRegister);
          client.Created = account.Created;
          client.AccountID = account.AccountID;
        } else {
          result = lrBadAccount;
        }
        if (result == 0 && clients.isLoggedIn(loginName)) result = lrLoginNameInUse;
      }
      if (guestName) client.NickName = Cut(GetGuestPlayerName(clients, client.NickName), 29);
    }

    // 6.
    client.ConnectionID = clients.GetNewConnectionID();
    client.PlayerID = clients.GetNewPlayerID();
    session.Buffer().AddConnection(client.PlayerID, client.ConnectionID, request.LocalIP, 1, request.PeerPort,
                                   request.PeerIP);
    TServerSettings server = session.Server.GetSettings();
    // 7.
    if (!client.IsRegistered() && !server.Password.empty() && password != server.Password) result = lrBadLogin;
    // 8.
    if (!invalid.empty()) {
      result = lrBadLogin;
      text = "Your nickname contains the following invalid characters \"" + invalid + "\".";
    }
    // 9.
    if (banned) {
      result = lrBanned;
      text = remaining.empty() ? std::string()
                               : "You have been timebanned from this server, you may connect in " + remaining;
    }
    // 10.
    if (result != 0) {
      statistics.CountLogin(result);
      LogRefusal(session, client, request, result);
      TPacketPtr reply = NewLoginReply(client);
      PutReplyTail(*reply, client, result, text);
      session.Send(std::move(reply), true);
      FreeAndClearClient(record);
      return;
    }

    // 11.
    TPacketPtr reply = NewLoginReply(client);
    reply->SetPosition(kRepName);
    reply->WriteShortString(server.Name, 29);
    reply->SetPosition(kRepPlatform);
    reply->WriteShortString(server.PlatformText, 29);
    uint8_t* m = reply->Memory();
    PutU16(m + kRepVersion, server.VersionMajor);
    PutU16(m + kRepVersion + 2, server.VersionMinor);
    PutU16(m + kRepVersion + 4, server.VersionRelease);
    PutU16(m + kRepVersion + 6, server.VersionBuild);
    PutU32(m + kRepCodecs, server.AllowedCodecBits());
    PutU16(m + kRepServerType, server.ServerType);
    for (int g = 0; g < kUserGroupCount; ++g)
      std::copy(server.GroupPrivileges[g].begin(), server.GroupPrivileges[g].end(), m + kRepPrivileges + 11 * g);
    PutU32(m + kRepMaxUsers, server.MaxUsers);
    // Players in the session always win over unfinished handshakes: when only those fill the server,
    // the oldest of them gives way (one from the same address first), and a nickname held by one is free.
    if (clients.Count() >= server.MaxUsers && clients.LoggedInCount() < server.MaxUsers)
      DropOldestPendingLogin(session, request.PeerIP);
    if (clients.Count() >= server.MaxUsers) result = lrServerFull;
    if (result == 0) result = lrAccepted;
    if (TClient* holder = clients.GetClientByNickName(client.NickName)) {
      if (IsPendingLogin(holder))
        DropPendingLogin(session, holder);
      else
        result = lrNickNameInUse;
    }
    const std::string trimmed = Trim(client.NickName.str());
    if (trimmed.empty()) result = lrBadLogin;
    const std::string lowered = LowerCase(trimmed);
    if (std::find(BadNames.begin(), BadNames.end(), lowered) != BadNames.end()) result = lrBadLogin;
    PutReplyTail(*reply, client, result, result == lrAccepted ? server.WelcomeMessage : std::string());

    // 12.
    statistics.CountLogin(result);
    if (result < 1) {
      LogRefusal(session, client, request, result);
      session.Send(std::move(reply), true);
      FreeAndClearClient(record);
      return;
    }
    session.Send(std::move(reply));
    TSettings settings = GetSettings();
    if (client.IsRegistered()) {
      if (settings.Log.access_r)
        session.WriteLogFmt(
            lmtALL, lmdInfo,
            {request.PeerIP, client.NickName.str(), client.LoginName.str(), client.AccountID, VersionArg(client, 0),
             VersionArg(client, 1), VersionArg(client, 2), VersionArg(client, 3)},
            "client connected [IP: %1, Nick: %2, LoginName: %3, DBID: %4, Version: %5.%6.%7.%8]", "AccessLog");
    } else if (settings.Log.access_u) {
      session.WriteLogFmt(lmtALL, lmdInfo,
                          {request.PeerIP, client.NickName.str(), VersionArg(client, 0), VersionArg(client, 1),
                           VersionArg(client, 2), VersionArg(client, 3)},
                          "client connected [IP: %1, Nick: %2, Version: %3.%4.%5.%6]", "AccessLog");
    }
    clients.AddClient(std::move(record));
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_cs_LoginStep1", e);
    FreeAndClearClient(record);
  }
}

// ------------------------------------------------------------- step 3

void CMD_cs_LoginStep3(TVXUDPListener& session) {
  try {
    TClient* client = session.CurrentClient;
    // 1.
    if (!client) {
      session.DisconnectCurrent = true;
      return;
    }
    TPacket& packet = *session.EventPacket;
    if (packet.Size() != kLoginStep3Size) return;
    // A player is placed once; a repeated LoginStep3 would put him in a second channel.
    if (client->LoggedIn || client->ChannelID != -1) return;
    // 2.
    client->LoginStep3Flag = packet.Memory()[kStep3Flag] == 1;
    if (client->LoginStep3Flag) {
      session.DisconnectCurrent = true;
      return;
    }
    TChannels& channels = session.Channels();
    const std::string name = ShortAt(packet, kStep3Channel, 29);
    const std::string subName = ShortAt(packet, kStep3SubChannel, 29);
    const std::string password = ShortAt(packet, kStep3Password, 29);
    // 3.
    TChannel* channel = nullptr;
    if (!name.empty()) {
      channel = channels.ExistsChannelName(name, -1);
      if (channel && !subName.empty()) channel = channels.GetChannelByName(subName, channel->Id);
    }
    // 4.
    const TServerSettings server = session.Server.GetSettings();
    if (channel && !channel->IsDefault() && channel->IsRegistered() &&
        !HasPermission(client, upChannelJoinRegisterred, server.GroupPrivileges))
      channel = nullptr;
    if (!channel) channel = channels.GetDefaultChannelAsPointer();
    // 5.
    if (channel && CheckChannelJoin(channels, channel->Id, password) != kJoinAllowed)
      channel = channels.GetDefaultChannelAsPointer();
    if (!channel) {
      session.DisconnectCurrent = true;
      return;
    }
    // 6.
    channels.ClientJoinedChannel(channel, client);
    client->ChannelID = channel->Id;
    SetPlayerChannelFlagsAndPrivileges(channels, channel, client);
    // 7.
    client->Bandwidth = static_cast<int32_t>(GetU32(packet.Memory() + kStep3Bandwidth));
    session.Buffer().SetPlayerBandwidth(client->PlayerID, client->Bandwidth);
    // 8.
    CMD_sc_LoginStep4(session, *client);
    CMD_sc_LoginStep5(session, *client);
    CMD_sc_LoginStep6(session, *client);
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_cs_LoginStep3", e);
  }
}

// ---------------------------------------------------- steps 4, 5 and 6

void CMD_sc_LoginStep4(TVXUDPListener& session, TClient& player) {
  try {
    TChannels& channels = session.Channels();
    TPacketPtr packet;
    uint32_t count = 0;
    for (size_t i = 0; i < channels.Count(); ++i) {
      if (!packet) {
        packet = NewCommandPacket(kLoginStep4Code, player.ConnectionID, player.PlayerID);
        packet->WriteU32(0);
        count = 0;
      }
      const TChannel* c = channels.ChannelAt(i);
      packet->WriteI32(c->Id);
      packet->WriteU16(c->Flags);
      packet->WriteI16(c->Codec);
      packet->WriteI32(c->ParentId);
      packet->WriteI16(c->Order);
      packet->WriteU16(c->MaxUsers);
      packet->WriteCString(c->Name);
      packet->WriteCString(c->Topic);
      packet->WriteCString(c->Description);
      PutU32(packet->Memory() + CommandHeaderSize, ++count);
      if (packet->Size() > kChannelListFlushSize) session.Send(std::move(packet));
    }
    if (packet) session.Send(std::move(packet));
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_LoginStep4", e);
  }
}

void CMD_sc_LoginStep5(TVXUDPListener& session, TClient& player) {
  try {
    const bool clanServer = session.Server.ServerType() & stClanServer;
    SendPlayerList(session, player, kLoginStep5Code,
                   [&](const TClient& other) { return InScope(clanServer, session.Channels(), &player, &other); });
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_LoginStep5", e);
  }
}

void CMD_sc_LoginStep6(TVXUDPListener& session, TClient& player) {
  try {
    TSettings settings = GetSettings();
    TPacketPtr packet = NewCommandPacket(kLoginStep6Code, player.ConnectionID, player.PlayerID);
    packet->WriteShortString(settings.ISP.GFXURL, 255);
    const std::string link = Trim(settings.WebPost.ISPLinkURL);
    if (!link.empty()) packet->WriteCString(link);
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

void CMD_cs_PlayerQuit(TVXUDPListener& session, TPacket& packet) {
  try {
    NotifyPlayerQuit(session, packet.CommandHeader().PlayerID());
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_cs_PlayerQuit", e);
  }
}

// ------------------------------------------------------------ guest names

std::string GetGuestPlayerName(const TClients& clients, const std::string& nickName) {
  auto firstFree = [&](const std::string& base) {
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

void UpdateClanServerPlayerListTo(TVXUDPListener& session, uint32_t playerId) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) return;
    SendPlayerList(session, *player, ncPlayersInSwitchedChannel, [&](const TClient& other) {
      return &other != player && !session.Channels().SameChannelTree(player->ChannelID, other.ChannelID);
    });
  } catch (const std::exception& e) {
    session.LogHandlerError("UpdateClanServerPlayerListTo", e);
  }
}

void UpdatePublicServerPlayerListTo(TVXUDPListener& session, uint32_t playerId) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) return;
    TClients& clients = session.Clients();
    for (size_t i = 0; i < clients.Count(); ++i) {
      TClient* other = clients.ClientAt(i);
      if (other == player || session.Channels().SameChannelTree(player->ChannelID, other->ChannelID)) continue;
      session.Send(BuildPlayerLeftNotice(*other, playerId, kLeftOutOfView, 0, ""));
    }
  } catch (const std::exception& e) {
    session.LogHandlerError("UpdatePublicServerPlayerListTo", e);
  }
}

}  // namespace vx
