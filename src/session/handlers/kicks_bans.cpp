#include "session/handlers/kicks_bans.h"

#include "common/packet_buffer.h"
#include "config/settings.h"
#include "platform/date_time.h"
#include "platform/text_utils.h"
#include "session/handlers/command_support.h"
#include "session/handlers/notifications.h"
#include "session/model/channels.h"
#include "session/model/result_codes.h"
#include "session/model/session_server.h"
#include "storage/ban_store.h"

namespace vx {

namespace {

// Appends a piece to a short string whose length is capped after each piece.
void AppendCapped(std::string& text, const std::string& piece, size_t cap) {
  text += piece;
  if (text.size() > cap) text.resize(cap);
}

// Stores one ban and reloads the server's list. False without a storage.
bool StoreBan(TSessionContext& session, int32_t minutes, const std::string& address, const std::string& by)
    REQUIRES_EVENT_LOCKS(session) {
  TCustomStorage* storage = session.Server.Storage;
  if (!storage) return false;
  TBanStore(*storage).AddBan(session.ServerID, minutes, address, by);
  session.Server.LoadBans();
  return true;
}

}  // namespace

void RegisterKickBanHandlers(TDispatchTable& table) {
  table.SetCommand(ccPlayerKick, CMD_cs_PlayerKick);
  table.SetCommand(ccPlayerBanIp, CMD_cs_PlayerBanIp);
  table.SetCommand(ccPlayerBanIpPlayer, CMD_cs_PlayerBanIpPlayer);
  table.SetCommand(ccPlayerUnbanIp, CMD_cs_PlayerUnbanIp);
  table.SetCommand(ccInfoRequestBanIpList, CMD_cs_InfoRequestBanIpList);
}

std::string AddressBanBy(const std::string& nickName, const std::string& loginName) {
  std::string by;
  AppendCapped(by, "IP Ban " + nickName, 36);
  AppendCapped(by, "[LoginName: ", 48);
  AppendCapped(by, loginName, 77);
  AppendCapped(by, "]", 78);
  return by;
}

std::string PlayerBanBy(const std::string& nickName, const std::string& loginName, const std::string& targetNickName,
                        const std::string& targetLoginName) {
  std::string by;
  AppendCapped(by, nickName + "[LoginName: ", 41);
  AppendCapped(by, loginName, 70);
  AppendCapped(by, "] banned ", 79);
  AppendCapped(by, targetNickName, 108);
  AppendCapped(by, "[LoginName: ", 120);
  AppendCapped(by, targetLoginName, 149);
  AppendCapped(by, "]", 150);
  return by;
}

std::string KickedMessage(const std::string& nickName, const std::string& by, const std::string& reason) {
  std::string text = "Client \"" + nickName + "\" got kicked from Server by \"" + by + "\"";
  if (!reason.empty()) text += ", reason \"" + reason + "\"";
  return text;
}

void SendOffServer(TSessionContext& session, TClient& player, uint16_t reason, const std::string& text, uint32_t by)
    REQUIRES_EVENT_LOCKS(session) {
  if (TChannel* channel = session.Channels().GetChannelByID(player.ChannelID))
    session.Channels().ClientLeftChannel(channel, &player);
  CMD_sc_NotifyPlayerLeftScope(session, player.PlayerID, reason, text, by);
}

namespace {

// A server admin is kicked or banned by server admins only.
bool MayActOn(const TClient& sender, const TClient& target) {
  return !target.IsServerAdmin() || sender.IsServerAdmin();
}

void LogServerKick(TSessionContext& session, const TClient& target, const TClient& sender, const std::string& reason)
    REQUIRES_EVENT_LOCKS(session) {
  if (!GetSettings().Log.kick_server) return;
  session.WriteLogFmt(lmtALL, lmdInfo,
                      {target.NickName.str(), target.LoginName.str(), target.AccountID, sender.NickName.str(),
                       sender.LoginName.str(), sender.AccountID, reason},
                      "[PlayerName: %1, LoginName: %2, DBID: %3] got kicked from server by [PlayerName: %4, "
                      "LoginName: %5, DBID: %6], reason: %7",
                      "ServerKickLog");
}

// Players already connected from the address stay.
void AnnounceAddressBan(TSessionContext& session, const std::string& address, const TClient& sender, uint16_t minutes)
    REQUIRES_EVENT_LOCKS(session) {
  std::string text = "IP \"" + address + "\" got banned from Server by \"" + sender.NickName.str() + "\"";
  if (minutes != 0) text += ", for " + std::to_string(minutes) + " Minutes";
  DEBUGMessageToALLServerADMINS(session, text);
}

// A full list refuses the ban, but the player goes all the same.
void BanPlayerAddress(TSessionContext& session, const TClient& sender, const TClient& target, uint16_t minutes)
    REQUIRES_EVENT_LOCKS(session) {
  if (session.Server.BanCount() >= kMaxBans) return session.ErrorReply(rcMaxRecordCount);
  const std::string address = session.Buffer().GetConnectionInfo(target.PlayerID).PeerIP;
  StoreBan(session, minutes, address,
           PlayerBanBy(sender.NickName.str(), sender.LoginName.str(), target.NickName.str(), target.LoginName.str()));
}

void AnnouncePlayerBan(TSessionContext& session, const TClient& target, const TClient& sender,
                       const std::string& reason) REQUIRES_EVENT_LOCKS(session) {
  std::string text =
      "Client \"" + target.NickName.str() + "\" got banned from Server by \"" + sender.NickName.str() + "\"";
  if (!reason.empty()) text += ", reason \"" + reason + "\"";
  DEBUGMessageToALLServerADMINS(session, text);
}

}  // namespace

void CMD_cs_PlayerKick(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerKick", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const uint32_t targetId = packet.ReadField(wire::player_kick::PlayerID);
    const std::string reason = packet.ReadField(wire::player_kick::Reason);
    TClient* target = session.Clients().GetClient(targetId);
    if (!target) return session.ErrorReply(rcPlayerIdNotFound);
    if (!HasPermission(sender, upKickPlayerFromServer, GroupTable(session)) || !MayActOn(*sender, *target))
      return session.ErrorReply(rcInsufficientPermission);
    DEBUGMessageToALLServerADMINS(session, KickedMessage(target->NickName.str(), sender->NickName.str(), reason));
    SendOffServer(session, *target, kLeftKicked, reason, sender->PlayerID);
    LogServerKick(session, *target, *sender, reason);
  });
}

