/*
 * Plays the outside peers of a server under test on the loopback interface: a UDP socket read with
 * a timeout, and an HTTP server that records requests and answers by path. HTTP handlers run
 * beside the test thread and share the request list, the hanging counter and the release flag with
 * it, under one mutex and one condition variable. A handler records its request before it answers,
 * so a test can wait for the arrival of a request that is still held. Teardown must release held
 * handlers before it stops and joins.
 */
#include "local_endpoints.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vx::testing {

TUdpReceiver::TUdpReceiver(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) throw std::runtime_error("cannot open the UDP receiver");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (port != 0) return;  // taken: Open() is false
    throw std::runtime_error("cannot open the UDP receiver");
  }
  // With port 0 the kernel picks the port, so the real number has to be read back.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

TUdpReceiver::~TUdpReceiver() { close(fd_); }

std::optional<TDatagram> TUdpReceiver::Receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  // A time-out (0) and a poll error (-1) both end as nullopt.
  if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  TDatagram d;
  // Larger than any UDP payload, so nothing is cut off; an empty datagram gives empty Data, not
  // nullopt.
  d.Data.resize(65536);
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(fd_, d.Data.data(), d.Data.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return std::nullopt;
  d.Data.resize(static_cast<size_t>(n));
  d.SourcePort = ntohs(from.sin_port);
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)) d.SourceIP = text;
  return d;
}

THttpEndpoint::THttpEndpoint(std::string page) : server_(std::make_unique<httplib::Server>()), page_(std::move(page)) {
  auto record = [this](const httplib::Request& req) {
    std::lock_guard guard(lock_);
    requests_.push_back(
        {req.method, req.path, req.body, req.get_header_value("User-Agent"), req.get_header_value("Content-Type")});
    changed_.notify_all();
  };
  server_->set_logger([record](const httplib::Request&, const httplib::Response&) {});
  auto any = [this, record](const httplib::Request& req, httplib::Response& res) {
    // Takes and drops lock_ by itself, so it must run before "/hang" locks the same non-recursive
    // mutex.
    record(req);
    if (req.path == "/hang") {
      std::unique_lock guard(lock_);
      ++hanging_;
      // The wait gives up lock_ while it sleeps, so other handlers, Hanging() and WaitFor() go on
      // working.
      changed_.wait_for(guard, 60s, [&] { return released_; });
      --hanging_;
      res.set_content("late", "text/plain");
    } else if (req.path == "/page") {
      res.set_content(page_, "text/html");
    } else if (req.path == "/redirect") {
      res.set_redirect("/page");
    } else if (req.path == "/to-file") {
      res.set_redirect("file://" + req.get_param_value("path"));
    } else if (req.path == "/huge") {
      res.set_content(std::string(200000, 'x') + "<br>IP=203.0.113.9", "text/html");
    } else if (req.path == "/missing") {
      res.status = 404;
    } else {
      res.set_content("OK", "text/plain");
    }
  };
  server_->Get(".*", any);
  server_->Post(".*", any);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot open the HTTP endpoint");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

THttpEndpoint::~THttpEndpoint() {
  // Without this, a held "/hang" handler could delay the join until its minute is over.
  ReleaseHanging();
  server_->stop();
  thread_.join();
}

std::string THttpEndpoint::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<THttpRequest> THttpEndpoint::Requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<THttpRequest> THttpEndpoint::RequestsTo(const std::string& path) const {
  std::vector<THttpRequest> out;
  for (auto& r : Requests())
    if (r.Path == path) out.push_back(r);
  return out;
}

bool THttpEndpoint::WaitFor(const std::string& path, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  // Counts from the start of the recording, so requests that came before the call count too.
  return changed_.wait_for(guard, timeout, [&] {
    size_t n = 0;
    for (auto& r : requests_) n += r.Path == path;
    return n >= count;
  });
}

int THttpEndpoint::Hanging() const {
  std::lock_guard guard(lock_);
  return hanging_;
}

void THttpEndpoint::ReleaseHanging() {
  std::lock_guard guard(lock_);
  released_ = true;
  changed_.notify_all();
}

std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body) {
  auto decode = [](const std::string& s) { return httplib::detail::decode_url(s, true); };
  std::vector<std::pair<std::string, std::string>> fields;
  size_t start = 0;
  // "a=1&b" gives ("a","1") from 0 to 3, then ("b","") from 4; start becomes 6, past size 5, and
  // the loop ends.
  while (start <= body.size() && !body.empty()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    size_t eq = pair.find('=');
    // Splitting comes before decoding, so an escaped '&' or '=' stays part of its value.
    fields.emplace_back(decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
    start = end + 1;
  }
  return fields;
}

}  // namespace vx::testing
