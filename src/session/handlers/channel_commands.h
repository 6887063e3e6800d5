// The channel commands of the voice protocol (201 to 212): create, change
// password, properties, name, topic, description, player limit and order,
// and destroy; the channel notifications 110 to 117 and the password reply
// 204; RemoveModeratedFlags.
//
// Each handler runs on the session thread with the registry and channel-tree
// locks held, for a logged-in client that is not flooding (udp_listener.h).
// It checks in a fixed order (a refusal is the error reply, most often
// -1009), changes the tree (registered channels are written through by the
// tree), and tells every client about the change.
#pragma once

#include <cstdint>
#include <string>

#include "common/wire_format.h"
#include "session/loop/session_context.h"

namespace vx {

class TPacket;
struct TChannel;

// The codes (TChannelCommandCode, TChannelNotificationCode) and layouts are in common/wire_format.h; a
// flag change on a sub-channel is refused with rcSubChannelFlagsFixed.

// The tree holds at most this many channels besides the first.
constexpr size_t kMaxChannels = 1000;
constexpr int16_t kOrderWithoutPermission = 3200;

void RegisterChannelCommandHandlers(TDispatchTable& table);

void CMD_cs_ChannelCreate(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_ChannelChangePassword(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_ChannelChangeProperties(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_ChannelChangeName(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_ChannelChangeTopic(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_ChannelChangeDescription(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_ChannelDestroy(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_ChannelChangeMaxUsers(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_ChannelChangeOrder(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);

// Notifications to every client of the registry; by = the acting player's id, 0 for the server.
void CMD_sc_NotifyChannelCreated(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyChannelNameChanged(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyChannelTopicChanged(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyChannelPropertiesChanged(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyChannelDescriptionChanged(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyChannelMaxUsersChanged(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyChannelOrderChanged(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session);

// Steps that the properties command and the external registration change share.
// The channel's rows and those of its sub-channels are dropped (it became unregistered); with
// removeWhenEmpty its tree goes too when nobody is in it. The channel, or null when it went.
TChannel* ForgetChannelRows(TSessionContext& session, TChannel& channel, bool removeWhenEmpty)
    REQUIRES_EVENT_LOCKS(session);
// A registered channel's row and its players' rights in it are written through.
void StoreChannelAndRights(TSessionContext& session, TChannel& channel) REQUIRES_EVENT_LOCKS(session);
// The sub-channels take the channel's flags; each is stored (when registered) and announced (113, by),
// and loses the moderated rights of its players when the channel became unmoderated.
void AnnounceSubChannelProperties(TSessionContext& session, TChannel& channel, uint32_t by, bool unmoderated)
    REQUIRES_EVENT_LOCKS(session);

// Clears operator, voice, auto-operator and auto-voice of every player in the channel's tree and
// announces each cleared right (106, by 0, action 3, numbers 1 to 4).
void RemoveModeratedFlags(TSessionContext& session, int32_t channelId) REQUIRES_EVENT_LOCKS(session);

}  // namespace vx
