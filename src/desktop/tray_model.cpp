/*
 * Turns versions, addresses, settings and process state into the texts, entries and resource paths
 * that the desktop windows show, without touching a widget. PlatformName and the first-run
 * password are read at each call, so they must be set before the functions that use them run.
 */
#include "desktop/tray_model.h"

#include "config/command_line.h"
#include "config/process_state.h"

namespace vx {

// Gives, for example, "v2.0.r22.b3 Linux". The platform name is appended after the arg calls, so a
// percent sign in it is not taken for a placeholder.
QString VersionLabelText() {
  return QStringLiteral("v%1.%2.r%3.b%4 ")
             .arg(kVersionMajor)
             .arg(kVersionMinor)
             .arg(kVersionRelease)
             .arg(kVersionBuild) +
         QString::fromStdString(PlatformName);
}

QString TrayTip(const std::string& trayIdent) {
  if (trayIdent.empty()) return QString::fromLatin1(kApplicationTitle);
  // UTF-16 units, as the notification area counts them; a pair cut in two loses its first half.
  QString tip = QString::fromUtf8(trayIdent.data(), static_cast<qsizetype>(trayIdent.size())).left(kTrayTipLength);
  if (!tip.isEmpty() && tip.back().isHighSurrogate()) tip.chop(1);
  return tip;
}

QString ClipboardText(const QString& caption) { return caption.trimmed().remove(QLatin1Char('&')); }

// Local addresses keep their given order and the external one comes last. Duplicates stay, so an
// external address equal to a local one is listed twice.
std::vector<TAddressEntry> YourIpsEntries(const std::vector<std::string>& local,
                                          const std::optional<std::string>& external) {
  std::vector<TAddressEntry> entries;
  for (const std::string& a : local) entries.push_back({QString::fromStdString(a), QStringLiteral("Local IP"), false});
  if (external) entries.push_back({QString::fromStdString(*external), QStringLiteral("External IP"), true});
  return entries;
}

QString PicturePath(TPicture picture) {
  switch (picture) {
    case TPicture::Administration:
      return QStringLiteral(":/desktop/menu-administration.png");
    case TPicture::Exit:
      return QStringLiteral(":/desktop/menu-exit.png");
    case TPicture::UpdateIps:
      return QStringLiteral(":/desktop/menu-update-ips.png");
    case TPicture::LocalIp:
      return QStringLiteral(":/desktop/menu-local-ip.png");
    case TPicture::ExternalIp:
      return QStringLiteral(":/desktop/menu-external-ip.png");
    case TPicture::YourIps:
      return QStringLiteral(":/desktop/menu-your-ips.png");
  }
  // Reached only by a value outside the cases above; the path is then empty.
  return {};
}

// The admin password alone decides; the superadmin password is not looked at.
bool ShowsPasswordDialog() { return !FirstRunAdminPassword.empty() && !HasSwitch("-nopwdialog"); }

}  // namespace vx
