#include "platform/tcp_line_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

namespace vx {

namespace {

using Clock = std::chrono::steady_clock;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

std::string AddressText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return std::string();
  return text;
}

}  // namespace

// ------------------------------------------------------------------ connection

TTCPConnection::TTCPConnection(int fd, std::string peerIP, uint16_t peerPort, int stopFd, int writeTimeoutMs)
    : fd_(fd), peerIP_(std::move(peerIP)), peerPort_(peerPort), stopFd_(stopFd), writeTimeoutMs_(writeTimeoutMs) {
  unauthenticatedSinceMs_ = SteadyMs();
}

std::shared_ptr<TTCPConnection> TTCPConnection::Adopt(int fd, std::string peerIP, uint16_t peerPort,
                                                      int writeTimeoutMs) {
  // No server: nothing ever wakes or reads it but its owner.
  return std::shared_ptr<TTCPConnection>(new TTCPConnection(fd, std::move(peerIP), peerPort, -1, writeTimeoutMs));
}

void TTCPConnection::SetAuthenticated(bool authenticated) {
  if (!authenticated && authenticated_.load()) unauthenticatedSinceMs_ = SteadyMs();
  authenticated_ = authenticated;
}

TTCPConnection::~TTCPConnection() {
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void TTCPConnection::Close() {
  if (closed_.exchange(true)) return;
  // Wakes a read that waits on this socket; the descriptor itself stays open until the object goes.
  shutdown(fd_, SHUT_RDWR);
}

bool TTCPConnection::Write(std::string_view bytes) {
  std::lock_guard guard(writeLock_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(writeTimeoutMs_);
  while (!bytes.empty()) {
    if (closed_) return false;
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, POLLOUT, 0};
      if (left > 0 && poll(&p, 1, static_cast<int>(left)) >= 0) continue;
    }
    Close();
    return false;
  }
  return true;
}

bool TTCPConnection::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  return Write(line);
}

void TTCPConnection::ReadLoop(TTCPLineServer& server) {
  const TTCPLimits& limits = server.limits_;
  try {
    if (server.handlers_.OnConnect && !closed_) server.handlers_.OnConnect(*this);
    std::string pending;
    char chunk[4096];
    auto lastInput = Clock::now();
    while (!closed_) {
      // Every complete line first, in order.
      size_t lf;
      while (!closed_ && (lf = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > limits.MaxLineLength) {
          Close();
          break;
        }
        if (server.handlers_.OnLine) server.handlers_.OnLine(*this, line);
      }
      if (closed_) break;
      // A line that cannot end within the limit (its CR LF included) is not read any further.
      if (pending.size() > limits.MaxLineLength + 1) break;
      int waitMs = 1000;
      if (limits.IdleTimeoutSeconds > 0) {
        auto idleLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                            lastInput + std::chrono::seconds(limits.IdleTimeoutSeconds) - Clock::now())
                            .count();
        if (idleLeft <= 0) break;
        waitMs = static_cast<int>(std::min<long long>(idleLeft, 60000));
      }
      if (limits.LoginTimeoutSeconds > 0 && !authenticated_) {
        const int64_t loginLeft = unauthenticatedSinceMs_ + limits.LoginTimeoutSeconds * 1000LL - SteadyMs();
        if (loginLeft <= 0) break;
        waitMs = static_cast<int>(std::min<int64_t>(waitMs, loginLeft));
      }
      pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      int ready = poll(p, 2, waitMs);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      if (p[1].revents) break;  // the server is stopping
      ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) break;
      pending.append(chunk, static_cast<size_t>(n));
      lastInput = Clock::now();
    }
  } catch (const std::exception&) {
    // An error inside a handler ends only this connection.
  }
  Close();
  try {
    if (server.handlers_.OnDisconnect) server.handlers_.OnDisconnect(*this);
  } catch (const std::exception&) {
  }
  finished_ = true;
}

// ------------------------------------------------------------------ server

TTCPLineServer::TTCPLineServer() = default;

TTCPLineServer::~TTCPLineServer() { SetActive(false); }

