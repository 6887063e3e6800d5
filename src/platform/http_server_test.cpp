#include "platform/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "support/test_files.h"

namespace vx {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A client socket on loopback from a chosen source address, with a receive time-out.
class TClient {
 public:
  TClient(uint16_t port, const char* source = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    SetTimeout(10s);
  }
  ~TClient() { close(fd_); }
  bool Connected() const { return connected_; }
  void SetTimeout(std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>(t.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  bool Send(const std::string& data) {
    return send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // Everything until the peer closes (or the time-out); Closed() tells which.
  std::string ReadAll() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    closed_ = n == 0 || (n < 0 && errno == ECONNRESET);
    return out;
  }
  // One response with a Content-Length, read without waiting for the close.
  std::string ReadResponse() {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos && recv(fd_, &c, 1, 0) == 1) out += c;
    const size_t at = out.find("Content-Length: ");
    size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
    std::string body(length, '\0');
    size_t got = 0;
    ssize_t n = 0;
    while (got < length && (n = recv(fd_, body.data() + got, length - got, 0)) > 0) got += static_cast<size_t>(n);
    return out + body.substr(0, got);
  }
  bool Closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false, closed_ = false;
};

const std::string kHello = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(THttpLimits limits) {
    server.Routes().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("hello " + req.remote_addr, "text/plain");
    });
    server.Routes().Get("/bye", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Connection", "close");
      res.set_content("bye", "text/plain");
    });
    server.Routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    server.SetBindings({{"127.0.0.1", 0}});
    server.SetLimits(limits);
    server.Start();
    port = server.BoundBindings().at(0).Port;
  }
  // The acceptor counts connections asynchronously; waits until it sees the expected number.
  bool WaitForOpen(size_t expected) {
    for (int i = 0; i < 300 && server.OpenConnections() != expected; ++i) std::this_thread::sleep_for(10ms);
    return server.OpenConnections() == expected;
  }
  THttpServer server;
  uint16_t port = 0;
};

TEST_F(HttpServerTest, KeepsAConnectionAliveBetweenRequestsUntilItIdles) {
  THttpLimits limits;
  limits.IdleTimeoutSeconds = 1;
  Start(limits);
  TClient client(port, "127.0.0.2");
  ASSERT_TRUE(client.Connected());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.Send(kHello));
    const std::string answer = client.ReadResponse();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("hello 127.0.0.2"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Keep-Alive: timeout=1"), std::string::npos) << answer;
    std::this_thread::sleep_for(500ms);  // within the idle limit
  }
  const auto start = Clock::now();
  EXPECT_EQ(client.ReadAll(), "");
  EXPECT_TRUE(client.Closed());
  const double idle = SecondsSince(start);
  std::printf("idle connection closed after %.2f s (limit 1 s, 0.5 s already idle)\n", idle);
  EXPECT_LT(idle, 3.0);
  EXPECT_TRUE(WaitForOpen(0));
}

