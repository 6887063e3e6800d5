// External commands: the door through which the administration interfaces
// (query and web threads) change the voice state of a running virtual
// server, whose session thread alone may touch it.
//
// Requesting side (any administration thread): TServerAdmin (server_admin.h)
// fills the server's command slot for each code, wakes the session thread
// and waits for the result (0 success, a negative result code of
// result_codes.h, 815 for the alive check, rcConnectionTimedOut when the
// session thread did not answer in time or the server is not running).
//
// Session side: the handlers run on the session thread with the registry and
// channel-tree locks held, one at a time; each sets the result (it starts at
// rcConnectionTimedOut), and an exception is logged under the handler's name with the result
// left as set so far.
#pragma once

#include <cstdint>

#include "common/wire_format.h"
#include "session/loop/session_context.h"

namespace vx {

struct TExternalCommand;

enum TExternalCommandCode : uint8_t {
  ecMoveClientToChannel = 3,
  ecKickPlayer = 4,
  ecRemoveClient = 5,  // the second form of the kick: an ordinary departure
  ecNotifyChangedServerProperties = 8,
  ecCheckServerOK = 9,
  ecSetUserPrivilege = 10,
  ecSetChannel = 11,
  // Into the default channel (param 1 the player; CommandPrivileges the channel rights to take away).
  ecKickPlayerFromChannel = 12,
};

constexpr int32_t kServerAlive = 815;  // the answer to code 9
constexpr long kExternalCommandTimeoutMs = 5000;
constexpr long kCheckServerTimeoutMs = 1500;

void RegisterExternalCommandHandlers(TDispatchTable& table);

// The wait of a request for that code: 1500 ms for code 9, 5000 ms otherwise.
long ExternalCommandTimeout(uint8_t code);

// --- session side ---
void ExternalCommand_MoveClientToChannel(TSessionContext& session, const TExternalCommand& command, int32_t& result)
    REQUIRES_EVENT_LOCKS(session);
void ExternalCommand_KickPlayer(TSessionContext& session, const TExternalCommand& command, int32_t& result)
    REQUIRES_EVENT_LOCKS(session);
void ExternalCommand_NotifyChangedServerProperties(TSessionContext& session, const TExternalCommand& command,
                                                   int32_t& result) REQUIRES_EVENT_LOCKS(session);
void ExternalCommand_CheckServerOK(TSessionContext& session, const TExternalCommand& command, int32_t& result)
    REQUIRES_EVENT_LOCKS(session);
void ExternalCommand_SetUserPrivilege(TSessionContext& session, const TExternalCommand& command, int32_t& result)
    REQUIRES_EVENT_LOCKS(session);
void ExternalCommand_SetChannel(TSessionContext& session, const TExternalCommand& command, int32_t& result)
    REQUIRES_EVENT_LOCKS(session);
void ExternalCommand_KickPlayerFromChannel(TSessionContext& session, const TExternalCommand& command, int32_t& result)
    REQUIRES_EVENT_LOCKS(session);

// Notification 140 to every client, the default channel's player limit (116, by 0) and, after a change
// of the server type, the player lists of the new type.
void CMD_sc_NotifyServerPropertiesChanged(TSessionContext& session) REQUIRES_EVENT_LOCKS(session);

}  // namespace vx
