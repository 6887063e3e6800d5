#include "session/commands.h"

#include "session/channel_commands.h"
#include "session/external_commands.h"
#include "session/kicks_bans.h"
#include "session/player_commands.h"
#include "session/voice.h"

namespace vx {

void RegisterCommandHandlers(TDispatchTable& table) {
  RegisterVoiceHandlers(table);
  RegisterChannelCommandHandlers(table);
  RegisterPlayerCommandHandlers(table);
  RegisterKickBanHandlers(table);
  RegisterExternalCommandHandlers(table);
}

}  // namespace vx
