// TDispatchTable: the handlers the session loop (udp_listener.h) calls, filled
// from above (session_handlers.h) so that the loop never includes a handler:
// the login request (a MAINTENANCE datagram) and the login commands that a
// player not logged in yet may send, the commands of logged-in players by
// PacketType, voice by VoiceTarget, external commands by CommandCode, and the
// notices the loop itself sends about departures, flooding and removed
// channels. A code without a handler is ignored like any unknown code.
//
// Threads: filled once before the session thread starts, then only read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace vx {

class TSessionContext;
class TPacket;
struct TExternalCommand;

// A command or voice handler: the datagram is the event's (session.EventPacket), from session.CurrentClient.
using TCommandHandler = void (*)(TSessionContext& session, TPacket& packet);
// An external command handler: sets result (it starts at rcConnectionTimedOut).
using TExternalHandler = void (*)(TSessionContext& session, const TExternalCommand& command, int32_t& result);

// The notices the loop sends itself; each may be left empty (nothing is sent then).
struct TLoopNotices {
  // Code 101 to everybody who saw the player.
  void (*PlayerLeftScope)(TSessionContext& session, uint32_t playerId, uint16_t reason, const std::string& text,
                          uint32_t value) = nullptr;
  // To every client: the channel is gone.
  void (*ChannelDestroyed)(TSessionContext& session, int32_t channelId, uint32_t by) = nullptr;
  // A server text to every server admin.
  void (*ToServerAdmins)(TSessionContext& session, const std::string& text) = nullptr;
  // Sends the quit notices waiting in session.PendingQuits.
  void (*FlushQuits)(TSessionContext& session) = nullptr;
};

class TDispatchTable {
 public:
  // Registers the handler of the MAINTENANCE login request.
  void SetLoginRequest(TCommandHandler handler) { loginRequest_ = handler; }
  // Registers a command taken from any sender, logged in or not (the login's own steps).
  void SetLoginCommand(int16_t code, TCommandHandler handler) { loginCommands_[code] = handler; }
  // Registers (or replaces) the handler of a command code (PacketType read as signed 16-bit).
  void SetCommand(int16_t code, TCommandHandler handler) { commands_[code] = handler; }
  // Registers the relay of a VoiceTarget (0 channel, 1 whisper, 2 parent channel).
  void SetVoice(uint8_t target, TCommandHandler handler) { voice_[target] = handler; }
  // Registers the handler of an external command code.
  void SetExternal(uint8_t code, TExternalHandler handler) { external_[code] = handler; }
  void SetNotices(const TLoopNotices& notices) { notices_ = notices; }

  TCommandHandler LoginRequest() const { return loginRequest_; }
  TCommandHandler LoginCommand(int16_t code) const { return Find(loginCommands_, code); }
  TCommandHandler Command(int16_t code) const { return Find(commands_, code); }
  TCommandHandler Voice(uint8_t target) const { return voice_[target]; }
  TExternalHandler External(uint8_t code) const { return external_[code]; }
  const TLoopNotices& Notices() const { return notices_; }

 private:
  using TCodeMap = std::unordered_map<int16_t, TCommandHandler>;
  static TCommandHandler Find(const TCodeMap& map, int16_t code) {
    auto it = map.find(code);
    return it == map.end() ? nullptr : it->second;
  }

  TCommandHandler loginRequest_ = nullptr;
  TCodeMap loginCommands_;
  TCodeMap commands_;
  std::array<TCommandHandler, 256> voice_{};
  std::array<TExternalHandler, 256> external_{};
  TLoopNotices notices_;
};

}  // namespace vx
