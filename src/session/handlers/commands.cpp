#include "session/handlers/commands.h"

#include "session/handlers/channel_commands.h"
#include "session/handlers/external_commands.h"
#include "session/handlers/kicks_bans.h"
#include "session/handlers/player_commands.h"
#include "session/handlers/voice.h"

namespace vx {

void RegisterCommandHandlers(TDispatchTable& table) {
  RegisterVoiceHandlers(table);
  RegisterChannelCommandHandlers(table);
  RegisterPlayerCommandHandlers(table);
  RegisterKickBanHandlers(table);
  RegisterExternalCommandHandlers(table);
}

}  // namespace vx
