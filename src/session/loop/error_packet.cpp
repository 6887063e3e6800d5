#include "session/loop/error_packet.h"

#include <string>

#include "common/packet_buffer.h"
#include "platform/log_file.h"
#include "session/model/client_record.h"

namespace vx {

TPacketPtr BuildErrorPacket(int32_t code, uint32_t connectionID, uint32_t playerID, uint16_t failedCommand,
                            uint32_t failedSequenceNr) {
  TPacketPtr packet = NewCommandPacket(static_cast<uint16_t>(code), connectionID, playerID);
  packet->WriteField(wire::error_reply::FailedCommand, failedCommand);
  packet->WriteField(wire::error_reply::FailedSequenceNr, failedSequenceNr);
  return packet;
}

void CMD_sc_ErrorPacket(TCustomPacketBuffer& buffer, const TClient& client, int32_t code, uint16_t failedCommand,
                        uint32_t failedSequenceNr, int32_t serverId) {
  try {
    buffer.SendToPlayer(BuildErrorPacket(code, client.ConnectionID, client.PlayerID, failedCommand, failedSequenceNr));
  } catch (const std::exception& e) {
    Log(lmtERROR, lmdAll, "UDP Listener",
        "SID: " + std::to_string(serverId) + " CMD_sc_ErrorPacket Exception: " + ExceptionClassName(e) + "." +
            e.what());
  }
}

}  // namespace vx
