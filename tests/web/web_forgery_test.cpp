// Requests forged by other sites against the running server: a command or a
// change on the session page counts only as a POST from this site's own
// origin with the session's form token; everything else answers the error box
// and changes nothing, which each test checks through the pages.
#include <gtest/gtest.h>

#include "web_fixture.h"

namespace vx::testing {
namespace {

const char kRefused[] = "invalid request, please reload the page";

class WebForgery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.StartWithAccounts());
    ASSERT_TRUE(root.LoginSuper("root", "rootpw"));
    ASSERT_FALSE(root.Token.empty());
    ASSERT_EQ(root.Token.size(), 32u);
  }
  std::string Port() { return std::to_string(server.HttpPort()); }
  bool Refused(const THttpAnswer& answer) {
    return answer.Status == 302 && answer.Location.rfind("/error_box.html?", 0) == 0 && BoxText(answer) == kRefused;
  }
  httplib::Params NewSuperadmin(const std::string& name, const std::string& token) {
    return {{"CLIENTLOGINNAME", name}, {"CLIENTPW1", "pw"}, {"CLIENTPW2", "pw"}, {"FORMTOKEN", token}};
  }
  TWebServer server;
  TWebClient root{server.HttpPort()};
};

TEST_F(WebForgery, ForeignOriginsAndWrongTokensAddNoSuperadmin) {
  // Another logged-in session's token is no good either.
  TWebClient other(server.HttpPort());
  ASSERT_TRUE(other.LoginServer(server.Port(), "admin", "adminpw"));
  ASSERT_NE(other.Token, root.Token);
  struct {
    const char* what;
    httplib::Headers headers;
    std::string token;
  } attempts[] = {
      {"foreign origin", {{"Origin", "http://attacker.example"}}, root.Token},
      {"another port of this host", {{"Origin", "http://127.0.0.1:" + std::to_string(FreeTcpPort())}}, root.Token},
      {"a sibling host",
       {{"Host", "admin.voxmere.test:" + Port()}, {"Origin", "http://www.voxmere.test:" + Port()}},
       root.Token},
      {"null origin", {{"Origin", "null"}}, root.Token},
      {"foreign referer, no origin",
       {{"Referer", "http://attacker.example/x?http://127.0.0.1:" + Port() + "/"}},
       root.Token},
      {"neither origin nor referer", {}, root.Token},
      {"no token", {{"Origin", root.Origin()}}, ""},
      {"wrong token", {{"Origin", root.Origin()}}, std::string(32, '0')},
      {"another session's token", {{"Origin", root.Origin()}}, other.Token},
  };
  int n = 0;
  for (auto& a : attempts) {
    auto answer =
        root.PostAsIs("/add_sclient.vxcmd", NewSuperadmin("mallory" + std::to_string(n++), a.token), a.headers);
    EXPECT_TRUE(Refused(answer)) << a.what << ": " << answer.Status << " " << answer.Location;
  }
  // A GET never changes anything, not even with the right token and origin; nor does a HEAD.
  EXPECT_TRUE(
      Refused(root.Get("/add_sclient.vxcmd?CLIENTLOGINNAME=mallory&CLIENTPW1=pw&CLIENTPW2=pw&FORMTOKEN=" + root.Token,
                       {{"Origin", root.Origin()}})));
  EXPECT_EQ(
      root.Head("/add_sclient.vxcmd?CLIENTLOGINNAME=mallory&CLIENTPW1=pw&CLIENTPW2=pw&FORMTOKEN=" + root.Token).Status,
      302);
  EXPECT_EQ(root.Get("/sclients.html").Body.find("mallory"), std::string::npos);
  EXPECT_FALSE(TWebClient(server.HttpPort()).LoginSuper("mallory0", "pw"));

  // The same request from this site's own form works: with the Origin, or without one from a page of ours.
  EXPECT_EQ(
      BoxText(root.PostAsIs("/add_sclient.vxcmd", NewSuperadmin("friend", root.Token), {{"Origin", root.Origin()}})),
      "the user friend was added to server");
  EXPECT_EQ(BoxText(root.PostAsIs("/add_sclient.vxcmd", NewSuperadmin("friend2", root.Token),
                                  {{"Referer", root.Origin() + "/sclients.html"}})),
            "the user friend2 was added to server");
  // Behind a TLS-terminating proxy the browser's scheme is https.
  EXPECT_EQ(BoxText(root.PostAsIs("/add_sclient.vxcmd", NewSuperadmin("friend3", root.Token),
                                  {{"Origin", "https://127.0.0.1:" + Port()}})),
            "the user friend3 was added to server");
  const std::string list = root.Get("/sclients.html").Body;
  for (const char* name : {">friend</a>", ">friend2</a>", ">friend3</a>"})
    EXPECT_NE(list.find(name), std::string::npos) << name;
}

