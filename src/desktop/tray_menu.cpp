/*
 * Offers one popup menu through two carriers, a notification-area icon and a small window, and
 * passes its clicks on as signals. Place picks the carrier; Show runs it at once and then from a
 * timer, until Hide clears shown_ and stops the timer. The address submenu is rebuilt as a whole
 * by each FillYourIps call.
 */
#include "desktop/tray_menu.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

namespace vx {

namespace {

QIcon Picture(TPicture picture) { return QIcon(PicturePath(picture)); }

}  // namespace

// The button only refers to the menu and does not own it, so the menu has to outlive this window.
TTrayWindow::TTrayWindow(QMenu* menu) : menuButton_(new QPushButton(QStringLiteral("Menu"), this)) {
  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  setWindowIcon(QIcon(QString::fromLatin1(kIconPicture)));
  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(QString::fromLatin1(kIconPicture)).pixmap(32, 32));
  auto* text = new QLabel(QStringLiteral("Voxmere Server is running."), this);
  menuButton_->setMenu(menu);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(icon);
  layout->addWidget(text, 1);
  layout->addWidget(menuButton_);
}

// Accepting the event just hides the window. Unless the receiver of Closing calls Hide, the next
// Place shows it again while there is no notification area.
void TTrayWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  emit Closing();
}

// Members are initialised in declaration order, so popupMenu_ exists before administration_ is
// added to it. yourIps_ and exit_ start as null and are made in the body, because the separators
// have to go in between.
TTrayMenu::TTrayMenu()
    : popupMenu_(std::make_unique<QMenu>()),
      administration_(popupMenu_->addAction(Picture(TPicture::Administration), QStringLiteral("&Administration"))),
      yourIps_(nullptr),
      exit_(nullptr),
      trayBarIcon_(new QSystemTrayIcon(QIcon(QString::fromLatin1(kIconPicture)), this)),
      placeTimer_(new QTimer(this)) {
  popupMenu_->addSeparator();
  yourIps_ = popupMenu_->addMenu(Picture(TPicture::YourIps), QStringLiteral("Your Ip's"));
  yourIps_->setToolTipsVisible(true);
  popupMenu_->addSeparator();
  exit_ = popupMenu_->addAction(Picture(TPicture::Exit), QStringLiteral("&Exit"));
  connect(administration_, &QAction::triggered, this, &TTrayMenu::AdministrationClicked);
  connect(exit_, &QAction::triggered, this, &TTrayMenu::ExitClicked);

  trayBarIcon_->setToolTip(QString::fromLatin1(kApplicationTitle));
  trayBarIcon_->setContextMenu(popupMenu_.get());
  window_ = std::make_unique<TTrayWindow>(popupMenu_.get());
  connect(window_.get(), &TTrayWindow::Closing, this, &TTrayMenu::ExitClicked);
  placeTimer_->setInterval(2000);
  connect(placeTimer_, &QTimer::timeout, this, &TTrayMenu::Place);
  // With no addresses yet, this still puts "Update IP's" into the submenu, so a check can be asked
  // for from the start.
  FillYourIps({});
}

// The icon and the window go before the menu they carry.
TTrayMenu::~TTrayMenu() {
  // As a mere child the icon would be deleted by the QObject base, after the members and so after
  // the menu. Deleting it here also takes it off the child list, so it is not deleted twice.
  delete trayBarIcon_;
  window_.reset();
}

void TTrayMenu::SetTip(const QString& tip) { trayBarIcon_->setToolTip(tip); }

void TTrayMenu::FillYourIps(const std::vector<TAddressEntry>& entries) {
  // Deletes the old actions along with their connections, "Update IP's" included, which is why
  // that entry is added again below.
  yourIps_->clear();
  for (const TAddressEntry& entry : entries) {
    QAction* a = yourIps_->addAction(Picture(entry.External ? TPicture::ExternalIp : TPicture::LocalIp), entry.Caption);
    a->setToolTip(entry.Hint);
    a->setStatusTip(entry.Hint);
    // The caption as the menu shows it, where the desktop may have added accelerator marks.
    connect(a, &QAction::triggered, this, [a] { QGuiApplication::clipboard()->setText(ClipboardText(a->text())); });
  }
  yourIps_->addSeparator();
  QAction* update = yourIps_->addAction(Picture(TPicture::UpdateIps), QStringLiteral("Update IP's"));
  connect(update, &QAction::triggered, this, &TTrayMenu::UpdateIpsClicked);
}

void TTrayMenu::Show() {
  // Set before Place, which does nothing while the flag is false.
  shown_ = true;
  Place();
  placeTimer_->start();
}

void TTrayMenu::Hide() {
  shown_ = false;
  placeTimer_->stop();
  trayBarIcon_->hide();
  window_->hide();
}

bool TTrayMenu::InNotificationArea() const { return trayBarIcon_->isVisible(); }

// Runs every two seconds, so it checks visibility first and shows or hides the icon only when that
// changes something.
void TTrayMenu::Place() {
  if (!shown_) return;
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    if (!trayBarIcon_->isVisible()) trayBarIcon_->show();
    window_->hide();
  } else {
    // Forget the icon, so that it is added afresh when a panel appears.
    if (trayBarIcon_->isVisible()) trayBarIcon_->hide();
    if (!window_->isVisible()) window_->show();
  }
}

}  // namespace vx
