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

namespace vx {

class TVXUDPListener;
class TDispatchTable;
class TPacket;
struct TChannel;

enum TChannelCommandCode : uint16_t {
  ccChannelCreate = 201,
  ccChannelChangePassword = 203,
  ccChannelPasswordChanged = 204,  // reply to the requester
  ccChannelChangeProperties = 205,
  ccChannelChangeName = 206,
  ccChannelChangeTopic = 207,
  ccChannelChangeDescription = 208,
  ccChannelDestroy = 209,
  ccChannelChangeMaxUsers = 210,
  ccChannelChangeOrder = 212,
};

enum TChannelNotificationCode : uint16_t {
  ncChannelCreated = 110,
  ncChannelNameChanged = 111,
  ncChannelTopicChanged = 112,
  ncChannelPropertiesChanged = 113,
  ncChannelDescriptionChanged = 114,
  ncChannelMaxUsersChanged = 116,
  ncChannelOrderChanged = 117,
};

// Refusal of a flag change on a sub-channel (a code without a message text).
constexpr int32_t rcSubChannelFlagsFixed = -123;

// The tree holds at most this many channels besides the first.
constexpr size_t kMaxChannels = 1000;
constexpr int16_t kOrderWithoutPermission = 3200;

void RegisterChannelCommandHandlers(TDispatchTable& table);

void CMD_cs_ChannelCreate(TVXUDPListener& session, TPacket& packet);
void CMD_cs_ChannelChangePassword(TVXUDPListener& session, TPacket& packet);
void CMD_cs_ChannelChangeProperties(TVXUDPListener& session, TPacket& packet);
void CMD_cs_ChannelChangeName(TVXUDPListener& session, TPacket& packet);
void CMD_cs_ChannelChangeTopic(TVXUDPListener& session, TPacket& packet);
void CMD_cs_ChannelChangeDescription(TVXUDPListener& session, TPacket& packet);
void CMD_cs_ChannelDestroy(TVXUDPListener& session, TPacket& packet);
void CMD_cs_ChannelChangeMaxUsers(TVXUDPListener& session, TPacket& packet);
void CMD_cs_ChannelChangeOrder(TVXUDPListener& session, TPacket& packet);

// Notifications to every client of the registry; by = the acting player's id, 0 for the server.
void CMD_sc_NotifyChannelCreated(TVXUDPListener& session, const TChannel& channel, uint32_t by);
void CMD_sc_NotifyChannelNameChanged(TVXUDPListener& session, const TChannel& channel, uint32_t by);
void CMD_sc_NotifyChannelTopicChanged(TVXUDPListener& session, const TChannel& channel, uint32_t by);
void CMD_sc_NotifyChannelPropertiesChanged(TVXUDPListener& session, const TChannel& channel, uint32_t by);
void CMD_sc_NotifyChannelDescriptionChanged(TVXUDPListener& session, const TChannel& channel, uint32_t by);
void CMD_sc_NotifyChannelMaxUsersChanged(TVXUDPListener& session, const TChannel& channel, uint32_t by);
void CMD_sc_NotifyChannelOrderChanged(TVXUDPListener& session, const TChannel& channel, uint32_t by);

// Clears operator, voice, auto-operator and auto-voice of every player in the channel's tree and
// announces each cleared right (106, by 0, action 3, numbers 1 to 4).
void RemoveModeratedFlags(TVXUDPListener& session, int32_t channelId);

}  // namespace vx
