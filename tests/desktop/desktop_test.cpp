// The desktop front end under Qt's test library. Run offscreen
// (QT_QPA_PLATFORM=offscreen): the texts, the windows, the menu and its
// clipboard entries, and the front end around a real server started in this
// process (first-run dialog, "Your Ip's" from a local external-address page,
// Administration, Exit), plus the built voxmere-desktop binary as a child
// process (failed start, end of the desktop session). Run under Xvfb
// (QT_QPA_PLATFORM=xcb, test function Screenshots): PNG screenshots of the
// splash, of the dialog and of the whole screen, taken from the X server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <memory>

#include "config/platform_name.h"
#include "config/process_state.h"
#include "desktop/desktop_front_end.h"
#include "harness/server_process.h"
#include "harness/voice_server.h"
#include "host/local_addresses.h"
#include "local_endpoints.h"
#include "platform/text_utils.h"
#include "session/model/accounts.h"
#include "storage/storage.h"

namespace vx::testing {

namespace {

// True while something holds the UDP port on 127.0.0.1 (the server binds without address reuse).
bool UdpPortInUse(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  close(fd);
  return taken;
}

// The last line of the log before its end banner (three lines).
std::string LastLogLine(const std::string& log) {
  const auto lines = SplitLines(log);
  return lines.size() > 3 ? lines[lines.size() - 4] : std::string();
}

bool EndsWith(const std::string& text, const std::string& end) { return text.ends_with(end); }

std::vector<QAction*> Entries(QMenu* menu) {
  const auto list = menu->actions();
  return {list.begin(), list.end()};
}

// A picture is more than one flat colour.
int Colours(const QImage& image) {
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
  return static_cast<int>(seen.size());
}

// The front end around a server of this process, started with the layout's path switches of process (its
// directory, its server.ini) plus extra, as voxmere-desktop would be.
class TRun {
 public:
  TRun(const TServerProcess& process, const std::vector<std::string>& extra = {}) {
    CommandLineArgs = {"voxmere-desktop"};
    for (const auto& a : process.LayoutArgs()) CommandLineArgs.push_back(a);
    for (const auto& a : extra) CommandLineArgs.push_back(a);
    frontEnd = std::make_unique<TDesktopFrontEnd>();
    result = frontEnd->Start();
  }
  ~TRun() {
    if (result == TStartResult::Started && !frontEnd->ShutDown()) frontEnd->Exit();
  }
  void EndSplash() { QTest::mouseClick(frontEnd->MainWindow().imgFlash, Qt::LeftButton); }
  std::unique_ptr<TDesktopFrontEnd> frontEnd;
  TStartResult result = TStartResult::Failed;
};

// Receives what "&Administration" would open in a browser.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> Urls;
 public slots:
  void Open(const QUrl& url) { Urls.push_back(url); }
};

}  // namespace

class TDesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { BuildPlatformName(); }

  void Texts() {
    QCOMPARE(VersionLabelText(), QStringLiteral("v2.0.r22.b3 Linux"));
    QCOMPARE(TrayTip(""), QStringLiteral("Voxmere Server"));
    QCOMPARE(TrayTip("Clan night"), QStringLiteral("Clan night"));
    QCOMPARE(TrayTip(std::string(70, 'x')), QString(63, QLatin1Char('x')));
    // A character outside the basic plane is kept whole or not at all.
    const std::string emoji = "\xF0\x9F\x8E\xA7";
    QCOMPARE(TrayTip(std::string(62, 'a') + emoji + "b"), QString(62, QLatin1Char('a')));
    QCOMPARE(TrayTip(std::string(61, 'a') + emoji + "b"), QString(61, QLatin1Char('a')) + QString::fromUtf8(emoji));

    const std::pair<const char*, const char*> clipboard[] = {
        {"192.168.0.5", "192.168.0.5"},    {"  192.168.0.5\t", "192.168.0.5"}, {"&192.168.0.5", "192.168.0.5"},
        {"1&92.168&.0.5 ", "192.168.0.5"}, {"2001:db8::1", "2001:db8::1"},
    };
    for (auto [caption, text] : clipboard)
      QCOMPARE(ClipboardText(QString::fromLatin1(caption)), QString::fromLatin1(text));

    auto entries = YourIpsEntries({"192.168.0.5", "10.0.0.7"}, std::string("203.0.113.9"));
    QCOMPARE(entries.size(), size_t(3));
    QCOMPARE(entries[0].Caption, QStringLiteral("192.168.0.5"));
    QCOMPARE(entries[0].Hint, QStringLiteral("Local IP"));
    QCOMPARE(entries[1].Caption, QStringLiteral("10.0.0.7"));
    QCOMPARE(entries[2].Caption, QStringLiteral("203.0.113.9"));
    QCOMPARE(entries[2].Hint, QStringLiteral("External IP"));
    QVERIFY(entries[2].External && !entries[0].External);
    QCOMPARE(YourIpsEntries({"192.168.0.5"}, std::nullopt).size(), size_t(1));
  }

  void MainWindow() {
    TformMain w;
    QCOMPARE(w.size(), QSize(304, 245));
    QCOMPARE(w.windowTitle(), QStringLiteral("Voxmere Server"));
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(w.imgFlash->size(), QSize(250, 200));
    QVERIFY(!w.imgFlash->pixmap().isNull());
    QCOMPARE(w.imgFlash->pixmap().size(), QSize(250, 200));
    QCOMPARE(w.lbVersion->text(), QStringLiteral("v2.0.r22.b3 Linux"));
    QVERIFY(w.lbVersion->alignment() & Qt::AlignRight);
    // At the lower right, clear of the picture.
    QVERIFY(w.lbVersion->geometry().right() >= 304 - 16);
    QVERIFY(w.lbVersion->geometry().bottom() >= 245 - 16 && w.lbVersion->geometry().bottom() < 245);
    QVERIFY(w.lbVersion->geometry().top() > w.imgFlash->geometry().bottom());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(qAbs(w.geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(w.geometry().center().y() - screen.center().y()) <= 1);

    QVERIFY(w.timerSplash->isSingleShot());
    QCOMPARE(w.timerSplash->interval(), 3000);
    QVERIFY(!w.timerSplash->isActive());
    w.show();
    w.StartSplash();
    QVERIFY(w.timerSplash->isActive());
    QSignalSpy finished(&w, &TformMain::SplashFinished);
    QTest::mouseClick(w.imgFlash, Qt::LeftButton);  // a click ends the splash at once
    QCOMPARE(finished.count(), 1);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.timerSplash->isActive());
    QTest::mouseClick(w.imgFlash, Qt::LeftButton);
    QCOMPARE(finished.count(), 1);

    // The timer alone ends it too.
    TformMain timed;
    timed.timerSplash->setInterval(10);
    QSignalSpy timedOut(&timed, &TformMain::SplashFinished);
    timed.show();
    timed.StartSplash();
    QVERIFY(timedOut.wait(10000));
    QVERIFY(!timed.isVisible());
  }

  void Menu() {
    TTrayMenu tray;
    auto top = Entries(tray.PopupMenu());
    QCOMPARE(top.size(), size_t(5));
    QCOMPARE(top[0]->text(), QStringLiteral("&Administration"));
    QVERIFY(top[1]->isSeparator());
    QCOMPARE(top[2]->text(), QStringLiteral("Your Ip's"));
    QCOMPARE(top[2]->menu(), tray.YourIps());
    QVERIFY(top[3]->isSeparator());
    QCOMPARE(top[4]->text(), QStringLiteral("&Exit"));
    for (int i : {0, 2, 4}) QVERIFY(!top[i]->icon().isNull());
    QCOMPARE(tray.TrayBarIcon()->toolTip(), QStringLiteral("Voxmere Server"));
    QCOMPARE(tray.TrayBarIcon()->contextMenu(), tray.PopupMenu());

    tray.FillYourIps(YourIpsEntries({"192.168.0.5", "10.0.0.7"}, std::string("203.0.113.9")));
    auto ips = Entries(tray.YourIps());
    QCOMPARE(ips.size(), size_t(5));
    const char* captions[] = {"192.168.0.5", "10.0.0.7", "203.0.113.9"};
    const char* hints[] = {"Local IP", "Local IP", "External IP"};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(ips[i]->text(), QString::fromLatin1(captions[i]));
      QCOMPARE(ips[i]->toolTip(), QString::fromLatin1(hints[i]));
      QVERIFY(!ips[i]->icon().isNull());
    }
    QVERIFY(ips[3]->isSeparator());
    QCOMPARE(ips[4]->text(), QStringLiteral("Update IP's"));

    // Clicking an address puts it on the clipboard, also after a desktop marked an accelerator in it.
    ips[0]->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("192.168.0.5"));
    ips[2]->setText(QStringLiteral("&203.0.113.9 "));
    ips[2]->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("203.0.113.9"));

    QSignalSpy update(&tray, &TTrayMenu::UpdateIpsClicked);
    ips[4]->trigger();
    QCOMPARE(update.count(), 1);
    // A rebuild replaces the entries.
    tray.FillYourIps(YourIpsEntries({"192.168.0.5"}, std::nullopt));
    QCOMPARE(Entries(tray.YourIps()).size(), size_t(3));

    // Without a notification area (as offscreen) the same menu opens from a small window, whose closing is Exit.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    tray.Show();
    QVERIFY(tray.Window()->isVisible());
    QVERIFY(!tray.InNotificationArea());
    QCOMPARE(tray.Window()->MenuButton()->menu(), tray.PopupMenu());
    QSignalSpy exit(&tray, &TTrayMenu::ExitClicked);
    tray.Window()->close();
    QCOMPARE(exit.count(), 1);
    tray.ExitAction()->trigger();
    QCOMPARE(exit.count(), 2);
    tray.Hide();
    QVERIFY(!tray.Window()->isVisible());
  }

  void Dialog() {
    TformDisplayAdminPw d("a1b2c3", "x9y8z7");
    QCOMPARE(d.windowTitle(), QStringLiteral("New admin password"));
    QCOMPARE(d.width(), 345);
    QVERIFY(d.height() >= 292);
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QCOMPARE(d.editUserName->text(), QStringLiteral("admin"));
    QCOMPARE(d.editPassword->text(), QStringLiteral("a1b2c3"));
    QCOMPARE(d.editSUserName->text(), QStringLiteral("superadmin"));
    QCOMPARE(d.editSPassword->text(), QStringLiteral("x9y8z7"));
    for (QLineEdit* e : {d.editUserName, d.editPassword, d.editSUserName, d.editSPassword}) QVERIFY(e->isReadOnly());
    QVERIFY(d.lbExplanation1->text().startsWith(QStringLiteral("New passwords were created for the server.")));
    // It says where the passwords are not: the log keeps none.
    QVERIFY(d.lbExplanation2->text().contains(QStringLiteral("not saved in the server.log")));
    QVERIFY(d.lbExplanation2->text().contains(QStringLiteral("-superadmin-password")));
    QVERIFY(d.btnClose->isDefault());
    QCOMPARE(d.btnClose->text(), QStringLiteral("Close"));
    d.show();
    QTest::keyClick(&d, Qt::Key_Return);  // the default button closes it
    QVERIFY(!d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Accepted));
  }

  // First start: the dialog holds the two generated passwords; a second start and -nopwdialog show none.
  void FirstRunDialog() {
    TServerProcess process;
    std::string adminPw, superPw;
    {
      TRun run(process);
      QCOMPARE(run.result, TStartResult::Started);
      QVERIFY(run.frontEnd->MainWindow().isVisible());
      QVERIFY(!run.frontEnd->PasswordDialog());  // not before the splash ends
      adminPw = FirstRunAdminPassword;
      superPw = FirstRunSuperAdminPassword;
      QCOMPARE(adminPw.size(), size_t(6));
      QCOMPARE(superPw.size(), size_t(6));
      run.EndSplash();
      TformDisplayAdminPw* dialog = run.frontEnd->PasswordDialog();
      QVERIFY(dialog && dialog->isVisible());
      QCOMPARE(dialog->editPassword->text().toStdString(), adminPw);
      QCOMPARE(dialog->editSPassword->text().toStdString(), superPw);
      // They are the stored passwords.
      QVERIFY(DBValidLogin(*Storage, 0, "superadmin", superPw).has_value());
      QVERIFY(DBValidLogin(*Storage, 1, "admin", adminPw).has_value());
    }
    std::string log = process.Log();
    QVERIFY(log.find("admin account info: username: admin password: (shown in the password dialog)") !=
            std::string::npos);
    QCOMPARE(log.find(adminPw), std::string::npos);
    QCOMPARE(log.find(superPw), std::string::npos);
    {
      TRun again(process);
      QCOMPARE(again.result, TStartResult::Started);
      again.EndSplash();
      QVERIFY(!again.frontEnd->PasswordDialog());
    }
    TServerProcess quiet;
    {
      TRun run(quiet, {"-NoPwDialog"});
      QCOMPARE(run.result, TStartResult::Started);
      QVERIFY(!FirstRunAdminPassword.empty());  // generated, but not shown
      run.EndSplash();
      QVERIFY(!run.frontEnd->PasswordDialog());
    }
    QVERIFY(quiet.Log().find("admin account info: username: admin password: (not shown: -nopwdialog was given)") !=
            std::string::npos);
  }

  // Exit stops the server: its voice port closes and the log ends with the shutdown.
  void ExitStopsTheServer() {
    TVoiceServer server;
    server.Process().SetIni("Main Config", "TrayIdent", std::string(40, 'T') + std::string(40, 'U'));
    TRun run(server.Process());
    QCOMPARE(run.result, TStartResult::Started);
    QVERIFY(UdpPortInUse(server.Port()));
    TDesktopFrontEnd& fe = *run.frontEnd;
    QCOMPARE(fe.Tray().TrayBarIcon()->toolTip(), QString(40, QLatin1Char('T')) + QString(23, QLatin1Char('U')));

    // "&Administration" opens the superadmin login of the web administration.
    QVERIFY(fe.Tray().Administration()->isEnabled());
    TUrlCatcher browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
    fe.Tray().Administration()->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(browser.Urls.size(), 1);
    QCOMPARE(browser.Urls[0].toString(),
             QStringLiteral("http://localhost:%1/slogin.html").arg(server.Process().HttpPort()));

    QSignalSpy finished(&fe, &TDesktopFrontEnd::Finished);
    fe.Tray().ExitAction()->trigger();
    QCOMPARE(finished.count(), 1);
    QVERIFY(fe.ShutDown());
    QVERIFY(!fe.MainWindow().isVisible());
    QVERIFY(!fe.Tray().Window()->isVisible());
    QVERIFY(!UdpPortInUse(server.Port()));
    const std::string log = server.Log();
    QVERIFY2(EndsWith(LastLogLine(log), ",ALL,Info,server,\tServer shutdown finished"), log.c_str());
    QVERIFY(log.find("Server shutdown finished") >
            log.find("Stopped VirtualServer id:" + std::to_string(server.ServerID())));
    // Exit a second time (the window's own closing) changes nothing.
    fe.MainWindow().close();
    QCOMPARE(finished.count(), 1);
  }

  void AdministrationOffWithoutWebAdministration_data() {
    QTest::addColumn<bool>("enabled");
    QTest::newRow("HTTPServer Enabled=0") << false;
    QTest::newRow("web port taken") << true;
  }
  void AdministrationOffWithoutWebAdministration() {
    QFETCH(bool, enabled);
    TVoiceServer server;
    server.Process().SetIni("Main Config", "HTTPServer Enabled", enabled ? "1" : "0");
    // A listener on the web port keeps the web administration from starting.
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server.Process().HttpPort()));
    QVERIFY(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(taken, 1) == 0);
    {
      TRun run(server.Process());
      QCOMPARE(run.result, TStartResult::Started);
      QVERIFY(!run.frontEnd->Tray().Administration()->isEnabled());
      QVERIFY(run.frontEnd->Tray().ExitAction()->isEnabled());
    }
    close(taken);
  }

  // "Your Ip's": the local addresses, and the external one from the page when the check is on and succeeds.
  void YourIps_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("detection");
    QTest::addColumn<bool>("found");
    const QString page = QStringLiteral("Name=test<br>IP=203.0.113.9<br>Port=8767");
    QTest::newRow("found") << page << "/redirect" << true << true;
    QTest::newRow("page missing") << page << "/missing" << true << false;
    QTest::newRow("oversized page") << page << "/huge" << true << false;
    QTest::newRow("no address on the page") << "Name=test<br>IP=<b>203.0.113.9</b>"
                                            << "/page" << true << false;
    QTest::newRow("detection off") << page << "/page" << false << false;
  }
  void YourIps() {
    QFETCH(QString, page);
    QFETCH(QString, path);
    QFETCH(bool, detection);
    QFETCH(bool, found);
    THttpEndpoint endpoint(page.toStdString());
    TVoiceServer server;
    server.Process().SetIni("Main Config", "ExternalIPDectection", detection ? "1" : "0");
    server.Process().SetIni("Main Config", "ExternalIPCheckURL", endpoint.Url(path.toStdString()));
    TRun run(server.Process());
    QCOMPARE(run.result, TStartResult::Started);
    QSignalSpy filled(run.frontEnd.get(), &TDesktopFrontEnd::YourIpsFilled);
    run.EndSplash();
    QVERIFY(filled.count() == 1 || filled.wait(30000));

    const std::vector<std::string> local = LocalAddresses();
    auto entries = Entries(run.frontEnd->Tray().YourIps());
    const size_t addresses = local.size() + (found ? 1 : 0);
    QCOMPARE(entries.size(), addresses + 2);
    for (size_t i = 0; i < local.size(); ++i) {
      QCOMPARE(entries[i]->text().toStdString(), local[i]);
      QCOMPARE(entries[i]->toolTip(), QStringLiteral("Local IP"));
    }
    if (found) {
      QCOMPARE(entries[local.size()]->text(), QStringLiteral("203.0.113.9"));
      QCOMPARE(entries[local.size()]->toolTip(), QStringLiteral("External IP"));
      entries[local.size()]->trigger();
      QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("203.0.113.9"));
    }
    QVERIFY(entries[addresses]->isSeparator());
    QCOMPARE(entries[addresses]->text(), QString());
    QCOMPARE(entries[addresses + 1]->text(), QStringLiteral("Update IP's"));
    const bool logged = server.Log().find(",ERROR,All,frmMain,\tunable to detect external ip\n") != std::string::npos;
    QCOMPARE(logged, detection && !found);
    if (!detection) QVERIFY(endpoint.Requests().empty());

    // "Update IP's" asks again.
    const size_t asked = endpoint.Requests().size();
    entries[addresses + 1]->trigger();
    QVERIFY(filled.count() == 2 || filled.wait(30000));
    QCOMPARE(endpoint.Requests().size() > asked, detection);
  }

  // The built program: a failed start ends it with a non-zero status; the end of the session stops the server.
  void Binary() {
    {
      // The version text needs no display: the program prints it before it opens any window.
      TTempDir dir;
      const QByteArray platform = qgetenv("QT_QPA_PLATFORM"), display = qgetenv("DISPLAY");
      qunsetenv("QT_QPA_PLATFORM");
      qunsetenv("DISPLAY");
      const TRunResult version = RunServerToEnd({"-Version"}, dir.Path(), 60s, VX_DESKTOP_BINARY);
      qputenv("QT_QPA_PLATFORM", platform);
      if (!display.isEmpty()) qputenv("DISPLAY", display);
      QCOMPARE(version.ExitCode, 0);
      QCOMPARE(version.Stdout, std::string("Version Voxmere v2.0.22.3 Linux\n"));
      QVERIFY(std::filesystem::is_empty(dir.Path()));
    }

    TServerProcess failing({.Binary = VX_DESKTOP_BINARY});
    const std::filesystem::path dir = failing.File("conf.d");
    std::filesystem::create_directory(dir);
    failing.Start({"-INI=" + dir.string()});
    const auto code = failing.WaitExit(60s);
    QVERIFY(code.has_value());
    QVERIFY(*code != 0 && *code < 128);
    QVERIFY2(failing.Log().find(",ERROR,All,GENERAL,\tcritical error, shutdown initiated\n") != std::string::npos,
             failing.Log().c_str());

    TServerProcess desktop({.Binary = VX_DESKTOP_BINARY});
    QVERIFY2(desktop.StartAndWaitReady({"-nopwdialog"}), (desktop.Log() + desktop.Stderr()).c_str());
    QCOMPARE(desktop.Stop(SIGTERM), 0);
    // The second start runs the stored server on a port of its own, until the session ends.
    const int port = FreeUdpPort();
    SetServerPort(desktop.File("server.dbs").string(), 1, port);
    QVERIFY(desktop.StartAndWaitReady());
    QVERIFY(desktop.WaitForLog("Started VirtualServer id:1 with port:" + std::to_string(port)));
    QVERIFY(UdpPortInUse(port));
    QCOMPARE(desktop.Stop(SIGTERM), 0);
    QVERIFY(!UdpPortInUse(port));
    const std::string log = desktop.Log();
    QVERIFY2(EndsWith(LastLogLine(log), ",ALL,Info,server,\tServer shutdown finished"), log.c_str());
    QCOMPARE(log.find("account info", log.rfind("log started at")), std::string::npos);
  }

  // Under Xvfb: the splash and the first-run dialog as the X server shows them, saved as PNG files.
  void Screenshots() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) QSKIP("screenshots need an X server (xvfb-run)");
    const QString dir = QStringLiteral(VX_SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(dir));
    for (const char* name : {"splash.png", "dialog.png", "desktop.png"}) QFile::remove(dir + QLatin1Char('/') + name);
    QScreen* screen = QGuiApplication::primaryScreen();
    auto shoot = [&](QWidget* w, const QString& name) {
      QVERIFY(QTest::qWaitForWindowExposed(w));
      // What the screen shows where the window is, once it has been painted.
      QImage shot;
      QTRY_VERIFY_WITH_TIMEOUT(
          (shot = screen->grabWindow(0, w->x(), w->y(), w->width(), w->height()).toImage(), Colours(shot) > 50), 20000);
      const QString file = dir + QLatin1Char('/') + name;
      QVERIFY(shot.save(file));
      const QImage saved(file);
      QCOMPARE(saved.size(), w->size());
      QVERIFY(Colours(saved) > 50);
    };

    TServerProcess process;
    TRun run(process);
    QCOMPARE(run.result, TStartResult::Started);
    TformMain& splash = run.frontEnd->MainWindow();
    shoot(&splash, QStringLiteral("splash.png"));
    // The splash picture is on the screen as it is in the program.
    const QImage saved(dir + QStringLiteral("/splash.png"));
    const QImage picture = QImage(QString::fromLatin1(kSplashPicture)).convertToFormat(QImage::Format_RGB32);
    const QPoint at = splash.imgFlash->pos();
    int same = 0, tried = 0;
    for (int y = 20; y < 180; y += 16)
      for (int x = 20; x < 230; x += 16, ++tried)
        same += (saved.pixel(at.x() + x, at.y() + y) & 0xffffff) == (picture.pixel(x, y) & 0xffffff);
    QVERIFY2(same > tried * 9 / 10, qPrintable(QStringLiteral("%1 of %2 pixels match").arg(same).arg(tried)));

    run.EndSplash();
    TformDisplayAdminPw* dialog = run.frontEnd->PasswordDialog();
    QVERIFY(dialog);
    shoot(dialog, QStringLiteral("dialog.png"));
    // The whole screen: the dialog and, with no notification area on a bare X server, the menu's window.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TTrayWindow* menuWindow = run.frontEnd->Tray().Window();
    QVERIFY(QTest::qWaitForWindowExposed(menuWindow));
    const QImage desktop = screen->grabWindow(0).toImage();
    QVERIFY(desktop.save(dir + QStringLiteral("/desktop.png")));
    QCOMPARE(desktop.size(), screen->size());
  }
};

}  // namespace vx::testing

QTEST_MAIN(vx::testing::TDesktopTest)
#include "desktop_test.moc"
