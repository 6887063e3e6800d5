// Small helpers shared by the in-session command handlers (voice.cpp,
// channel_commands.cpp, player_commands.cpp, kicks_bans.cpp,
// external_commands.cpp): reading request fields, the permission table of
// the event's server, sending one notification to every client, and the
// guard that turns a handler's exception into its log line.
//
// Session thread only, with the registry and channel-tree locks held.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "common/packets.h"
#include "session/clients.h"
#include "session/permissions.h"
#include "session/server_object.h"
#include "session/udp_listener.h"

namespace vx {

// Request fields at fixed offsets of the event's datagram. A datagram that is
// too short raises EStreamError, which the handler's guard logs.
inline uint8_t ReadU8At(TPacket& packet, int32_t offset) {
  packet.SetPosition(offset);
  return packet.ReadU8();
}
inline uint16_t ReadU16At(TPacket& packet, int32_t offset) {
  packet.SetPosition(offset);
  return packet.ReadU16();
}
inline int16_t ReadI16At(TPacket& packet, int32_t offset) { return static_cast<int16_t>(ReadU16At(packet, offset)); }
inline uint32_t ReadU32At(TPacket& packet, int32_t offset) {
  packet.SetPosition(offset);
  return packet.ReadU32();
}
inline int32_t ReadI32At(TPacket& packet, int32_t offset) { return static_cast<int32_t>(ReadU32At(packet, offset)); }
// A short string of 29 (length byte and 29 bytes).
inline std::string ReadShortAt(TPacket& packet, int32_t offset, int32_t capacity = 29) {
  packet.SetPosition(offset);
  return packet.ReadShortString(capacity);
}
// A zero-terminated text.
inline std::string ReadCStringAt(TPacket& packet, int32_t offset) {
  packet.SetPosition(offset);
  return packet.ReadCString();
}

// The server's group permission table (a copy: administrators replace it as a whole).
inline TGroupPrivileges GroupTable(TVXUDPListener& session) { return session.Server.GetSettings().GroupPrivileges; }

inline bool IsPublicServer(TVXUDPListener& session) { return !(session.Server.ServerType() & stClanServer); }

// Sends build(receiver) to every client of the registry, in registry order.
template <typename Build>
void SendToEveryClient(TVXUDPListener& session, Build&& build) {
  TClients& clients = session.Clients();
  for (size_t i = 0; i < clients.Count(); ++i) {
    TClient* receiver = clients.ClientAt(i);
    session.Send(build(*receiver));
  }
}

// Runs a handler body; an exception is logged as "<name> Exception: <class>.<message>" (ERROR/All
// "UDP Listener") and nothing more is sent.
template <typename Body>
void GuardHandler(TVXUDPListener& session, const char* name, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    session.LogHandlerError(name, e);
  }
}

}  // namespace vx
