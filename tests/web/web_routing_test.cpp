// Routing, logins, sessions and the mended path and header faults of the web
// administration, against the real server over HTTP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "web_fixture.h"

namespace vx::testing {
namespace {

class WebRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.StartWithAccounts());
    ASSERT_TRUE(server.Process().WaitForLog("Server init finished"));
  }
  TWebServer server;
};

TEST_F(WebRouting, PagesWithoutLogin) {
  TWebClient web(server.HttpPort());
  auto logo = web.Get("/gfx/logo.png");
  EXPECT_EQ(logo.Status, 200);
  EXPECT_EQ(logo.ContentType, "image/png");
  EXPECT_EQ(logo.Body.substr(1, 3), "PNG");
  auto head = web.Head("/gfx/logo.png");
  EXPECT_EQ(head.Status, 200);
  EXPECT_TRUE(head.Body.empty());
  EXPECT_EQ(head.Headers.find("Content-Length")->second, std::to_string(logo.Body.size()));

  // Every other page is the login page until a login.
  for (const char* path : {"/index.html", "/", "/clients.html", "/session", "/no-such-page.html"}) {
    auto page = web.Get(path);
    EXPECT_EQ(page.Status, 200) << path;
    EXPECT_NE(page.Body.find("name=\"serverport\""), std::string::npos) << path;
    EXPECT_EQ(page.ContentType, "text/html; charset=utf-8");
    EXPECT_TRUE(page.SetCookie.empty()) << "no session before a login";
  }
  EXPECT_NE(web.Get("/slogin.html").Body.find("name=\"superadmin\" value=\"1\""), std::string::npos);
  EXPECT_NE(web.Get("/login_error.html").Body.find("Login failed"), std::string::npos);
  // Commands other than LOGIN and LOGOUT need a selected server.
  auto command = web.Post("/ADD_CLIENT.VXCMD", {{"CLIENTLOGINNAME", "x"}});
  EXPECT_EQ(command.Status, 302);
  EXPECT_EQ(BoxText(command), "your selected server is invalid");
  EXPECT_EQ(command.Location.rfind("/error_box.html?", 0), 0u);
}

TEST_F(WebRouting, LoginKindsAndRefusals) {
  const int udp = server.Port();
  struct {
    bool super;
    std::string port, name, password;
    bool accepted;
  } cases[] = {
      {true, "", "root", "rootpw", true},
      {false, std::to_string(udp), "admin", "adminpw", true},
      {true, "", "root", "wrong", false},
      {true, "", "admin", "adminpw", false},                      // a server account is no superadmin
      {false, std::to_string(udp), "player", "playerpw", false},  // no right to the web administration
      {false, std::to_string(udp + 1), "admin", "adminpw", false},
      {false, "12ab", "admin", "adminpw", false},
  };
  for (auto& c : cases) {
    TWebClient web(server.HttpPort());
    // A session id the client chose is never taken over.
    web.Cookie = "VXSESSION=0123456789abcdef0123456789abcdef";
    bool ok = c.super ? web.LoginSuper(c.name, c.password) : web.LoginServer(c.port, c.name, c.password);
    EXPECT_EQ(ok, c.accepted) << c.name << " " << c.port;
    if (c.accepted) {
      EXPECT_NE(web.Cookie, "VXSESSION=0123456789abcdef0123456789abcdef");
      EXPECT_EQ(web.Cookie.size(), std::string("VXSESSION=").size() + 32);
      auto index = web.Get("/index.html");
      EXPECT_NE(index.Body.find("logout.vxcmd"), std::string::npos);
    }
    // A success clears the address's failures, so the table never reaches the lockout.
    if (!ok) TWebClient(server.HttpPort()).LoginSuper("root", "rootpw");
  }
}

