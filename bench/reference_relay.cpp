// The reference relay: the least work a voice relay can do, to measure what
// the machine itself allows. One UDP socket on 127.0.0.1; a member joins a
// group (see tools/lib/reference_protocol.h); every other datagram from a
// member is sent unchanged to each other member of its group. Datagrams are
// read and written in batches (recvmmsg/sendmmsg). No login, no reliability,
// no per-player state beyond the address.
//
// Usage: vx_reference_relay [--port=N] [--lifetime=SECONDS]
// Prints "listening on 127.0.0.1:<port>" once ready; ends on SIGINT/SIGTERM
// or after the lifetime (default 900 s), so a forgotten relay cannot linger.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "reference_protocol.h"

using namespace vx::tools;

namespace {

volatile std::sig_atomic_t stopping = 0;
void OnSignal(int) { stopping = 1; }

constexpr size_t kBatch = 64;
constexpr size_t kMaxDatagram = 2048;
constexpr size_t kSendBatch = 256;

uint64_t Key(const sockaddr_in& a) { return (uint64_t{a.sin_addr.s_addr} << 16) | a.sin_port; }

struct TMember {
  uint32_t Group;
};

// Hands every message to the kernel; a message the kernel refuses is skipped, not retried.
void SendAll(int fd, mmsghdr* messages, size_t count) {
  size_t done = 0;
  while (done < count) {
    int sent = sendmmsg(fd, messages + done, static_cast<unsigned>(count - done), 0);
    if (sent < 0) {
      if (errno == EINTR) continue;
      ++done;
      continue;
    }
    done += static_cast<size_t>(sent);
    if (sent == 0) ++done;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  long lifetime = 900;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--port=", 0) == 0) {
      port = std::atoi(arg.c_str() + 7);
    } else if (arg.rfind("--lifetime=", 0) == 0) {
      lifetime = std::atol(arg.c_str() + 11);
    } else {
      std::fprintf(stderr, "usage: %s [--port=N] [--lifetime=SECONDS]\n", argv[0]);
      return 1;
    }
  }
  if (port < 0 || port > 65535 || lifetime < 1) {
    std::fprintf(stderr, "vx_reference_relay: bad port or lifetime\n");
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = 8 * 1024 * 1024;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::fprintf(stderr, "vx_reference_relay: cannot bind 127.0.0.1:%d: %s\n", port, std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  // Wake up once a second to notice the end of the lifetime or a signal.
  timeval tick{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
  std::printf("listening on 127.0.0.1:%d\n", ntohs(local.sin_port));
  std::fflush(stdout);

  std::unordered_map<uint64_t, TMember> members;
  std::unordered_map<uint32_t, std::vector<sockaddr_in>> groups;

  std::vector<uint8_t> data(kBatch * kMaxDatagram);
  std::vector<sockaddr_in> from(kBatch);
  std::vector<iovec> vectors(kBatch);
  std::vector<mmsghdr> in(kBatch);
  std::vector<mmsghdr> out(kSendBatch);
  std::vector<iovec> outVector(kSendBatch);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
  uint64_t relayed = 0;
  while (!stopping && std::chrono::steady_clock::now() < end) {
    for (size_t i = 0; i < kBatch; ++i) {
      vectors[i] = {data.data() + i * kMaxDatagram, kMaxDatagram};
      std::memset(&in[i].msg_hdr, 0, sizeof in[i].msg_hdr);
      in[i].msg_hdr.msg_iov = &vectors[i];
      in[i].msg_hdr.msg_iovlen = 1;
      in[i].msg_hdr.msg_name = &from[i];
      in[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    int n = recvmmsg(fd, in.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (n <= 0) continue;
    for (int i = 0; i < n; ++i) {
      const uint8_t* datagram = data.data() + static_cast<size_t>(i) * kMaxDatagram;
      const size_t bytes = in[i].msg_len;
      const sockaddr_in& sender = from[i];
      TRelayControl control;
      if (ReadRelayControl(datagram, bytes, control)) {
        auto it = members.find(Key(sender));
        if (it != members.end()) {
          auto& list = groups[it->second.Group];
          for (size_t k = 0; k < list.size(); ++k)
            if (Key(list[k]) == Key(sender)) {
              list.erase(list.begin() + static_cast<long>(k));
              break;
            }
          members.erase(it);
        }
        if (control.Magic == kRelayJoinMagic) {
          members[Key(sender)] = TMember{control.Group};
          groups[control.Group].push_back(sender);
        }
        sendto(fd, datagram, bytes, 0, reinterpret_cast<const sockaddr*>(&sender), sizeof sender);
        continue;
      }
      auto it = members.find(Key(sender));
      if (it == members.end()) continue;
      // One copy to every other member, handed to the kernel in batches.
      const auto& list = groups[it->second.Group];
      size_t count = 0;
      for (const sockaddr_in& listener : list) {
        if (Key(listener) == Key(sender)) continue;
        outVector[count] = {const_cast<uint8_t*>(datagram), bytes};
        std::memset(&out[count].msg_hdr, 0, sizeof out[count].msg_hdr);
        out[count].msg_hdr.msg_iov = &outVector[count];
        out[count].msg_hdr.msg_iovlen = 1;
        out[count].msg_hdr.msg_name = const_cast<sockaddr_in*>(&listener);
        out[count].msg_hdr.msg_namelen = sizeof listener;
        if (++count == kSendBatch) {
          SendAll(fd, out.data(), count);
          relayed += count;
          count = 0;
        }
      }
      if (count > 0) {
        SendAll(fd, out.data(), count);
        relayed += count;
      }
    }
  }
  std::printf("relayed %llu datagrams\n", static_cast<unsigned long long>(relayed));
  close(fd);
  return 0;
}
