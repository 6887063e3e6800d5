#include "common/udp_sender.h"

#include <limits>
#include <vector>

namespace vx {

TVXUDPSender::~TVXUDPSender() { Stop(); }

void TVXUDPSender::Stop() {
  Terminate();
  Buffer.WakeSender();
  WaitFor();
}

void TVXUDPSender::Execute() {
  // Datagrams are taken and written in batches: one hold of the transport lock and one system call for
  // what is ready at once, in the order the buffer hands them out.
  constexpr size_t kBatch = 64;
  std::vector<TPacketPtr> batch;
  std::vector<TUDPOutgoing> outgoing;
  batch.reserve(kBatch);
  outgoing.reserve(kBatch);
  while (!(Terminated() && Buffer.Terminating())) {
    batch.clear();
    try {
      Buffer.NextPacketsToSend(-1, batch, kBatch);
    } catch (...) {
      // What was handed out before the error is sent below; nothing is sent or released twice.
    }
    // Empty: a terminating buffer has nothing left right now; the owner ends us once the connections are gone.
    if (batch.empty()) continue;
    if (Deadline && Deadline->Passed()) continue;  // fenced: another host may serve these peers now
    outgoing.clear();
    for (const TPacketPtr& packet : batch)
      outgoing.push_back({&packet->LocalIP, &packet->PeerIP, packet->PeerPort, packet->Memory(),
                          static_cast<size_t>(packet->Size()), packet->PeerAddress});
    try {
      UDPServer.SendMany(outgoing.data(), outgoing.size());
    } catch (...) {
      // A failed send loses datagrams; the reliable layer resends commands.
    }
  }
}

void ReceiveUDPDatagram(TCustomPacketBuffer* buffer, const TUDPServer& udpServer, const TUDPDatagram& datagram,
                        const TServingDeadline* deadline) {
  try {
    if (!buffer || buffer->Terminating() || !udpServer.Active()) return;
    // A fenced server neither acknowledges nor answers: the datagram never reaches the transport.
    if (deadline && deadline->Passed()) return;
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
