// TVXUDPListener: the session thread of one virtual server. It takes the
// packet buffer's events one at a time, holds the registry lock and then the
// channel-tree lock while it handles each, and hands every command to its
// handler through a dispatch table; it also handles departures (quit,
// time-out, kick), counts commands against flooding, removes empty
// unregistered channels and serves the external command slot.
//
// Handlers are plain functions registered in a TDispatchTable by code:
// commands of logged-in players by PacketType, voice by VoiceTarget, external
// commands by CommandCode. A code without a handler is ignored like any
// unknown code. Each handler group has a Register...Handlers(TDispatchTable&)
// function that RegisterSessionHandlers calls (explicit, so that a static
// library never drops a handler file).
//
// Threads: the session thread runs Execute and every handler; the public
// session state below (EventPacket, CurrentClient, DisconnectCurrent, ...) is
// used by that thread only, while it holds both locks. The virtual server
// (server_object.h) creates the thread suspended, resumes it, and at stop sets
// Stopping, terminates and joins it. The server outlives the thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/packet_buffer.h"
#include "platform/log_file.h"
#include "platform/thread.h"
#include "platform/thread_annotations.h"
#include "session/channels.h"
#include "session/clients.h"
#include "session/server_object.h"

namespace vx {

class TVXUDPListener;
class TLoginGuard;
struct TChannel;
struct TClient;

// The lock contract of the handlers and their helpers: around each event the session thread holds the
// registry lock and then the channel-tree lock of its server (HandleEvent), so both may be used. The
// dispatch table calls handlers through pointers, which the analysis does not follow: HandleEvent's hold
// is where the contract is met.
#define REQUIRES_EVENT_LOCKS(session) REQUIRES((session).Clients(), (session).Channels())

// A command or voice handler: the datagram is the event's (session.EventPacket), from session.CurrentClient.
using TCommandHandler = void (*)(TVXUDPListener& session, TPacket& packet);
// An external command handler: sets result (it starts at rcConnectionTimedOut).
using TExternalHandler = void (*)(TVXUDPListener& session, const TExternalCommand& command, int32_t& result);

class TDispatchTable {
 public:
  // Registers (or replaces) the handler of a command code (PacketType read as signed 16-bit).
  void SetCommand(int16_t code, TCommandHandler handler) { commands_[code] = handler; }
  // Registers the relay of a VoiceTarget (0 channel, 1 whisper, 2 parent channel).
  void SetVoice(uint8_t target, TCommandHandler handler) { voice_[target] = handler; }
  // Registers the handler of an external command code.
  void SetExternal(uint8_t code, TExternalHandler handler) { external_[code] = handler; }

  TCommandHandler Command(int16_t code) const {
    auto it = commands_.find(code);
    return it == commands_.end() ? nullptr : it->second;
  }
  TCommandHandler Voice(uint8_t target) const { return voice_[target]; }
  TExternalHandler External(uint8_t code) const { return external_[code]; }

 private:
  std::unordered_map<int16_t, TCommandHandler> commands_;
  std::array<TCommandHandler, 256> voice_{};
  std::array<TExternalHandler, 256> external_{};
};

// Fills the table with every handler group of this build.
void RegisterSessionHandlers(TDispatchTable& table);
// The table with every handler of this build, built once.
const TDispatchTable& SessionDispatchTable();

// A quit whose notices to the other players have not gone out yet.
struct TPendingQuit {
  uint32_t PlayerID = 0;
  std::vector<uint32_t> Receivers;  // in registry order, as the scope was when he quit
};

class TVXUDPListener : public TThread {
 public:
  static constexpr size_t kVoiceBufferSize = 16388;

  explicit TVXUDPListener(TServerObject& server, const TDispatchTable& table = SessionDispatchTable());
  ~TVXUDPListener() override;

  // --- session state (session thread only) ---
  std::array<uint8_t, kVoiceBufferSize> VoiceBuffer{};  // scratch space of the voice relay
  int32_t ServerID = 0;
  uint32_t EventPlayerID = 0;
  TPacketEventKind EventKind = PacketEvent;
  TPacketPtr EventPacket;             // the event's datagram, freed after the event
  TClient* CurrentClient = nullptr;   // the record of EventPlayerID, or null
  bool DisconnectCurrent = false;     // drop the event's player after the handler
  std::atomic<bool> Stopping{false};  // set by the server's stop: events are taken but not handled
  // Quits whose notices to the other players wait for the end of the burst (notifications.h).
  std::vector<TPendingQuit> PendingQuits;
  std::chrono::steady_clock::time_point PendingQuitsSince;
  TServerObject& Server;
  const TDispatchTable& Table;

  // The login rations and the password worker of this server (created on first use).
  TLoginGuard& Logins();
  TClients& Clients() { return *Server.Clients; }
  TChannels& Channels() { return *Server.Channels; }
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

  // The flood check for CurrentClient: true when he was just found flooding and has been dropped.
  bool ClientIsSpammer() REQUIRES(Clients(), Channels());
  // Removes empty unregistered top-level channels: that one (id >= 0), or every one (id < 0).
  void ClearChannelUp(int32_t channelId) REQUIRES(Clients(), Channels());

  // One step of the loop without waiting, at the buffer's clock, for a listener whose thread was never
  // started (in-process tests and fuzz targets drive the session from their own thread): takes the next
  // event and handles it as Execute does. False when no event was ready or the buffer terminates.
  bool HandleNextEvent();
  // Account checks out on the password worker; their datagrams come back as events (see login_guard.h).
  size_t AccountChecksOutstanding();

 protected:
  void Execute() override;

 private:
  void HandleEvent(uint32_t playerId, TPacketEventKind kind, TPacketPtr packet) EXCLUDES(Clients(), Channels());
  void HandleDatagram() REQUIRES(Clients(), Channels());
  void DispatchExternalCommand() REQUIRES(Clients(), Channels());
  void Departure() REQUIRES(Clients(), Channels());
  // Sends the waiting quit notices once they have waited a short while (a burst of quits gathers
  // meanwhile), or right away (the session has nothing else to do; takes the session's locks).
  void FlushQuitNoticesWhenIdle() REQUIRES(Clients(), Channels());
  void FlushQuitNoticesNow() EXCLUDES(Clients(), Channels());
  // Deletes the channel tree and tells every client about each removed channel; false when it stayed.
  bool RemoveChannel(TChannel* channel, uint32_t by) REQUIRES(Clients(), Channels());

  std::unique_ptr<TLoginGuard> logins_;  // session thread
};

}  // namespace vx
