// The error reply: a COMMAND datagram (ErrorPacketSize bytes) that refuses a
// player's command with a negative result code (result_codes.h) and names the
// refused command: its PacketType is the code as a 16-bit two's-complement
// value, addressed to the player, and its payload the refused command's
// PacketType and SequenceNr (wire::error_reply). Sequence number, resend
// count, fragment count and CRC are filled by the transport.
//
// Called on the session thread with the registry and tree locks held; the
// send takes the transport lock inside.
#pragma once

#include <cstdint>

#include "common/packets.h"

namespace vx {

class TCustomPacketBuffer;
struct TClient;

TPacketPtr BuildErrorPacket(int32_t code, uint32_t connectionID, uint32_t playerID, uint16_t failedCommand,
                            uint32_t failedSequenceNr);

// Builds the reply for the player and queues it with SendToPlayer, without
// closing the connection. Errors are logged as ERROR/All "UDP Listener"
// "SID: <serverId> CMD_sc_ErrorPacket Exception: <class>.<message>"; nothing is sent then.
void CMD_sc_ErrorPacket(TCustomPacketBuffer& buffer, const TClient& client, int32_t code, uint16_t failedCommand,
                        uint32_t failedSequenceNr, int32_t serverId);

}  // namespace vx
