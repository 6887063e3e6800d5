// The player commands of the voice protocol: channel switch (303), move
// (330), kick from a channel (302), player flags (304), voice request (305),
// channel and server privileges (306, 307), register (308), admin register
// (310), mute (320) and upload bandwidth (340); and the shared steps of a
// player entering a channel, which the channel creation and the external
// move use too, and of a kick from a channel, which the external one uses.
//
// Session thread only, with the registry and channel-tree locks held
// (udp_listener.h). Announcements follow the scope rule of notifications.h,
// with the extra public-server rules for players who change channel tree.
#pragma once

#include <cstdint>
#include <string>

#include "common/wire_format.h"
#include "session/loop/session_context.h"

namespace vx {

class TPacket;
struct TChannel;
struct TClient;

// The codes (TPlayerCommandCode) and layouts are in common/wire_format.h.

// Privilege numbers of 106/306 (channel) and 107/307 (server): bit = 1 << number.
constexpr uint8_t kMaxPrivilegeNumber = 4;
constexpr uint8_t kServerAdminNumber = 0;
constexpr uint8_t kAllowRegisterNumber = 1;
constexpr uint8_t kRegisteredNumber = 2;
constexpr uint8_t kSuperAdminNumber = 3;
constexpr uint8_t kStickyNumber = 4;
constexpr uint8_t kChannelAdminNumber = 0;
constexpr uint8_t kOperatorNumber = 1;
constexpr uint8_t kVoiceNumber = 2;
constexpr uint8_t kAutoOperatorNumber = 3;
constexpr uint8_t kAutoVoiceNumber = 4;

void RegisterPlayerCommandHandlers(TDispatchTable& table);

void CMD_cs_PlayerKickFromChannel(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerChannelSwitch(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerFlagsChanged(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerRequestVoice(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerChangeChannelPrivilege(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerChangePrivilege(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerRegister(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerAdminRegister(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerMutePlayer(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerMovePlayer(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_PlayerSetUploadBandwidth(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);

// Announces that the player (whose ChannelID is already the new channel) switched from oldChannelId:
// 103 to every client on a clan server; on a public server 103 to the old tree when the new channel is
// in it, otherwise 101 (reason 6) to the old tree, 103 to the player, 100 to the new tree and the new
// tree's players (108) to him.
void AnnounceChannelSwitch(TSessionContext& session, TClient& player, int32_t oldChannelId)
    REQUIRES_EVENT_LOCKS(session);
// Announces a move (109, by) of the player (whose ChannelID is already the new channel); on a public
// server a change of tree first takes him out of the old tree's view (101, reason 6) and afterwards
// brings him into the new one's (100) and shows him its players (108).
void AnnounceChannelMove(TSessionContext& session, TClient& player, int32_t oldChannelId, uint32_t by)
    REQUIRES_EVENT_LOCKS(session);

// A server admin or a holder of channel admin, operator or voice needs no voice request: his flag is
// cleared and announced (104).
void DropVoiceRequestIfSpeaking(TSessionContext& session, TClient& player) REQUIRES_EVENT_LOCKS(session);
// A server admin cannot be sticky: the privilege is revoked and announced (107, by 0).
void DropStickyOfServerAdmin(TSessionContext& session, TClient& player) REQUIRES_EVENT_LOCKS(session);

// A player enters a channel (switch, move, external move): his privileges there, his ChannelID, the
// announcement (switch 103, or move 109 by `by` when moved), 104, the channels' member lists, and the
// removal of the old tree when it was an empty unregistered one.
void EnterChannel(TSessionContext& session, TClient& player, TChannel& channel, bool moved, uint32_t by)
    REQUIRES_EVENT_LOCKS(session);

// The kick from a channel (the voice command and the external one): the stripped channel rights go (also
// from the stored attributes), then the player goes into the default channel, full or password-protected
// as it may be, with notice 102 and the reason. False, with nothing moved, without a default channel.
// The caller then clears the old tree (ClearChannelUp of its top channel), which may remove the channel.
bool KickToDefaultChannel(TSessionContext& session, TClient& target, TChannel& channel, uint16_t stripped,
                          const std::string& reason) REQUIRES_EVENT_LOCKS(session);

}  // namespace vx
