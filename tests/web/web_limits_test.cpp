// The web port's connection limits and request deadlines, against the real
// server: slow clients from several addresses do not keep others waiting,
// connections beyond the caps are refused at once, idle and over-long
// requests end, and a stop does not wait for slow clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web_fixture.h"

namespace vx::testing {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A connection to the web port from a chosen loopback address that the test feeds by hand.
class TRawConnection {
 public:
  TRawConnection(int port, const std::string& sourceIP) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, sourceIP.c_str(), &a.sin_addr);
    bool ok = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ok && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TRawConnection() { close(fd_); }
  TRawConnection(const TRawConnection&) = delete;
  TRawConnection& operator=(const TRawConnection&) = delete;

  bool Connected() const { return connected_; }
  void Send(const std::string& bytes) {
    if (!closed_) (void)!send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Takes what has arrived without waiting; notes when the server has closed the connection.
  void Poll() {
    char buffer[4096];
    ssize_t n;
    while (!closed_ && (n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) != 0) {
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        break;  // reset: closed as well
      }
      received_.append(buffer, static_cast<size_t>(n));
    }
    if (!closed_) closedAt_ = Clock::now();
    closed_ = true;
  }
  // Waits up to the time-out for the server to close the connection.
  bool WaitClosed(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (Poll(); !closed_ && Clock::now() < until; Poll()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return closed_;
  }
  bool Closed() const { return closed_; }
  Clock::time_point ClosedAt() const { return closedAt_; }
  const std::string& Received() const { return received_; }

 private:
  int fd_;
  bool connected_ = false, closed_ = false;
  std::string received_;
  Clock::time_point closedAt_;
};

// Whether the text holds a whole response: its headers and as many body bytes as Content-Length says.
bool ResponseComplete(const std::string& text) {
  const size_t end = text.find("\r\n\r\n");
  const size_t length = text.find("Content-Length: ");
  return end != std::string::npos && length != std::string::npos && length < end &&
         text.size() >= end + 4 + std::stoul(text.substr(length + 16));
}

const std::string kRequestStart = "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";

// Opens count connections from the address, each with a request begun and not finished.
std::vector<std::unique_ptr<TRawConnection>> OpenSlow(int port, const std::string& sourceIP, int count) {
  std::vector<std::unique_ptr<TRawConnection>> slow;
  for (int i = 0; i < count; ++i) {
    slow.push_back(std::make_unique<TRawConnection>(port, sourceIP));
    slow.back()->Send(kRequestStart);
  }
  return slow;
}

TEST(WebSlowClients, OthersAreAnsweredWhileThreeAddressesHoldTheirMaximum) {
  TWebServer server;
  ASSERT_TRUE(server.Start());
  const int port = server.HttpPort();
  constexpr int kPerAddress = 8;  // the default of "HTTPServer MaxConnectionsPerIP"
  std::vector<std::unique_ptr<TRawConnection>> slow;
  const auto opened = Clock::now();
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    auto more = OpenSlow(port, source, kPerAddress);
    for (auto& c : more) slow.push_back(std::move(c));
  }
  for (const auto& c : slow) ASSERT_TRUE(c->Connected());

