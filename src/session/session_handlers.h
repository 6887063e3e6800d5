// The one place that fills the session loop's dispatch table (dispatch_table.h)
// with the handlers of this build: the login, the in-session commands and the
// notices the loop sends itself. The loop below never includes a handler; the
// virtual server (server_object.h) hands it this table.
#pragma once

namespace vx {

class TDispatchTable;

// Fills the table with every handler group of this build (explicit, so that a static library never drops
// a handler file).
void RegisterSessionHandlers(TDispatchTable& table);
// The table with every handler of this build, built once.
const TDispatchTable& SessionDispatchTable();

}  // namespace vx
