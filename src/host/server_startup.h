// The start-up and shutdown sequences of the process. Both run once, on the
// main thread; Start_Server before any other thread exists, Stop_Server after
// the front end has decided to end the process.
#pragma once

namespace vx {

enum class TStartResult {
  Started,  // the server is up
  Failed,   // a step failed and logged why; the process must end without Stop_Server
  Ended,    // the command line asked for the version or help text, which has been printed
};

// Reads CommandLineArgs, fills the paths, opens the log, loads the
// refused-nickname list and the settings, writes the basic settings back and
// starts storage, virtual servers, web administration, TCP query and the
// server-list post, in that order.
TStartResult Start_Server();

// Undoes Start_Server in reverse order and closes the log with its end banner.
void Stop_Server();

// After a failed start: frees what Start_Server made (database, log with its
// end banner) without the shutdown sequence's own log lines.
void ReleaseAfterFailedStart();

}  // namespace vx
