// The administration commands of the query port that act on servers,
// players and bans: text messages, starting, stopping, adding, deleting and
// configuring virtual servers, process settings, actions on connected players
// (through the external commands), bans and log remarks.
#include <chrono>
#include <thread>

#include "admin/cluster_admin.h"
#include "admin/query_commands.h"
#include "admin/query_session.h"
#include "admin/tcp_query.h"
#include "admin/web_text.h"
#include "config/process_state.h"
#include "config/settings.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "session/handlers/external_commands.h"
#include "session/model/channel.h"
#include "session/model/permissions.h"
#include "session/server_admin.h"
#include "storage/ban_store.h"
#include "storage/server_store.h"

namespace vx {

namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The message text of msg/msgu and its sender name: "telnet." and the login name, or none after an "@".
void MessageParts(const TQuerySession& s, std::string& text, std::string& sender) {
  sender = Cut("telnet." + s.LoginName(), kShortStringCapacity);
  if (!text.empty() && text[0] == '@') {
    text.erase(0, 1);
    sender.clear();
  }
}

// A connected player as he is now; empty when not connected (or the server stopped).
std::optional<TPlayerSnapshot> ConnectedPlayer(TServerObject& server, int32_t playerId) {
  return TServerAdmin(server).FindPlayer(playerId).Player;
}

void AddBan(TQuerySession& s, TServerObject& server, const std::string& ip, int32_t minutes) {
  if (!ValidBanPattern(ip)) return s.SendError(qe::Error);
  if (server.BanCount() >= kMaxBans) return s.SendError(qe::MaxRecords);
  if (server.ReplaceBan(ip, minutes, s.LoginName()) == -1) return s.SendError(qe::Error);
  s.SendOK();
}

// A stored server whose id, written as text, is exactly idText; writes "no data available" (no server
// stored at all) or "invalid id" otherwise.
bool CheckStoredServer(TQuerySession& s, const std::string& idText) {
  const std::vector<TServerRow> servers = TServerStore(*s.Query.Storage).ListServers();
  if (servers.empty()) {
    s.SendError(qe::NoData);
    return false;
  }
  for (const TServerRow& row : servers)
    if (std::to_string(row.ID) == idText) return true;
  s.SendError(qe::InvalidId);
  return false;
}

void Kick(TQuerySession& s, uint8_t code) {
  TServerObjectPtr server;
  if (!s.CheckAdminSelected(server, upKickPlayerFromServer)) return;
  if (!s.CheckParamCount(!s.Params.empty())) return;
  int32_t id;
  if (!ParseInt32(s.Params[0], id) || !ConnectedPlayer(*server, id)) return s.SendError(qe::InvalidId);
  const std::string reason = s.JoinParams(1);
  try {
    const TServerAdmin admin(*server);
    s.SendResult(code == ecKickPlayer ? admin.KickPlayer(id, reason, s.LoginName()) : admin.RemoveClient(id, reason));
  } catch (const std::exception&) {
    s.SendError(qe::Error);
  }
}

}  // namespace

// ------------------------------------------------------------------ messages

void Cmd_msg(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  std::string text = Trim(s.JoinParams()), sender;
  if (text.empty()) return s.SendError(qe::ParamCount);
  MessageParts(s, text, sender);
  if (!TServerAdmin(*server).SendTextToAll(sender, text)) return s.SendError(qe::NoServer);
  s.SendOK();
}

void Cmd_msgall(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  std::string text = Trim(s.JoinParams()), sender;
  if (text.empty()) return s.SendError(qe::ParamCount);
  MessageParts(s, text, sender);
  // A server stopped since the snapshot is skipped.
  for (const auto& server : s.Servers) TServerAdmin(*server).SendTextToAll(sender, text);
  s.SendOK();
}

void Cmd_msgu(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(s.Params.size() >= 2)) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  if (!ConnectedPlayer(*server, id)) return s.SendError(qe::InvalidId);
  std::string text = Trim(s.JoinParams(1)), sender;
  if (text.empty()) return s.SendError(qe::ParamCount);
  MessageParts(s, text, sender);
  if (!TServerAdmin(*server).SendTextTo(id, sender, text)) return s.SendError(qe::InvalidId);
  s.SendOK();
}

// ------------------------------------------------------------------ virtual servers
// Among hosts sharing the database a start, stop or addition sets the server row's desired state: the
// members start or stop the server at their next round, wherever placement puts it. The reply waits
// for that (at most two rounds).

