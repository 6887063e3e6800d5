/*
 * Receives and sends UDP datagrams over a set of IPv4 sockets, with one read thread per binding.
 * Activation opens every socket, creates the stop event, then publishes the sockets and starts the
 * readers; deactivation joins the readers before it closes anything. Each reader hands its
 * datagrams to one shared handler with the local address they arrived on, and passing that address
 * to SendTo or SendMany lets the answer leave from it. Senders hold sockets_ shared, so no socket
 * closes under them, while handlerLock_ guards the handler separately.
 */
#include "platform/udp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <asio.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

namespace vx {

// Held by unique_ptr, so its address stays fixed for the reader while the owning vector is moved.
// Context precedes Socket because the socket is built from it; reads and sends use the native
// handle directly.
struct TUDPServer::TBound {
  TSocketBinding Binding;  // as configured (IP text), with the port actually bound
  bool Wildcard = false;   // bound to every local address
  asio::io_context Context;
  asio::ip::udp::socket Socket{Context};
  std::thread Reader;
};

std::string IPv4Text(const in_addr& address) {
  // Formatted here: the C library's inet_ntop goes through sprintf, which cost more than all the rest of
  // taking a datagram in.
  const auto* octets = reinterpret_cast<const uint8_t*>(&address.s_addr);
  char text[INET_ADDRSTRLEN];
  size_t length = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text[length++] = '.';
    const unsigned value = octets[i];
    // Leading zeros are left out: 105 gives 105 / 100 = 1, 105 / 10 % 10 = 0 and 105 % 10 = 5,
    // while 7 writes only the last digit.
    if (value >= 100) text[length++] = static_cast<char>('0' + value / 100);
    if (value >= 10) text[length++] = static_cast<char>('0' + value / 10 % 10);
    text[length++] = static_cast<char>('0' + value % 10);
  }
  return std::string(text, length);
}

