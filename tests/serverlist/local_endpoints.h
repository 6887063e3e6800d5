// The outside services of the server list, played by the test on 127.0.0.1:
// a UDP receiver for the announcement records and an HTTP endpoint that
// records every request. Each listens on a free port of its own. Used from
// the test thread; the HTTP handlers run on the endpoint's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace vx::testing {

using namespace std::chrono_literals;

struct TDatagram {
  std::vector<uint8_t> Data;
  uint16_t SourcePort = 0;
  std::string SourceIP;
};

class TUdpReceiver {
 public:
  // On a free port, or on the given one (Open() tells whether it could be bound).
  explicit TUdpReceiver(uint16_t port = 0);
  bool Open() const { return port_ != 0; }
  ~TUdpReceiver();
  uint16_t Port() const { return port_; }
  // The next datagram, or nothing after timeout.
  std::optional<TDatagram> Receive(std::chrono::milliseconds timeout = 30s);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

struct THttpRequest {
  std::string Method, Path, Body, UserAgent, ContentType;
};

// Routes: "/hang" answers only when released (or after a minute), "/page"
// answers with the page text, "/redirect" sends to "/page", "/to-file?path=" to
// that local file, "/huge" answers 200 kB before an address, "/missing" is a 404;
// every other path answers "OK".
class THttpEndpoint {
 public:
  explicit THttpEndpoint(std::string page = "");
  ~THttpEndpoint();  // releases hanging requests and stops
  std::string Url(const std::string& path) const;

  std::vector<THttpRequest> Requests() const;
  std::vector<THttpRequest> RequestsTo(const std::string& path) const;
  // Waits until count requests to path have arrived; false on time-out.
  bool WaitFor(const std::string& path, size_t count, std::chrono::milliseconds timeout = 60s);
  // Requests to "/hang" that are still held.
  int Hanging() const;
  void ReleaseHanging();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string page_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<THttpRequest> requests_;  // guarded by lock_
  int hanging_ = 0;                     // guarded by lock_
  bool released_ = false;               // guarded by lock_
};

// The form fields of a body, in order, decoded.
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body);

}  // namespace vx::testing