namespace {

void ClusterServerStart(TQuerySession& s, int32_t id) {
  TCustomStorage& storage = *s.Query.Storage;
  if (ServerHosts(storage).count(id)) return s.SendError(qe::ServerRunning);
  if (!CheckStoredServer(s, s.Params[0])) return;
  if (!TServerStore(storage).SetActive(id, true)) return s.SendError(qe::Error);
  WaitForPlacement(storage, id, true);
  s.RefreshSnapshot();
  s.SendOK();
}

// The server a stop names: the selected one while it runs here, else the stored server on the port of the
// first parameter, wherever it runs. 0 when there is none (the error written).
int32_t ServerToStop(TQuerySession& s) {
  if (s.SelectedServer) {
    if (TServerObjectPtr server = s.Selected()) return server->ServerID;
    s.SendError(qe::NoServer);
    return 0;
  }
  if (!s.CheckParamCount(!s.Params.empty())) return 0;
  int32_t port;
  if (!s.ParamNumber(0, port)) return 0;
  const int32_t id = port > 0 ? TServerStore(*s.Query.Storage).FindServerByPort(port) : 0;
  if (id < 1) s.SendError(qe::InvalidId);
  return id;
}

void ClusterServerStop(TQuerySession& s) {
  const int32_t id = ServerToStop(s);
  if (id < 1) return;
  if (!s.IsSuperAdmin()) return s.SendError(qe::Permissions);
  TCustomStorage& storage = *s.Query.Storage;
  if (!TServerStore(storage).SetActive(id, false)) return s.SendError(qe::Error);
  WaitForPlacement(storage, id, false);
  s.Select(nullptr);
  s.RefreshSnapshot();
  s.SendOK();
}

void ClusterServerAdd(TQuerySession& s, int32_t port) {
  const int32_t id = CreateServerRow(*s.Query.Storage, port);
  if (id < 1) return s.SendError(qe::UnableToInit);
  WaitForPlacement(*s.Query.Storage, id, true);
  s.RefreshSnapshot();
  // Selected when it runs here, as a server added on a host of its own is.
  if (TServerObjectPtr server = FindServer(id)) s.Select(server);
  s.SendOK();
}

}  // namespace

void Cmd_serverstart(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  if (!s.CheckParamCount(s.Params.size() == 1)) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  if (FindServer(id)) return s.SendError(qe::ServerRunning);
  if (ClusterMode()) return ClusterServerStart(s, id);
  if (!CheckStoredServer(s, s.Params[0])) return;
  auto server = std::make_shared<TServerObject>();
  server->Storage = s.Query.Storage;
  if (!server->Start(id, 0)) return s.SendError(qe::UnableToInit);
  s.RefreshSnapshot();
  Pause(s.Query.ServerWaits.AfterStartMs);
  s.SendOK();
}

void Cmd_serverstop(TQuerySession& s) {
  if (!s.CheckLogin()) return;
  if (ClusterMode()) return ClusterServerStop(s);
  TServerObjectPtr server = s.GetServer();
  if (!server) return;
  if (!s.IsSuperAdmin()) return s.SendError(qe::Permissions);
  StopServer(server->ServerID);
  s.Select(nullptr);
  s.RefreshSnapshot();
  Pause(s.Query.ServerWaits.AfterStopMs);
  s.SendOK();
}

void Cmd_serveradd(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  if (!s.CheckParamCount(s.Params.size() == 1)) return;
  int32_t port;
  if (!s.ParamNumber(0, port)) return;
  if (port < 1 || port > 65535) return s.SendError(qe::NumberFormat);
  if (TServerStore(*s.Query.Storage).IsPortInUse(port)) return s.SendError(qe::PortInUse);
  if (ClusterMode()) return ClusterServerAdd(s, port);
  auto server = std::make_shared<TServerObject>();
  server->Storage = s.Query.Storage;
  bool started = false;
  try {
    started = server->Start(0, port);
  } catch (const std::exception&) {
    started = false;
  }
  if (!started) {
    // The row Start stored for the new server goes again with everything stored for it.
    if (const int32_t id = server->ServerID; id > 0) TServerStore(*s.Query.Storage).DeleteServer(id);
    return s.SendError(qe::UnableToInit);
  }
  s.RefreshSnapshot();
  s.Select(server);
  s.SendOK();
}

