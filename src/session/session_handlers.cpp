#include "session/session_handlers.h"

#include "session/commands.h"
#include "session/dispatch_table.h"
#include "session/login.h"
#include "session/notifications.h"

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
