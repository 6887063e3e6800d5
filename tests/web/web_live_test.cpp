// The live pages of the web administration (players, channel tree, bans)
// against the real server, with voice clients logged in from several
// loopback addresses: what the pages show, to whom, and that every action
// reaches the voice side.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "client/test_client.h"
#include "session/model/permissions.h"
#include "web_fixture.h"

namespace vx::testing {
namespace {

// The part of a page from the first element whose id starts with that text up to the end of its table row
// or list item.
std::string Element(const std::string& body, const std::string& idStart) {
  const size_t start = body.find("id=\"" + idStart);
  if (start == std::string::npos) return {};
  size_t end = body.find("</tr>", start);
  const size_t item = body.find("</li>\r\n<li class=\"channel\"", start);
  if (end == std::string::npos || (item != std::string::npos && item < end)) end = item;
  return body.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::unique_ptr<TTestClient> Voice(TVoiceServer& server, const std::string& from, const TLoginRequest& login,
                                   const TJoinRequest& join = {}) {
  auto client = std::make_unique<TTestClient>(server.Port(), "127.0.0.1", from);
  EXPECT_EQ(client->Login(login, join).Result, 1) << login.NickName << " from " << from;
  return client;
}

class WebLive : public ::testing::Test {
 protected:
  // Seeds the channels (Lobby with a sub-channel whose name holds markup, Quiet with a password), lets the
  // plain account "player" into the web administration, then starts.
  void Start(const std::function<void(TWebServer&)>& seed = {}) {
    server.AddChannel("Lobby");
    server.AddChannel("Sub <i>", "", false, "Lobby");
    server.AddChannel("Quiet", "secret");
    server.SetGroupPermission(ugRegisterred, upAccessWebAdminServer, true);
    if (seed) seed(server);
    ASSERT_TRUE(server.StartWithAccounts()) << server.Log();
    ASSERT_TRUE(root.LoginSuper("root", "rootpw"));
    ASSERT_EQ(root.Post("/select_server.vxcmd", {{"serverid", Sid()}}).Location, "/index.html");
  }
  std::string Sid() { return std::to_string(server.ServerID()); }
  // A player action as the page's form sends it.
  std::string Act(TWebClient& web, const std::string& command, uint32_t playerId,
                  httplib::Params extra = {{"REASON", ""}}) {
    extra.emplace("SERVERID", Sid());
    extra.emplace("PLAYERID", std::to_string(playerId));
    return BoxText(web.Post("/" + command, extra));
  }
  std::string Row(TWebClient& web, uint32_t playerId) {
    return Element(web.Get("/players.html").Body, "player-" + std::to_string(playerId) + "\"");
  }
  TWebServer server;
  TWebClient root{server.HttpPort()};
};

TEST_F(WebLive, PagesShowWhoIsWhereEscapedWithAddressesForAdminsOnly) {
  // The plain accounts may kick from the server, but never a server admin.
  Start([](TWebServer& s) { s.SetGroupPermission(ugRegisterred, upKickPlayerFromServer, true); });
  auto carl = Voice(server, "127.0.0.2", {.NickName = "<b>Carl</b>"}, {.Channel = "Lobby", .SubChannel = "Sub <i>"});
  auto alice =
      Voice(server, "127.0.0.3", {.NickName = "Alice", .LoginName = "player", .Password = "playerpw", .Account = true});
  auto boss =
      Voice(server, "127.0.0.4", {.NickName = "Boss", .LoginName = "admin", .Password = "adminpw", .Account = true});
  const std::string carlId = std::to_string(carl->PlayerID()), aliceId = std::to_string(alice->PlayerID());

  // The superadmin: every column, the addresses, the actions.
  const std::string page = root.Get("/players.html").Body;
  EXPECT_TRUE(Has(page, "id=\"player-count\">3<")) << page;
  EXPECT_FALSE(Has(page, "<b>Carl</b>"));
  const std::string carlRow = Element(page, "player-" + carlId + "\"");
  for (const char* part : {"&lt;b&gt;Carl&lt;/b&gt;", ">guest<", ">Sub &lt;i&gt;<", ">127.0.0.2<",
                           "2.0.32.60 (Voxmere test client, Linux)", "kick_player.vxcmd", "kick_from_channel.vxcmd",
                           "move_player.vxcmd", "ban_player.vxcmd", ">Quiet (password)<"})
    EXPECT_TRUE(Has(carlRow, part)) << part << "\n" << carlRow;
  const std::string aliceRow = Element(page, "player-" + aliceId + "\"");
  for (const char* part : {">Alice<", ">player<", ">Default<", ">127.0.0.3<", ">00:0"})
    EXPECT_TRUE(Has(aliceRow, part)) << part << "\n" << aliceRow;
  // Out of the default channel there is nowhere to kick him.
  EXPECT_FALSE(Has(aliceRow, "kick_from_channel.vxcmd"));

  // The tree: sub-channels under their parent and indented, flags, codec, counts, topics, members.
  const std::string tree = root.Get("/channels.html").Body;
  const size_t lobby = tree.find(">Lobby<"), sub = tree.find(">Sub &lt;i&gt;<"), quiet = tree.find(">Quiet<");
  ASSERT_NE(sub, std::string::npos) << tree;
  EXPECT_LT(lobby, sub);
  const std::string subItem = tree.substr(tree.rfind("<li class=\"channel\"", sub), 800);
  for (const char* part :
       {"--depth:1", "Speex 2.15", ">1 / 100<", "Sub &lt;i&gt; topic", "<li>&lt;b&gt;Carl&lt;/b&gt;"})
    EXPECT_TRUE(Has(subItem, part)) << part << "\n" << subItem;
  EXPECT_TRUE(Has(tree.substr(quiet, 300), ">password<"));
  EXPECT_TRUE(Has(tree.substr(tree.find(">Default<"), 300), ">default<"));
  EXPECT_FALSE(Has(tree, "<b>Carl</b>"));

  // A plain account: the same players, no address, only the kick and not on a server admin, no bans.
  TWebClient plain(server.HttpPort(), "127.0.0.9");
  ASSERT_TRUE(plain.LoginServer(server.Port(), "player", "playerpw"));
  const std::string seen = plain.Get("/players.html").Body;
  const std::string seenCarl = Element(seen, "player-" + carlId + "\"");
  EXPECT_TRUE(Has(seenCarl, "&lt;b&gt;Carl&lt;/b&gt;"));
  EXPECT_TRUE(Has(seenCarl, ">hidden<"));
  EXPECT_TRUE(Has(seenCarl, "kick_player.vxcmd"));
  for (const char* hiddenPart : {"127.0.0.", "kick_from_channel.vxcmd", "move_player.vxcmd", "ban_player.vxcmd"})
    EXPECT_FALSE(Has(seen, hiddenPart)) << hiddenPart;
  EXPECT_FALSE(Has(Element(seen, "player-" + std::to_string(boss->PlayerID()) + "\""), "class=\"act\""));
  EXPECT_EQ(Act(plain, "kick_player.vxcmd", boss->PlayerID()), "invalid permissions");
  const std::string bans = plain.Get("/bans.html").Body;
  EXPECT_TRUE(Has(bans, "do not include banning"));
  EXPECT_FALSE(Has(bans, "add_ban.vxcmd"));
  EXPECT_FALSE(Has(bans, "delete_ban.vxcmd"));
}

TEST_F(WebLive, KickMoveChannelKickAndBanReachTheVoiceSide) {
  Start([](TWebServer& s) {
    s.Process().SetIni("log", "kick_server", "1");
    s.AddAccount("mod", "modpw");
    s.AddChannelRights("mod", "Lobby", true, false, false);
  });
  auto eve = Voice(server, "127.0.0.1", {.NickName = "Eve"});
  auto carl = Voice(server, "127.0.0.2", {.NickName = "Carl"});
  auto dave = Voice(server, "127.0.0.4", {.NickName = "Dave"});
  const std::string lobby = std::to_string(eve->ChannelByName("Lobby")->Id);
  const std::string quiet = std::to_string(eve->ChannelByName("Quiet")->Id);

  // Move: the players see it, the page shows him where he went.
  EXPECT_EQ(Act(root, "move_player.vxcmd", carl->PlayerID(), {{"CHANNELID", lobby}}),
            "the player Carl was moved to Lobby");
  EXPECT_TRUE(eve->WaitForCommand(109, 10s, [&](const TReceivedCommand& c) { return c.U32(24) == carl->PlayerID(); }));
  EXPECT_TRUE(Has(Row(root, carl->PlayerID()), ">Lobby<"));
  EXPECT_EQ(Act(root, "move_player.vxcmd", carl->PlayerID(), {{"CHANNELID", lobby}}), "Allready member of channel");
  EXPECT_EQ(Act(root, "move_player.vxcmd", carl->PlayerID(), {{"CHANNELID", "9999"}}), "ChannelId does not exist");

  // Kick from the channel: back into the default channel, the reason in his notice.
  EXPECT_EQ(Act(root, "kick_from_channel.vxcmd", carl->PlayerID(), {{"REASON", "cool down"}}),
            "the player Carl was kicked from his channel");
  auto notice = carl->WaitForCommand(102);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->U32(24), carl->PlayerID());
  EXPECT_EQ(notice->I32(28), std::stoi(lobby));
  EXPECT_EQ(notice->ShortString(38), "cool down");
  EXPECT_TRUE(Has(Row(root, carl->PlayerID()), ">Default<"));
  EXPECT_EQ(Act(root, "kick_from_channel.vxcmd", carl->PlayerID()), "the player is in the default channel");

  // A channel admin kicked from his channel by a superadmin loses the right there for good.
  auto mod = Voice(server, "127.0.0.3", {.NickName = "Mod", .LoginName = "mod", .Password = "modpw", .Account = true},
                   {.Channel = "Lobby"});
  EXPECT_TRUE(Has(Row(root, mod->PlayerID()), ">channel admin<"));
  EXPECT_EQ(Act(root, "kick_from_channel.vxcmd", mod->PlayerID()), "the player Mod was kicked from his channel");
  EXPECT_EQ(Act(root, "move_player.vxcmd", mod->PlayerID(), {{"CHANNELID", lobby}}),
            "the player Mod was moved to Lobby");
  const std::string modRow = Row(root, mod->PlayerID());
  EXPECT_TRUE(Has(modRow, ">Lobby<"));
  EXPECT_FALSE(Has(modRow, "channel admin")) << modRow;
  // Into a channel with a password, for whoever may join one without it.
  EXPECT_EQ(Act(root, "move_player.vxcmd", mod->PlayerID(), {{"CHANNELID", quiet}}),
            "the player Mod was moved to Quiet");

  // Kick from the server, with the reason.
  EXPECT_EQ(Act(root, "kick_player.vxcmd", dave->PlayerID(), {{"REASON", "bye"}}),
            "the player Dave was kicked from the server");
  auto left = eve->WaitForLeft(dave->PlayerID());
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->U16(28), 2);  // kicked
  EXPECT_EQ(left->ShortString(34), "bye");
  EXPECT_EQ(Row(root, dave->PlayerID()), "");
  EXPECT_EQ(Act(root, "kick_player.vxcmd", dave->PlayerID()), "the player is not online");
  EXPECT_TRUE(
      server.Process().WaitForLog("web : [PlayerName: Dave, LoginName: , DBID: 0] got kicked from server by "
                                  "[LoginName: root], reason: bye"));

