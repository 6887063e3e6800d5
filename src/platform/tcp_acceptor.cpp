#include "platform/tcp_acceptor.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/udp_server.h"  // ESocketError

namespace vx {

TTCPAcceptor::~TTCPAcceptor() {
  Stop();
  Close();
}

void TTCPAcceptor::Open(const TSocketBindings& bindings) {
  Close();
  std::vector<TListener> opened;
  auto closeOpened = [&] {
    for (auto& l : opened) ::close(l.Fd);
  };
  for (const auto& binding : bindings) {
    const std::string host = binding.IP.empty() ? "0.0.0.0" : binding.IP;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(binding.Port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
      closeOpened();
      throw ESocketError("Could not bind socket. Invalid address " + binding.IP);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    socklen_t length = sizeof address;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      const std::string reason = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      closeOpened();
      throw ESocketError("Could not bind socket " + host + ":" + std::to_string(binding.Port) + ". " + reason);
    }
    opened.push_back({{binding.IP, ntohs(address.sin_port)}, fd});
  }
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) {
    closeOpened();
    throw ESocketError(std::string("Could not create the stop event. ") + std::strerror(errno));
  }
  listeners_ = std::move(opened);
}

void TTCPAcceptor::Start(TOnAccept onAccept, std::function<void()> onWake) {
  active_ = true;
  thread_ = std::thread([this, onAccept = std::move(onAccept), onWake = std::move(onWake)] { Loop(onAccept, onWake); });
}

void TTCPAcceptor::Stop() {
  if (!active_.exchange(false)) return;
  const uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void TTCPAcceptor::Close() {
  for (auto& l : listeners_) ::close(l.Fd);
  listeners_.clear();
  if (stopFd_ >= 0) ::close(stopFd_);
  stopFd_ = -1;
}

TSocketBindings TTCPAcceptor::Bound() const {
  TSocketBindings out;
  for (const auto& l : listeners_) out.push_back(l.Binding);
  return out;
}

void TTCPAcceptor::Loop(const TOnAccept& onAccept, const std::function<void()>& onWake) {
  std::vector<pollfd> fds;
  for (const auto& l : listeners_) fds.push_back({l.Fd, POLLIN, 0});
  fds.push_back({stopFd_, POLLIN, 0});
  while (active_) {
    for (auto& p : fds) p.revents = 0;
    const int ready = poll(fds.data(), fds.size(), 1000);
    if (onWake) onWake();
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fds.back().revents) break;
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = accept4(fds[i].fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        onAccept(fd, peer);
      } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: the pending connection stays readable, so pause rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }
}

}  // namespace vx