void CMD_cs_PlayerBanIp(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerBanIp", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const uint16_t minutes = packet.ReadField(wire::ban_ip::Minutes);
    const std::string address = Cut(packet.ReadField(wire::ban_ip::Address), kLongTextCapacity);
    if (!HasPermission(sender, upAdminBanIp, GroupTable(session))) return session.ErrorReply(rcInsufficientPermission);
    if (session.Server.BanCount() >= kMaxBans) return session.ErrorReply(rcMaxRecordCount);
    StoreBan(session, minutes, address, AddressBanBy(sender->NickName.str(), sender->LoginName.str()));
    AnnounceAddressBan(session, address, *sender, minutes);
  });
}

void CMD_cs_PlayerBanIpPlayer(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerBanIpPlayer", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const uint32_t targetId = packet.ReadField(wire::ban_ip_player::PlayerID);
    const uint16_t minutes = packet.ReadField(wire::ban_ip_player::Minutes);
    const std::string reason = packet.ReadField(wire::ban_ip_player::Reason);
    if (!HasPermission(sender, upAdminBanIp, GroupTable(session))) return session.ErrorReply(rcInsufficientPermission);
    TClient* target = session.Clients().GetClient(targetId);
    if (!target) return session.ErrorReply(rcPlayerIdNotFound);
    if (!MayActOn(*sender, *target)) return session.ErrorReply(rcInsufficientPermission);
    BanPlayerAddress(session, *sender, *target, minutes);
    AnnouncePlayerBan(session, *target, *sender, reason);
    // He stays in his channel's list until his connection is gone.
    CMD_sc_NotifyPlayerLeftScope(session, targetId, kLeftKicked, reason, sender->PlayerID);
  });
}

void CMD_cs_PlayerUnbanIp(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerUnbanIp", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const std::string address = Cut(packet.ReadField(wire::unban_ip::Address), kLongTextCapacity);
    if (!HasPermission(sender, upAdminBanIp, GroupTable(session))) return session.ErrorReply(rcInsufficientPermission);
    if (TCustomStorage* storage = session.Server.Storage) TBanStore(*storage).DeleteBansOf(session.ServerID, address);
    sender->FloodTime = Now();
    if (sender->FloodCount > 1) --sender->FloodCount;
    session.Server.LoadBans();
  });
}

void CMD_cs_InfoRequestBanIpList(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_InfoRequestBanIpList", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* requester = session.CurrentClient;
    if (!requester) return;
    // Banned addresses and their reasons are for those who may ban, as the connection info hides
    // addresses from everyone else.
    if (!HasPermission(requester, upAdminBanIp, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    const std::vector<TBanEntry> bans = session.Server.BanList();
    TPacketPtr reply = NewCommandPacket(ccInfoReplyBanIpList, requester->ConnectionID, requester->PlayerID);
    reply->WriteField(wire::ban_list::Count, static_cast<uint32_t>(bans.size()));
    for (const TBanEntry& ban : bans) {
      reply->WriteCString(ban.IP);
      reply->WriteU16(static_cast<uint16_t>(ban.Minutes));
      reply->WriteCString(ban.By);
    }
    session.Send(std::move(reply));
  });
}

}  // namespace vx
