#include "platform/udp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace vx {
namespace {

// A plain client socket on loopback.
class TPeer {
 public:
  explicit TPeer(const char* ip = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~TPeer() { close(fd_); }
  void SendTo(const char* ip, uint16_t port, const std::string& data) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // The next datagram and the address it came from; empty on time-out.
  std::string Receive(std::string* fromIP = nullptr) {
    char buf[2048];
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return std::string();
    if (fromIP) {
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
      *fromIP = text;
    }
    return std::string(buf, static_cast<size_t>(n));
  }
  uint16_t Port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

struct TReceived {
  std::mutex m;
  std::condition_variable cv;
  std::vector<TUDPDatagram> datagrams;
  std::vector<std::string> bytes;
  bool WaitFor(size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return datagrams.size() >= n; });
  }
};

TEST(UDPServerTest, AddressTextMatchesTheCLibrary) {
  for (const char* text : {"0.0.0.0", "127.0.0.1", "10.20.30.40", "192.168.100.9", "255.255.255.255", "1.10.100.0"}) {
    in_addr address{};
    ASSERT_TRUE(ParseIPv4(text, address));
    EXPECT_EQ(IPv4Text(address), text);
  }
}

TEST(UDPServerTest, ReadsFromEveryBindingAndRepliesThroughTheOneUsed) {
  TUDPServer server;
  server.SetBindings({{"127.0.0.1", 0}, {"127.0.0.2", 0}});
  TReceived got;
  server.SetOnRead([&](TUDPServer&, const TUDPDatagram& d) {
    std::lock_guard l(got.m);
    got.datagrams.push_back({nullptr, d.Size, d.PeerIP, d.PeerPort, d.LocalIP});
    got.bytes.emplace_back(reinterpret_cast<const char*>(d.Data), d.Size);
    got.cv.notify_all();
  });
  server.SetActive(true);
  ASSERT_TRUE(server.Active());
  auto bound = server.BoundBindings();
  ASSERT_EQ(bound.size(), 2u);
  ASSERT_NE(bound[0].Port, 0);

  TPeer peer;
  peer.SendTo("127.0.0.2", bound[1].Port, "hello");
  ASSERT_TRUE(got.WaitFor(1));
  EXPECT_EQ(got.bytes[0], "hello");
  EXPECT_EQ(got.datagrams[0].LocalIP, "127.0.0.2");
  EXPECT_EQ(got.datagrams[0].PeerIP, "127.0.0.1");
  EXPECT_EQ(got.datagrams[0].PeerPort, peer.Port());

  std::string from;
  EXPECT_EQ(server.SendTo("127.0.0.2", "127.0.0.1", peer.Port(), "reply", 5), 1u);
  EXPECT_EQ(peer.Receive(&from), "reply");
  EXPECT_EQ(from, "127.0.0.2");
  EXPECT_EQ(server.SendTo("127.0.0.1", "127.0.0.1", peer.Port(), "other", 5), 1u);
  EXPECT_EQ(peer.Receive(&from), "other");
  EXPECT_EQ(from, "127.0.0.1");
  EXPECT_EQ(server.SendTo("127.0.0.9", "127.0.0.1", peer.Port(), "none", 4), 0u);  // no such binding

  server.SetActive(false);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.SendTo("127.0.0.1", "127.0.0.1", peer.Port(), "x", 1), 0u);
}

TEST(UDPServerTest, WildcardBindingReportsTheAddressUsedAndRepliesFromIt) {
  TUDPServer server;
  server.SetBindings({{"", 0}});
  TReceived got;
  server.SetOnRead([&](TUDPServer&, const TUDPDatagram& d) {
    std::lock_guard l(got.m);
    got.datagrams.push_back({nullptr, d.Size, d.PeerIP, d.PeerPort, d.LocalIP});
    got.cv.notify_all();
  });
  server.SetActive(true);
  uint16_t port = server.BoundBindings()[0].Port;
  TPeer peer;
  peer.SendTo("127.0.0.3", port, "x");
  ASSERT_TRUE(got.WaitFor(1));
  EXPECT_EQ(got.datagrams[0].LocalIP, "127.0.0.3");
  std::string from;
  EXPECT_EQ(server.SendTo("127.0.0.3", "127.0.0.1", peer.Port(), "y", 1), 1u);
  EXPECT_EQ(peer.Receive(&from), "y");
  EXPECT_EQ(from, "127.0.0.3");
}

TEST(UDPServerTest, SendManyKeepsOrderAndPicksEachDatagramsBinding) {
  TUDPServer server;
  server.SetBindings({{"127.0.0.1", 0}, {"127.0.0.2", 0}});
  server.SetActive(true);
  TPeer peer;
  const std::string one = "127.0.0.1", two = "127.0.0.2", none = "127.0.0.9", bad = "not an address";
  struct TCase {
    const std::string* local;
    const std::string* peerIP;
    std::string data;
  };
  // Runs on one binding, a change of binding, a binding that does not exist and a bad peer address.
  std::vector<TCase> cases = {{&one, &one, "a"},  {&one, &one, "b"}, {&two, &one, "c"},
                              {&none, &one, "-"}, {&one, &bad, "-"}, {&one, &one, "d"}};
  for (int i = 0; i < 70; ++i) cases.push_back({&two, &one, "e" + std::to_string(i)});  // more than one batch
  std::vector<TUDPOutgoing> out;
  for (const TCase& c : cases) out.push_back({c.local, c.peerIP, peer.Port(), c.data.data(), c.data.size()});
  EXPECT_EQ(server.SendMany(out.data(), out.size()), cases.size() - 2);

  std::string from;
  for (const TCase& c : cases) {
    if (c.data == "-") continue;
    EXPECT_EQ(peer.Receive(&from), c.data);
    EXPECT_EQ(from, *c.local);
  }
  server.SetActive(false);
  EXPECT_EQ(server.SendMany(out.data(), out.size()), 0u);
}

TEST(UDPServerTest, BindFailureRaisesAndLeavesNothingBound) {
  TUDPServer first;
  first.SetBindings({{"127.0.0.1", 0}});
  first.SetActive(true);
  uint16_t taken = first.BoundBindings()[0].Port;
  TUDPServer second;
  second.SetBindings({{"127.0.0.1", 0}, {"127.0.0.1", taken}});
  try {
    second.SetActive(true);
    FAIL();
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ClassName(), "ESocketError");
  }
  EXPECT_FALSE(second.Active());
  EXPECT_TRUE(second.BoundBindings().empty());
  TUDPServer bad;
  bad.SetBindings({{"not an address", 0}});
  EXPECT_THROW(bad.SetActive(true), ESocketError);
}

TEST(UDPServerTest, HandlerCanBeClearedWhileRunning) {
  TUDPServer server;
  server.SetBindings({{"127.0.0.1", 0}});
  std::atomic<int> calls{0};
  server.SetOnRead([&](TUDPServer&, const TUDPDatagram&) { ++calls; });
  server.SetActive(true);
  uint16_t port = server.BoundBindings()[0].Port;
  TPeer peer;
  for (int i = 0; i < 50; ++i) peer.SendTo("127.0.0.1", port, "z");
  server.SetOnRead(nullptr);
  int after = calls.load();
  for (int i = 0; i < 10; ++i) peer.SendTo("127.0.0.1", port, "z");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), after);
}

}  // namespace
}  // namespace vx
