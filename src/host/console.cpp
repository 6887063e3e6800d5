#include "host/console.h"

#include <signal.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "config/command_line.h"
#include "config/process_state.h"
#include "config/settings.h"
#include "host/local_addresses.h"
#include "host/pid_file.h"
#include "host/server_startup.h"
#include "platform/log_file.h"
#include "serverlist/web_check.h"

namespace vx {

namespace {

// The "Your Ip's" list: the local addresses and, once a check found it, the external one.
std::string YourIpsText(const std::string& external) {
  std::string text = "Your Ip's:\n";
  std::vector<std::string> addresses = LocalAddresses();
  for (auto& a : addresses) text += "  " + a + "  (Local IP)\n";
  if (addresses.empty()) text += "  (no network address besides loopback)\n";
  if (!external.empty()) text += "  " + external + "  (External IP)\n";
  return text;
}

void PrintStartupInfo() {
  std::string text = "Voxmere Server v" + VersionWithPlatform() + " is running; Ctrl-C stops it.\n";
  text += YourIpsText("");
  TSettings s = GetSettings();
  if (s.MainConfig.HTTPServerEnabled && s.MainConfig.HTTPServerPort > 0) {
    const bool tls = !s.MainConfig.HTTPServerCertFile.empty() && !s.MainConfig.HTTPServerKeyFile.empty();
    text += std::string("Administration: ") + (tls ? "https" : "http") +
            "://localhost:" + std::to_string(s.MainConfig.HTTPServerPort) + "/slogin.html\n";
  } else {
    text += "Administration: not available (the web administration is not running)\n";
  }
  std::fputs(text.c_str(), stdout);
}

// The external-address check (main thread: start-up and SIGUSR1). A check that
// still runs is left alone; a finished one is joined and replaced.
std::unique_ptr<TWebCheck> AddressCheck;

void StopAddressCheck() { AddressCheck.reset(); }

void StartAddressCheck() {
  if (AddressCheck && !AddressCheck->Finished()) return;
  AddressCheck.reset();
  const TSettings s = GetSettings();
  if (!s.MainConfig.ExternalIPDectection) return;
  if (s.MainConfig.ExternalIPCheckURL.empty()) {
    Log(lmtALL, lmdInfo, "frmMain", "external ip check is off: [Main Config] ExternalIPCheckURL is empty");
    return;
  }
  // Both handlers run on the check's thread; standard output and the log take whole lines.
  auto fail = [] { Log(lmtERROR, lmdAll, "frmMain", "unable to detect external ip"); };
  AddressCheck = std::make_unique<TWebCheck>(
      true, s.MainConfig.ExternalIPCheckURL,
      [fail](const std::vector<std::string>& lines) {
        std::optional<std::string> external = ExternalAddress(lines);
        if (!external) return fail();
        std::string text = YourIpsText(*external);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        Log(lmtALL, lmdInfo, "frmMain", "External IP: " + *external);
      },
      fail);
  AddressCheck->Start();
}

// The first run's passwords, shown once here and never written to the log.
void PrintFirstRunPasswords() {
  if (FirstRunAdminPassword.empty() || HasSwitch("-nopwdialog")) return;
  const std::string rule(64, '=');
  std::string text = rule + "\n";
  text += " New passwords were created for the server. This occurs when the\n";
  text += " Voxmere server is started for the first time. Please save them\n";
  text += " carefully, or change them soon via the web administration.\n\n";
  text += "   Admin UserName:  admin         Admin Password:  " + FirstRunAdminPassword + "\n";
  text += "   SAdmin UserName: superadmin    SAdmin Password: " + FirstRunSuperAdminPassword + "\n";
  text += rule + "\n";
  std::fputs(text.c_str(), stdout);
}

}  // namespace

int RunConsole(int argc, char** argv) {
  CommandLineArgs.assign(argv, argv + argc);

  // Writes to a peer that has gone must fail with an error, not end the process.
  signal(SIGPIPE, SIG_IGN);
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGHUP);
  sigaddset(&handled, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);

  switch (Start_Server()) {
    case TStartResult::Ended:
      return 0;
    case TStartResult::Failed:
      Log(lmtERROR, lmdAll, "GENERAL", "critical error, shutdown initiated");
      ReleaseAfterFailedStart();
      return 1;
    case TStartResult::Started:
      break;
  }

  bool pidWritten = false;
  if (!PidPath.empty()) {
    pidWritten = WritePidFile(PidPath);
    if (!pidWritten) LogFmt(lmtERROR, lmdAll, "SERVER", "unable to write pid file: %1", {PidPath});
  }
  PrintStartupInfo();
  PrintFirstRunPasswords();
  std::fflush(stdout);
  StartAddressCheck();

  for (;;) {
    int sig = 0;
    if (sigwait(&handled, &sig) != 0) continue;
    if (sig == SIGHUP) {
      if (LogFile) {
        LogFile->Reopen();
        Log(lmtALL, lmdInfo, "server", "Log file reopened");
      }
      continue;
    }
    if (sig == SIGUSR1) {
      StartAddressCheck();
      continue;
    }
    break;
  }

  StopAddressCheck();
  Stop_Server();
  if (pidWritten) RemovePidFile(PidPath);
  return 0;
}

}  // namespace vx
