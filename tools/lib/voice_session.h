// One voice client on the client side of the transport, driven by its
// caller: a UDP socket connected to the server and a client-side packet
// buffer that acknowledges, orders and resends commands and pings the server.
// Nothing runs on threads of its own, so one thread can drive hundreds of
// sessions (the load generator) or one (the command-line client).
//
// Threads: a session is used by one thread at a time; it owns its socket and
// buffer. The caller reads the socket when it is readable (Read) and calls
// Service often enough for acknowledgements and pings to go out (at the
// latest after the milliseconds Service returns).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/packet_buffer.h"
#include "describe.h"

namespace vx::tools {

// Reads datagrams in batches (recvmmsg) with the kernel's arrival time of each.
class TDatagramReader {
 public:
  // fn(data, size, arrivalNs): arrivalNs is CLOCK_REALTIME nanoseconds, from the kernel when the socket
  // has SO_TIMESTAMPNS on, else read once per batch.
  using TVisitor = std::function<void(const uint8_t* data, size_t size, int64_t arrivalNs)>;

  explicit TDatagramReader(size_t batch = 32, size_t maxDatagram = 2048);
  // Reads up to maxMessages datagrams waiting on the non-blocking socket fd. Returns how many were read,
  // or -1 when the first read failed with an error other than "nothing waiting" (errno tells which).
  int Read(int fd, const TVisitor& fn, size_t maxMessages);

 private:
  size_t batch_;
  size_t maxDatagram_;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> control_;
  std::vector<struct mmsghdr> headers_;
  std::vector<struct iovec> vectors_;
};

// CLOCK_REALTIME in nanoseconds: the clock that voice stamps and kernel arrival times share.
int64_t RealtimeNs();

// A non-blocking UDP socket connected to server, with a large receive buffer and, when asked,
// kernel arrival timestamps. Raises std::runtime_error with the system's reason.
int OpenConnectedSocket(const sockaddr_in& server, bool timestamps);

class TVoiceSession {
 public:
  struct TOptions {
    bool Timestamps = false;  // kernel arrival times for OnVoice
  };

  // Opens the socket (std::runtime_error on failure) and the connection the login goes out on.
  explicit TVoiceSession(const sockaddr_in& server, TOptions options);
  ~TVoiceSession();
  TVoiceSession(const TVoiceSession&) = delete;
  TVoiceSession& operator=(const TVoiceSession&) = delete;

  int Fd() const { return fd_; }

  // --- requests (queued; they leave at the next Service) ---
  void SendLogin(const TLoginRequest& request);
  void SendJoin(const TJoinRequest& join);
  void SendText(TTextTarget kind, int32_t targetID, const std::string& text);
  void CreateChannel(const std::string& name, uint16_t flags, uint16_t maxUsers);
  void Quit();
  // A voice frame (VOICEC2S) carrying data; refused by the transport until the login has ended.
  void SendVoice(uint8_t target, const uint8_t* data, size_t size);

  // --- driving ---
  // Reads up to maxMessages datagrams from the socket. Relayed voice goes straight to OnVoice when it is
  // set (the load generator's fast path); everything else goes through the transport.
  int Read(TDatagramReader& reader, size_t maxMessages = 64);
  // Handles what the transport delivered and sends what it has to send; returns the milliseconds until
  // it wants to run again.
  int Service();

  // --- state ---
  const std::optional<TLoginReply>& Reply() const { return reply_; }
  bool LoggedIn() const { return loggedIn_; }
  // The transport gave up on the server (login or idle time-out) or the connection closed.
  bool Lost() const { return lost_; }
  bool Closed() const { return closed_; }
  // The last socket error (ECONNREFUSED when the server's port is closed), 0 when none.
  int SocketError() const { return socketError_; }
  uint32_t PlayerID() const { return reply_ ? reply_->PlayerID : 0; }
  uint32_t ConnectionID() const { return reply_ ? reply_->ConnectionID : 0; }
  // Our own entry's channel (from the player list and later notifications); -1 when unknown.
  int32_t ChannelID() const;
  const TNameBook& Names() const { return names_; }
  // Every command sent so far has been acknowledged.
  bool AllAcknowledged();
  // Whether a datagram went to the transport since the last call (then Service has work to do).
  bool TakeTransportActivity() {
    bool active = transportActivity_;
    transportActivity_ = false;
    return active;
  }
  // Voice frames that came through the transport when OnVoice is not set: per speaker id.
  uint64_t VoiceFramesFrom(uint32_t speakerID) const;
  const std::vector<std::pair<uint32_t, uint64_t>>& VoiceCounts() const { return voiceCounts_; }

  // Each command from the server, after the name book has taken it in.
  std::function<void(const TCommand&)> OnCommand;
  // Relayed voice (the whole VOICES2C datagram) with its arrival time (see TDatagramReader).
  std::function<void(const uint8_t* data, size_t size, int64_t arrivalNs)> OnVoice;

 private:
  void Receive(const uint8_t* data, size_t size, int64_t arrivalNs);
  void HandleEvent(TPacketPtr packet);
  void Queue(TPacketPtr packet);
  uint32_t ConnectionKey() const { return rekeyed_ ? PlayerID() : 0; }

  int fd_ = -1;
  std::string serverIP_;
  uint16_t serverPort_ = 0;
  std::unique_ptr<TCustomPacketBuffer> buffer_;
  bool rekeyed_ = false;
  std::optional<TLoginReply> reply_;
  bool loggedIn_ = false;
  bool lost_ = false;
  bool closed_ = false;
  int socketError_ = 0;
  bool transportActivity_ = false;
  TNameBook names_;
  std::vector<std::pair<uint32_t, uint64_t>> voiceCounts_;
};

}  // namespace vx::tools