TEST_F(WebForgery, GetsOfEveryStateChangingCommandChangeNothing) {
  const std::string id = std::to_string(server.ServerID());
  const std::string token = "&FORMTOKEN=" + root.Token;
  const std::string forged[] = {
      "/logout.vxcmd?x=1" + token,
      "/select_server.vxcmd?serverid=" + id + token,
      "/stop_server.vxcmd?serverid=" + id + token,
      "/ask_delete_server.vxcmd?SERVERID=" + id + token,
      "/ask_delete_sclient.vxcmd?CLIENTID=1" + token,
      "/settings_basic.vxcmd?BASIC_ISPNAME=forged&basic_country=0" + token,
      "/add_client.vxcmd?CLIENTLOGINNAME=forged&CLIENTPW1=pw&CLIENTPW2=pw" + token,
      "/session?action=close" + token,
      "/session?ParamName=forged&Param=1" + token,
  };
  for (auto& path : forged) EXPECT_TRUE(Refused(root.Get(path, {{"Origin", root.Origin()}}))) << path;
  // Still logged in, nothing selected, the server still running, nothing stored, nothing asked.
  auto index = root.Get("/index.html").Body;
  EXPECT_NE(index.find("<h2>No server selected</h2>"), std::string::npos);
  EXPECT_NE(index.find("alt=\"Stop Server\""), std::string::npos);
  EXPECT_EQ(root.Get("/settings_basic.html").Body.find("forged"), std::string::npos);
  EXPECT_EQ(root.Get("/session").Body.find("forged"), std::string::npos);
  EXPECT_EQ(BoxText(root.Post("/delete_server.vxcmd", {})), "no deletion was asked for");
  EXPECT_EQ(BoxText(root.Post("/delete_sclient.vxcmd", {})), "no deletion was asked for");
  ASSERT_EQ(root.Post("/select_server.vxcmd", {{"serverid", id}}).Location, "/index.html");
  EXPECT_EQ(root.Get("/clients.html").Body.find("forged"), std::string::npos);

  // The session page changes nothing without the token either; with it, it does.
  EXPECT_TRUE(Refused(root.PostAsIs("/session", {{"ParamName", "note"}, {"Param", "x"}}, {{"Origin", root.Origin()}})));
  EXPECT_TRUE(Refused(root.PostAsIs("/session", {{"action", "close"}}, {{"Origin", root.Origin()}})));
  EXPECT_EQ(root.Get("/session").Body.find("note="), std::string::npos);
  root.Post("/session", {{"ParamName", "note"}, {"Param", "x"}});
  EXPECT_NE(root.Get("/session").Body.find("note=x"), std::string::npos);
  // A logout needs the token too; the session lives on until a real one.
  EXPECT_TRUE(Refused(root.PostAsIs("/logout.vxcmd", {}, {{"Origin", root.Origin()}})));
  EXPECT_NE(root.Get("/index.html").Body.find("<h1>Overview</h1>"), std::string::npos);
  EXPECT_EQ(root.Post("/logout.vxcmd", {}).Location, "/login.html");
}

TEST_F(WebForgery, LoginsComeOnlyFromThisSitesOwnForm) {
  const httplib::Params form = {{"superadmin", "1"}, {"username", "root"}, {"password", "rootpw"}};
  struct {
    const char* what;
    httplib::Headers headers;
  } attempts[] = {
      {"foreign origin", {{"Origin", "http://attacker.example"}}},
      {"another port of this host", {{"Origin", "http://127.0.0.1:" + std::to_string(FreeTcpPort())}}},
      {"neither origin nor referer", {}},
  };
  for (auto& a : attempts) {
    TWebClient victim(server.HttpPort());
    auto answer = victim.PostAsIs("/login.vxcmd", form, a.headers);
    EXPECT_TRUE(Refused(answer)) << a.what << ": " << answer.Location;
    EXPECT_TRUE(answer.SetCookie.empty()) << a.what;
  }
  TWebClient victim(server.HttpPort());
  auto get = victim.Get("/login.vxcmd?superadmin=1&username=root&password=rootpw", {{"Origin", victim.Origin()}});
  EXPECT_TRUE(Refused(get));
  EXPECT_TRUE(get.SetCookie.empty());
  // A refused login of a logged-in session keeps that session.
  EXPECT_TRUE(Refused(root.PostAsIs("/login.vxcmd", form, {{"Origin", "http://attacker.example"}})));
  EXPECT_NE(root.Get("/index.html").Body.find("<h1>Overview</h1>"), std::string::npos);
}

TEST_F(WebForgery, EveryFormAndCommandButtonCarriesTheToken) {
  ASSERT_EQ(root.Post("/select_server.vxcmd", {{"serverid", std::to_string(server.ServerID())}}).Location,
            "/index.html");
  const std::string field = "name=\"FORMTOKEN\" value=\"" + root.Token + "\"";
  for (const char* page : {"/index.html", "/sclients.html", "/clients.html", "/settings_basic.html",
                           "/server_settings.html", "/server_add.html", "/permissions_sa.html",
                           "/client_edit.html?clientid=1", "/sclient_edit.html?clientid=1&client=root",
                           "/choice_box.html?choice_url_yes=DELETE_CLIENT.VXCMD", "/session"}) {
    const std::string body = root.Get(page).Body;
    size_t forms = 0, tokens = 0;
    for (size_t at = 0; (at = body.find("<form", at)) != std::string::npos; ++at) ++forms;
    for (size_t at = 0; (at = body.find(field, at)) != std::string::npos; ++at) ++tokens;
    EXPECT_GT(forms, 0u) << page;
    EXPECT_EQ(tokens, forms) << page;
    // Commands are never plain links any more.
    EXPECT_EQ(body.find(".vxcmd?"), std::string::npos) << page;
    EXPECT_EQ(body.find("href=\"logout"), std::string::npos) << page;
  }
  // The yes button of the question box confirms only a deletion, never a command the link names.
  auto box = root.Get("/choice_box.html?choice_url_yes=ADD_SCLIENT.VXCMD%3FCLIENTLOGINNAME%3Dx").Body;
  EXPECT_EQ(box.find("ADD_SCLIENT"), std::string::npos);
  EXPECT_NE(box.find("action=\"index.html\""), std::string::npos);
}

}  // namespace
}  // namespace vx::testing
