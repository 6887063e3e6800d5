// The console front end: runs the server in the foreground of a shell, a
// service manager or a container.
//
// Start-up runs Start_Server; SIGINT and SIGTERM run Stop_Server and end the
// process with 0; SIGHUP reopens the log file (after logrotate moved it). A
// failed start logs "critical error, shutdown initiated" and returns 1.
// After start-up, and again on SIGUSR1 ("Update IP's"), the external-address
// page ("ExternalIPCheckURL", when "ExternalIPDectection" is on) is asked for
// the external address, which is printed with the local ones and logged. The
// version and help texts go to standard output before anything is opened.
#pragma once

namespace vx {

// The whole life of the process; returns its exit code. Main thread only,
// called once, before any other thread exists (it blocks the handled signals
// so that every later thread inherits the mask and only this one takes them).
int RunConsole(int argc, char** argv);

}  // namespace vx
