#include "serverlist/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

namespace vx {
namespace {

// A port on 127.0.0.1 that accepts connections into its backlog and never answers.
class TSilentPort {
 public:
  TSilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TSilentPort() { close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Waits until a connection is pending.
  bool WaitConnected() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 60000) == 1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(HTTPClient, AbortEndsARequestThatWouldOtherwiseWaitForItsTimeOut) {
  TSilentPort silent;
  THTTPOptions options;
  options.TimeoutMs = 3600 * 1000;
  THTTPClient client(options);
  auto request = std::async(std::launch::async, [&] { return client.PostForm(silent.Url(), {{"a", "b"}}); });
  ASSERT_TRUE(silent.WaitConnected());
  client.Abort();
  EXPECT_THROW(request.get(), EHTTPError);
  // Later requests are refused at once.
  EXPECT_THROW(client.Get(silent.Url()), EHTTPError);
}

TEST(HTTPClient, OnlyWebAddresses) {
  THTTPClient client(THTTPOptions{});
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "", "not a url"})
    EXPECT_THROW(client.Get(url), EHTTPError) << url;
}

}  // namespace
}  // namespace vx
