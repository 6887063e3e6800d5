#include "voice_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vx::tools {

namespace {

constexpr uint8_t kClientFlags = cfResendCommands | cfKeepAlive;
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

int64_t RealtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int OpenConnectedSocket(const sockaddr_in& server, bool timestamps) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(SystemError("cannot open a UDP socket"));
  // Bursts of relayed voice must not overflow the queue while the caller is busy elsewhere; the forced
  // size needs privileges, the plain one is capped by the system.
  int size = kReceiveBufferBytes;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (timestamps) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    std::string message = SystemError("cannot reach the server");
    close(fd);
    throw std::runtime_error(message);
  }
  return fd;
}

// ------------------------------------------------------------ TDatagramReader

TDatagramReader::TDatagramReader(size_t batch, size_t maxDatagram)
    : batch_(batch),
      maxDatagram_(maxDatagram),
      data_(batch * maxDatagram),
      control_(batch * CMSG_SPACE(sizeof(timespec))),
      headers_(batch),
      vectors_(batch) {}

int TDatagramReader::Read(int fd, const TVisitor& fn, size_t maxMessages) {
  const size_t controlSize = CMSG_SPACE(sizeof(timespec));
  size_t total = 0;
  while (total < maxMessages) {
    const size_t want = std::min(batch_, maxMessages - total);
    for (size_t i = 0; i < want; ++i) {
      vectors_[i].iov_base = data_.data() + i * maxDatagram_;
      vectors_[i].iov_len = maxDatagram_;
      msghdr& h = headers_[i].msg_hdr;
      std::memset(&h, 0, sizeof h);
      h.msg_iov = &vectors_[i];
      h.msg_iovlen = 1;
      h.msg_control = control_.data() + i * controlSize;
      h.msg_controllen = controlSize;
    }
    int n = recvmmsg(fd, headers_.data(), static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      return total == 0 ? -1 : static_cast<int>(total);
    }
    const int64_t now = RealtimeNs();
    for (int i = 0; i < n; ++i) {
      int64_t arrival = now;
      msghdr& h = headers_[i].msg_hdr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          arrival = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        }
      }
      // A truncated datagram is not what the peer sent; skip it.
      if (h.msg_flags & MSG_TRUNC) continue;
      fn(data_.data() + static_cast<size_t>(i) * maxDatagram_, headers_[i].msg_len, arrival);
    }
    total += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < want) break;
  }
  return static_cast<int>(total);
}

// -------------------------------------------------------------- TVoiceSession

TVoiceSession::TVoiceSession(const sockaddr_in& server, TOptions options) {
  fd_ = OpenConnectedSocket(server, options.Timestamps);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &server.sin_addr, text, sizeof text);
  serverIP_ = text;
  serverPort_ = ntohs(server.sin_port);
  buffer_ = std::make_unique<TCustomPacketBuffer>(bsClient, kClientFlags);
  // The login goes out on a connection filed under player id 0 until the reply names the real ids.
  buffer_->AddConnection(0, 0, "", 0, serverPort_, serverIP_);
}

TVoiceSession::~TVoiceSession() {
  // Both stop marks at once: no sender or session thread of ours has to acknowledge the stop.
  buffer_->MarkStopped(0);
  buffer_->MarkStopped(1);
  buffer_.reset();
  if (fd_ >= 0) close(fd_);
}

void TVoiceSession::Queue(TPacketPtr packet) {
  try {
    buffer_->SendToPlayer(std::move(packet));
  } catch (const std::exception&) {
    // Only malformed datagrams raise here, and the tools build none.
  }
}

void TVoiceSession::SendLogin(const TLoginRequest& request) { Queue(BuildLoginRequest(request)); }

void TVoiceSession::SendJoin(const TJoinRequest& join) { Queue(BuildJoin(join, ConnectionID(), ConnectionKey())); }

void TVoiceSession::SendText(TTextTarget kind, int32_t targetID, const std::string& text) {
  Queue(BuildText(ConnectionID(), ConnectionKey(), kind, targetID, text));
}

void TVoiceSession::CreateChannel(const std::string& name, uint16_t flags, uint16_t maxUsers) {
  Queue(BuildChannelCreate(ConnectionID(), ConnectionKey(), name, flags, -1, maxUsers));
}

void TVoiceSession::Quit() { Queue(BuildCommand(tcPlayerQuit, ConnectionID(), ConnectionKey())); }

void TVoiceSession::SendVoice(uint8_t target, const uint8_t* data, size_t size) {
  Queue(BuildVoice(ConnectionID(), ConnectionKey(), target, data, size));
}

