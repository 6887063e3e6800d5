/*
 * Runs a TTCPLineServer on a loopback port chosen by the system and checks, mostly through the
 * exact bytes a client receives, how it splits lines, applies limits and time-outs, and
 * deactivates. The fixture's handlers greet with hello, echo lines in brackets and treat bye and
 * login as commands, so a reply shows which handler ran. Reading to the end of the stream doubles
 * as the check that the server closed the connection. The last test drives a connection over a
 * socketpair with no server.
 */
#include "platform/tcp_line_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace vx {
namespace {

// A blocking client socket on loopback with a receive time-out.
class TClientSocket {
 public:
  // sourceIP fixes the local address before connecting, so one machine can appear to the server as
  // several peers. The source port stays 0, which lets the system choose it.
  explicit TClientSocket(uint16_t port, const char* sourceIP = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (sourceIP) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      inet_pton(AF_INET, sourceIP, &source.sin_addr);
      (void)!bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // A recv that waits ten seconds fails, which ends ReadAll and ReadLine with what they have, so
    // a missing close or reply cannot hang the test.
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~TClientSocket() { close(fd_); }
  bool Connected() const { return connected_; }
  // MSG_NOSIGNAL keeps a send on a connection the server has already closed from raising SIGPIPE
  // and ending the test process.
  void Send(const std::string& data) { (void)!send(fd_, data.data(), data.size(), MSG_NOSIGNAL); }
  // Everything until the peer closes (or the time-out).
  std::string ReadAll() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  // Reads byte by byte so that nothing after the line feed is consumed. The result keeps its CR LF
  // and is empty when the peer closed first.
  std::string ReadLine() {
    std::string out;
    char c;
    while (recv(fd_, &c, 1, 0) == 1) {
      out += c;
      if (c == '\n') break;
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class TCPLineServerTest : public ::testing::Test {
 protected:
  // The setters come before SetActive because limits, refusal line and handlers may change only
  // while the server is inactive.
  void Start(TTCPLimits limits = {}) {
    server.SetBindings({{"127.0.0.1", 0}});
    server.SetLimits(limits);
    server.SetRefusalLine("busy");
    server.SetHandlers({[this](TTCPConnection& c) {
                          ++connects;
                          c.WriteLine("hello");
                        },
                        [](TTCPConnection& c, const std::string& line) {
                          if (line == "bye") return c.Close();
                          if (line == "login") c.SetAuthenticated(true);
                          c.WriteLine("[" + line + "]");
                        },
                        [this](TTCPConnection&) { ++disconnects; }});
    server.SetActive(true);
    port = server.BoundBindings().at(0).Port;
  }
  TTCPLineServer server;
  uint16_t port = 0;
  // Counted on the connection threads and read by the test thread, hence atomic.
  std::atomic<int> connects{0}, disconnects{0};
};

TEST_F(TCPLineServerTest, LinesEndAtLineFeedsAndLoseTheirCarriageReturn) {
  Start();
  TClientSocket client(port);
  ASSERT_TRUE(client.Connected());
  // The third line is split across two sends and must be joined; the bare CR LF is an empty line,
  // answered by [].
  client.Send("one\r\ntwo\nthr");
  client.Send("ee\r\n\r\nbye\n");
  EXPECT_EQ(client.ReadAll(), "hello\r\n[one]\r\n[two]\r\n[three]\r\n[]\r\n");
}

TEST_F(TCPLineServerTest, OverlongLineEndsTheConnection) {
  Start();
  TClientSocket client(port);
  client.Send("ok\n" + std::string(16384, 'x') + "\n");  // exactly the limit: accepted
  client.Send(std::string(16385, 'y') + "\nnever\n");
  std::string got = client.ReadAll();
  EXPECT_EQ(got, "hello\r\n[ok]\r\n[" + std::string(16384, 'x') + "]\r\n");
  // A line that never ends is cut off as well.
  TClientSocket endless(port);
  // 5 * 8192 = 40960 bytes with no line feed exceed the 16384 limit, so the server must act before
  // any line end arrives.
  for (int i = 0; i < 5; ++i) endless.Send(std::string(8192, 'z'));
  EXPECT_EQ(endless.ReadAll(), "hello\r\n");
}

TEST_F(TCPLineServerTest, ConnectionsBeyondTheLimitsAreRefusedWithOneLine) {
  TTCPLimits limits;
  limits.MaxConnections = 3;
  limits.MaxPerAddress = 2;
  Start(limits);
  TClientSocket a(port), b(port);
  // Waiting for both greetings makes sure both connections count before the third one arrives.
  EXPECT_EQ(a.ReadLine(), "hello\r\n");
  EXPECT_EQ(b.ReadLine(), "hello\r\n");
  // The total of 3 would still allow this one; the limit of 2 per address refuses it.
  TClientSocket c(port);
  EXPECT_EQ(c.ReadAll(), "busy\r\n");
  a.Send("bye\n");
  EXPECT_EQ(a.ReadAll(), "");
  // Once the first has gone, a new one is served again.
  for (int i = 0; i < 100; ++i) {
    // The slot may become free only after the client sees the close, so a refusal is retried up to
    // 100 times, 50 ms apart.
    TClientSocket d(port);
    std::string line = d.ReadLine();
    if (line == "hello\r\n") return;
    ASSERT_EQ(line, "busy\r\n");
    usleep(50000);
  }
  FAIL() << "no connection served after one closed";
}

TEST_F(TCPLineServerTest, IdleConnectionIsClosedAndDeactivationEndsEveryConnection) {
  TTCPLimits limits;
  limits.IdleTimeoutSeconds = 1;
  Start(limits);
  TClientSocket idle(port);
  EXPECT_EQ(idle.ReadAll(), "hello\r\n");

  // Default limits restore the 600-second idle time-out, so the close seen below comes from
  // deactivation.
  TTCPLimits patient;
  server.SetActive(false);
  server.SetLimits(patient);
  server.SetActive(true);
  port = server.BoundBindings().at(0).Port;
  TClientSocket open(port);
  EXPECT_EQ(open.ReadLine(), "hello\r\n");
  server.SetActive(false);
  EXPECT_EQ(open.ReadAll(), "");
  // The connection threads have been joined, so both counters are final.
  EXPECT_EQ(connects.load(), disconnects.load());
}

TEST_F(TCPLineServerTest, StrangersGetASmallerShareAndLittleTime) {
  TTCPLimits limits;
  limits.MaxConnections = 10;
  limits.MaxPerAddress = 5;
  limits.MaxUnauthenticated = 4;
  limits.MaxUnauthenticatedPerAddress = 2;
  limits.LoginTimeoutSeconds = 2;
  Start(limits);
  TClientSocket a(port, "127.0.0.2"), b(port, "127.0.0.2");
  EXPECT_EQ(a.ReadLine(), "hello\r\n");
  EXPECT_EQ(b.ReadLine(), "hello\r\n");
  EXPECT_EQ(TClientSocket(port, "127.0.0.2").ReadAll(), "busy\r\n");  // a third stranger of that address
  a.Send("login\n");
  // The handler authenticates before it replies, so after this read the login is in effect for the
  // next connection.
  EXPECT_EQ(a.ReadLine(), "[login]\r\n");
  TClientSocket c(port, "127.0.0.2");
  EXPECT_EQ(c.ReadLine(), "hello\r\n");  // a logged-in one leaves room
  // With b and c these two make four strangers, two per address; a is logged in and does not
  // count.
  TClientSocket d(port, "127.0.0.3"), e(port, "127.0.0.3");
  EXPECT_EQ(d.ReadLine(), "hello\r\n");
  EXPECT_EQ(e.ReadLine(), "hello\r\n");
  // Four strangers: a newcomer from elsewhere takes the place of the busiest address's oldest.
  TClientSocket f(port, "127.0.0.4");
  EXPECT_EQ(f.ReadLine(), "hello\r\n");
  EXPECT_EQ(b.ReadAll(), "");
  // Strangers go after the login time; the logged-in one stays.
  EXPECT_EQ(d.ReadAll(), "");
  EXPECT_EQ(f.ReadAll(), "");
  a.Send("still\n");
  EXPECT_EQ(a.ReadLine(), "[still]\r\n");
}

TEST_F(TCPLineServerTest, BusyPortRaises) {
  Start();
  TTCPLineServer second;
  second.SetBindings({{"127.0.0.1", port}});
  EXPECT_THROW(second.SetActive(true), std::exception);
  EXPECT_FALSE(second.Active());
}

TEST(TCPConnectionAdopt, WritesReachTheOtherEndUntilClosed) {
  // A connection over one end of a socketpair, served by no thread: its owner drives it in process.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // Adopt takes over fds[0], which leaves only fds[1] for the test to close.
  auto connection = TTCPConnection::Adopt(fds[0], "10.9.0.1", 4000, 100);
  EXPECT_EQ(connection->PeerIP(), "10.9.0.1");
  EXPECT_EQ(connection->PeerPort(), 4000);
  EXPECT_TRUE(connection->WriteLine("OK"));
  char buffer[16] = {};
  ASSERT_EQ(recv(fds[1], buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "OK\r\n");
  connection->Close();
  EXPECT_TRUE(connection->Closed());
  EXPECT_FALSE(connection->WriteLine("late"));
  // fds[0] is still open here, so the end of stream comes from Close itself and not from the
  // destructor.
  EXPECT_EQ(recv(fds[1], buffer, sizeof buffer, 0), 0);  // the peer sees the end
  connection.reset();                                    // closes fds[0]
  close(fds[1]);
}

}  // namespace
}  // namespace vx
