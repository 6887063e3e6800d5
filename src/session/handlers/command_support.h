// Small helpers shared by the in-session command handlers (voice.cpp,
// channel_commands.cpp, player_commands.cpp, kicks_bans.cpp,
// external_commands.cpp): the permission table of the event's server,
// sending one notification to every client, and the guard that turns a
// handler's exception into its log line. Request fields are read with
// TPacket::ReadField by the layouts of common/wire_format.h; a datagram too
// short for a field raises EStreamError, which the guard logs.
//
// Session thread only, with the registry and channel-tree locks held.
#pragma once

#include <cstdint>
#include <exception>

#include "common/packets.h"
#include "session/loop/session_context.h"
#include "session/model/clients.h"
#include "session/model/permissions.h"
#include "session/model/session_server.h"

namespace vx {

// The server's group permission table (a copy: administrators replace it as a whole).
inline TGroupPrivileges GroupTable(TSessionContext& session) { return session.Server.GetSettings().GroupPrivileges; }

inline bool IsPublicServer(TSessionContext& session) { return !(session.Server.ServerType() & stClanServer); }

// Sends build(receiver) to every client of the registry that has joined, in registry order.
template <typename Build>
void SendToEveryClient(TSessionContext& session, Build&& build) REQUIRES_EVENT_LOCKS(session) {
  for (size_t i = 0; i < session.Clients().Count(); ++i) {
    TClient* receiver = session.Clients().ClientAt(i);
    if (!IsPendingLogin(receiver)) session.Send(build(*receiver));
  }
}

// Runs a handler body; an exception is logged as "<name> Exception: <class>.<message>" (ERROR/All
// "UDP Listener") and nothing more is sent. The body states its own lock contract
// ([&]() REQUIRES_EVENT_LOCKS(session) {...}); the analysis cannot match a lambda's captured session to
// this parameter, so the call is not checked here.
template <typename Body>
void GuardHandler(TSessionContext& session, const char* name, Body&& body)
    REQUIRES_EVENT_LOCKS(session) NO_THREAD_SAFETY_ANALYSIS {
  try {
    body();
  } catch (const std::exception& e) {
    session.LogHandlerError(name, e);
  }
}

}  // namespace vx
