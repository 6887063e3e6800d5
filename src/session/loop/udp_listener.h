// TVXUDPListener: the session thread of one virtual server. It loads the
// channel tree from its rows (channel_rows.h), then takes the packet buffer's
// events one at a time, holds the registry lock and then the channel-tree
// lock while it handles each, and hands every command to its
// handler through a dispatch table (dispatch_table.h, filled from above); it
// also handles departures (quit, time-out, kick), counts commands against
// flooding, removes empty unregistered channels and serves the external
// command slot.
//
// Handlers get the session context (session_context.h), never the listener:
// the event, its player and the services they use live there.
//
// Threads: the session thread runs Execute and every handler. The virtual
// server creates the thread suspended, resumes it, and at stop sets Stopping,
// terminates and joins it. The server outlives the thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/packet_buffer.h"
#include "platform/thread.h"
#include "platform/thread_annotations.h"
#include "session/loop/session_context.h"

namespace vx {

class TVXUDPListener : public TThread {
 public:
  TVXUDPListener(TSessionServer& server, const TDispatchTable& table);
  ~TVXUDPListener() override;

  std::atomic<bool> Stopping{false};  // set by the server's stop: events are taken but not handled

  // The session state the handlers see (session thread only).
  TSessionContext& Context() { return session_; }

  // One step of the loop without waiting, at the buffer's clock, for a listener whose thread was never
  // started (in-process tests and fuzz targets drive the session from their own thread): takes the next
  // event and handles it as Execute does. False when no event was ready or the buffer terminates.
  bool HandleNextEvent();
  // Account checks out on the password worker; their datagrams come back as events (see login_guard.h).
  size_t AccountChecksOutstanding() const { return session_.AccountChecksOutstanding(); }

 protected:
  void Execute() override;

 private:
  void HandleEvent(uint32_t playerId, TPacketEventKind kind, TPacketPtr packet)
      EXCLUDES(session_.Clients(), session_.Channels());
  void HandleDatagram() REQUIRES_EVENT_LOCKS(session_);
  void Departure() REQUIRES_EVENT_LOCKS(session_);
  // The flood check for the event's player: true when he was just found flooding and has been dropped.
  bool ClientIsSpammer() REQUIRES_EVENT_LOCKS(session_);
  // Sends the waiting quit notices once they have waited a short while (a burst of quits gathers
  // meanwhile), or right away (the session has nothing else to do; takes the session's locks).
  void FlushQuitNoticesWhenIdle() REQUIRES_EVENT_LOCKS(session_);
  void FlushQuitNoticesNow() EXCLUDES(session_.Clients(), session_.Channels());

  TSessionContext session_;  // session thread
};

}  // namespace vx
