#include "host/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// The file the first run's passwords go to when standard output is no terminal: beside server.ini.
std::string FirstRunPasswordsPath() {
  return (std::filesystem::path(IniPath).parent_path() / "first-run-passwords.txt").string();
}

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

// Writes text to a new file that only this user may read; false (errno set) when it cannot.
bool WriteOwnerOnlyFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // An older file of that name keeps no wider mode.
  bool ok = fchmod(fd, 0600) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ok = close(fd) == 0 && ok;
  if (!ok) errno = error;
  return ok;
}

// The first run's passwords, shown once and never written to the log. On a terminal they are printed;
// otherwise standard output goes to a journal or a file that others may read and that keeps them for
// long, so they go to a file of their own beside server.ini and only its path is printed.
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
  if (isatty(STDOUT_FILENO)) {
    std::fputs(text.c_str(), stdout);
    return;
  }
  const std::string path = FirstRunPasswordsPath();
  if (WriteOwnerOnlyFile(path, text))
    text = "The first run's passwords are in " + path +
           " (readable by this user only): keep them somewhere safe and delete the file.\n";
  else
    text = "The first run's passwords could not be written to " + path + " (" + std::strerror(errno) +
           "); set a new superadmin password with -superadmin-password.\n";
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
