// The notifications that several session handlers send about players and
// channels (codes 100 to 109, 115, 130), the player entry they share with the
// login's player list, and the scope rule InScope that decides who sees whom.
//
// Every notification is a COMMAND datagram addressed to the receiving player
// (its ConnectionID and PlayerID). The Build... functions only assemble
// datagrams (any thread); the CMD_sc_... senders run on the session thread
// with the registry and channel-tree locks held (udp_listener.h), choose the
// receivers and hand the datagrams to the packet buffer. Each sender catches
// and logs its own errors ("<name> Exception: <class>.<message>").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/packets.h"
#include "session/loop/session_context.h"
#include "session/model/permissions.h"

namespace vx {

class TChannels;
class TPacketMemoryStream;
struct TChannel;
struct TClient;

// The notification codes (TNotificationCode), the reasons of 101 (kLeft...), the actions of 106 and
// 107 (kPrivilege...) and every layout are in common/wire_format.h, which packets.h brings in.

// The entries that several datagrams carry, written at the stream's position (wire::player_entry,
// wire::channel_entry).
void WritePlayerEntry(TPacketMemoryStream& stream, const TClient& client);
void WriteChannelEntry(TPacketMemoryStream& stream, const TChannel& channel);
// The server's group permission table (login reply, notification 140).
void WriteGroupPrivileges(TPacketMemoryStream& stream, TBytesField field, const TGroupPrivileges& table);

// Whether the observer sees the subject: always on a clan server; on a public server exactly when both
// are present, the subject is not leaving, and both are in the same channel tree.
bool InScope(bool clanServer, TChannels& channels, const TClient* subject, const TClient* observer) REQUIRES(channels);

// A player list packet (LoginStep5: code 7; code 108): 468 bytes, count 0, slots zero.
TPacketPtr NewPlayerListPacket(uint16_t code, const TClient& receiver);
// Appends an entry to a packet from NewPlayerListPacket; true when its ten slots are now full.
bool AddPlayerListEntry(TPacket& packet, const TClient& entry);
int32_t PlayerListCount(TPacket& packet);
// Sends receiver the entries of every record that include admits, in registry order, in packets of code
// with ten entries: each packet goes as soon as it is full, a last one with the rest.
void SendPlayerList(TSessionContext& session, TClient& receiver, uint16_t code,
                    const std::function<bool(const TClient& entry)>& include) REQUIRES_EVENT_LOCKS(session);

// Code 101 to receiver about playerId (64 bytes).
TPacketPtr BuildPlayerLeftNotice(const TClient& receiver, uint32_t playerId, uint16_t reason, uint32_t value,
                                 const std::string& text);
// Code 102 (68 bytes).
TPacketPtr BuildPlayerKickedFromChannel(const TClient& receiver, uint32_t playerId, int32_t oldChannel,
                                        int32_t newChannel, uint16_t channelPrivileges, const std::string& reason);
// Code 105 (58 bytes).
TPacketPtr BuildPlayerRequestedVoice(const TClient& receiver, uint32_t playerId, const std::string& text);
// Code 130: the 59-byte head, then the text and its terminating zero.
TPacketPtr BuildTextMessage(uint32_t connectionId, uint32_t receiverId, uint32_t senderId, uint8_t targetKind,
                            const std::string& senderName, const std::string& text);

// --- senders (session thread, registry and tree locks held) ---
void CMD_sc_NotifyPlayerEnteredScope(TSessionContext& session, uint32_t playerId) REQUIRES_EVENT_LOCKS(session);
// Tells everybody in scope (the player included, whose connection closes after it) and marks him Leaving.
// Nothing when the player is unknown, not logged in or already leaving.
// A player's quit (command 300): his own notice goes out at once and closes his connection; the notices
// to the others wait in session.PendingQuits (a quarter of a second at most) until FlushQuitNotices. When many quit at
// once, those who are leaving themselves by then are not told (their connections are closing and would drop the notices
// anyway), which keeps a mass departure from queueing one notice per pair.
void NotifyPlayerQuit(TSessionContext& session, uint32_t playerId) REQUIRES_EVENT_LOCKS(session);
// Sends the waiting quit notices to the receivers still there and not leaving.
void FlushQuitNotices(TSessionContext& session) REQUIRES_EVENT_LOCKS(session);

void CMD_sc_NotifyPlayerLeftScope(TSessionContext& session, uint32_t playerId, uint16_t reason, const std::string& text,
                                  uint32_t value) REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyPlayerKickedFromChannel(TSessionContext& session, uint32_t playerId, int32_t oldChannel,
                                          int32_t newChannel, const std::string& reason) REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyPlayerSwitchedChannel(TSessionContext& session, uint32_t playerId, int32_t oldChannel,
                                        int32_t newChannel) REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyPlayerFlagsChanged(TSessionContext& session, uint32_t playerId) REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyPlayerRequestedVoice(TSessionContext& session, uint32_t playerId, const std::string& text)
    REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyPlayerChannelPrivilegeChanged(TSessionContext& session, uint32_t playerId, uint32_t by,
                                                uint8_t action, uint8_t number) REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyPlayerPrivilegesChanged(TSessionContext& session, uint32_t playerId, uint32_t by, uint8_t action,
                                          uint8_t number) REQUIRES_EVENT_LOCKS(session);
void CMD_sc_NotifyPlayerMovedToChannel(TSessionContext& session, uint32_t playerId, uint32_t by,
                                       uint16_t channelPrivileges, int32_t newChannel, int32_t oldChannel)
    REQUIRES_EVENT_LOCKS(session);
// To the player alone: the entries of the others in his scope, ten per packet.
void CMD_sc_NotifyPlayersInSwitchedChannel(TSessionContext& session, uint32_t playerId) REQUIRES_EVENT_LOCKS(session);
// To every client: the channel is gone.
void CMD_sc_NotifyChannelDestroyed(TSessionContext& session, int32_t channelId, uint32_t by)
    REQUIRES_EVENT_LOCKS(session);
// A server text (sender 255 "SERVER", kind 2) to every server admin.
void DEBUGMessageToALLServerADMINS(TSessionContext& session, const std::string& text) REQUIRES_EVENT_LOCKS(session);
// Registers the notices the session loop sends itself (departures, flooding, removed channels).
void RegisterLoopNotices(TDispatchTable& table);

}  // namespace vx
