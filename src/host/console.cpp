#include "host/console.h"

#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>

#include "config/command_line.h"
#include "config/process_state.h"
#include "host/front_end.h"
#include "host/local_addresses.h"
#include "host/pid_file.h"
#include "host/server_startup.h"
#include "platform/log_file.h"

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
  const std::string admin = AdministrationURL();
  text += admin.empty() ? "Administration: not available (the web administration is not running)\n"
                        : "Administration: " + admin + "\n";
  std::fputs(text.c_str(), stdout);
}

// The external-address check (main thread: start-up and SIGUSR1); a found address is printed with the list.
TAddressCheck AddressCheck;

void StartAddressCheck() {
  // The callback runs on the check's thread; standard output takes whole lines.
  AddressCheck.Start([](const std::optional<std::string>& external) {
    if (!external) return;
    std::fputs(YourIpsText(*external).c_str(), stdout);
    std::fflush(stdout);
  });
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

  const sigset_t handled = BlockFrontEndSignals();

  if (const auto status = ExitUnlessStarted(Start_Server())) return *status;

  const bool pidWritten = WritePidPathFile();
  PrintStartupInfo();
  PrintFirstRunPasswords();
  std::fflush(stdout);
  StartAddressCheck();

  for (;;) {
    int sig = 0;
    if (sigwait(&handled, &sig) != 0) continue;
    if (sig == SIGHUP) {
      ReopenLogFile();
      continue;
    }
    if (sig == SIGUSR1) {
      StartAddressCheck();
      continue;
    }
    break;
  }

  AddressCheck.Stop();
  Stop_Server();
  if (pidWritten) RemovePidFile(PidPath);
  return 0;
}

}  // namespace vx
