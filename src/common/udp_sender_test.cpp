// The transport on real loopback sockets: the read handler, the sender thread
// and the choice of the binding a reply leaves through.
#include "common/udp_sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace vx {
namespace {

class TClientSocket {
 public:
  TClientSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~TClientSocket() { close(fd_); }
  void Send(const char* ip, uint16_t port, TPacket& p) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    sendto(fd_, p.Memory(), static_cast<size_t>(p.Size()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  TPacketPtr Receive(std::string* fromIP) {
    uint8_t buf[2048];
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return nullptr;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    *fromIP = text;
    auto p = std::make_unique<TPacket>();
    p->LoadFromBuffer(buf, static_cast<int32_t>(n));
    return p;
  }

 private:
  int fd_;
};

TEST(UDPTransportTest, ReplyLeavesThroughTheBindingTheClientUsed) {
  TUDPServer udp;
  udp.SetBindings({{"127.0.0.1", 0}, {"127.0.0.2", 0}});
  TCustomPacketBuffer buffer(bsServer, ServerBufferFlags);
  udp.SetOnRead([&](TUDPServer& s, const TUDPDatagram& d) { ReceiveUDPDatagram(&buffer, s, d); });
  TVXUDPSender sender(buffer, udp);
  sender.Resume();
  udp.SetActive(true);
  uint16_t port = udp.BoundBindings()[1].Port;

  TClientSocket client;
  auto garbage = NewCommandPacket(1, 2, 3);  // no CRC: dropped silently by the read handler
  client.Send("127.0.0.2", port, *garbage);
  auto login = NewMaintenancePacket(mtLoginRequest, 0, 0);
  login->UpdateCRC();
  client.Send("127.0.0.2", port, *login);

  uint32_t player;
  TPacketEventKind kind;
  TPacketPtr request;
  buffer.NextEvent(player, kind, request);
  ASSERT_EQ(kind, PacketEvent);
  ASSERT_TRUE(request->IsMaintenance());
  EXPECT_EQ(request->LocalIP, "127.0.0.2");
  EXPECT_EQ(request->PeerIP, "127.0.0.1");
  buffer.AddConnection(7, 99, request->LocalIP, 1, request->PeerPort, request->PeerIP);
  buffer.SendToPlayer(NewCommandPacket(6, 0, 7));

  std::string from;
  TPacketPtr reply = client.Receive(&from);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(from, "127.0.0.2");
  ASSERT_TRUE(reply->IsValid());
  EXPECT_EQ(reply->CommandHeader().ConnectionID(), 99u);
  EXPECT_EQ(reply->CommandHeader().SequenceNr(), 1u);
  auto ack = NewAckPacket(0, 99, 7, 1);
  client.Send("127.0.0.2", port, *ack);

  // Stop as the virtual server does: marks, then the sender, then the socket.
  buffer.SendToPlayer(NewCommandPacket(101, 0, 7), true);  // a farewell still leaves after the marks
  buffer.MarkStopped(1);
  buffer.MarkStopped(0);
  TPacketPtr farewell;
  do {
    farewell = client.Receive(&from);
  } while (farewell && farewell->IsCommand() && farewell->CommandHeader().PacketType() != 101);
  ASSERT_NE(farewell, nullptr);
  EXPECT_EQ(farewell->CommandHeader().PacketType(), 101);
  // The sender waits for the buffer's next scan by now; Stop wakes it.
  const auto stopping = std::chrono::steady_clock::now();
  sender.Stop();
  std::printf("sender stopped %.1f ms after it was asked\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopping).count());
  udp.SetOnRead(nullptr);
  udp.SetActive(false);
  auto stats = buffer.GetStatistics();
  EXPECT_GE(stats.PacketsReceived, 2u);  // the ACK may race the stop marks
  EXPECT_GE(stats.PacketsSent, 2u);
}

TEST(UDPTransportTest, ReadHandlerDropsWithoutBufferOrWhileTerminating) {
  TUDPServer udp;  // never activated
  uint8_t bytes[20] = {};
  TUDPDatagram d{bytes, sizeof bytes, "127.0.0.1", 1, "127.0.0.1"};
  ReceiveUDPDatagram(nullptr, udp, d);  // no buffer: nothing happens
  TCustomPacketBuffer buffer(bsServer, ServerBufferFlags);
  ReceiveUDPDatagram(&buffer, udp, d);  // server not active: dropped before counting
  EXPECT_EQ(buffer.GetStatistics().PacketsReceived, 0u);
  buffer.MarkStopped(0);
  buffer.MarkStopped(1);
}

// A fenced server (its serving deadline passed) neither takes in nor sends a datagram, and what it
// dropped meanwhile does not go out later; a renewed deadline lets it serve again.
TEST(UDPTransportTest, AFencedServerNeitherReceivesNorSends) {
  using namespace std::chrono_literals;
  TServingDeadline deadline;
  TUDPServer udp;
  udp.SetBindings({{"127.0.0.1", 0}});
  TCustomPacketBuffer buffer(bsServer, ServerBufferFlags);
  udp.SetOnRead([&](TUDPServer& s, const TUDPDatagram& d) { ReceiveUDPDatagram(&buffer, s, d, &deadline); });
  TVXUDPSender sender(buffer, udp, &deadline);
  sender.Resume();
  udp.SetActive(true);
  const uint16_t port = udp.BoundBindings()[0].Port;
  TClientSocket client;
  auto login = NewMaintenancePacket(mtLoginRequest, 0, 0);
  login->UpdateCRC();
  uint32_t player;
  TPacketEventKind kind;
  TPacketPtr request;

  EXPECT_FALSE(deadline.Passed()) << "no deadline: never fenced";
  deadline.Set(TServingDeadline::TClock::now() + 1h);
  client.Send("127.0.0.1", port, *login);
  ASSERT_TRUE(buffer.NextEventWithin(5000, player, kind, request));
  buffer.AddConnection(7, 99, request->LocalIP, 1, request->PeerPort, request->PeerIP);

  deadline.Set(TServingDeadline::TClock::now() - 1ms);
  EXPECT_TRUE(deadline.Passed());
  client.Send("127.0.0.1", port, *login);
  EXPECT_FALSE(buffer.NextEventWithin(300, player, kind, request)) << "a fenced server takes nothing in";
  buffer.SendToPlayer(NewCommandPacket(6, 0, 7));
  std::this_thread::sleep_for(300ms);  // the sender has taken it by now, and dropped it

  deadline.Set(TServingDeadline::TClock::now() + 1h);
  buffer.SendToPlayer(NewCommandPacket(8, 0, 7));
  std::string from;
  TPacketPtr reply = client.Receive(&from);
  ASSERT_NE(reply, nullptr);
  ASSERT_TRUE(reply->IsCommand());
  EXPECT_EQ(reply->CommandHeader().PacketType(), 8) << "the datagram of the fenced time never left";
  client.Send("127.0.0.1", port, *login);
  EXPECT_TRUE(buffer.NextEventWithin(5000, player, kind, request)) << "renewed: served again";

  buffer.MarkStopped(1);
  buffer.MarkStopped(0);
  sender.Stop();
  udp.SetOnRead(nullptr);
  udp.SetActive(false);
}

}  // namespace
}  // namespace vx
