// The commands of the web administration against the real server: each
// command's effect is checked through a later page or the voice side.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "client/test_client.h"
#include "session/model/permissions.h"
#include "web_fixture.h"

namespace vx::testing {
namespace {

// Runs web administration commands as form posts to a real server process and reads the outcome
// from the box the answer redirects to, a plain redirect or the status code. Each test gets its
// own server and a superadmin client, root, that has already selected the seeded virtual server,
// since settings, accounts and permissions posted later apply to that selection. Forms are built
// from defaults or from a fetched page, so a test changes one field and leaves the rest as it was.
// Further web clients hold separate sessions, and voice clients log in by UDP to see what players
// would see.
class WebCommands : public ::testing::Test {
 protected:
  // The order matters: the accounts must be stored and the server running before root can log in,
  // and the session must be logged in before it can select a server. A failed assertion here is
  // fatal, so GoogleTest skips the test body.
  void SetUp() override {
    ASSERT_TRUE(server.StartWithAccounts());
    ASSERT_TRUE(root.LoginSuper("root", "rootpw"));
    // Success is a redirect straight to the index page, not to a box, so the test compares
    // Location instead of calling BoxText.
    ASSERT_EQ(root.Post("/select_server.vxcmd", {{"serverid", std::to_string(server.ServerID())}}).Location,
              "/index.html");
  }
  // The server-settings form as the page would send it, with changes.
  httplib::Params SettingsForm(const httplib::Params& changes) {
    auto page = root.Get("/server_settings.html");
    // The defaults repeat the seeded server's values, port included, so an unmodified form asks
    // for no change that needs a special right or a stopped server.
    httplib::Params form = {{"SERVERNAME", "Test Server"}, {"SERVERWELCOMEMESSAGE", ""},
                            {"SERVERPASSWORD", ""},        {"SERVERUDPPORT", std::to_string(server.Port())},
                            {"SERVERMAXUSERS", "16"},      {"SERVERTYPE", "1"},
                            {"SERVERWEBPOSTLINKURL", ""},  {"SERVERWEBPOSTPOSTURL", ""}};
    // Params is a multimap, so emplace alone would send both the default and the new value.
    // Erasing first leaves one value for the key: {"SERVERNAME", "Renamed"} replaces "Test
    // Server".
    for (auto& [k, v] : changes) {
      form.erase(k);
      form.emplace(k, v);
    }
    return form;
  }
  // The form of a group's permission page as a browser sends it: its hidden fields, and the boxes as shown
  // except field set to value.
  static httplib::Params GroupForm(const std::string& body, const std::string& field, bool value) {
    // Only what the page offers gets into the form. If field names a box that is not on the page,
    // value has no effect.
    httplib::Params form;
    // The search text is 22 characters long, so pos + 22 is the first character of the box's name,
    // and end is the quote that closes it. The ++pos moves off the current match so that the next
    // search finds the next box.
    for (size_t pos = 0; (pos = body.find("type=\"checkbox\" name=\"", pos)) != std::string::npos; ++pos) {
      size_t start = pos + 22, end = body.find('"', start);
      std::string name = body.substr(start, end - start);
      // The 30 characters start at the name's closing quote. In the text '" value="1" checked' the
      // word checked ends at character 19, well inside the window. The window is too short to
      // reach a following box's state, because that box's type and name text come first.
      bool checked = body.substr(end, 30).find("checked") != std::string::npos;
      // A browser leaves an unchecked box out of the form, so clearing one means sending nothing
      // for it; there is no "0" entry. The comparison binds before the conditional: the named box
      // takes value, the others keep their shown state.
      if (name == field ? value : checked) form.emplace(name, "1");
    }
    // The hidden group field says which group the form belongs to, and the save depends on it. The
    // search text is 34 characters long, hence the offset to the value.
    for (size_t pos = 0; (pos = body.find("type=\"hidden\" name=\"group\" value=\"", pos)) != std::string::npos;
         ++pos) {
      size_t start = pos + 34, end = body.find('"', start);
      form.emplace("group", body.substr(start, end - start));
    }
    return form;
  }
  // Submits the group's permission page with the boxes as shown, except field set to value.
  THttpAnswer SubmitGroupPage(TWebClient& web, const std::string& page, const std::string& field, bool value) {
    // The page is fetched and posted by the same client, so the shown boxes, the cookie and the
    // form token belong to one session.
    return web.Post("/permissions_server.vxcmd", GroupForm(web.Get(page).Body, field, value));
  }
  // HttpPort is not a const method, hence the cast. The result is used both as the Host header and
  // inside the Referer, which must agree for the Referer to count as this site's.
  std::string Host() const { return "127.0.0.1:" + std::to_string(const_cast<TWebServer&>(server).HttpPort()); }
  TWebServer server;
  // Must stay declared after server: members are initialized in declaration order, and this
  // initializer asks server for its HTTP port. The port is therefore fixed before SetUp starts the
  // process.
  TWebClient root{server.HttpPort()};
};

TEST_F(WebCommands, APageViewNeverRedirectsAPermissionSave) {
  // The registered players' page is loaded; another group's page is viewed meanwhile (another tab, or an
  // image of another site pointing at it); the first form's save still changes that first group alone.
  const std::string registered = root.Get("/permissions_r.html").Body;
  // This page must be fetched after the registered players' page. If the server took the group
  // from the last page viewed, the save below would land on this group.
  const std::string admins = root.Get("/permissions_sa.html").Body;
  // Both boxes must start checked; otherwise clearing one, or losing one by mistake, would leave
  // no trace in the pages compared below.
  ASSERT_NE(admins.find("name=\"ugSA_upAccessWebAdminServer\" value=\"1\" checked"), std::string::npos);
  ASSERT_NE(registered.find("name=\"ugRegisterred_upAccessVoice\" value=\"1\" checked"), std::string::npos);
  EXPECT_EQ(
      BoxText(root.Post("/permissions_server.vxcmd", GroupForm(registered, "ugRegisterred_upAccessVoice", false))),
      "server config has been changed");
  // (the pages compare without their footer, which shows the time)
  const auto Boxes = [](const std::string& page) { return page.substr(0, page.find("<footer>")); };
  EXPECT_EQ(Boxes(root.Get("/permissions_sa.html").Body), Boxes(admins));
  // A cleared box is rendered with a space and the closing bracket right after its value, where a
  // set one has the word checked.
  EXPECT_NE(root.Get("/permissions_r.html").Body.find("name=\"ugRegisterred_upAccessVoice\" value=\"1\" >"),
            std::string::npos);
}

TEST_F(WebCommands, StoredValuesAreEscapedAndHeadersNeverSplit) {
  // The Referer names a page of this site, so the box's ok_url leads back to that page.
  auto changed = root.Post("/settings_server.vxcmd",
                           SettingsForm({{"SERVERNAME", "<script>x</script>"}, {"SERVERWELCOMEMESSAGE", "\"&'<b>"}}),
                           {{"Referer", "http://" + Host() + "/server_settings.html"}});
  EXPECT_EQ(BoxText(changed), "server config has been changed");
  // (the client library hands the Location decoded)
  EXPECT_NE(changed.Location.find("ok_url=/server_settings.html"), std::string::npos) << changed.Location;
  for (const char* page : {"/index.html", "/server_settings.html"}) {
    auto body = root.Get(page).Body;
    EXPECT_EQ(body.find("<script>x"), std::string::npos) << page;
    EXPECT_NE(body.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos) << page;
  }
  // The welcome message "&'<b> comes out character by character: the double quote as &#34;, the
  // ampersand as &amp;, the apostrophe as &#39; and the tag as &lt;b&gt;. Quotes matter because
  // the value stands in a form field.
  EXPECT_NE(root.Get("/server_settings.html").Body.find("&#34;&amp;&#39;&lt;b&gt;"), std::string::npos);
  // A placeholder inside a stored value is never filled in.
  root.Post("/settings_server.vxcmd", SettingsForm({{"SERVERNAME", "%%SERVERPASSWORD%%"}, {"SERVERPASSWORD", "pw"}}));
  // The server's password was set to pw in the same post, so a second round of filling in would
  // show pw here instead of the placeholder text.
  EXPECT_NE(root.Get("/index.html").Body.find("Selected server: %%SERVERPASSWORD%%"), std::string::npos);

  // A CR/LF value never splits a header; a foreign Referer is never linked.
  const std::string form =
      "CLIENTLOGINNAME=x%0D%0ASet-Cookie:%20evil%3D1&CLIENTPW1=p&CLIENTPW2=p&FORMTOKEN=" + root.Token;
  // Sent by hand because the client library decodes Location, which would hide how the line break
  // was written. The request therefore has to carry the Origin, cookie and form token that Post
  // would otherwise add.
  const std::string raw =
      RawRequest(server.HttpPort(), "POST /add_sclient.vxcmd HTTP/1.1\r\nHost: " + Host() +
                                        "\r\nOrigin: " + root.Origin() + "\r\nCookie: " + root.Cookie +
                                        "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                        "Content-Length: " +
                                        std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
  // The posted name decodes to x, a line break and Set-Cookie: evil=1. In the Location header it
  // must be percent-encoded again, with the break as %0D%0A, so it stays part of one header line.
  EXPECT_NE(raw.find("the%20user%20x%0D%0ASet-Cookie%3A%20evil%3D1%20was%20added"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("\r\nSet-Cookie: evil"), std::string::npos);
  // Extra headers replace neither the Origin nor the token, so the command itself is accepted and
  // just the return link is affected. This stops the seeded server, so nothing after it may need a
  // running one.
  auto stopped = root.Post("/stop_server.vxcmd", {{"serverid", std::to_string(server.ServerID())}},
                           {{"Referer", "http://evil.example/steal"}});
  EXPECT_EQ(BoxText(stopped), "server has been stopped");
  EXPECT_NE(stopped.Location.find("ok_url=index.html"), std::string::npos);
  // Box pages link only to same-site paths, whatever the link says.
  auto box = root.Get("/ok_box.html?ok_title=t&ok_text=%3Cscript%3E&ok_url=javascript:alert(1)");
  // A link that is not a path of this site is replaced by index.html, the same fallback the
  // foreign Referer got.
  EXPECT_NE(box.Body.find("href=\"index.html\""), std::string::npos);
  EXPECT_NE(box.Body.find("&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(box.Body.find("javascript:"), std::string::npos);
}

TEST_F(WebCommands, ServerLifecycleFromTheWeb) {
  // A free port is taken so that the second server can run beside the seeded one.
  const int port = FreeUdpPort();
  auto added = root.Post("/add_server.vxcmd", {{"SERVERUDPPORT", std::to_string(port)},
                                               {"SERVERNAME", "Second"},
                                               {"SERVERMAXUSERS", "8"},
                                               {"SERVERTYPE", "2"},
                                               {"CODECSPEEX8000", "1"}});
  EXPECT_EQ(BoxText(added), "server config has been changed");
  auto list = root.Get("/index.html").Body;
  // The id is found by working backwards from the name: the row's hidden serverid field stands
  // before the button with the name, so the nearest match before the button is this server's.
  size_t row = list.find(">Second</button>");
  ASSERT_NE(row, std::string::npos);
  const std::string idField = "name=\"serverid\" value=\"";
  size_t idAt = list.rfind(idField, row);
  ASSERT_NE(idAt, std::string::npos);
  idAt += idField.size();
  const std::string id = list.substr(idAt, list.find('"', idAt) - idAt);
  // Adding stores the server without starting it, so a start form stands ahead of its name.
  EXPECT_NE(list.rfind("action=\"start_server.vxcmd\"", row), std::string::npos);
  // The same port again is refused; bad numbers change nothing.
  EXPECT_EQ(BoxText(root.Post("/add_server.vxcmd", {{"SERVERUDPPORT", std::to_string(port)}, {"SERVERMAXUSERS", "1"}})),
            "there is already an server with the same udpport");
  // 99999 is above 65535, the highest UDP port.
  EXPECT_EQ(BoxText(root.Post("/add_server.vxcmd", {{"SERVERUDPPORT", "99999"}, {"SERVERMAXUSERS", "1"}})),
            "invalid number format");
  // Only stored servers start: no new server appears for 0, negative or unknown ids.
  for (const char* bad : {"0", "-1", "999", "x"})
    EXPECT_TRUE(BoxText(root.Post("/start_server.vxcmd", {{"serverid", bad}})).find("NOT started") !=
                    std::string::npos ||
                BoxText(root.Post("/start_server.vxcmd", {{"serverid", bad}})) == "invalid number format")
        << bad;
  EXPECT_EQ(root.Get("/index.html").Body.find(">8767<"), std::string::npos);

  // Started from the web, it accepts a voice login.
  EXPECT_EQ(BoxText(root.Post("/start_server.vxcmd", {{"serverid", id}})), "server has been started");
  {
    TTestClient voice(static_cast<uint16_t>(port));
    auto reply = voice.Login();
    EXPECT_EQ(reply.Result, 1);
    EXPECT_EQ(reply.ServerName, "Second");
    // Must be read before Quit, while the voice client still counts as online.
    EXPECT_NE(root.Get("/index.html").Body.find("id=\"users-online\">1<"), std::string::npos);
    voice.Quit();
  }
  EXPECT_EQ(BoxText(root.Post("/ask_delete_server.vxcmd", {{"SERVERID", id}})), "server is running, cant delete it");
  EXPECT_EQ(BoxText(root.Post("/stop_server.vxcmd", {{"serverid", id}})), "server has been stopped");
  EXPECT_EQ(BoxText(root.Post("/stop_server.vxcmd", {{"serverid", id}})), "server has been NOT stopped");
  // Delete in two steps; the id comes from the session, not from the confirming link.
  auto ask = root.Post("/ask_delete_server.vxcmd", {{"SERVERID", id}});
  EXPECT_EQ(BoxText(ask), "you really want do delete server " + id);
  // The link carries the seeded server's id, while the session remembers the one asked about. The
  // two checks below tell which was deleted: Second is gone and Test Server is still listed.
  EXPECT_EQ(BoxText(root.Post("/delete_server.vxcmd?serverid=" + std::to_string(server.ServerID()), {})),
            "server was deleted");
  EXPECT_EQ(root.Get("/index.html").Body.find(">Second</button>"), std::string::npos);
  EXPECT_NE(root.Get("/index.html").Body.find(">Test Server</button>"), std::string::npos);
}

TEST_F(WebCommands, AccountsPermissionsAndRights) {
  // Register an account from the web; it logs in by voice.
  EXPECT_EQ(BoxText(root.Post("/add_client.vxcmd",
                              {{"CLIENTLOGINNAME", "alice"}, {"CLIENTPW1", "alicepw"}, {"CLIENTPW2", "alicepw"}})),
            "the user alice was added to server");
  EXPECT_EQ(
      BoxText(root.Post("/add_client.vxcmd", {{"CLIENTLOGINNAME", "alice"}, {"CLIENTPW1", "x"}, {"CLIENTPW2", "x"}})),
      "a user with name already exists");
  {
    TTestClient voice(server.Port());
    // The account registered over HTTP is usable at once by the running voice server, without a
    // restart.
    EXPECT_EQ(voice.Login({.LoginName = "alice", .Password = "alicepw", .Account = true}).Result, 1);
    voice.Quit();
  }
  auto clients = root.Get("/clients.html").Body;
  size_t at = clients.find(">alice</a>");
  ASSERT_NE(at, std::string::npos);
  // The link with the id stands before the name it shows, so the search runs backwards from the
  // name. The 9 is the length of "clientid=", and the id ends at the quote that closes the link.
  size_t idAt = clients.rfind("clientid=", at);
  const std::string aliceId = clients.substr(idAt + 9, clients.find('"', idAt) - idAt - 9);
  EXPECT_NE(root.Get("/client_edit.html?clientid=" + aliceId).Body.find("Account alice"), std::string::npos);
  EXPECT_EQ(BoxText(root.Post("/edit_client.vxcmd", {{"CLIENTID", "99999"}, {"CLIENTPW1", "a"}, {"CLIENTPW2", "a"}})),
            "the user was not found");

  // A permission change needs the group's page first; it changes only what that page offers.
  EXPECT_EQ(BoxText(root.Post("/permissions_server.vxcmd", {{"ugSA_upAccessWebAdminServer", "0"}})),
            "server config has been changed");
  auto saPage = root.Get("/permissions_sa.html").Body;
  // The post above had no group field. It was answered like a success, yet the box is still set.
  EXPECT_NE(saPage.find("name=\"ugSA_upAccessWebAdminServer\" value=\"1\" checked"), std::string::npos);
  EXPECT_EQ(saPage.find("ugSA_upAdminAddServer"), std::string::npos);
  // Submit the page with every box kept except EditServerName; a field the page does not offer is ignored.
  EXPECT_EQ(BoxText(SubmitGroupPage(root, "/permissions_sa.html", "ugSA_upAdminEditServerName", false)),
            "server config has been changed");
  EXPECT_EQ(saPage.find("ugSA_upAdminAddServer"), std::string::npos);
  saPage = root.Get("/permissions_sa.html").Body;
  EXPECT_NE(saPage.find("name=\"ugSA_upAdminEditServerName\" value=\"1\" >"), std::string::npos);

  // The server admin now may not rename the server, but may change its welcome message.
  TWebClient admin(server.HttpPort());
  ASSERT_TRUE(admin.LoginServer(server.Port(), "admin", "adminpw"));
  EXPECT_EQ(admin.Get("/index.html").Body.find("add_server"), std::string::npos);
  // SettingsForm reads through root, but the post goes out with admin's cookie and form token, so
  // admin's rights decide.
  EXPECT_EQ(BoxText(admin.Post("/settings_server.vxcmd", SettingsForm({{"SERVERNAME", "Renamed"}}))),
            "invalid permissions");
  // This form repeats the current name Test Server, so the lost right to rename does not stand in
  // the way of the new message.
  EXPECT_EQ(BoxText(admin.Post("/settings_server.vxcmd", SettingsForm({{"SERVERWELCOMEMESSAGE", "hello"}}))),
            "server config has been changed");
  auto index = admin.Get("/index.html").Body;
  EXPECT_NE(index.find("Selected server: Test Server"), std::string::npos);
  EXPECT_NE(index.find("<dd>hello</dd>"), std::string::npos);
  // Superadmin-only commands are not a server admin's.
  EXPECT_EQ(BoxText(admin.Post("/stop_server.vxcmd", {{"serverid", std::to_string(server.ServerID())}})), "");
  // An empty BoxText means the answer redirects to no box at all, unlike the invalid permissions
  // box above.
  EXPECT_EQ(BoxText(admin.Post("/select_server.vxcmd", {{"serverid", "1"}})), "");

  // Deleting the admin's account elsewhere ends his session at his next command.
  auto choice = root.Post("/ask_delete_client.vxcmd", {{"CLIENTID", "1"}});
  EXPECT_EQ(BoxText(choice), "you really want do delete admin");
  // The link names alice, but the session holds account 1. The last two checks of this test
  // confirm that admin went and alice stayed.
  EXPECT_EQ(BoxText(root.Post("/delete_client.vxcmd?client=alice", {})), "user deleted");
  EXPECT_EQ(admin.Post("/settings_server.vxcmd", SettingsForm({})).Status, 403);
  // The serverport field belongs to the login form, so finding it means the session was sent back
  // to log in.
  EXPECT_NE(admin.Get("/index.html").Body.find("name=\"serverport\""), std::string::npos);
  EXPECT_EQ(root.Get("/clients.html").Body.find(">admin</a>"), std::string::npos);
  EXPECT_NE(root.Get("/clients.html").Body.find(">alice</a>"), std::string::npos);
}

TEST_F(WebCommands, SuperadminAccountsAndBasicSettings) {
  // The name is empty and the passwords differ; the empty name is what gets reported.
  EXPECT_EQ(BoxText(root.Post("/add_sclient.vxcmd", {{"CLIENTLOGINNAME", ""}, {"CLIENTPW1", "a"}, {"CLIENTPW2", "b"}})),
            "empty username");
  EXPECT_EQ(BoxText(root.Post("/add_sclient.vxcmd",
                              {{"CLIENTLOGINNAME", "boss"}, {"CLIENTPW1", "bosspw"}, {"CLIENTPW2", "bosspw"}})),
            "the user boss was added to server");
  // This session is kept open until the end of the deletion steps, where it must be refused once
  // its account is gone.
  TWebClient boss(server.HttpPort());
  EXPECT_TRUE(boss.LoginSuper("boss", "bosspw"));
  auto list = root.Get("/sclients.html").Body;
  EXPECT_NE(list.find("client=boss\">boss</a>"), std::string::npos);

  // A superadmin's password changes; his own change keeps his session.
  std::string list2 = root.Get("/sclients.html").Body;
  size_t bossAt = list2.find("client=boss\">boss</a>");
  size_t idAt = list2.rfind("clientid=", bossAt);
  // In this list the link goes on with the name after the id, so the id ends at an ampersand and
  // not at a quote as on the clients page.
  const std::string bossId = list2.substr(idAt + 9, list2.find('&', idAt) - idAt - 9);
  EXPECT_EQ(BoxText(root.Post("/edit_sclient.vxcmd",
                              {{"CLIENTID", bossId}, {"CLIENTPW1", "newboss"}, {"CLIENTPW2", "newboss"}})),
            "the user boss was edited");
  // A temporary client gives the new password a fresh session, leaving boss's older one untouched.
  EXPECT_TRUE(TWebClient(server.HttpPort()).LoginSuper("boss", "newboss"));
  EXPECT_EQ(BoxText(root.Post("/edit_sclient.vxcmd", {{"CLIENTID", "9999"}, {"CLIENTPW1", "x"}, {"CLIENTPW2", "x"}})),
            "the user was not found");
  std::string rootList = root.Get("/sclients.html").Body;
  size_t rootAt = rootList.rfind("clientid=", rootList.find("client=root\">root</a>"));
  const std::string rootId = rootList.substr(rootAt + 9, rootList.find('&', rootAt) - rootAt - 9);
  EXPECT_EQ(BoxText(root.Post("/edit_sclient.vxcmd",
                              {{"CLIENTID", rootId}, {"CLIENTPW1", "rootpw2"}, {"CLIENTPW2", "rootpw2"}})),
            "the user root was edited");
  EXPECT_EQ(root.Get("/sclients.html").Status, 200);
  // Deleting needs the question first; the confirmation takes the id from the session.
  EXPECT_EQ(BoxText(root.Post("/delete_sclient.vxcmd?client=boss", {})), "no deletion was asked for");
  EXPECT_EQ(BoxText(root.Post("/ask_delete_sclient.vxcmd", {{"CLIENTID", bossId}})), "you really want do delete boss");
  EXPECT_EQ(BoxText(root.Post("/delete_sclient.vxcmd?client=someone", {})), "user deleted");
  EXPECT_EQ(root.Get("/sclients.html").Body.find(">boss</a>"), std::string::npos);
  // The deleted superadmin's session ends at its next command.
  EXPECT_EQ(boss.Post("/select_server.vxcmd", {{"serverid", std::to_string(server.ServerID())}}).Status, 403);

  auto saved = root.Post("/settings_basic.vxcmd", {{"BASIC_ISPNAME", "My <ISP>"},
                                                   {"basic_country", "4149"},
                                                   {"BASIC_LISTPUBLIC", "1"},
                                                   {"SPAM_MAXCOMMANDS", "12"},
                                                   {"SPAM_INSECONDS", "3"}});
  EXPECT_EQ(saved.Location, "/index.html");
  auto page = root.Get("/settings_basic.html").Body;
  EXPECT_NE(page.find("value=\"My &lt;ISP&gt;\""), std::string::npos);
  EXPECT_NE(page.find("value=\"12\""), std::string::npos);
  EXPECT_NE(page.find("<option value=\"4149\" selected>Romania"), std::string::npos);
  EXPECT_EQ(page.find("<option value=\"4100\""), std::string::npos);  // regions are not offered
  // The file holds the name as typed while the page shows it escaped, so escaping happens on
  // output. Storing the escaped form would escape it twice on the page.
  EXPECT_NE(ReadFile(server.Process().File("server.ini")).find("ISPName=My <ISP>"), std::string::npos);
  // A bad number changes nothing.
  EXPECT_EQ(BoxText(root.Post("/settings_basic.vxcmd", {{"BASIC_ISPNAME", "Other"}, {"basic_country", "x"}})),
            "invalid number format");
  // The name Other was valid by itself, but the bad country refused the whole form, so no field is
  // stored ahead of the others.
  EXPECT_NE(root.Get("/settings_basic.html").Body.find("value=\"My &lt;ISP&gt;\""), std::string::npos);
}

TEST_F(WebCommands, TheLastSuperadminStays) {
  // The superadmins by id and name, from their list.
  auto superadmins = [&] {
    std::vector<std::pair<std::string, std::string>> found;
    const std::string list = root.Get("/sclients.html").Body, mark = "sclient_edit.html?clientid=";
    // The loop header has no step because the body moves at past the mark, which also keeps the
    // search from finding the same link again.
    for (size_t at = 0; (at = list.find(mark, at)) != std::string::npos;) {
      at += mark.size();
      size_t nameAt = list.find("\">", at) + 2;
      // For clientid=3&client=boss">boss</a> this gives the pair 3 and boss: the id runs to the
      // ampersand, the name from behind the "> to the next tag.
      found.emplace_back(list.substr(at, list.find('&', at) - at),
                         list.substr(nameAt, list.find('<', nameAt) - nameAt));
    }
    return found;
  };
  // The list is a snapshot taken before the first deletion, so deleting accounts does not disturb
  // the loop. Root is skipped because its session does the deleting.
  for (auto& [id, name] : superadmins()) {
    if (name == "root") continue;
    EXPECT_EQ(BoxText(root.Post("/ask_delete_sclient.vxcmd", {{"CLIENTID", id}})), "you really want do delete " + name);
    EXPECT_EQ(BoxText(root.Post("/delete_sclient.vxcmd", {})), "user deleted");
  }
  auto left = superadmins();
  // Fatal on purpose, since left[0] is read below.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(BoxText(root.Post("/ask_delete_sclient.vxcmd", {{"CLIENTID", left[0].first}})),
            "you really want do delete root");
  // The question is still asked for the last superadmin; the refusal comes at the confirmation,
  // where the deletion would happen.
  EXPECT_EQ(BoxText(root.Post("/delete_sclient.vxcmd", {})), "the last superadmin cant be deleted");
  EXPECT_EQ(superadmins(), left);
  EXPECT_TRUE(TWebClient(server.HttpPort()).LoginSuper("root", "rootpw"));
  // With a second one, either may go.
  ASSERT_EQ(BoxText(root.Post("/add_sclient.vxcmd",
                              {{"CLIENTLOGINNAME", "second"}, {"CLIENTPW1", "pw"}, {"CLIENTPW2", "pw"}})),
            "the user second was added to server");
  TWebClient second(server.HttpPort());
  ASSERT_TRUE(second.LoginSuper("second", "pw"));
  EXPECT_EQ(BoxText(second.Post("/ask_delete_sclient.vxcmd", {{"CLIENTID", left[0].first}})),
            "you really want do delete root");
  // Root is deleted from the other superadmin's session, and the list is then read there too,
  // because root's own session ends with its account.
  EXPECT_EQ(BoxText(second.Post("/delete_sclient.vxcmd", {})), "user deleted");
  EXPECT_EQ(second.Get("/sclients.html").Body.find(">root</a>"), std::string::npos);
}

TEST_F(WebCommands, ChangesReachTheRunningServer) {
  // A new name and a taken permission show in the next voice login.
  EXPECT_EQ(BoxText(root.Post("/settings_server.vxcmd", SettingsForm({{"SERVERNAME", "Live Name"}}))),
            "server config has been changed");
  EXPECT_EQ(BoxText(SubmitGroupPage(root, "/permissions_sa.html", "ugSA_upAdminEditServerName", false)),
            "server config has been changed");
  {
    TTestClient voice(server.Port());
    auto reply = voice.Login();
    EXPECT_EQ(reply.ServerName, "Live Name");
    // The privileges are one byte array with 11 bytes per group, eight rights to a byte, lowest
    // bit first. A right numbered 13 would be in the group's byte 1 (13 / 8) under mask 32 (1 <<
    // 5).
    EXPECT_EQ(reply.GroupPrivileges[ugSA * 11 + upAdminEditServerName / 8] & (1 << (upAdminEditServerName % 8)), 0);
    // The neighbouring right must still be set. Without this check, an array of zeros would pass
    // the one above.
    EXPECT_NE(reply.GroupPrivileges[ugSA * 11 + upAdminEditServerWelcomeMessage / 8] &
                  (1 << (upAdminEditServerWelcomeMessage % 8)),
              0);
    voice.Quit();
  }
  // The port of a running server stays.
  EXPECT_EQ(
      BoxText(root.Post("/settings_server.vxcmd", SettingsForm({{"SERVERUDPPORT", std::to_string(FreeUdpPort())}}))),
      "if you want to edit udpport, please stop first the server");
}

TEST_F(WebCommands, OwnAccountMayBeDeletedWithoutTheRight) {
  EXPECT_EQ(BoxText(SubmitGroupPage(root, "/permissions_sa.html", "ugSA_upPrivilegePlayerDelete", false)),
            "server config has been changed");
  TWebClient admin(server.HttpPort());
  ASSERT_TRUE(admin.LoginServer(server.Port(), "admin", "adminpw"));
  // Account 2 is "player", account 1 the admin himself.
  EXPECT_EQ(BoxText(admin.Post("/ask_delete_client.vxcmd", {{"CLIENTID", "2"}})), "invalid permissions");
  EXPECT_EQ(BoxText(admin.Post("/ask_delete_client.vxcmd", {{"CLIENTID", "1"}})), "you really want do delete admin");
  EXPECT_EQ(BoxText(admin.Post("/delete_client.vxcmd", {})), "user deleted");
  EXPECT_NE(root.Get("/clients.html").Body.find(">player</a>"), std::string::npos);
  EXPECT_EQ(root.Get("/clients.html").Body.find(">admin</a>"), std::string::npos);
}

TEST_F(WebCommands, PagesCheckTheLoginAgainAfterElevenSeconds) {
  TWebClient admin(server.HttpPort());
  ASSERT_TRUE(admin.LoginServer(server.Port(), "admin", "adminpw"));
  EXPECT_EQ(admin.Get("/index.html").Status, 200);
  // The password changes elsewhere; the session's next page after the re-check interval is refused.
  EXPECT_EQ(
      BoxText(root.Post("/edit_client.vxcmd",
                        {{"CLIENTID", "1"}, {"CLIENTPW1", "new"}, {"CLIENTPW2", "new"}, {"CLIENTSERVERADMIN", "1"}})),
      "the user admin was edited");
  // Twelve seconds is just over the eleven-second interval; a shorter wait could still be served
  // from the earlier login check.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_EQ(admin.Get("/index.html").Status, 403);
  EXPECT_NE(admin.Get("/index.html").Body.find("name=\"serverport\""), std::string::npos);
  // The account itself still works with the new password, so the refusal above came from the old
  // login and not from a lost account.
  EXPECT_TRUE(admin.LoginServer(server.Port(), "admin", "new"));
}

}  // namespace
}  // namespace vx::testing