void Cmd_serverdel(TQuerySession& s) {
  if (!s.CheckLogin()) return;
  if (!s.CheckParamCount(s.Params.size() == 1)) return;
  if (!s.IsSuperAdmin()) return s.SendError(qe::Permissions);
  if (FindServerByText(s.Params[0])) return s.SendError(qe::ServerRunning);
  if (!CheckStoredServer(s, s.Params[0])) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  if (ClusterMode() && ServerHosts(*s.Query.Storage).count(id)) return s.SendError(qe::ServerRunning);
  // The row and everything stored for the server, in one transaction.
  if (!TServerStore(*s.Query.Storage).DeleteServer(id)) return s.SendError(qe::Error);
  s.SendOK();
}

void Cmd_serverset(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(s.Params.size() >= 2)) return;
  const std::string key = LowerCase(s.Params[0]);
  const std::string& value = s.Params[1];
  const std::string joined = s.JoinParams(1);
  const bool on = value == "1";
  std::function<void(TServerSettings&)> change;
  if (key == "server_clan_server") {
    change = [on](TServerSettings& t) {
      const bool wasClan = t.ServerType & stClanServer;
      t.ServerType = on ? (stClanServer | stFreeware) : (stPublicServer | stFreeware);
      if (wasClan != on) t.TypeChanged = true;
    };
  } else if (key == "server_maxusers") {
    int32_t users;
    if (!ParseInt32(value, users) || users < 1 || users > 32000) return s.SendError(qe::NumberFormat);
    change = [users](TServerSettings& t) { t.MaxUsers = static_cast<uint16_t>(users); };
  } else if (key == "server_password") {
    change = [value](TServerSettings& t) {
      t.Password = value == "#CLEAR#" ? std::string() : Cut(value, kShortStringCapacity);
    };
  } else if (key == "server_name") {
    change = [joined](TServerSettings& t) { t.Name = Cut(joined, kShortStringCapacity); };
  } else if (key == "server_welcomemessage") {
    change = [joined](TServerSettings& t) { t.WelcomeMessage = Cut(joined, 255); };
  } else if (key == "server_webpost_posturl") {
    change = [value](TServerSettings& t) { t.WebPostURL = Cut(value, 255); };
  } else if (key == "server_webpost_linkurl") {
    change = [value](TServerSettings& t) { t.WebLinkURL = Cut(value, 255); };
  } else {
    for (int codec = 0; codec < kCodecCount; ++codec)
      if (key == std::string("server_allow_codec_") + CodecName(codec))
        change = [codec, on](TServerSettings& t) { t.AllowCodec[codec] = on; };
  }
  if (!change) return s.SendError(qe::Error);
  server->ChangeSettings(change);
  server->SaveSettings();
  s.SendResult(TServerAdmin(*server).NotifyServerPropertiesChanged());
}

void Cmd_checkserverok(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  bool alive = false;
  try {
    alive = TServerAdmin(*server).CheckServerOK();
  } catch (const std::exception&) {
  }
  if (!alive) return s.SendError(qe::LooksDead);
  s.SendOK();
}

void Cmd_rehash(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  TServerAdmin(*server).NotifyServerPropertiesChanged();
  s.SendOK();
}

void Cmd_globalset(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  if (!s.CheckParamCount(s.Params.size() >= 2)) return;
  const std::string key = LowerCase(s.Params[0]);
  const std::string value = s.JoinParams(1);
  // The value goes into server.ini, where a line break would start keys and sections of its own.
  if (HasControlCharacter(value)) return s.SendError("invalid characters");
  if (key == "hoster_gfx_url")
    ChangeSettings([&](TSettings& t) { t.ISP.GFXURL = Cut(value, 255); });
  else if (key == "allowedclientnamechars")
    ChangeSettings([&](TSettings& t) { t.MainConfig.AllowedClientNameChars = value; });
  else if (key == "disallowedclientnamechars")
    ChangeSettings([&](TSettings& t) { t.MainConfig.DisAllowedClientNameChars = value; });
  else
    return s.SendError(qe::Error);
  SaveBasicSettings();
  s.SendOK();
}

void Cmd_channelset(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(s.Params.size() == 2)) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  s.SendResult(TServerAdmin(*server).SetChannel(id, Cut(s.Params[1], 255)));
}

// ------------------------------------------------------------------ players

