#include "session/kicks_bans.h"

#include "common/packet_buffer.h"
#include "config/settings.h"
#include "platform/date_time.h"
#include "platform/text_utils.h"
#include "session/channels.h"
#include "session/command_support.h"
#include "session/notifications.h"
#include "session/result_codes.h"
#include "storage/ban_store.h"

namespace vx {

namespace {

// Appends a piece to a short string whose length is capped after each piece.
void AppendCapped(std::string& text, const std::string& piece, size_t cap) {
  text += piece;
  if (text.size() > cap) text.resize(cap);
}

// Stores one ban and reloads the server's list. False without a storage.
bool StoreBan(TVXUDPListener& session, int32_t minutes, const std::string& address, const std::string& by) {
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

void CMD_cs_PlayerKick(TVXUDPListener& session, TPacket& packet) {
  GuardHandler(session, "CMD_cs_PlayerKick", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const uint32_t targetId = ReadU32At(packet, 24);
    const std::string reason = ReadShortAt(packet, 28);
    // 1.
    TClient* target = session.Clients().GetClient(targetId);
    if (!target) return session.ErrorReply(rcPlayerIdNotFound);
    if (!HasPermission(sender, upKickPlayerFromServer, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    if (target->IsServerAdmin() && !sender->IsServerAdmin()) return session.ErrorReply(rcInsufficientPermission);
    // 2.
    DEBUGMessageToALLServerADMINS(session, KickedMessage(target->NickName.str(), sender->NickName.str(), reason));
    // 3. His own notice closes his connection; the departure then removes him.
    if (TChannel* channel = session.Channels().GetChannelByID(target->ChannelID))
      session.Channels().ClientLeftChannel(channel, target);
    CMD_sc_NotifyPlayerLeftScope(session, targetId, kLeftKicked, reason, sender->PlayerID);
    // 4.
    if (GetSettings().Log.kick_server)
      session.WriteLogFmt(lmtALL, lmdInfo,
                          {target->NickName.str(), target->LoginName.str(), target->AccountID, sender->NickName.str(),
                           sender->LoginName.str(), sender->AccountID, reason},
                          "[PlayerName: %1, LoginName: %2, DBID: %3] got kicked from server by [PlayerName: %4, "
                          "LoginName: %5, DBID: %6], reason: %7",
                          "ServerKickLog");
  });
}

void CMD_cs_PlayerBanIp(TVXUDPListener& session, TPacket& packet) {
  GuardHandler(session, "CMD_cs_PlayerBanIp", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const uint16_t minutes = ReadU16At(packet, 24);
    const std::string address = Cut(ReadCStringAt(packet, 26), 255);
    // 1.
    if (!HasPermission(sender, upAdminBanIp, GroupTable(session))) return session.ErrorReply(rcInsufficientPermission);
    if (session.Server.BanCount() >= kMaxBans) return session.ErrorReply(rcMaxRecordCount);
    // 2., 3.
    StoreBan(session, minutes, address, AddressBanBy(sender->NickName.str(), sender->LoginName.str()));
    // 4. Players already connected from there stay.
    std::string text = "IP \"" + address + "\" got banned from Server by \"" + sender->NickName.str() + "\"";
    if (minutes != 0) text += ", for " + std::to_string(minutes) + " Minutes";
    DEBUGMessageToALLServerADMINS(session, text);
  });
}

void CMD_cs_PlayerBanIpPlayer(TVXUDPListener& session, TPacket& packet) {
  GuardHandler(session, "CMD_cs_PlayerBanIpPlayer", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const uint32_t targetId = ReadU32At(packet, 24);
    const uint16_t minutes = ReadU16At(packet, 28);
    const std::string reason = ReadShortAt(packet, 30);
    // 1.
    if (!HasPermission(sender, upAdminBanIp, GroupTable(session))) return session.ErrorReply(rcInsufficientPermission);
    TClient* target = session.Clients().GetClient(targetId);
    if (!target) return session.ErrorReply(rcPlayerIdNotFound);
    if (target->IsServerAdmin() && !sender->IsServerAdmin()) return session.ErrorReply(rcInsufficientPermission);
    // 2.
    const std::string address = session.Buffer().GetConnectionInfo(targetId).PeerIP;
    // 3. A full list refuses the ban, but the player goes all the same.
    if (session.Server.BanCount() < kMaxBans)
      StoreBan(session, minutes, address,
               PlayerBanBy(sender->NickName.str(), sender->LoginName.str(), target->NickName.str(),
                           target->LoginName.str()));
    else
      session.ErrorReply(rcMaxRecordCount);
    // 4.
    std::string text =
        "Client \"" + target->NickName.str() + "\" got banned from Server by \"" + sender->NickName.str() + "\"";
    if (!reason.empty()) text += ", reason \"" + reason + "\"";
    DEBUGMessageToALLServerADMINS(session, text);
    // 5. He stays in his channel's list until his connection is gone.
    CMD_sc_NotifyPlayerLeftScope(session, targetId, kLeftKicked, reason, sender->PlayerID);
  });
}

void CMD_cs_PlayerUnbanIp(TVXUDPListener& session, TPacket& packet) {
  GuardHandler(session, "CMD_cs_PlayerUnbanIp", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const std::string address = Cut(ReadCStringAt(packet, 24), 255);
    if (!HasPermission(sender, upAdminBanIp, GroupTable(session))) return session.ErrorReply(rcInsufficientPermission);
    if (TCustomStorage* storage = session.Server.Storage) TBanStore(*storage).DeleteBansOf(session.ServerID, address);
    sender->FloodTime = Now();
    if (sender->FloodCount > 1) --sender->FloodCount;
    session.Server.LoadBans();
  });
}

void CMD_cs_InfoRequestBanIpList(TVXUDPListener& session, TPacket& packet) {
  GuardHandler(session, "CMD_cs_InfoRequestBanIpList", [&] {
    TClient* requester = session.CurrentClient;
    if (!requester) return;
    // Banned addresses and their reasons are for those who may ban, as the connection info hides
    // addresses from everyone else.
    if (!HasPermission(requester, upAdminBanIp, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    const std::vector<TBanEntry> bans = session.Server.BanList();
    TPacketPtr reply = NewCommandPacket(ccInfoReplyBanIpList, requester->ConnectionID, requester->PlayerID);
    reply->WriteU32(static_cast<uint32_t>(bans.size()));
    for (const TBanEntry& ban : bans) {
      reply->WriteCString(ban.IP);
      reply->WriteU16(static_cast<uint16_t>(ban.Minutes));
      reply->WriteCString(ban.By);
    }
    session.Send(std::move(reply));
  });
}

}  // namespace vx
