// External commands: the door through which the administration interfaces
// (query and web threads) change the voice state of a running virtual
// server, whose session thread alone may touch it.
//
// Requesting side (any administration thread): RequestExternalCommand fills
// the server's command slot under its Lock, wakes the session thread
// (SignalExternalCommand), waits for CommandDone and returns CommandResult
// (0 success, a negative result code of result_codes.h, 815 for the alive
// check, -10 when the session thread did not answer in time or the server is
// not running). The caller must hold neither the registry nor the channel-tree
// lock. The typed helpers below fill the request for each code.
//
// Session side: the handlers run on the session thread with the registry and
// channel-tree locks held, one at a time; each sets the result (it starts at
// -10), and an exception is logged under the handler's name with the result
// left as set so far.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

class TVXUDPListener;
class TDispatchTable;
class TServerObject;
struct TExternalCommand;

enum TExternalCommandCode : uint8_t {
  ecMoveClientToChannel = 3,
  ecKickPlayer = 4,
  ecRemoveClient = 5,  // the second form of the kick: an ordinary departure
  ecNotifyChangedServerProperties = 8,
  ecCheckServerOK = 9,
  ecSetUserPrivilege = 10,
  ecSetChannel = 11,
};

constexpr int32_t kServerAlive = 815;  // the answer to code 9
constexpr long kExternalCommandTimeoutMs = 5000;
constexpr long kCheckServerTimeoutMs = 1500;
constexpr uint16_t ncServerPropertiesChanged = 140;
constexpr int32_t kServerPropertiesNoticeSize = 390;

void RegisterExternalCommandHandlers(TDispatchTable& table);

// --- requesting side (administration threads) ---
// The wait of a code when the caller names none: 1500 ms for code 9, 5000 ms otherwise.
long ExternalCommandTimeout(uint8_t code);
// Runs one command on the server's session thread and returns its result (see above). timeoutMs 0 means
// the code's own wait.
int32_t RequestExternalCommand(TServerObject& server, const TExternalCommand& request, long timeoutMs = 0);
int32_t ExternalMoveClientToChannel(TServerObject& server, int32_t channelId, int32_t playerId);
int32_t ExternalKickPlayer(TServerObject& server, int32_t playerId, const std::string& reason, const std::string& user);
int32_t ExternalRemoveClient(TServerObject& server, int32_t playerId, const std::string& reason);
int32_t ExternalNotifyChangedServerProperties(TServerObject& server, long timeoutMs = 0);
// True when the session thread answered 815 within the wait.
bool ExternalCheckServerOK(TServerObject& server, long timeoutMs = 0);
int32_t ExternalSetUserPrivilege(TServerObject& server, int32_t playerId, uint16_t privileges);
// state: "registered" or "unregistered", in any letter case.
int32_t ExternalSetChannel(TServerObject& server, int32_t channelId, const std::string& state);

// --- session side ---
void ExternalCommand_MoveClientToChannel(TVXUDPListener& session, const TExternalCommand& command, int32_t& result);
void ExternalCommand_KickPlayer(TVXUDPListener& session, const TExternalCommand& command, int32_t& result);
void ExternalCommand_NotifyChangedServerProperties(TVXUDPListener& session, const TExternalCommand& command,
                                                   int32_t& result);
void ExternalCommand_CheckServerOK(TVXUDPListener& session, const TExternalCommand& command, int32_t& result);
void ExternalCommand_SetUserPrivilege(TVXUDPListener& session, const TExternalCommand& command, int32_t& result);
void ExternalCommand_SetChannel(TVXUDPListener& session, const TExternalCommand& command, int32_t& result);

// Notification 140 to every client, the default channel's player limit (116, by 0) and, after a change
// of the server type, the player lists of the new type.
void CMD_sc_NotifyServerPropertiesChanged(TVXUDPListener& session);

}  // namespace vx