bool ParseIPv4(const std::string& text, in_addr& address) {
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

TUDPServer::TUDPServer() = default;

TUDPServer::~TUDPServer() { SetActive(false); }

void TUDPServer::SetBindings(const TSocketBindings& bindings) { bindings_ = bindings; }

// Waits for batches in progress, so the former handler is no longer running on return. Calling
// this from the handler would deadlock, as the reader holds the same lock.
void TUDPServer::SetOnRead(TUDPReadHandler handler) {
  std::unique_lock guard(handlerLock_);
  handler_ = std::move(handler);
}

bool TUDPServer::Active() const { return active_.load(std::memory_order_acquire); }

TSocketBindings TUDPServer::BoundBindings() const {
  std::shared_lock guard(sockets_);
  TSocketBindings out;
  for (const auto& b : bound_) out.push_back(b->Binding);
  return out;
}

void TUDPServer::SetActive(bool active) {
  if (active == Active()) return;
  if (!active) {
    // Cleared first because a reader draining a busy socket checks this flag between batches
    // instead of polling the stop event.
    active_.store(false, std::memory_order_release);
    std::vector<std::unique_ptr<TBound>> closing;
    {
      std::unique_lock guard(sockets_);
      // The exclusive lock waits for sends in progress and hides the sockets from later ones. It
      // is released before the joins: a handler may be waiting for it in SendTo, and its reader
      // could then never end.
      closing.swap(bound_);
    }
    if (stopFd_ >= 0) {
      // Readers never read the event, so its count stays above zero and this one write wakes all
      // of them.
      uint64_t one = 1;
      (void)!write(stopFd_, &one, sizeof one);
    }
    for (auto& b : closing)
      if (b->Reader.joinable()) b->Reader.join();
    for (auto& b : closing) {
      asio::error_code ignored;
      b->Socket.close(ignored);
    }
    if (stopFd_ >= 0) close(stopFd_);
    stopFd_ = -1;
    return;
  }

  // A failure on a later binding destroys this list, which closes the sockets already opened and
  // leaves the server inactive.
  std::vector<std::unique_ptr<TBound>> opened;
  for (const auto& binding : bindings_) {
    auto b = std::make_unique<TBound>();
    b->Binding = binding;
    asio::error_code ec;
    asio::ip::address_v4 address = asio::ip::address_v4::any();
    if (!binding.IP.empty()) {
      address = asio::ip::make_address_v4(binding.IP, ec);
      if (ec) throw ESocketError("Could not bind socket. Invalid address " + binding.IP);
    }
    b->Wildcard = address.is_unspecified();
    asio::ip::udp::endpoint endpoint(address, binding.Port);
    b->Socket.open(asio::ip::udp::v4(), ec);
    if (!ec) b->Socket.bind(endpoint, ec);
    if (ec)
      throw ESocketError("Could not bind socket " + (binding.IP.empty() ? std::string("0.0.0.0") : binding.IP) + ":" +
                         std::to_string(binding.Port) + ". " + ec.message());
    int on = 1;
    // The destination address of each datagram tells a wildcard binding which local address was used.
    setsockopt(b->Socket.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    int bufferSize = 1 << 20;
    setsockopt(b->Socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    setsockopt(b->Socket.native_handle(), SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    // A configured port of 0 becomes the one the system chose, as BoundBindings reports it.
    b->Binding.Port = b->Socket.local_endpoint(ec).port();
    opened.push_back(std::move(b));
  }
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) throw ESocketError(std::string("Could not create the stop event. ") + std::strerror(errno));
  {
    std::unique_lock guard(sockets_);
    bound_ = std::move(opened);
    // Set before the threads start, because a reader that found it false after a full first batch
    // would end.
    active_.store(true, std::memory_order_release);
    for (auto& b : bound_) {
      TBound* raw = b.get();
      raw->Reader = std::thread([this, raw] { ReadLoop(*raw); });
    }
  }
}

void TUDPServer::ReadLoop(TBound& bound) {
  const int fd = bound.Socket.native_handle();
  // Under load the socket is drained in batches, one system call for several datagrams; poll is only
  // asked once the socket is empty. Each slot holds the largest datagram UDP can carry.
  constexpr size_t kBatch = 8;
  constexpr size_t kSlot = 65536;
  // 8 slots of 65536 bytes make 512 KiB per reader, allocated once and reused for each batch.
  std::vector<uint8_t> buffers(kBatch * kSlot);
  std::array<sockaddr_in, kBatch> peers{};
  std::array<iovec, kBatch> vectors{};
  std::array<mmsghdr, kBatch> messages{};
  using TControl = std::array<char, CMSG_SPACE(sizeof(in_pktinfo))>;
  alignas(cmsghdr) std::array<TControl, kBatch> controls{};
  TUDPDatagram datagram;
  bool drained = true;
  for (;;) {
    if (drained) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      int ready = poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the socket, so waiting datagrams do not delay the stop.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) {
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
          // Consume a pending socket error (an ICMP port unreachable) so that poll does not spin.
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          if (fds[0].revents & POLLNVAL) return;
        }
        continue;
      }
    } else if (!active_.load(std::memory_order_acquire)) {
      return;  // deactivated while datagrams kept coming
    }
    // recvmmsg overwrites the name and control lengths, so the headers are rebuilt each time;
    // stale lengths could cut off later addresses or control data.
    for (size_t i = 0; i < kBatch; ++i) {
      vectors[i] = {buffers.data() + i * kSlot, kSlot};
      msghdr& msg = messages[i].msg_hdr;
      msg = {};
      msg.msg_name = &peers[i];
      msg.msg_namelen = sizeof peers[i];
      msg.msg_iov = &vectors[i];
      msg.msg_iovlen = 1;
      msg.msg_control = controls[i].data();
      msg.msg_controllen = controls[i].size();
    }
    int n = recvmmsg(fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    // Empty (EAGAIN), or a socket error reported for an earlier send: back to poll, which also sees a stop.
    drained = n < static_cast<int>(kBatch);
    if (n <= 0) {
      drained = true;
      continue;
    }
    // Shared, so readers of different bindings may run the handler at the same time; it must cope
    // with concurrent calls.
    std::shared_lock guard(handlerLock_);
    for (int i = 0; i < n; ++i) {
      msghdr& msg = messages[static_cast<size_t>(i)].msg_hdr;
      if (msg.msg_flags & MSG_TRUNC) continue;
      const sockaddr_in& peer = peers[static_cast<size_t>(i)];
      // Points into the reused buffers, so a handler that needs the bytes after it returns must
      // copy them.
      datagram.Data = buffers.data() + static_cast<size_t>(i) * kSlot;
      datagram.Size = messages[static_cast<size_t>(i)].msg_len;
      datagram.PeerIP = IPv4Text(peer.sin_addr);
      datagram.PeerPort = ntohs(peer.sin_port);
      datagram.LocalIP = bound.Binding.IP;
      // A specific binding already knows its local address; only a wildcard needs the one from the
      // control data.
      if (bound.Wildcard) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
          if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            datagram.LocalIP = IPv4Text(info.ipi_addr);
          }
        }
      }
      if (handler_) {
        try {
          handler_(*this, datagram);
        } catch (...) {
          // A handler error must not end the read thread.
        }
      }
    }
  }
}

// Returns how many sockets took the whole datagram, not a byte count; an unparsable peer address
// or an inactive server gives 0.
size_t TUDPServer::SendTo(const std::string& localIP, const std::string& peerIP, uint16_t peerPort, const void* data,
                          size_t size) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(peerPort);
  if (!ParseIPv4(peerIP, peer.sin_addr)) return 0;

  std::shared_lock guard(sockets_);
  if (!Active()) return 0;
  return SendLocked(localIP, peer, data, size);
}

// Gives null when no binding has this address or several do, such as two ports on one address. The
// caller holds sockets_.
TUDPServer::TBound* TUDPServer::SingleBinding(const std::string& localIP) const {
  TBound* found = nullptr;
  for (const auto& b : bound_) {
    if (b->Wildcard || b->Binding.IP != localIP) continue;
    if (found) return nullptr;
    found = b.get();
  }
  return found;
}

