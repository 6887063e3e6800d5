#include "desktop/desktop_main.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include "config/command_line.h"
#include "config/platform_name.h"
#include "config/process_state.h"
#include "desktop/desktop_front_end.h"
#include "host/pid_file.h"

namespace vx {

int RunDesktop(int argc, char** argv) {
  CommandLineArgs.assign(argv, argv + argc);
  const sigset_t handled = BlockFrontEndSignals();

  // The version and help texts need no display: Start_Server prints them and ends.
  BuildPlatformName();
  ClearPaths();
  if (ParseCommandLine() != TCommandLineAction::Run) return Start_Server() == TStartResult::Ended ? 0 : 1;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("voxmere-desktop"));
  QApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));
  QApplication::setDesktopFileName(QStringLiteral("voxmere-desktop"));
  // The splash hides and the dialog closes while the server goes on.
  QApplication::setQuitOnLastWindowClosed(false);

  TDesktopFrontEnd frontEnd;
  if (const auto status = ExitUnlessStarted(frontEnd.Start())) return *status;
  const bool pidWritten = WritePidPathFile();

  // The signals arrive as readable data on the main thread's event loop.
  const int signalFd = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
  QSocketNotifier notifier(signalFd, QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &frontEnd, [&frontEnd, signalFd] {
    signalfd_siginfo info;
    while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGHUP)
        ReopenLogFile();
      else if (info.ssi_signo == SIGUSR1)
        frontEnd.StartAddressCheck();
      else
        frontEnd.Exit();
    }
  });
  // The session may end: answer yes and close, as Exit does.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &frontEnd,
                   [&frontEnd](QSessionManager&) { frontEnd.Exit(); });
  QObject::connect(&frontEnd, &TDesktopFrontEnd::Finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);

  const int code = app.exec();
  // An event loop ended by anything else (the session manager, say) still stops the server.
  if (!frontEnd.ShutDown()) frontEnd.Exit();
  if (signalFd >= 0) close(signalFd);
  if (pidWritten) RemovePidFile(PidPath);
  return code;
}

}  // namespace vx
