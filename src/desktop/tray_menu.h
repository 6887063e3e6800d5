// TTrayMenu: the notification-area icon (TrayBarIcon) and its menu
// (PopupMenu): "&Administration", a separator, "Your Ip's" (a submenu filled
// by FillYourIps), a separator, "&Exit". Where the desktop has no
// notification area the same menu opens from a small window instead, so the
// program is never unreachable; every two seconds the menu checks which of
// the two the desktop allows, so an icon lost with a restarted panel comes
// back and the window takes over while there is no panel.
// Clicking an address puts it on the clipboard. Owned by TDesktopFrontEnd;
// main thread only.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

#include "desktop/tray_model.h"

namespace vx {

// The small window that carries the menu where there is no notification area.
// Closing it is the same as "&Exit".
class TTrayWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TTrayWindow(QMenu* menu);
  QPushButton* MenuButton() const { return menuButton_; }
 signals:
  void Closing();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPushButton* menuButton_;
};

class TTrayMenu : public QObject {
  Q_OBJECT
 public:
  TTrayMenu();
  ~TTrayMenu() override;

  QMenu* PopupMenu() const { return popupMenu_.get(); }
  QAction* Administration() const { return administration_; }
  QMenu* YourIps() const { return yourIps_; }
  QAction* ExitAction() const { return exit_; }
  QSystemTrayIcon* TrayBarIcon() const { return trayBarIcon_; }
  TTrayWindow* Window() const { return window_.get(); }

  void SetTip(const QString& tip);
  // Rebuilds "Your Ip's": an entry per address (its hint as tip), a
  // separator, "Update IP's".
  void FillYourIps(const std::vector<TAddressEntry>& entries);

  // Adds the icon to the notification area, or shows the menu's window.
  void Show();
  // Removes the icon and the window for good.
  void Hide();
  // True while the icon stands in the notification area.
  bool InNotificationArea() const;

 signals:
  void AdministrationClicked();
  void UpdateIpsClicked();
  void ExitClicked();

 private:
  void Place();  // the icon where a notification area exists, else the window

  std::unique_ptr<QMenu> popupMenu_;
  QAction* administration_;
  QMenu* yourIps_;
  QAction* exit_;
  QSystemTrayIcon* trayBarIcon_;
  std::unique_ptr<TTrayWindow> window_;
  QTimer* placeTimer_;
  bool shown_ = false;
};

}  // namespace vx
