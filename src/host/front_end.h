// What the console and the desktop front end share: the signals they take,
// the end of a failed start, the PID file, the web administration's address
// and the external-address check behind "Your Ip's".
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/server_startup.h"

namespace vx {

// Ignores SIGPIPE (a write to a peer that has gone fails instead) and blocks
// SIGINT, SIGTERM (end), SIGHUP (reopen the log) and SIGUSR1 ("Update IP's")
// in the calling thread, so that every thread started later inherits the mask
// and the front end alone takes them; returns that set (for sigwait or
// signalfd). Main thread, before any other thread exists.
sigset_t BlockFrontEndSignals();
// SIGHUP: reopens the log file after logrotate moved it.
void ReopenLogFile();
// The process's exit status when the start left no server running: 0 when it
// ended by itself (the version or help text was printed); 1 after a failed
// start, which logs "critical error, shutdown initiated" and releases what
// the start made. Nothing when the server started.
std::optional<int> ExitUnlessStarted(TStartResult result);
// Writes the process id to PidPath when the switch named one (a failure is
// logged); true when a file was written, which the caller removes at the end.
bool WritePidPathFile();

// "http://localhost:<HTTPServer Port>/slogin.html" ("https" when a certificate
// and key are set, since the port then serves HTTPS only); empty when the web
// administration is off or did not start. Any thread, after Start_Server.
std::string AdministrationURL();

class TWebCheck;

// One external-address check at a time ("ExternalIPCheckURL", used when
// "ExternalIPDectection" is on). Start and Stop run on the front end's thread;
// the result callback runs once, on the check's own thread. The check logs
// "External IP: <address>" or "unable to detect external ip" itself.
class TAddressCheck {
 public:
  enum class TStart {
    Started,  // the callback will run
    Running,  // the previous check has not finished; it will report
    Off,      // no check: detection is off, or no page is configured (logged)
  };
  // The external address, or nothing when the check failed.
  using TOnResult = std::function<void(const std::optional<std::string>& external)>;

  TAddressCheck();
  ~TAddressCheck();  // Stop
  TAddressCheck(const TAddressCheck&) = delete;
  TAddressCheck& operator=(const TAddressCheck&) = delete;

  TStart Start(TOnResult onResult);
  // Cuts a running request short and waits for its thread; its callback may have run.
  void Stop();

 private:
  std::unique_ptr<TWebCheck> check_;
  std::atomic<bool> reported_{false};  // set on the check's thread just before the callback
};

}  // namespace vx
