// The login handshake of the voice protocol and the player-list updates
// after a change of the server type.
//
// Six steps: the client's login request and the server's login reply
// (MAINTENANCE types 3 and 4), the client's LoginStep3 and the server's
// LoginStep4 (channel list), LoginStep5 (player list) and LoginStep6 (end of
// login), COMMAND types 5 to 8. Everything here runs on the session thread
// with the registry and channel-tree locks held (udp_listener.h); the login
// request and LoginStep3 are the event's datagram (session.EventPacket).
// Each handler catches and logs its own errors under its own name.
#pragma once

#include <cstdint>
#include <string>

#include "common/wire_format.h"
#include "session/loop/session_context.h"

namespace vx {

class TClients;
class TPacket;
struct TClient;

// The datagrams, their codes and the login results (TLoginResult) are in common/wire_format.h.
constexpr int32_t kChannelListFlushSize = 472;  // a channel list packet larger than this is sent
// The reason written to the access log for a refusal ("" for -21 and unknown results).
const char* LoginResultLogReason(int32_t result);

// Registers the login request (CMD_cs_LoginStep1), LoginStep3 and command 300 (CMD_cs_PlayerQuit).
void RegisterLoginHandlers(TDispatchTable& table);

void CMD_cs_LoginStep1(TSessionContext& session) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_LoginStep3(TSessionContext& session) REQUIRES_EVENT_LOCKS(session);
void CMD_sc_LoginStep4(TSessionContext& session, TClient& player) REQUIRES_EVENT_LOCKS(session);
void CMD_sc_LoginStep5(TSessionContext& session, TClient& player) REQUIRES_EVENT_LOCKS(session);
void CMD_sc_LoginStep6(TSessionContext& session, TClient& player) REQUIRES_EVENT_LOCKS(session);
// Command 300: the player leaves (his own notice closes his connection).
void CMD_cs_PlayerQuit(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);

// A free nickname: "Guest<n>" for a blank one, the nickname plus the smallest free number when another
// player has it (or "Guest<n>" when that would exceed 30 characters), otherwise the nickname itself.
std::string GetGuestPlayerName(const TClients& clients, const std::string& nickName) REQUIRES(clients);

// After the server became a clan server: sends the player (code 108, ten per packet) the players he did
// not see before (those outside his channel tree).
void UpdateClanServerPlayerListTo(TSessionContext& session, uint32_t playerId) REQUIRES_EVENT_LOCKS(session);
// After the server became public: tells every player outside his channel tree that he left their view
// (code 101, reason 6).
void UpdatePublicServerPlayerListTo(TSessionContext& session, uint32_t playerId) REQUIRES_EVENT_LOCKS(session);

}  // namespace vx