void Cmd_sppriv(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(s.Params.size() >= 3)) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  const std::optional<TPlayerSnapshot> player = ConnectedPlayer(*server, id);
  if (!player) return s.SendError(qe::InvalidId);
  uint16_t privileges = player->PlayerPrivileges;
  const std::string key = LowerCase(s.Params[1]);
  const bool on = s.Params[2] == "1";
  auto apply = [&](uint16_t bit) { privileges = on ? (privileges | bit) : (privileges & ~bit); };
  if (key == "privilege_serveradmin") {
    apply(spServerAdmin);
    if (GetSettings().Log.sa)
      LogFmt(lmtALL, lmdInfo, "SALog",
             on ? "tcpquery : serveradmin granted by [LoginName: %1] for [NickName: %3, LoginName: %2]"
                : "tcpquery : serveradmin revoked by [LoginName: %1] for [NickName: %3, LoginName: %2]",
             {s.LoginName(), player->LoginName, player->NickName});
  } else if (key == "privilege_canregister") {
    apply(spAllowRegister);
  } else if (key == "privilege_channelsticky") {
    if (privileges & spServerAdmin) return s.SendError(qe::Error);
    apply(spSticky);
  } else {
    return s.SendError(qe::Error);
  }
  s.SendResult(TServerAdmin(*server).SetUserPrivilege(id, privileges));
}

void Cmd_kick(TQuerySession& s) { Kick(s, ecKickPlayer); }

void Cmd_removeclient(TQuerySession& s) { Kick(s, ecRemoveClient); }

void Cmd_mptc(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckAdminSelected(server, upAdminMovePlayer)) return;
  if (!s.CheckParamCount(s.Params.size() == 2)) return;
  int32_t channel, player;
  if (!s.ParamNumber(0, channel) || !s.ParamNumber(1, player)) return;
  s.SendResult(TServerAdmin(*server).MovePlayer(channel, player));
}

void Cmd_ki(TQuerySession& s) {
  if (!s.CheckLogin()) return;
  TServerObjectPtr server = s.Selected();
  if (!server) return s.SendError(qe::NoServer);
  if (!s.CheckParamCount(s.Params.size() >= 2)) return;
  if (!s.IsSuperAdmin()) return s.SendError(qe::Permissions);
  int32_t minutes, mask;
  if (!s.ParamNumber(0, minutes) || !s.ParamNumber(1, mask)) return;
  const std::string reason = s.JoinParams(2);
  const TServerAdmin admin(*server);
  const std::optional<std::vector<TPlayerSnapshot>> players = admin.Players();
  if (!players) return s.SendError(qe::NoServer);
  const TDateTime now = Now();
  std::vector<int32_t> idle;
  for (const TPlayerSnapshot& p : *players) {
    if (!p.InChannel) continue;
    if (SecondsDiff(now, p.LastActivity) < static_cast<long long>(minutes) * 60) continue;
    const bool playerClass = ((mask & 1) && !p.IsRegistered()) || ((mask & 2) && p.IsRegistered());
    const bool channelClass = ((mask & 4) && !p.ChannelRegistered) || ((mask & 8) && p.ChannelRegistered);
    // A player whose departure is under way is not counted again.
    if (!playerClass || !channelClass || p.IsServerAdmin() || p.Leaving) continue;
    idle.push_back(static_cast<int32_t>(p.PlayerID));
  }
  for (int32_t id : idle) {
    admin.KickPlayer(id, reason, s.LoginName());
    Pause(5);
  }
  s.SendLine("kicked=" + std::to_string(idle.size()));
  s.SendOK();
}

// ------------------------------------------------------------------ bans

void Cmd_banadd(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(!s.Params.empty())) return;
  int32_t minutes = 0;
  if (s.Params.size() >= 2 && !s.ParamNumber(1, minutes)) return;
  AddBan(s, *server, s.Params[0], minutes);
}

void Cmd_bandel(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(s.Params.size() == 1)) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  server->DeleteBan(id);
  s.SendOK();
}

void Cmd_banclear(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  TBanStore(*s.Query.Storage).RemoveBans(server->ServerID);
  server->LoadBans();
  s.SendOK();
}

void Cmd_banplayer(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(!s.Params.empty())) return;
  int32_t id, minutes = 0;
  if (!s.ParamNumber(0, id)) return;
  if (s.Params.size() >= 2 && !s.ParamNumber(1, minutes)) return;
  const std::optional<TPlayerSnapshot> player = ConnectedPlayer(*server, id);
  if (!player) return s.SendError(qe::InvalidId);
  AddBan(s, *server, player->IP, minutes);
}

// ------------------------------------------------------------------ log

void Cmd_logmark(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  if (!s.CheckParamCount(!s.Params.empty())) return;
  LogFmt(lmtALL, lmdInfo, "Info", "*remark by %1* %2", {s.LoginName(), s.JoinParams()});
  s.SendOK();
}

}  // namespace vx
