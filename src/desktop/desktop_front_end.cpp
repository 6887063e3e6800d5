#include "desktop/desktop_front_end.h"

#include <QDesktopServices>
#include <QUrl>
#include <chrono>
#include <thread>

#include "config/process_state.h"
#include "config/settings.h"
#include "host/local_addresses.h"
#include "platform/log_file.h"

namespace vx {

TDesktopFrontEnd::TDesktopFrontEnd() : formMain_(std::make_unique<TformMain>()), tray_(std::make_unique<TTrayMenu>()) {
  connect(formMain_.get(), &TformMain::SplashFinished, this, &TDesktopFrontEnd::SplashFinished);
  connect(formMain_.get(), &TformMain::Closing, this, &TDesktopFrontEnd::Shutdown);
  connect(tray_.get(), &TTrayMenu::AdministrationClicked, this, &TDesktopFrontEnd::OpenAdministration);
  connect(tray_.get(), &TTrayMenu::UpdateIpsClicked, this, &TDesktopFrontEnd::StartAddressCheck);
  connect(tray_.get(), &TTrayMenu::ExitClicked, this, &TDesktopFrontEnd::Exit);
  FirstRunPasswordsShownIn = "in the password dialog";
}

// The check's callback posts to this object; it must not run once the object is gone.
TDesktopFrontEnd::~TDesktopFrontEnd() { addressCheck_.Stop(); }

TStartResult TDesktopFrontEnd::Start() {
  // The caption, the tip and the version label are set by the windows themselves.
  tray_->Show();
  const TStartResult result = Start_Server();
  if (result != TStartResult::Started) {
    tray_->Hide();
    return result;
  }
  started_ = true;
  // "HTTPServer Enabled" is false now when the web administration did not start.
  tray_->Administration()->setEnabled(!AdministrationURL().empty());
  formMain_->show();
  formMain_->StartSplash();
  tray_->SetTip(TrayTip(GetSettings().MainConfig.TrayIdent));
  return result;
}

void TDesktopFrontEnd::SplashFinished() {
  if (ShowsPasswordDialog()) {
    passwordDialog_ = std::make_unique<TformDisplayAdminPw>(FirstRunAdminPassword, FirstRunSuperAdminPassword);
    // Modal, without a nested event loop: Exit and the end of the session still get through.
    passwordDialog_->setWindowModality(Qt::ApplicationModal);
    passwordDialog_->show();
  }
  StartAddressCheck();
}

void TDesktopFrontEnd::StartAddressCheck() {
  if (!started_ || shutDown_) return;
  const auto start = addressCheck_.Start([this](const std::optional<std::string>& external) {
    // On the check's thread: the menu is the main thread's.
    QMetaObject::invokeMethod(
        this, [this, external] { FillYourIps(external); }, Qt::QueuedConnection);
  });
  if (start == TAddressCheck::TStart::Off) FillYourIps(std::nullopt);
}

void TDesktopFrontEnd::FillYourIps(const std::optional<std::string>& external) {
  if (shutDown_) return;
  tray_->FillYourIps(YourIpsEntries(LocalAddresses(), external));
  emit YourIpsFilled();
}

void TDesktopFrontEnd::OpenAdministration() {
  const std::string url = AdministrationURL();
  if (url.empty()) return;
  if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url))))
    Log(lmtERROR, lmdAll, "frmMain", "unable to open the web administration in a browser: " + url);
}

void TDesktopFrontEnd::Exit() { formMain_->close(); }

void TDesktopFrontEnd::Shutdown() {
  if (shutDown_ || !started_) return;
  shutDown_ = true;
  tray_->Hide();
  if (passwordDialog_) passwordDialog_->hide();
  addressCheck_.Stop();
  Stop_Server();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  emit Finished();
}

}  // namespace vx
