// What the desktop front end shows, worked out apart from the widgets so that
// each rule can be checked on its own: the texts of the windows, the entries
// of "Your Ip's", the clipboard text of an entry, the pictures, and whether
// the first-run password dialog shows. Main thread (reads process state and
// settings after Start_Server).
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace vx {

// The application's title: caption of the main window and the icon's tip.
inline const char kApplicationTitle[] = "Voxmere Server";
// The notification area shows at most this many characters of a tip.
constexpr int kTrayTipLength = 63;

// "v2.0.r22.b3 " + PlatformName.
QString VersionLabelText();
// kApplicationTitle, or the first 63 characters of "TrayIdent" when it is set.
QString TrayTip(const std::string& trayIdent);
// The text an address entry puts on the clipboard: its caption trimmed and
// without any "&" (a desktop may add accelerator marks to menu texts).
QString ClipboardText(const QString& caption);

// One address of "Your Ip's".
struct TAddressEntry {
  QString Caption;  // the address
  QString Hint;     // "Local IP" or "External IP"
  bool External = false;
};
// The local addresses in order, then the external one when the check found it.
std::vector<TAddressEntry> YourIpsEntries(const std::vector<std::string>& local,
                                          const std::optional<std::string>& external);

// The pictures of the menu, numbered as the menu's picture list.
enum class TPicture { Administration = 0, Exit = 1, UpdateIps = 2, LocalIp = 3, ExternalIp = 4, YourIps = 5 };
// The resource path of a menu picture, of the splash picture and of the icon.
QString PicturePath(TPicture picture);
inline const char kSplashPicture[] = ":/desktop/splash.png";
inline const char kIconPicture[] = ":/desktop/voxmere-desktop.png";

// The dialog "New admin password" shows after the splash only on a run that
// generated the passwords, and not with -nopwdialog (in any letter case).
bool ShowsPasswordDialog();

}  // namespace vx