  // Ban: he goes, his address stays out, another address still comes in.
  EXPECT_EQ(Act(root, "ban_player.vxcmd", carl->PlayerID(), {{"MINUTES", "60"}, {"REASON", "spam"}}),
            "the player Carl was banned for 60 minutes");
  EXPECT_TRUE(eve->WaitForLeft(carl->PlayerID()).has_value());
  std::string banRow = Element(root.Get("/bans.html").Body, "ban-");
  for (const char* part : {">127.0.0.2<", ">spam<", ">root<", "delete_ban.vxcmd"})
    EXPECT_TRUE(Has(banRow, part)) << part << "\n" << banRow;
  EXPECT_TRUE(Has(banRow, ">01:00:00<") || Has(banRow, ">00:59:")) << banRow;
  {
    TTestClient again(server.Port(), "127.0.0.1", "127.0.0.2");
    auto reply = again.SendLogin({.NickName = "Carl"});
    ASSERT_TRUE(reply.has_value());
    EXPECT_LT(reply->Result, 0);
  }
  Voice(server, "127.0.0.5", {.NickName = "Fred"});

  // Lifting it lets him in again.
  const size_t idAt = banRow.find("name=\"BANID\" value=\"") + 20;
  const std::string banId = banRow.substr(idAt, banRow.find('"', idAt) - idAt);
  EXPECT_EQ(BoxText(root.Post("/delete_ban.vxcmd", {{"SERVERID", Sid()}, {"BANID", banId}})),
            "the ban of 127.0.0.2 was removed");
  EXPECT_EQ(BoxText(root.Post("/delete_ban.vxcmd", {{"SERVERID", Sid()}, {"BANID", banId}})), "the ban was not found");
  EXPECT_TRUE(Has(root.Get("/bans.html").Body, ">No bans.<"));
  Voice(server, "127.0.0.2", {.NickName = "Carl again"});

