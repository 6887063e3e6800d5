// The desktop front end's process: runs the server behind the splash window,
// the notification-area icon and the first-run dialog (TDesktopFrontEnd).
// SIGINT and SIGTERM end it as the end of the desktop session does, SIGHUP
// reopens the log and SIGUSR1 runs "Update IP's"; a failed start logs
// "critical error, shutdown initiated" and returns 1. The version and help
// texts go to standard output before any window or file is opened.
#pragma once

namespace vx {

// The whole life of the process; returns its exit code. Main thread only,
// called once, before any other thread exists.
int RunDesktop(int argc, char** argv);

}  // namespace vx
