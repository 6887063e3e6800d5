// Helpers shared by the transport tests: datagram builders and drains of a
// buffer's two outputs at the manual clock's current time.
#pragma once

#include <string>
#include <vector>

#include "common/packet_buffer.h"

namespace vx::testing {

struct TEvent {
  uint32_t PlayerID = 0;
  TPacketEventKind Kind = PacketEvent;
  TPacketPtr Packet;
};

inline TPacketPtr Addressed(TPacketPtr p, const std::string& peerIP = "10.0.0.2", uint16_t peerPort = 5000,
                            const std::string& localIP = "127.0.0.1") {
  p->SetPeer(peerIP, peerPort, localIP);
  return p;
}

// A command as a peer's sender would put it on the wire.
inline TPacketPtr WireCommand(uint32_t connectionID, uint32_t playerID, uint32_t sequenceNr, uint16_t type,
                              uint16_t resendCount = 0, int32_t payload = 0, uint8_t fragmentsLeft = 0) {
  auto p = NewCommandPacket(type, connectionID, playerID);
  for (int32_t i = 0; i < payload; ++i) p->WriteU8(static_cast<uint8_t>(sequenceNr + i));
  auto h = p->CommandHeader();
  h.SetSequenceNr(sequenceNr);
  h.SetResendCount(resendCount);
  h.SetFragmentsLeft(fragmentsLeft);
  p->UpdateCRC();
  return Addressed(std::move(p));
}

inline std::vector<TPacketPtr> DrainSend(TCustomPacketBuffer& buffer, size_t limit = 100000) {
  std::vector<TPacketPtr> out;
  int32_t wait = 0;
  while (out.size() < limit) {
    TPacketPtr p = buffer.PollPacketToSend(wait);
    if (!p) break;
    out.push_back(std::move(p));
  }
  return out;
}

inline std::vector<TEvent> DrainEvents(TCustomPacketBuffer& buffer, size_t limit = 100000) {
  std::vector<TEvent> out;
  int32_t wait = 0;
  while (out.size() < limit) {
    TEvent e;
    if (!buffer.PollEvent(e.PlayerID, e.Kind, e.Packet, wait)) break;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace vx::testing