  // Bans by pattern: only four parts of numbers or "*", not all "*"; reasons escaped; at most 20.
  for (const char* bad : {"", "1.2.3", "*.*.*.*", "300.1.1.1", "a.b.c.d", "1.2.3.4.5", "1..2.3", "1.2.3.4\r\nX"})
    EXPECT_EQ(BoxText(root.Post("/add_ban.vxcmd", {{"SERVERID", Sid()}, {"BANIP", bad}, {"MINUTES", "0"}})),
              "invalid address, write four parts such as 10.0.*.*")
        << bad;
  for (const char* bad : {"-1", "x", "99999999999", ""})
    EXPECT_EQ(BoxText(root.Post("/add_ban.vxcmd", {{"SERVERID", Sid()}, {"BANIP", "10.0.0.1"}, {"MINUTES", bad}})),
              "invalid number format")
        << bad;
  EXPECT_EQ(BoxText(root.Post(
                "/add_ban.vxcmd",
                {{"SERVERID", Sid()}, {"BANIP", " 10.0.*.* "}, {"MINUTES", "0"}, {"REASON", "<script>x</script>"}})),
            "the ban of 10.0.*.* was added");
  const std::string bans = root.Get("/bans.html").Body;
  EXPECT_TRUE(Has(bans, "&lt;script&gt;x&lt;/script&gt;"));
  EXPECT_FALSE(Has(bans, "<script>"));
  EXPECT_TRUE(Has(Element(bans, "ban-"), ">permanent<"));
  for (int i = 1; i < 20; ++i)
    ASSERT_EQ(BoxText(root.Post("/add_ban.vxcmd",
                                {{"SERVERID", Sid()}, {"BANIP", "10.1.0." + std::to_string(i)}, {"MINUTES", "15"}})),
              "the ban of 10.1.0." + std::to_string(i) + " was added");
  EXPECT_EQ(BoxText(root.Post("/add_ban.vxcmd", {{"SERVERID", Sid()}, {"BANIP", "10.2.0.1"}, {"MINUTES", "15"}})),
            "maximal record count reached");
}

TEST_F(WebLive, ActionsNeedTheirRightsTheirServerAndAForm) {
  // The server admins lose the kicks, the move and the ban.
  Start([](TWebServer& s) {
    for (int p : {upKickPlayerFromServer, upKickPlayerFromChannel, upAdminMovePlayer, upAdminBanIp})
      s.SetGroupPermission(ugSA, p, false);
  });
  auto carl = Voice(server, "127.0.0.2", {.NickName = "Carl"}, {.Channel = "Lobby"});
  const std::string lobby = std::to_string(carl->ChannelByName("Lobby")->Id);

  // The server admin without the rights: the addresses, but no action, and a forged form changes nothing.
  TWebClient admin(server.HttpPort(), "127.0.0.9");
  ASSERT_TRUE(admin.LoginServer(server.Port(), "admin", "adminpw"));
  const std::string page = admin.Get("/players.html").Body;
  EXPECT_TRUE(Has(page, ">127.0.0.2<"));
  EXPECT_FALSE(Has(page, "class=\"act\""));
  EXPECT_EQ(Act(admin, "kick_player.vxcmd", carl->PlayerID()), "invalid permissions");
  EXPECT_EQ(Act(admin, "kick_from_channel.vxcmd", carl->PlayerID()), "invalid permissions");
  EXPECT_EQ(Act(admin, "move_player.vxcmd", carl->PlayerID(), {{"CHANNELID", lobby}}), "invalid permissions");
  EXPECT_EQ(Act(admin, "ban_player.vxcmd", carl->PlayerID(), {{"MINUTES", "0"}}), "invalid permissions");
  EXPECT_EQ(BoxText(admin.Post("/add_ban.vxcmd", {{"SERVERID", Sid()}, {"BANIP", "10.0.0.1"}, {"MINUTES", "0"}})),
            "invalid permissions");
  EXPECT_TRUE(Has(admin.Get("/bans.html").Body, "do not include banning"));

  // The superadmin's form must come from this site with his token, and name the selected server.
  httplib::Params kick = {{"SERVERID", Sid()}, {"PLAYERID", std::to_string(carl->PlayerID())}};
  EXPECT_EQ(BoxText(root.PostAsIs("/kick_player.vxcmd", kick, {{"Origin", root.Origin()}})),
            "invalid request, please reload the page");
  EXPECT_EQ(BoxText(root.Post("/kick_player.vxcmd", kick, {{"Origin", "http://evil.example"}})),
            "invalid request, please reload the page");
  EXPECT_EQ(BoxText(root.Get("/kick_player.vxcmd?SERVERID=" + Sid() + "&PLAYERID=" + std::to_string(carl->PlayerID()) +
                             "&FORMTOKEN=" + root.Token)),
            "invalid request, please reload the page");
  kick.erase("SERVERID");
  kick.emplace("SERVERID", "999");
  EXPECT_EQ(BoxText(root.Post("/kick_player.vxcmd", kick)), "the selected server has changed, please reload the page");
  EXPECT_EQ(Act(root, "kick_player.vxcmd", carl->PlayerID(), {{"REASON", "a\r\nb"}}), "invalid characters");
  for (const char* bad : {"x", "0", "-5", "99999999999"})
    EXPECT_EQ(BoxText(root.Post("/kick_player.vxcmd", {{"SERVERID", Sid()}, {"PLAYERID", bad}})),
              "invalid number format")
        << bad;
  // Carl is still there after all of it; the superadmin may still act.
  EXPECT_TRUE(Has(Row(root, carl->PlayerID()), ">Carl<"));
  EXPECT_EQ(Act(root, "kick_player.vxcmd", carl->PlayerID()), "the player Carl was kicked from the server");
}

}  // namespace
}  // namespace vx::testing
