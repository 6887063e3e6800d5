// TSessionContext: what a handler of the session thread gets: the event being
// handled (its player, kind and datagram, and the record of its player), the
// "drop the event's player after the handler" result, the quits whose notices
// wait for the end of a burst, the server seen through TSessionServer, and the
// small services every handler uses (sending, error replies, log lines,
// the channel tree's rows, removing empty channels). The session loop (udp_listener.h) owns one per
// virtual server and fills in the event's fields before each handler.
//
// Threads: the session thread only, while it holds the registry lock and then
// the channel-tree lock (Clients(), Channels()). The server outlives the
// context.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/packet_buffer.h"
#include "platform/log_file.h"
#include "platform/thread_annotations.h"
#include "session/loop/channel_rows.h"
#include "session/loop/dispatch_table.h"
#include "session/model/channels.h"
#include "session/model/clients.h"
#include "session/model/session_server.h"

namespace vx {

class TLoginGuard;
struct TChannel;
struct TClient;

// The lock contract of the handlers and their helpers: around each event the session thread holds the
// registry lock and then the channel-tree lock of its server (TVXUDPListener::HandleEvent), so both may be
// used. The dispatch table calls handlers through pointers, which the analysis does not follow: the
// loop's hold is where the contract is met.
#define REQUIRES_EVENT_LOCKS(session) REQUIRES((session).Clients(), (session).Channels())

// A quit whose notices to the other players have not gone out yet.
struct TPendingQuit {
  uint32_t PlayerID = 0;
  std::vector<uint32_t> Receivers;  // in registry order, as the scope was when he quit
};

class TSessionContext {
 public:
  static constexpr size_t kVoiceBufferSize = 16388;

  TSessionContext(TSessionServer& server, const TDispatchTable& table);
  ~TSessionContext();  // joins the password worker (the buffer and the storage must still be there)
  TSessionContext(const TSessionContext&) = delete;
  TSessionContext& operator=(const TSessionContext&) = delete;

  std::array<uint8_t, kVoiceBufferSize> VoiceBuffer{};  // scratch space of the voice relay
  int32_t ServerID = 0;
  uint32_t EventPlayerID = 0;
  TPacketEventKind EventKind = PacketEvent;
  TPacketPtr EventPacket;            // the event's datagram, freed after the event
  TClient* CurrentClient = nullptr;  // the record of EventPlayerID, or null
  bool DisconnectCurrent = false;    // drop the event's player after the handler
  // Quits whose notices to the other players wait for the end of the burst (notifications.h).
  std::vector<TPendingQuit> PendingQuits;
  std::chrono::steady_clock::time_point PendingQuitsSince;
  TSessionServer& Server;
  const TDispatchTable& Table;

  // The login rations and the password worker of this server (created on first use).
  TLoginGuard& Logins();
  // Account checks out on the password worker; their datagrams come back as events (see login_guard.h).
  size_t AccountChecksOutstanding() const;
  TClients& Clients() { return *Server.Clients; }
  TChannels& Channels() { return *Server.Channels; }
  // The rows of Channels(): every change of the tree that is stored goes through them.
  TChannelRows ChannelRows() const { return TChannelRows(static_cast<uint32_t>(ServerID), Server.Storage); }
  TCustomPacketBuffer& Buffer() { return *Server.PacketBuffer; }

  // Hands a datagram to the packet buffer (the caller built it for its receiver).
  void Send(TPacketPtr packet, bool closeAfter = false);
  // The error reply for the command being handled, to CurrentClient.
  void ErrorReply(int32_t code);

  // "SID: <ServerID> " + text, category cut to 99 characters.
  void WriteLog(TLogMessageType type, TLogMessageDepth depth, const std::string& text,
                const std::string& category = "UDP Listener") const;
  void WriteLogFmt(TLogMessageType type, TLogMessageDepth depth, const TLogArgs& args, const std::string& format,
                   const std::string& category = "UDP Listener") const;
  // ERROR/All "UDP Listener": "<handler> Exception: <class>.<message>".
  void LogHandlerError(const std::string& handler, const std::exception& e) const;

  // Removes empty unregistered top-level channels: that one (id >= 0), or every one (id < 0).
  void ClearChannelUp(int32_t channelId) REQUIRES_EVENT_LOCKS(*this);

  // The loop's own notices, through the table (nothing when the table has none).
  void NotifyPlayerLeftScope(uint32_t playerId, uint16_t reason, const std::string& text, uint32_t value)
      REQUIRES_EVENT_LOCKS(*this);
  void NotifyServerAdmins(const std::string& text) REQUIRES_EVENT_LOCKS(*this);
  void FlushQuitNotices() REQUIRES_EVENT_LOCKS(*this);

 private:
  // Deletes the channel tree and tells every client about each removed channel; false when it stayed.
  bool RemoveChannel(TChannel* channel, uint32_t by) REQUIRES_EVENT_LOCKS(*this);

  std::unique_ptr<TLoginGuard> logins_;
};

}  // namespace vx