TEST_F(WebRouting, SessionCookieSessionPageAndLogout) {
  TWebClient web(server.HttpPort());
  auto login = web.Post("/login.vxcmd", {{"superadmin", "1"}, {"username", "root"}, {"password", "rootpw"}});
  EXPECT_NE(login.SetCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(login.SetCookie.find("SameSite=Strict"), std::string::npos);
  web.Get("/index.html");  // where the login leads, with the session's form token
  // The inspection page never shows a password and never changes the login state.
  web.Post("/session", {{"ParamName", "LOGGEDIN"}, {"Param", "0"}});
  web.Post("/session", {{"ParamName", "note"}, {"Param", "<b>x</b>"}});
  auto page = web.Get("/session");
  EXPECT_EQ(page.Body.find("rootpw"), std::string::npos);
  EXPECT_NE(page.Body.find("LOGGEDIN=1"), std::string::npos);
  EXPECT_NE(page.Body.find("note=&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  // Logout ends the session: the old cookie no longer opens pages.
  std::string old = web.Cookie;
  auto logout = web.Post("/logout.vxcmd", {});
  EXPECT_EQ(logout.Location, "/login.html");
  web.Cookie = old;
  EXPECT_NE(web.Get("/index.html").Body.find("name=\"serverport\""), std::string::npos);
}

TEST_F(WebRouting, PathsStayInsideTheTemplateDirectory) {
  TWebClient web(server.HttpPort());
  ASSERT_TRUE(web.LoginSuper("root", "rootpw"));
  server.Process().File("secret.html");  // the server directory holds server.ini and server.dbs
  for (const char* path : {"/../server.ini", "/..%2fserver.ini", "/%2e%2e/server.dbs", "/gfx/../../server.ini",
                           "/../secret.htm", "/gfx/..%5c..%5cserver.ini", "/index.html%00.png", "/a\\b.html"}) {
    auto answer = web.Get(path);
    EXPECT_EQ(answer.Status, 403) << path;
    EXPECT_NE(answer.Body.find("Access denied"), std::string::npos) << path;
  }
  // Images are served without a login, but only from inside the directory.
  TWebClient anonymous(server.HttpPort());
  EXPECT_EQ(anonymous.Get("/gfx/../../x.png").Status, 403);
  // The document "/" is index.html processed as a template; missing files are 404 and logged.
  EXPECT_NE(web.Get("/").Body.find("Overview"), std::string::npos);
  auto missing = web.Get("/gfx/missing.png");
  EXPECT_EQ(missing.Status, 404);
  EXPECT_TRUE(server.Process().WaitForLog("FileNotFound: \""));
}

TEST_F(WebRouting, HostileRequestsAreBounded) {
  TWebClient web(server.HttpPort());
  // A body far above the limit is refused and the server keeps answering.
  auto big = web.Post("/login.vxcmd", {{"username", std::string(200000, 'a')}, {"password", "x"}});
  EXPECT_EQ(big.Status, 413);
  // Many requests with forged cookies create no sessions and change nothing.
  for (int i = 0; i < 50; ++i) {
    web.Cookie = "VXSESSION=" + std::to_string(i);
    // At most the stale cookie is cleared; no session is made for it.
    EXPECT_EQ(web.Get("/index.html").SetCookie.rfind("VXSESSION=;", 0), 0u);
  }
  web.Cookie.clear();
  // Connections that never send a request, from another address, keep no page from this one.
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.HttpPort()));
    if (bound && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
      idle.push_back(fd);
    else
      close(fd);
  }
  EXPECT_EQ(idle.size(), 40u);
  EXPECT_EQ(web.Get("/slogin.html").Status, 200);
  for (int fd : idle) close(fd);
  ASSERT_TRUE(web.LoginSuper("root", "rootpw"));
  // A log-injection attempt in a login name is written with its control characters escaped.
  TWebClient other(server.HttpPort());
  other.Post("/login.vxcmd", {{"username", "x\r\n01-01-70 00:00:00,ALL"}, {"password", "p"}, {"serverport", "1"}});
  EXPECT_EQ(server.Log().find("\n01-01-70 00:00:00,ALL"), std::string::npos);
}

TEST(WebLockout, ThirdFailureLocksTheAddressOut) {
  TWebServer server;
  server.AddSuperAdmin("root", "rootpw");
  ASSERT_TRUE(server.Start());
  TWebClient web(server.HttpPort());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(web.LoginSuper("root", "bad" + std::to_string(i)));
  EXPECT_FALSE(web.LoginSuper("root", "rootpw"));
  EXPECT_TRUE(server.Process().WaitForLog("login refused, too many failed logins [IP: 127.0.0.1]"));
}

TEST(WebStartup, PortInUseDisablesTheWebAdministration) {
  TServerProcess process;
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(process.HttpPort()));
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  ASSERT_TRUE(process.StartAndWaitReady({"-nopwdialog"}));
  EXPECT_TRUE(process.WaitForLog("WebInterface startup failed with port " + std::to_string(process.HttpPort()) +
                                 ", Exception:"));
  for (int i = 0; i < 100 && process.Stdout().find("Administration:") == std::string::npos; ++i) usleep(100000);
  EXPECT_NE(process.Stdout().find("Administration: not available"), std::string::npos);
  close(blocker);
  EXPECT_EQ(process.Stop(), 0);
}

TEST(WebHttps, CertificateAndKeyServeTls) {
  TWebServer server;
  server.AddSuperAdmin("root", "rootpw");
  const auto cert = server.Process().File("cert.pem"), key = server.Process().File("key.pem");
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                              key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  server.Process().SetIni("Main Config", "HTTPServer CertFile", cert.string());
  server.Process().SetIni("Main Config", "HTTPServer KeyFile", key.string());
  ASSERT_TRUE(server.Start());
  for (int i = 0; i < 100 && server.Process().Stdout().find("Administration:") == std::string::npos; ++i)
    usleep(100000);
  EXPECT_NE(server.Process().Stdout().find("Administration: https://localhost:" + std::to_string(server.HttpPort())),
            std::string::npos);

  httplib::SSLClient tls("127.0.0.1", server.HttpPort());
  tls.enable_server_certificate_verification(false);
  auto page = tls.Get("/slogin.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("name=\"superadmin\""), std::string::npos);
  auto login = tls.Post("/login.vxcmd", {{"Origin", "https://127.0.0.1:" + std::to_string(server.HttpPort())}},
                        httplib::Params{{"superadmin", "1"}, {"username", "root"}, {"password", "rootpw"}});
  ASSERT_TRUE(login);
  EXPECT_NE(login->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  // Plain HTTP gets no page from the TLS port.
  TWebClient plain(server.HttpPort());
  EXPECT_NE(plain.Get("/slogin.html").Status, 200);
}

}  // namespace
}  // namespace vx::testing