void TTCPLineServer::SetBindings(const TSocketBindings& bindings) { bindings_ = bindings; }
void TTCPLineServer::SetLimits(const TTCPLimits& limits) { limits_ = limits; }
void TTCPLineServer::SetRefusalLine(std::string line) { refusalLine_ = std::move(line); }
void TTCPLineServer::SetHandlers(THandlers handlers) { handlers_ = std::move(handlers); }

TSocketBindings TTCPLineServer::BoundBindings() const { return Active() ? acceptor_.Bound() : TSocketBindings(); }

std::vector<TTCPConnectionPtr> TTCPLineServer::Connections() const {
  std::lock_guard guard(connectionsLock_);
  std::vector<TTCPConnectionPtr> out;
  for (const auto& c : connections_)
    if (!c->finished_) out.push_back(c);
  return out;
}

void TTCPLineServer::SetActive(bool active) {
  if (active == Active()) return;
  if (!active) {
    active_ = false;
    acceptor_.Stop();
    std::vector<TTCPConnectionPtr> closing;
    {
      std::lock_guard guard(connectionsLock_);
      closing.swap(connections_);
    }
    for (auto& c : closing) c->Close();
    for (auto& c : closing)
      if (c->thread_.joinable()) c->thread_.join();
    closing.clear();
    acceptor_.Close();
    return;
  }
  acceptor_.Open(bindings_);
  active_ = true;
  acceptor_.Start([this](int fd, const sockaddr_in& peer) { Accept(fd, peer); }, [this] { Reap(); });
}

void TTCPLineServer::Accept(int fd, const sockaddr_in& peer) {
  const std::string ip = AddressText(peer);
  auto connection =
      TTCPConnectionPtr(new TTCPConnection(fd, ip, ntohs(peer.sin_port), acceptor_.StopFd(), limits_.WriteTimeoutMs));
  bool refused;
  {
    std::lock_guard guard(connectionsLock_);
    refused = !Admit(ip);
    if (!refused) connections_.push_back(connection);
  }
  if (refused) {
    // The acceptor must not wait on a peer that does not read: one try, no waiting.
    if (!refusalLine_.empty()) {
      std::string line = refusalLine_ + "\r\n";
      (void)!send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    connection->Close();
    return;
  }
  TTCPConnection* raw = connection.get();
  raw->thread_ = std::thread([this, raw] { raw->ReadLoop(*this); });
}

bool TTCPLineServer::Admit(const std::string& ip) {
  int total = 0, fromPeer = 0, strangers = 0, strangersFromPeer = 0;
  std::map<std::string, int> strangersByAddress;
  for (const auto& c : connections_) {
    if (c->finished_ || c->Closed()) continue;
    ++total;
    if (c->PeerIP() == ip) ++fromPeer;
    if (c->Authenticated()) continue;
    ++strangers;
    ++strangersByAddress[c->PeerIP()];
    if (c->PeerIP() == ip) ++strangersFromPeer;
  }
  if (total >= limits_.MaxConnections || fromPeer >= limits_.MaxPerAddress ||
      strangersFromPeer >= limits_.MaxUnauthenticatedPerAddress)
    return false;
  if (strangers < limits_.MaxUnauthenticated) return true;
  // Full of strangers: the address holding the most gives up its oldest, unless the newcomer's holds as many.
  std::string busiest;
  int most = strangersFromPeer;
  for (const auto& [address, count] : strangersByAddress)
    if (count > most) {
      most = count;
      busiest = address;
    }
  if (busiest.empty()) return false;
  for (const auto& c : connections_)
    if (!c->finished_ && !c->Closed() && !c->Authenticated() && c->PeerIP() == busiest) {
      c->Close();
      return true;
    }
  return false;
}

void TTCPLineServer::Reap() {
  std::vector<TTCPConnectionPtr> done;
  {
    std::lock_guard guard(connectionsLock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->finished_) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done)
    if (c->thread_.joinable()) c->thread_.join();
}

}  // namespace vx
