// TDesktopFrontEnd: the life of the desktop front end around the server.
// Start runs the window creation (caption, icon, version label,
// Start_Server, the Administration entry, the splash timer, the tip); the end
// of the splash shows the first-run password dialog when due and starts the
// external-address check; "&Exit", closing the window and the end of the
// desktop session run Shutdown: the icon goes, Stop_Server runs, 500 ms pass,
// and Finished tells the caller to end the event loop.
// Main thread only; one per process, since the server is process-wide.
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "desktop/admin_password_dialog.h"
#include "desktop/main_window.h"
#include "desktop/tray_menu.h"
#include "host/front_end.h"
#include "host/server_startup.h"

namespace vx {

class TDesktopFrontEnd : public QObject {
  Q_OBJECT
 public:
  TDesktopFrontEnd();
  ~TDesktopFrontEnd() override;  // stops the address check; runs no Stop_Server

  // Reads CommandLineArgs. Started: the splash shows and the server runs.
  // Failed: nothing is shown; the caller ends the process through
  // ExitUnlessStarted. Ended: the version or help text was printed.
  TStartResult Start();

  TformMain& MainWindow() { return *formMain_; }
  TTrayMenu& Tray() { return *tray_; }
  // The first-run dialog once it was shown; null before or when not due.
  TformDisplayAdminPw* PasswordDialog() { return passwordDialog_.get(); }
  bool ShutDown() const { return shutDown_; }

 public slots:
  // "Update IP's" (and SIGUSR1): a new check unless one runs; with the check
  // off, the local addresses at once.
  void StartAddressCheck();
  // Closes the main window, which shuts the server down.
  void Exit();

 signals:
  // After Stop_Server and the wait: the caller ends the event loop.
  void Finished();
  // "Your Ip's" was rebuilt after an address check (or at once, with the check off).
  void YourIpsFilled();

 private:
  void SplashFinished();
  void OpenAdministration();
  void Shutdown();
  void FillYourIps(const std::optional<std::string>& external);

  std::unique_ptr<TformMain> formMain_;
  std::unique_ptr<TTrayMenu> tray_;
  std::unique_ptr<TformDisplayAdminPw> passwordDialog_;
  TAddressCheck addressCheck_;
  bool started_ = false;
  bool shutDown_ = false;
};

}  // namespace vx
