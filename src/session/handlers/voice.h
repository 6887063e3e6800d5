// Voice relay and text messages: the three voice paths (own channel, whisper,
// parent-channel mode), the text command with its notification and chat log,
// and the connection and server information replies.
//
// Everything runs on the session thread with the registry and channel-tree
// locks held; the datagram is the event's (session.EventPacket) from
// session.CurrentClient. Voice is relayed without decoding: each listener gets
// one datagram holding the 22-byte VOICES2C header and the payload, copied
// once straight from the incoming datagram; nothing touches the database.
#pragma once

#include <cstdint>
#include <string>

#include "common/wire_format.h"
#include "session/loop/session_context.h"

namespace vx {

class TPacket;
struct TClient;
struct TChannel;

constexpr int32_t kMaxVoicePayload = 16385;     // longer payloads are cut to this
constexpr size_t kMaxTextMessageLength = 1024;  // longer texts are cut to this on receipt
// The codes (TVoiceCommandCode), the target kinds of texts and whispers and the layouts are in
// common/wire_format.h.

// Player flags read by the relay.
constexpr uint16_t kFlagNoWhispers = 0x04;
constexpr uint16_t kFlagNoVoice = 0x20;

// Registers voice targets 0 to 2 and commands 400, 405 and 430.
void RegisterVoiceHandlers(TDispatchTable& table);

// May the speaker be heard in the target channel? On a public server a channel other than his own must
// be a sibling of his (two top-level channels are siblings) or his parent; a moderated target needs
// channel admin, operator or voice in the speaker's current channel, or server admin.
bool MaySpeakInChannel(TSessionContext& session, const TClient* speaker, const TChannel* target)
    REQUIRES_EVENT_LOCKS(session);

void ProgressVoiceData_SendVoiceDataToChannel(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void ProgressVoiceData_SendVoiceDataWhisper(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void ProgressVoiceData_SendVoiceDataToParentChannel(TSessionContext& session, TPacket& packet)
    REQUIRES_EVENT_LOCKS(session);

void CMD_cs_InfoSendText(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);
void CMD_cs_InfoRequestPlayerConnectionInfoOnId(TSessionContext& session, TPacket& packet)
    REQUIRES_EVENT_LOCKS(session);
void CMD_cs_InfoRequestServerInfo(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session);

// Logs the text (chat switch on; to all and to an existing channel) and sends notification 130 to each
// recipient: kind 0 everybody, kind 1 the clients in that channel, kind 2 that player.
void CMD_sc_NotifyTextMessage(TSessionContext& session, const std::string& text, uint32_t senderId, uint8_t targetKind,
                              const std::string& senderName, int32_t targetId) REQUIRES_EVENT_LOCKS(session);

}  // namespace vx
