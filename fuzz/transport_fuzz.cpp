// Fuzz target: arbitrary bytes as a series of datagrams for a packet buffer
// holding a few connections in different states, with the clock moving and
// both of the buffer's outputs drained after every datagram.
//
// Input: byte 0 picks the side (bit 0) and the connection states; then
// records of [u16 length | flags<<12] [u8 clock step] [length bytes]. Flag
// 0x8000 stores a correct CRC so that the input gets past the checksum.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/packet_buffer.h"

namespace {

using namespace vx;

void Drain(TCustomPacketBuffer& b) {
  int32_t wait = 0;
  for (int i = 0; i < 64; ++i)
    if (!b.PollPacketToSend(wait)) break;
  uint32_t player;
  TPacketEventKind kind;
  TPacketPtr packet;
  for (int i = 0; i < 64; ++i) {
    if (!b.PollEvent(player, kind, packet, wait)) break;
    if (kind == ConnectionLostEvent || kind == ConnectionClosedEvent) b.RemoveConnection(player);
    // The session thread parses payloads with the stream readers; exercise them on what it is given.
    if (packet && packet->IsCommand()) {
      (void)packet->ReadField(TCStringField{CommandHeaderSize});
      try {
        (void)packet->ReadShortString(kShortStringCapacity);
      } catch (const EStreamError&) {
      }
    }
    packet.reset();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TManualClock clock;
  const uint8_t mode = data[0];
  TCustomPacketBuffer buffer(mode & 1 ? bsClient : bsServer, mode & 1 ? 3 : ServerBufferFlags, clock);
  for (uint32_t id = 1; id <= 3; ++id) {
    buffer.AddConnection(id, id, "127.0.0.1", 1, 5000, "127.0.0.1");
    TLockGuard g(buffer.TransportLock());
    TSingleConnection* c = buffer.FindConnection(id);
    c->State = static_cast<TConnectionState>(((mode >> (id * 2 - 1)) & 3) % 3);  // PreConnected..Closing
    if (id == 3) c->Limiter.SetLimit(mode & 0x80 ? 1000 : 0);
  }
  buffer.SendToPlayer(NewCommandPacket(8, 0, 2));
  if (mode & 0x40) {
    auto big = NewCommandPacket(6, 0, 1);
    big->WriteZeros(1500);
    buffer.SendToPlayer(std::move(big), (mode & 0x20) != 0);
  }

  size_t pos = 1;
  while (pos + 3 <= size) {
    const uint16_t head = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
    const uint8_t step = data[pos + 2];
    pos += 3;
    size_t length = head & 0x0FFF;
    if (length > size - pos) length = size - pos;
    auto packet = std::make_unique<TPacket>();
    packet->LoadFromBuffer(data + pos, static_cast<int32_t>(length));
    packet->SetPeer("127.0.0.1", static_cast<uint16_t>(5000 + (head >> 12 & 3)), "127.0.0.1");
    pos += length;
    if ((head & 0x8000) && (packet->IsCommand() || packet->IsMaintenance())) packet->UpdateCRC();
    try {
      buffer.ReceiveDatagram(std::move(packet));
    } catch (const std::exception&) {
      // Refused datagrams are dropped by the socket read handler.
    }
    if (head & 0x4000) {
      auto reply = NewCommandPacket(static_cast<uint16_t>(step), 0, step % 4);
      reply->WriteZeros(step * 7);
      try {
        buffer.SendToPlayer(std::move(reply), step > 250);
      } catch (const std::exception&) {
      }
    }
    clock.AdvanceMs(step * 4);
    Drain(buffer);
  }
  buffer.MarkStopped(1);
  buffer.MarkStopped(0);
  return 0;
}