int TVoiceSession::Read(TDatagramReader& reader, size_t maxMessages) {
  int n = reader.Read(
      fd_, [this](const uint8_t* data, size_t size, int64_t arrival) { Receive(data, size, arrival); }, maxMessages);
  if (n < 0) socketError_ = errno;
  return n;
}

void TVoiceSession::Receive(const uint8_t* data, size_t size, int64_t arrivalNs) {
  // Relayed voice for us skips the transport on the fast path: it needs no acknowledgement, and the
  // transport's own counters are not what the caller measures.
  if (OnVoice && size >= static_cast<size_t>(VoiceS2CHeaderSize) &&
      wire::voice_s2c_header::PacketClass.Get(data) == pcVoiceS2C && rekeyed_ &&
      wire::voice_s2c_header::PlayerID.Get(data) == PlayerID()) {
    OnVoice(data, size, arrivalNs);
    return;
  }
  transportActivity_ = true;
  auto packet = std::make_unique<TPacket>();
  packet->LoadFromBuffer(data, static_cast<int32_t>(size));
  packet->SetPeer(serverIP_, serverPort_, "");
  try {
    buffer_->ReceiveDatagram(std::move(packet));
  } catch (const std::exception&) {
    // What the transport refuses (bad checksum, stale ids) is dropped, as a server would.
  }
  // The server may address us under our new ids right after its login reply (a notice about another
  // player), possibly in the same read: take the reply in at once, or those datagrams find no
  // connection, are dropped, and everything after them waits for the server's resend.
  if (!reply_) Service();
}

int TVoiceSession::Service() {
  uint32_t playerID = 0;
  TPacketEventKind kind = PacketEvent;
  TPacketPtr packet;
  int32_t eventWait = TCustomPacketBuffer::ScanIntervalMs;
  for (;;) {
    packet.reset();
    bool got = false;
    try {
      got = buffer_->PollEvent(playerID, kind, packet, eventWait);
    } catch (const std::exception&) {
      continue;
    }
    if (!got) break;
    if (kind == PacketEvent && packet) {
      HandleEvent(std::move(packet));
    } else if (kind == ConnectionLostEvent) {
      lost_ = true;
      break;  // reported at every scan until the connection goes; once is enough per call
    } else if (kind == ConnectionClosedEvent) {
      closed_ = true;
      break;
    } else if (kind == TerminateEvent) {
      break;
    }
  }
  int32_t sendWait = TCustomPacketBuffer::ScanIntervalMs;
  while (TPacketPtr out = buffer_->PollPacketToSend(sendWait)) {
    if (send(fd_, out->Memory(), static_cast<size_t>(out->Size()), 0) < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      socketError_ = errno;
  }
  return std::max(1, std::min(eventWait, sendWait));
}

void TVoiceSession::HandleEvent(TPacketPtr packet) {
  const uint8_t* data = packet->Memory();
  const size_t size = static_cast<size_t>(packet->Size());
  if (packet->IsMaintenance() && packet->MaintenanceHeader().PacketType() == mtLoginReply) {
    TLoginReply reply;
    if (reply_ || !ParseLoginReply(data, size, reply)) return;
    reply_ = reply;
    if (reply.PlayerID != 0) {
      try {
        buffer_->RekeyConnection(0, reply.PlayerID, reply.ConnectionID);
        rekeyed_ = true;
      } catch (const std::exception&) {
      }
    }
    return;
  }
  if (TCommand command; TCommand::FromPacket(*packet, command)) {
    names_.Apply(command);
    if (command.Code == tcLoginEnd) loggedIn_ = true;
    if (OnCommand) OnCommand(command);
    return;
  }
  if (packet->IsVoiceS2C()) {
    if (OnVoice) {
      OnVoice(data, size, RealtimeNs());
      return;
    }
    const uint32_t speaker = packet->VoiceS2CHeader().SpeakerID();
    for (auto& [id, count] : voiceCounts_)
      if (id == speaker) {
        ++count;
        return;
      }
    voiceCounts_.emplace_back(speaker, 1);
  }
}

int32_t TVoiceSession::ChannelID() const {
  const TPlayerEntry* own = names_.FindPlayer(PlayerID());
  return own ? own->ChannelID : -1;
}

bool TVoiceSession::AllAcknowledged() {
  TLockGuard guard(buffer_->TransportLock());
  TSingleConnection* c = buffer_->FindConnection(ConnectionKey());
  return c && c->WindowCount() == 0 && c->CommandQueue.Count() == 0;
}

uint64_t TVoiceSession::VoiceFramesFrom(uint32_t speakerID) const {
  for (auto& [id, count] : voiceCounts_)
    if (id == speakerID) return count;
  return 0;
}

}  // namespace vx::tools
