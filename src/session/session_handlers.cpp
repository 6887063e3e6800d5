/*
 * Fills a dispatch table with the login, command and loop-notice handlers, and builds the shared
 * one on first use, just once even when several threads ask together.
 */
#include "session/session_handlers.h"

#include "session/handlers/commands.h"
#include "session/handlers/login.h"
#include "session/handlers/notifications.h"
#include "session/loop/dispatch_table.h"

namespace vx {

void RegisterSessionHandlers(TDispatchTable& table) {
  RegisterLoginHandlers(table);
  RegisterCommandHandlers(table);
  RegisterLoopNotices(table);
}

const TDispatchTable& SessionDispatchTable() {
  static const TDispatchTable table = [] {
    TDispatchTable t;
    RegisterSessionHandlers(t);
    return t;
  }();
  return table;
}

}  // namespace vx
