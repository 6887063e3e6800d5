// Kicks and IP bans of the voice protocol: kick from the server (301), ban
// an address (324), ban a player's address (325), lift a ban (326) and the
// ban list (410, reply 411).
//
// Session thread only, with the registry and channel-tree locks held
// (udp_listener.h). Bans live in the database; the server's cached list
// (session_server.h) is reloaded after every change made here, and at most 20
// bans may exist per virtual server, counted from that list. Server admins
// are told of each kick and ban by a text from "SERVER".
#pragma once

#include <cstdint>
#include <string>

#include "common/wire_format.h"
#include "session/loop/session_context.h"

namespace vx {

class TPacket;
struct TClient;

// The codes (TKickBanCommandCode) and layouts are in common/wire_format.h.

void RegisterKickBanHandlers(TDispatchTable& table);

void CMD_cs_PlayerKick(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerBanIp(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerBanIpPlayer(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerUnbanIp(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_InfoRequestBanIpList(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);

// The "by" text of an address ban: "IP Ban <nick>[LoginName: <login>]", its length capped as it grows.
std::string AddressBanBy(const std::string& nickName, const std::string& loginName);
// The "by" text of a player ban: "<nick>[LoginName: <login>] banned <nick>[LoginName: <login>]".
std::string PlayerBanBy(const std::string& nickName, const std::string& loginName, const std::string& targetNickName,
                        const std::string& targetLoginName);

// Sends the player off the server: he leaves his channel's list and everybody in scope, he too, is told
// (101 with reason, text and by); his own notice closes his connection, and the departure then removes
// him. The kick and the external kick and removal share it.
void SendOffServer(TSessionContext& session, TClient& player, uint16_t reason, const std::string& text, uint32_t by)
    REQUIRES_EVENT_LOCKS(session);

// The server admins' texts about kicks (also used by the external kick).
std::string KickedMessage(const std::string& nickName, const std::string& by, const std::string& reason);

}  // namespace vx