TEST_F(HttpServerTest, HandlersConnectionCloseEndsTheConnection) {
  THttpLimits limits;
  limits.IdleTimeoutSeconds = 30;
  Start(limits);
  TClient client(port);
  ASSERT_TRUE(client.Send("GET /bye HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto start = Clock::now();
  const std::string answer = client.ReadAll();
  EXPECT_TRUE(client.Closed());
  EXPECT_LT(SecondsSince(start), 5.0);  // not the 30 s of the idle limit
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\nbye"), std::string::npos) << answer;
}

TEST_F(HttpServerTest, RefusesConnectionsBeyondTheCapsAtOnce) {
  THttpLimits limits;
  limits.MaxPerAddress = 2;
  limits.MaxConnections = 3;
  limits.IdleTimeoutSeconds = 30;
  Start(limits);
  auto first = std::make_unique<TClient>(port, "127.0.0.2");
  TClient second(port, "127.0.0.2");
  ASSERT_TRUE(WaitForOpen(2));
  {
    TClient third(port, "127.0.0.2");
    const auto start = Clock::now();
    EXPECT_EQ(third.ReadAll().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    EXPECT_TRUE(third.Closed());
    EXPECT_LT(SecondsSince(start), 2.0);
  }
  TClient other(port, "127.0.0.3");
  ASSERT_TRUE(other.Send(kHello));
  EXPECT_NE(other.ReadResponse().find("hello 127.0.0.3"), std::string::npos);
  ASSERT_TRUE(WaitForOpen(3));
  {
    TClient beyondTotal(port, "127.0.0.4");
    EXPECT_EQ(beyondTotal.ReadAll().rfind("HTTP/1.1 503", 0), 0u);
  }
  // A slot that comes free serves the next connection.
  first.reset();
  ASSERT_TRUE(WaitForOpen(2));
  TClient again(port, "127.0.0.2");
  ASSERT_TRUE(again.Send(kHello));
  EXPECT_NE(again.ReadResponse().find("hello 127.0.0.2"), std::string::npos);
}

TEST_F(HttpServerTest, RequestsThatAreSlowOrTooLargeAreCutShort) {
  THttpLimits limits;
  limits.RequestTimeoutSeconds = 1;
  limits.MaxHeaderBytes = 1024;
  limits.MaxBodyBytes = 1000;
  Start(limits);
  struct Case {
    const char* Name;
    std::string Bytes;
    bool Trickle;  // then a header line every 300 ms
    const char* Status;
  };
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n";
  std::string bigHeaders = "GET /hello HTTP/1.1\r\n";
  for (int i = 0; i < 40; ++i) bigHeaders += "X-Pad: " + std::string(40, 'p') + "\r\n";
  std::string chunks = post + "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 20; ++i) chunks += "64\r\n" + std::string(100, 'c') + "\r\n";
  const Case cases[] = {
      {"trickled headers", "GET /hello HTTP/1.1\r\n", true, "HTTP/1.1 408 Request Timeout\r\n"},
      {"request line never ends", "GET /hello", false, "HTTP/1.1 408 Request Timeout\r\n"},
      {"body shorter than announced", post + "Content-Length: 100\r\n\r\nabc", false, "HTTP/1.1 408"},
      {"headers beyond the cap", bigHeaders + "\r\n", false, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"body beyond the cap", post + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'b'), false,
       "HTTP/1.1 413 Payload Too Large\r\n"},
      {"chunked body beyond the cap", chunks + "0\r\n\r\n", false, "HTTP/1.1 413"},
      {"body within the cap", post + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'b'), false, "HTTP/1.1 200"},
  };
  for (const auto& c : cases) {
    TClient client(port);
    ASSERT_TRUE(client.Send(c.Bytes)) << c.Name;
    const auto start = Clock::now();
    std::string answer;
    if (c.Trickle) {
      client.SetTimeout(300ms);
      for (int i = 0; i < 20 && answer.empty() && !client.Closed(); ++i) {
        client.Send("X-Slow: " + std::to_string(i) + "\r\n");
        answer += client.ReadAll();
      }
    }
    client.SetTimeout(5s);
    if (std::string(c.Status) == "HTTP/1.1 200") {
      answer += client.ReadResponse();
      EXPECT_NE(answer.find("\r\n\r\n1000"), std::string::npos) << c.Name << ": " << answer;
    } else {
      answer += client.ReadAll();
      EXPECT_TRUE(client.Closed()) << c.Name;
      EXPECT_LT(SecondsSince(start), 4.0) << c.Name;
    }
    EXPECT_EQ(answer.rfind(c.Status, 0), 0u) << c.Name << ": " << answer;
  }
}

TEST_F(HttpServerTest, ByteRangesAreNotServed) {
  Start({});
  TClient client(port);
  ASSERT_TRUE(client.Send("GET /hello HTTP/1.1\r\nHost: x\r\nRange: bytes=0-0,0-0,0-0,0-\r\n\r\n"));
  const std::string answer = client.ReadResponse();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\nhello 127.0.0.1"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("multipart"), std::string::npos) << answer;
}

TEST_F(HttpServerTest, StopEndsWaitingConnectionsPromptly) {
  THttpLimits limits;
  limits.IdleTimeoutSeconds = 60;
  limits.RequestTimeoutSeconds = 60;
  Start(limits);
  std::vector<std::unique_ptr<TClient>> clients;
  for (const char* source : {"127.0.0.2", "127.0.0.3"})
    for (int i = 0; i < 4; ++i) {
      clients.push_back(std::make_unique<TClient>(port, source));
      if (i % 2) clients.back()->Send("GET /hello HTTP/1.1\r\nX-Half: ");  // stuck inside a request
    }
  ASSERT_TRUE(WaitForOpen(clients.size()));
  const auto start = Clock::now();
  server.Stop();
  const double took = SecondsSince(start);
  std::printf("Stop with %zu waiting connections took %.3f s\n", clients.size(), took);
  EXPECT_LT(took, 2.0);
  EXPECT_FALSE(server.Active());
  for (auto& c : clients) {
    c->ReadAll();
    EXPECT_TRUE(c->Closed());
  }
}

TEST_F(HttpServerTest, ServesTlsWithTheCertificateAndKey) {
  testing::TTempDir dir;
  const std::string cert = dir / "cert.pem", key = dir / "key.pem", other = dir / "other.pem";
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key +
                              "' -out '" + cert + "' >/dev/null 2>&1 && openssl genrsa -out '" + other +
                              "' 2048 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // A key that does not belong to the certificate, and files that are no PEM at all.
  EXPECT_THROW(server.SetCertificate(cert, other), std::runtime_error);
  EXPECT_THROW(server.SetCertificate(key, cert), std::runtime_error);
  EXPECT_THROW(server.SetCertificate(dir / "missing.pem", key), std::runtime_error);
  server.SetCertificate(cert, key);
  THttpLimits limits;
  limits.RequestTimeoutSeconds = 1;
  Start(limits);

  httplib::SSLClient tls("127.0.0.1", port);
  tls.enable_server_certificate_verification(false);
  for (int i = 0; i < 2; ++i) {  // the second over the kept-alive connection
    auto answer = tls.Get("/hello");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "hello 127.0.0.1");
  }
  // Plain HTTP gets no answer; a handshake that never starts ends with the request deadline.
  TClient plain(port);
  plain.Send(kHello);
  EXPECT_EQ(plain.ReadAll().find("hello"), std::string::npos);
  TClient silent(port, "127.0.0.2");
  const auto start = Clock::now();
  EXPECT_EQ(silent.ReadAll(), "");
  EXPECT_TRUE(silent.Closed());
  EXPECT_LT(SecondsSince(start), 4.0);
}

}  // namespace
}  // namespace vx