  // One more from a full address is refused at once, and so again while the others trickle.
  auto refusedAtOnce = [&] {
    TRawConnection beyond(port, "127.0.0.3");
    const auto start = Clock::now();
    const bool closed = beyond.WaitClosed(std::chrono::seconds(1));
    EXPECT_TRUE(closed) << "open after " << SecondsSince(start) << " s";
    EXPECT_EQ(beyond.Received().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << beyond.Received();
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the slow ones are all accepted first
  refusedAtOnce();

  // For twelve seconds: a header line on every slow connection every two seconds, and a page from
  // 127.0.0.1 every half second, each answered within a second.
  TWebClient web(port);
  double slowest = 0;
  int answered = 0;
  for (int round = 0; SecondsSince(opened) < 12.5; ++round) {
    if (round % 4 == 0)
      for (size_t i = 0; i < slow.size(); ++i) slow[i]->Send("X-Slow-" + std::to_string(round) + ": still here\r\n");
    const auto start = Clock::now();
    const THttpAnswer page = web.Get("/login.html");
    const double took = SecondsSince(start);
    slowest = std::max(slowest, took);
    EXPECT_EQ(page.Status, 200) << "after " << SecondsSince(opened) << " s";
    EXPECT_LT(took, 1.0) << "after " << SecondsSince(opened) << " s";
    answered += page.Status == 200;
    if (round == 8) refusedAtOnce();
    for (auto& c : slow) c->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::printf("%d pages answered while %zu connections trickled; slowest answer %.3f s\n", answered, slow.size(),
              slowest);
  EXPECT_GE(answered, 15);

  // Each trickling request was cut at its deadline (10 s after its first byte): answered 408 and closed.
  for (size_t i = 0; i < slow.size(); ++i) {
    ASSERT_TRUE(slow[i]->WaitClosed(std::chrono::seconds(3))) << "connection " << i;
    const double at = std::chrono::duration<double>(slow[i]->ClosedAt() - opened).count();
    EXPECT_GT(at, 8.0) << "connection " << i;
    EXPECT_LT(at, 14.0) << "connection " << i;
    EXPECT_EQ(slow[i]->Received().rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << slow[i]->Received();
  }
}

TEST(WebSlowClients, IdleAndOverlongRequestsEndAndAStopDoesNotWait) {
  TWebServer server;
  server.Process().SetIni("Main Config", "HTTPServer IdleTimeout", "2");
  server.Process().SetIni("Main Config", "HTTPServer MaxConnectionsPerIP", "3");
  ASSERT_TRUE(server.Start());
  const int port = server.HttpPort();

  // A kept-alive connection is closed after the idle limit of the settings.
  TRawConnection kept(port, "127.0.0.2");
  kept.Send(kRequestStart + "\r\n");
  for (int i = 0; i < 100 && !ResponseComplete(kept.Received()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kept.Poll();
  }
  ASSERT_EQ(kept.Received().rfind("HTTP/1.1 200", 0), 0u) << kept.Received();
  const auto answered = Clock::now();
  ASSERT_TRUE(kept.WaitClosed(std::chrono::seconds(6)));
  const double idle = std::chrono::duration<double>(kept.ClosedAt() - answered).count();
  std::printf("kept-alive connection closed after %.2f s idle (limit 2 s)\n", idle);
  EXPECT_GT(idle, 1.5);
  EXPECT_LT(idle, 4.0);

  // Headers far beyond the cap are refused.
  std::string overlong = kRequestStart;
  for (int i = 0; i < 200; ++i) overlong += "X-Pad-" + std::to_string(i) + ": " + std::string(200, 'p') + "\r\n";
  const std::string refused = RawRequest(port, overlong + "\r\n", "127.0.0.3");
  EXPECT_EQ(refused.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << refused.substr(0, 200);

  // The per-address cap of the settings holds.
  auto slow = OpenSlow(port, "127.0.0.4", 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TRawConnection fourth(port, "127.0.0.4");
  EXPECT_TRUE(fourth.WaitClosed(std::chrono::seconds(1)));
  EXPECT_EQ(fourth.Received().rfind("HTTP/1.1 503", 0), 0u) << fourth.Received();
  EXPECT_EQ(TWebClient(port).Get("/login.html").Status, 200);

  // The process stops without waiting for the slow requests' deadlines.
  const auto stopping = Clock::now();
  EXPECT_EQ(server.Process().Stop(), 0);
  const double stop = SecondsSince(stopping);
  std::printf("stopped in %.2f s with %zu requests in progress\n", stop, slow.size());
  EXPECT_LT(stop, 5.0);
  for (auto& c : slow) EXPECT_TRUE(c->WaitClosed(std::chrono::seconds(1)));
}

}  // namespace
}  // namespace vx::testing