// Gathers neighbouring datagrams that leave by the same binding into runs of up to 64: 150 for one
// binding go out as 64, 64 and 22. The runs point at the caller's data, which must stay valid
// until the return. The result counts like that of SendTo.
size_t TUDPServer::SendMany(const TUDPOutgoing* datagrams, size_t count) {
  constexpr size_t kBatch = 64;
  sockaddr_in peers[kBatch];
  iovec vectors[kBatch];
  mmsghdr messages[kBatch];
  size_t pending = 0;
  TBound* pendingBinding = nullptr;
  size_t sent = 0;

  // Hands the collected run to the kernel; a datagram it refuses is skipped, as a failed sendto would be.
  auto flush = [&] {
    size_t done = 0;
    while (done < pending) {
      int n =
          sendmmsg(pendingBinding->Socket.native_handle(), messages + done, static_cast<unsigned>(pending - done), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // sendmmsg reports an error only when the first message of the call fails, so skipping one
        // gets past exactly the refused datagram.
        ++done;
        continue;
      }
      for (int k = 0; k < n; ++k)
        if (messages[done + k].msg_len == vectors[done + k].iov_len) ++sent;
      done += static_cast<size_t>(n);
    }
    pending = 0;
  };

  std::shared_lock guard(sockets_);
  if (!Active()) return 0;
  // Remembers the last lookup, so a run with the same local address searches the bindings once;
  // null means no lookup yet, as distinct from an empty address.
  const std::string* lastLocalIP = nullptr;
  TBound* lastBinding = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const TUDPOutgoing& d = datagrams[i];
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(d.PeerPort);
    // A nonzero PeerAddress is used unconverted, so it must be in network byte order, and PeerIP
    // is then not read.
    if (d.PeerAddress != 0)
      peer.sin_addr.s_addr = d.PeerAddress;
    else if (!ParseIPv4(*d.PeerIP, peer.sin_addr))
      continue;
    if (!lastLocalIP || *lastLocalIP != *d.LocalIP) {
      lastLocalIP = d.LocalIP;
      lastBinding = SingleBinding(*d.LocalIP);
    }
    if (!lastBinding) {
      // Wildcard bindings, several matches or none: the general path, after what is already collected.
      if (pending) flush();
      sent += SendLocked(*d.LocalIP, peer, d.Data, d.Size);
      continue;
    }
    // Must precede the writes below: at 64 pending the next slot would lie past the arrays, and a
    // run can use only one socket.
    if (pending && (pendingBinding != lastBinding || pending == kBatch)) flush();
    pendingBinding = lastBinding;
    peers[pending] = peer;
    vectors[pending] = {const_cast<void*>(d.Data), d.Size};
    messages[pending] = {};
    messages[pending].msg_hdr.msg_name = &peers[pending];
    messages[pending].msg_hdr.msg_namelen = sizeof peers[pending];
    messages[pending].msg_hdr.msg_iov = &vectors[pending];
    messages[pending].msg_hdr.msg_iovlen = 1;
    ++pending;
  }
  if (pending) flush();
  return sent;
}

// Sends through every specific binding with this address, so two ports on it send the datagram
// twice and give 2. Wildcards are tried only when none matches. The caller holds sockets_.
size_t TUDPServer::SendLocked(const std::string& localIP, const sockaddr_in& peer, const void* data, size_t size) {
  size_t sent = 0;
  bool matched = false;
  for (const auto& b : bound_) {
    if (b->Wildcard || b->Binding.IP != localIP) continue;
    matched = true;
    if (sendto(b->Socket.native_handle(), data, size, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) ==
        static_cast<ssize_t>(size))
      ++sent;
  }
  if (matched) return sent;
  // Learnt on a wildcard binding: leave through it, from the address the peer used.
  for (const auto& b : bound_) {
    if (!b->Wildcard) continue;
    if (!localIP.empty() && localIP != b->Binding.IP && localIP != "0.0.0.0") {
      in_addr source{};
      if (!ParseIPv4(localIP, source)) continue;
      iovec iov{const_cast<void*>(data), size};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
      msghdr msg{};
      msg.msg_name = const_cast<sockaddr_in*>(&peer);
      msg.msg_namelen = sizeof peer;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      // CMSG_FIRSTHDR relies on msg_control and msg_controllen, so both are set before it.
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      // ipi_spec_dst becomes the source address of the packet; the interface index stays 0, which
      // leaves the interface to routing.
      info.ipi_spec_dst = source;
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
      if (sendmsg(b->Socket.native_handle(), &msg, 0) == static_cast<ssize_t>(size)) ++sent;
    } else if (sendto(b->Socket.native_handle(), data, size, 0, reinterpret_cast<const sockaddr*>(&peer),
                      sizeof peer) == static_cast<ssize_t>(size)) {
      ++sent;
    }
  }
  return sent;
}

}  // namespace vx
