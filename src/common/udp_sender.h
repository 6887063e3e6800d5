// The two threads around the socket of a virtual server's transport.
//
// TVXUDPSender takes datagrams from the packet buffer and writes them to the
// UDP server through the binding on which the peer's datagrams arrived
// (the datagram's LocalIP). ReceiveUDPDatagram is the socket read handler:
// it hands each datagram to the buffer and swallows every error.
//
// The sender is created suspended by the virtual server, which then resumes
// it; it ends when it has been asked to terminate and the buffer terminates
// (Stop asks, wakes it and joins it).
// The buffer and the UDP server must outlive it (the destructor joins).
// With a serving deadline (serving_deadline.h), a sender whose server is fenced writes nothing: what it
// takes from the buffer then is dropped.
#pragma once

#include "common/packet_buffer.h"
#include "common/serving_deadline.h"
#include "platform/thread.h"
#include "platform/udp_server.h"

namespace vx {

class TVXUDPSender : public TThread {
 public:
  // deadline: the server's, or null (never fenced); it must outlive the sender.
  TVXUDPSender(TCustomPacketBuffer& buffer, TUDPServer& udpServer, const TServingDeadline* deadline = nullptr)
      : Buffer(buffer), UDPServer(udpServer), Deadline(deadline) {}
  ~TVXUDPSender() override;
  // Asks the thread to end, wakes it where it waits for the buffer and joins it: a terminating buffer has
  // nothing to wake it for, and its wait would otherwise run to the buffer's next scan.
  void Stop();

  TCustomPacketBuffer& Buffer;
  TUDPServer& UDPServer;
  const TServingDeadline* const Deadline;

 protected:
  void Execute() override;
};

// The read handler: a datagram of the UDP server for the buffer (nullptr: none). Drops the datagram when
// there is no buffer, the buffer terminates, the server is not active or fenced (deadline passed; null:
// never); never raises.
void ReceiveUDPDatagram(TCustomPacketBuffer* buffer, const TUDPServer& udpServer, const TUDPDatagram& datagram,
                        const TServingDeadline* deadline = nullptr);

}  // namespace vx
