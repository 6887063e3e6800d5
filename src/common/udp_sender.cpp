#include "common/udp_sender.h"

#include <limits>

namespace vx {

TVXUDPSender::~TVXUDPSender() {
  Terminate();
  WaitFor();
}

void TVXUDPSender::Execute() {
  while (!(Terminated() && Buffer.Terminating())) {
    TPacketPtr packet;
    try {
      packet = Buffer.NextPacketToSend(-1);
    } catch (...) {
      // Nothing was handed out, so nothing can be sent or released twice: look again.
      continue;
    }
    if (!packet) {
      // A terminating buffer has nothing left right now; the owner ends us once the connections are gone.
      continue;
    }
    try {
      UDPServer.SendTo(packet->LocalIP, packet->PeerIP, packet->PeerPort, packet->Memory(),
                       static_cast<size_t>(packet->Size()));
    } catch (...) {
      // A failed send loses one datagram; the reliable layer resends commands.
    }
  }
}

void ReceiveUDPDatagram(TCustomPacketBuffer* buffer, const TUDPServer& udpServer, const TUDPDatagram& datagram) {
  try {
    if (!buffer || buffer->Terminating() || !udpServer.Active()) return;
    if (datagram.Size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
    auto packet = std::make_unique<TPacket>();
    packet->SetPeer(datagram.PeerIP, datagram.PeerPort, datagram.LocalIP);
    packet->LoadFromBuffer(datagram.Data, static_cast<int32_t>(datagram.Size));
    buffer->ReceiveDatagram(std::move(packet));
  } catch (...) {
    // A bad datagram is dropped without a word.
  }
}

}  // namespace vx
