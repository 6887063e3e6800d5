// The in-session command groups (voice and text, channel commands, player
// commands, kicks and bans, external commands) as one registration for the
// session thread's dispatch table (dispatch_table.h).
#pragma once

namespace vx {

class TDispatchTable;

// Registers every handler of voice.h, channel_commands.h, player_commands.h, kicks_bans.h and
// external_commands.h.
void RegisterCommandHandlers(TDispatchTable& table);

}  // namespace vx
