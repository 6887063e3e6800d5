// The two threads around the socket of a virtual server's transport.
//
// TVXUDPSender takes datagrams from the packet buffer and writes them to the
// UDP server through the binding on which the peer's datagrams arrived
// (the datagram's LocalIP). ReceiveUDPDatagram is the socket read handler:
// it hands each datagram to the buffer and swallows every error.
//
// The sender is created suspended by the virtual server, which then resumes
// it; it ends when it has been asked to terminate and the buffer terminates.
// The buffer and the UDP server must outlive it (the destructor joins).
#pragma once

#include "common/packet_buffer.h"
#include "platform/thread.h"
#include "platform/udp_server.h"

namespace vx {

class TVXUDPSender : public TThread {
 public:
  TVXUDPSender(TCustomPacketBuffer& buffer, TUDPServer& udpServer) : Buffer(buffer), UDPServer(udpServer) {}
  ~TVXUDPSender() override;

  TCustomPacketBuffer& Buffer;
  TUDPServer& UDPServer;

 protected:
  void Execute() override;
};

// The read handler: a datagram of the UDP server for the buffer (nullptr: none). Drops the datagram when
// there is no buffer, the buffer terminates or the server is not active; never raises.
void ReceiveUDPDatagram(TCustomPacketBuffer* buffer, const TUDPServer& udpServer, const TUDPDatagram& datagram);

}  // namespace vx
