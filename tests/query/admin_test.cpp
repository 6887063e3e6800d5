// The administration commands against a running server: each effect is
// checked through a later command or on the voice side.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "query_client.h"
#include "test_client.h"

namespace vx::testing {
namespace {

using Lines = std::vector<std::string>;

// The sender name and text of a text notification (130).
std::pair<std::string, std::string> TextOf(const TReceivedCommand& c) {
  // The name field starts at 29 and the text 30 bytes later, at 59, so the two offsets belong
  // together and move together if the layout of the command changes.
  size_t offset = 59;
  return {c.ShortString(29), c.CString(offset)};
}

// Finds the player's line in the "pl" answer by its first column and returns the second as the
// channel id. The size check skips short lines such as the closing "OK". A player who is not
// listed gives -1, so a comparison with a real channel id fails instead of throwing.
int PlayerChannel(TQueryClient& q, const std::string& playerId) {
  for (const auto& l : q.Ask("pl")) {
    auto c = Columns(l);
    if (c.size() > 2 && c[0] == playerId) return std::stoi(c[1]);
  }
  return -1;
}

// The steps build on each other. Alice is the witness for the kicks, so she must stay logged in
// until "removeclient", and the Lobby she was moved to is empty only after that. Eve joins after
// the idle kick, because she would otherwise be counted in it.
TEST(QueryAdmin, MessagesKicksMovesPrivilegesAndIdlers) {
  TQueryServer server;
  server.Voice().AddAccount("alice", "alicepw");
  // The third argument makes this account a server admin; the kick near the end relies on it.
  server.Voice().AddAccount("mod", "modpw", true);
  server.Voice().AddChannel("Lobby");
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  TTestClient carl(server.VoicePort()), alice(server.VoicePort()), dave(server.VoicePort());
  ASSERT_EQ(carl.Login({.NickName = "Carl"}).Result, 1);
  // Alice logs in with an account, Carl and Dave without one. That difference decides whom the
  // idle kick below selects.
  ASSERT_EQ(alice.Login({.NickName = "Al", .LoginName = "alice", .Password = "alicepw", .Account = true}).Result, 1);
  ASSERT_EQ(dave.Login({.NickName = "Dave"}).Result, 1);
  const std::string carlId = std::to_string(carl.PlayerID()), aliceId = std::to_string(alice.PlayerID()),
                    daveId = std::to_string(dave.PlayerID());
  // The channel is looked up in what Carl's client received, so this has to follow his login.
  const std::string lobbyId = std::to_string(carl.ChannelByName("Lobby")->Id);
  auto q = server.ConnectSuper();

  // Texts: to everybody with the sender name, without it after "@", to one player.
  EXPECT_EQ(q->Last("msg"), "ERROR, invalid paramcount");
  // The run of three spaces arrives as one: the text is put together again from the split words,
  // hence "hi there" below.
  EXPECT_EQ(q->Last("msg hi   there"), "OK");
  auto text = carl.WaitForCommand(130);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(TextOf(*text), (std::pair<std::string, std::string>{"telnet.root", "hi there"}));
  EXPECT_EQ(q->Last("msg @hello"), "OK");
  // Alice also received the first broadcast, so the filter on the text skips it. Without it the
  // wait could return "hi there" and its sender name.
  auto quiet = alice.WaitForCommand(130, 10s, [](const TReceivedCommand& c) { return TextOf(c).second == "hello"; });
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(TextOf(*quiet).first, "");
  EXPECT_EQ(q->Last("msgu " + aliceId + " just you"), "OK");
  auto direct =
      alice.WaitForCommand(130, 10s, [](const TReceivedCommand& c) { return TextOf(c).second == "just you"; });
  ASSERT_TRUE(direct.has_value());
  // The byte just before the name field is 2 for a text to one player.
  EXPECT_EQ(direct->U8(28), 2);
  EXPECT_EQ(q->Last("msgu x hi"), "ERROR, invalid number format");
  EXPECT_EQ(q->Last("msgu 999 hi"), "ERROR, invalid id");
  // A trailing space adds no word, so the text counts as missing.
  EXPECT_EQ(q->Last("msgu " + aliceId + " "), "ERROR, invalid paramcount");
  // Comparing the whole answer, not only its last line, also shows that nothing is printed before
  // the "OK".
  EXPECT_EQ(q->Ask("msgall to all"), Lines{"OK"});
  EXPECT_TRUE(dave.WaitForCommand(130, 10s, [](const TReceivedCommand& c) { return TextOf(c).second == "to all"; }));

  // Moving: the channel comes first.
  EXPECT_EQ(q->Last("mptc " + lobbyId + " " + aliceId), "OK");
  // The move is read back through "pl" rather than taken from the "OK". The same command sent
  // again is then refused, because Alice is already there.
  EXPECT_EQ(PlayerChannel(*q, aliceId), std::stoi(lobbyId));
  EXPECT_EQ(q->Last("mptc " + lobbyId + " " + aliceId), "ERROR, Allready member of channel");
  EXPECT_EQ(q->Last("mptc x 1"), "ERROR, invalid number format");
  EXPECT_EQ(q->Last("mptc 1"), "ERROR, invalid paramcount");

  // Privileges.
  EXPECT_EQ(q->Last("sppriv " + aliceId + " privilege_canregister 1"), "OK");
  // Index 0 of the answer is the header; the player's own line is at index 1.
  EXPECT_EQ(Columns(q->Ask("pi " + aliceId)[1])[0], aliceId);
  bool canRegister = false;
  for (const auto& l : q->Ask("pl")) {
    auto c = Columns(l);
    // Column 11 is a set of bits, and the one worth 2 stands for this privilege: 3 & 2 gives 2 and
    // counts as true, 1 & 2 gives 0. The column is converted only after the id matched, so the
    // header and the closing "OK" are not parsed as numbers.
    if (c[0] == aliceId) canRegister = std::stoi(c[11]) & 2;
  }
  EXPECT_TRUE(canRegister);
  EXPECT_EQ(q->Last("sppriv " + aliceId + " privilege_serveradmin 1"), "OK");
  // This privilege gets the same general error as a name that does not exist, while an unknown
  // player id has an answer of its own.
  EXPECT_EQ(q->Last("sppriv " + aliceId + " privilege_channelsticky 1"), "ERROR, error");
  EXPECT_EQ(q->Last("sppriv " + aliceId + " nonsense 1"), "ERROR, error");
  EXPECT_EQ(q->Last("sppriv 999 privilege_canregister 1"), "ERROR, invalid id");

  // Kick idlers: mask 9 = unregistered players in registered channels; never a server admin.
  EXPECT_EQ(q->Ask("ki 0 9 idle"), (Lines{"kicked=2", "OK"}));
  // The mask 9 is 8 + 1, two conditions that must both hold, and an idle time of 0 lets players
  // who have just logged in qualify. That leaves Carl and Dave, hence kicked=2. Alice sees both
  // leave, which ties the count to the voice side.
  EXPECT_TRUE(alice.WaitForLeft(carl.PlayerID()).has_value());
  EXPECT_TRUE(alice.WaitForLeft(dave.PlayerID()).has_value());
  // The same command now finds nobody: the two are gone and Alice does not match.
  EXPECT_EQ(q->Ask("ki 0 9"), (Lines{"kicked=0", "OK"}));
  EXPECT_EQ(q->Last("ki 1"), "ERROR, invalid paramcount");

  // A kick reaches the player; kick needs the kick right, which a server admin of this server has.
  TTestClient eve(server.VoicePort());
  ASSERT_EQ(eve.Login({.NickName = "Eve"}).Result, 1);
  auto mod = server.Connect();
  // An account belongs to a voice server, so the server is selected before the login.
  ASSERT_EQ(mod->Last("sel " + std::to_string(server.VoicePort())), "OK");
  ASSERT_EQ(mod->Last("login mod modpw"), "OK");
  // The rights differ by command: this admin may kick, but may not send a text to everybody.
  EXPECT_EQ(mod->Last("msg hi"), "ERROR, invalid permissions");
  // Unlike "msgu" and "mptc", "kick" answers a malformed number as an unknown id.
  EXPECT_EQ(mod->Last("kick x"), "ERROR, invalid id");
  EXPECT_EQ(mod->Last("kick 999"), "ERROR, invalid id");
  EXPECT_EQ(mod->Last("kick " + std::to_string(eve.PlayerID()) + " go away"), "OK");
  auto left = alice.WaitForLeft(eve.PlayerID());
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->U16(28), 2);  // kicked
  EXPECT_EQ(q->Last("removeclient " + aliceId), "OK");
  std::string pi;
  // The "OK" may come before the player is gone, so "pi" is asked again for up to 200 times 50 ms,
  // about 10 seconds. The last answer is kept outside the loop so that a failure shows it.
  for (int i = 0; i < 200 && (pi = q->Last("pi " + aliceId)) != "ERROR, invalid id"; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pi, "ERROR, invalid id");

  // The empty Lobby made unregistered: it goes, as an empty unregistered channel does.
  ASSERT_EQ(q->Ask("fc lobby").size(), 3u);
  // Three lines were a header, the Lobby and "OK"; two lines mean that only the channel is gone.
  // The lower-case search word found "Lobby", so case does not matter.
  EXPECT_EQ(q->Last("channelset " + lobbyId + " unregistered"), "OK");
  EXPECT_EQ(q->Ask("fc lobby").size(), 2u);
  EXPECT_EQ(q->Last("channelset 999 registered"), "ERROR, ChannelId does not exist");

  // The two spaces become one in the log, as in the texts above, and the entry carries the name of
  // the superadmin who wrote it.
  EXPECT_EQ(q->Last("logmark hello  log"), "OK");
  EXPECT_TRUE(server.Process().WaitForLog("*remark by root* hello log"));
}

TEST(QueryAdmin, BansReachThePlayers) {
  TQueryServer server;
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  TTestClient carl(server.VoicePort());
  ASSERT_EQ(carl.Login({.NickName = "Carl"}).Result, 1);
  auto q = server.ConnectSuper();

  // Each entry breaks one rule: too few parts, nothing but wildcards, a part above 255, letters,
  // too many parts, an empty part. A wildcard in the last part alone is well formed, as "10.0.1.*"
  // below shows by getting as far as the record limit.
  for (const char* bad :
       {"banadd 1.2.3", "banadd *.*.*.*", "banadd 300.1.1.1", "banadd a.b.c.d", "banadd 1.2.3.4.5", "banadd 1..2.3"})
    EXPECT_EQ(q->Last(bad), "ERROR, error") << bad;
  EXPECT_EQ(q->Last("banadd 1.2.3.4 x"), "ERROR, invalid number format");
  EXPECT_EQ(q->Last("banlist"), "ERROR, no data available");

  // banplayer: the player's address; he stays connected, but cannot come back.
  EXPECT_EQ(q->Last("banplayer " + std::to_string(carl.PlayerID()) + " 5"), "OK");
  Lines bans = q->Ask("banlist");
  // One ban gives three lines: header, ban and "OK".
  ASSERT_EQ(bans.size(), 3u) << Joined(bans);
  // The tabs on both sides pin the whole column, so a longer address that merely contains this one
  // would not match.
  EXPECT_NE(bans[1].find("\t127.0.0.1\t"), std::string::npos);
  EXPECT_NE(bans[1].find("\t5\t\"root\""), std::string::npos);
  TTestClient refused(server.VoicePort());
  // SendLogin hands back the server's reply even for a refusal; a negative result is the refusal.
  auto reply = refused.SendLogin({.NickName = "Again"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_LT(reply->Result, 0);
  // A second ban of the same address replaces the first.
  EXPECT_EQ(q->Last("banadd 127.0.0.1"), "OK");
  bans = q->Ask("banlist");
  ASSERT_EQ(bans.size(), 3u) << Joined(bans);
  // "bandel" takes the ban's id from the first column, not the address.
  EXPECT_EQ(q->Last("bandel " + Columns(bans[1])[0]), "OK");
  EXPECT_EQ(q->Last("banlist"), "ERROR, no data available");
  TTestClient back(server.VoicePort());
  EXPECT_EQ(back.Login({.NickName = "Back"}).Result, 1);

  // At most 20 bans; the 21st changes nothing.
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(q->Last("banadd 10.0.0." + std::to_string(i)), "OK") << i;
  EXPECT_EQ(q->Last("banadd 10.0.1.*"), "ERROR, maximal record count reached");
  // 22 lines are the header, the 20 stored bans and "OK", so the refused one left no trace.
  EXPECT_EQ(q->Ask("banlist").size(), 22u);
  EXPECT_EQ(q->Last("banclear"), "OK");
  EXPECT_EQ(q->Last("banlist"), "ERROR, no data available");
}

// The connection q follows one server through its whole life: added, set, stopped, started,
// stopped again and deleted. Each step needs the state the step before it left.
TEST(QueryAdmin, ServersAddStopStartSetAndDelete) {
  TQueryServer server;
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  auto q = server.ConnectSuper();
  auto watcher = server.ConnectSuper();

  // The values lie outside 1 to 65535 or are no number, and all are refused as a format error
  // before any server is created.
  for (const char* bad : {"serveradd 0", "serveradd 70000", "serveradd -1", "serveradd x"})
    EXPECT_EQ(q->Last(bad), "ERROR, invalid number format") << bad;
  EXPECT_EQ(q->Last("serveradd"), "ERROR, invalid paramcount");
  EXPECT_EQ(q->Last("serveradd " + std::to_string(server.VoicePort())), "ERROR, port already in use");

  // A port another program holds: the start fails and leaves no stored server.
  int busy = socket(AF_INET, SOCK_DGRAM, 0);
  // The zeroed structure leaves the port at 0, so bind lets the system choose a free one.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  // Only this call reveals the chosen port; without it sin_port would still be 0. It is in network
  // byte order, hence ntohs below.
  getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
  EXPECT_EQ(q->Last("serveradd " + std::to_string(ntohs(a.sin_port))), "ERROR, unable to initialize server");
  close(busy);
  // Header, first server and "OK": the server whose start failed is not in the list.
  EXPECT_EQ(q->Ask("dbserverlist").size(), 3u);

  // A new server runs, is selected, and takes voice logins.
  const int port = FreeUdpPort();
  ASSERT_EQ(q->Last("serveradd " + std::to_string(port)), "OK");
  Lines si = q->Ask("si");
  EXPECT_EQ(ValueOf(si, "server_udpport"), std::to_string(port));
  // The id is not the port. "serverstart" and "serverdel" take the id, "serverstop" takes the port
  // or, without a parameter, the selected server.
  const std::string newId = ValueOf(si, "server_id");
  // "sl" has no header, so three lines are two servers and "OK".
  EXPECT_EQ(q->Ask("sl").size(), 3u);
  TTestClient player(static_cast<uint16_t>(port));
  ASSERT_EQ(player.Login({.NickName = "Newcomer"}).Result, 1);

  // Settings of the selected server.
  EXPECT_EQ(q->Last("serverset SERVER_NAME My   Server"), "OK");
  // The players are told.
  EXPECT_TRUE(
      player.WaitForCommand(140, 10s, [](const TReceivedCommand& c) { return c.ShortString(360) == "My Server"; })
          .has_value());
  EXPECT_EQ(q->Last("serverset server_maxusers 0"), "ERROR, invalid number format");
  EXPECT_EQ(q->Last("serverset server_maxusers 32001"), "ERROR, invalid number format");
  EXPECT_EQ(q->Last("serverset server_maxusers 50"), "OK");
  EXPECT_EQ(q->Last("serverset server_password secret"), "OK");
  // "si" tells only whether a password is set, 1 or 0, and not the password itself. "#CLEAR#" is a
  // keyword that empties it; stored as a password it would leave the 1 standing.
  EXPECT_EQ(ValueOf(q->Ask("si"), "server_password"), "1");
  EXPECT_EQ(q->Last("serverset server_password #CLEAR#"), "OK");
  EXPECT_EQ(q->Last("serverset server_clan_server 0"), "OK");
  EXPECT_EQ(q->Last("serverset server_allow_codec_gsm148 0"), "OK");
  EXPECT_EQ(q->Last("serverset nonsense 1"), "ERROR, error");
  EXPECT_EQ(q->Last("serverset server_name"), "ERROR, invalid paramcount");
  // The earlier answer is a snapshot, so it is asked again before the values are compared.
  si = q->Ask("si");
  EXPECT_EQ(ValueOf(si, "server_name"), "My Server");
  EXPECT_EQ(ValueOf(si, "server_maxusers"), "50");
  EXPECT_EQ(ValueOf(si, "server_password"), "0");
  EXPECT_EQ(ValueOf(si, "server_clan_server"), "0");
  EXPECT_EQ(ValueOf(si, "server_allow_codec_gsm148"), "0");
  EXPECT_EQ(q->Last("checkserverok"), "OK");
  EXPECT_EQ(q->Last("rehash"), "OK");
  EXPECT_EQ(q->Last("channelset x registered"), "ERROR, invalid number format");
  EXPECT_EQ(q->Last("globalset nonsense 1"), "ERROR, error");
  EXPECT_EQ(q->Last("globalset DisAllowedClientNameChars <> !"), "OK");
  // The setting is looked up in server.ini itself, with its inner space intact.
  EXPECT_NE(ReadFile(server.Process().File("server.ini")).find("DisAllowedClientNameChars=<> !"), std::string::npos);

  // Accounts and a ban on the new server, which a later server must not inherit.
  ASSERT_EQ(q->Last("dbuseradd olduser pw pw 1"), "OK");
  // The ban goes to the selected server, which is still the new one. The account above got 1 as
  // its last parameter, so it can log in as a server admin below.
  ASSERT_EQ(q->Last("banadd 10.9.9.9"), "OK");

  // A server admin of the new server does not see the addresses of the first server's players.
  TTestClient first(server.VoicePort());
  ASSERT_EQ(first.Login({.NickName = "First"}).Result, 1);
  auto foreign = server.Connect();
  ASSERT_EQ(foreign->Last("sel " + std::to_string(port)), "OK");
  ASSERT_EQ(foreign->Last("login olduser pw"), "OK");
  ASSERT_EQ(Columns(foreign->Ask("pl")[1])[13], "\"127.0.0.1\"");
  ASSERT_EQ(foreign->Last("sel " + std::to_string(server.VoicePort())), "OK");
  EXPECT_EQ(Columns(foreign->Ask("pl")[1])[13], "\"0.0.0.0\"");

  // serverstop ends it for the player; the watcher's selection of it answers "no server selected".
  ASSERT_EQ(watcher->Last("sel 0"), "ERROR, invalid id");
  EXPECT_EQ(q->Last("serverstart " + newId), "ERROR, server is running");
  EXPECT_EQ(q->Last("serverdel " + newId), "ERROR, server is running");
  EXPECT_EQ(q->Last("serverstop"), "OK");
  // The connection that stops its selected server loses the selection, so "si" without a parameter
  // now lacks one. Other connections get a different answer, as the next test shows.
  EXPECT_EQ(q->Last("si"), "ERROR, invalid paramcount");
  EXPECT_TRUE(player.WaitForLeft(player.PlayerID()).has_value());
  EXPECT_EQ(q->Ask("sl").size(), 2u);
  EXPECT_EQ(q->Last("serverstop"), "ERROR, invalid paramcount");

  // With an id of 2 this sends "02", which is refused: an id has to be written exactly as it is
  // listed.
  EXPECT_EQ(q->Last("serverstart 0" + newId), "ERROR, invalid id");
  EXPECT_EQ(q->Last("serverstart 9999"), "ERROR, invalid id");
  ASSERT_EQ(q->Last("serverstart " + newId), "OK");
  TTestClient returning(static_cast<uint16_t>(port));
  ASSERT_EQ(returning.Login({.NickName = "Back"}).Result, 1);
  ASSERT_EQ(q->Last("serverstop " + std::to_string(port)), "OK");

  EXPECT_EQ(q->Last("serverdel 9999"), "ERROR, invalid id");
  EXPECT_EQ(q->Last("serverdel"), "ERROR, invalid paramcount");
  ASSERT_EQ(q->Last("serverdel " + newId), "OK");
  EXPECT_EQ(q->Ask("dbserverlist").size(), 3u);
  // A server added after the delete starts clean.
  const int port2 = FreeUdpPort();
  ASSERT_EQ(q->Last("serveradd " + std::to_string(port2)), "OK");
  EXPECT_EQ(q->Last("dbuserlist"), "ERROR, no data available");
  EXPECT_EQ(q->Last("banlist"), "ERROR, no data available");
}

// Three connections select the same server and one of them stops it. The other two, one logged in
// and one not, still hold that selection when they send their commands.
TEST(QueryAdmin, StoppedServerNeverDanglesInOtherConnections) {
  TQueryServer server;
  server.Voice().AddAccount("admin", "adminpw", true);
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  const std::string port = std::to_string(server.VoicePort());
  TTestClient carl(server.VoicePort());
  ASSERT_EQ(carl.Login({.NickName = "Carl"}).Result, 1);
  auto stopper = server.ConnectSuper();
  auto other = server.ConnectSuper();
  auto plain = server.Connect();
  ASSERT_EQ(plain->Last("sel " + port), "OK");
  ASSERT_EQ(stopper->Last("serverstop"), "OK");
  // Selected elsewhere: "no server selected"; by port from an old snapshot: "invalid id".
  for (const char* line : {"pl", "cl", "dccl", "msg hi", "kick 1", "banadd 1.2.3.4", "ki 0 15", "pi 1", "si"})
    EXPECT_EQ(other->Last(line), "ERROR, no server selected") << line;
  EXPECT_EQ(plain->Last("si"), "ERROR, no server selected");
  EXPECT_EQ(plain->Last("si " + port), "ERROR, no server selected");
  // The order matters. Before this failed "sel", "si" with the port still reports the lost
  // selection; after it, the same line reports the port as unknown.
  EXPECT_EQ(plain->Last("sel " + port), "ERROR, invalid id");
  EXPECT_EQ(plain->Last("si " + port), "ERROR, invalid id");
  EXPECT_EQ(other->Ask("gi")[3], "total_servers=0");
  EXPECT_EQ(other->Ask("sl"), Lines{"OK"});
  // Without a running server there is nobody to tell, and that still counts as success.
  EXPECT_EQ(other->Ask("msgall hi"), Lines{"OK"});
}

TEST(QueryAdmin, AccountCommands) {
  TQueryServer server;
  server.Voice().AddAccount("admin", "adminpw", true);
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  auto q = server.ConnectSuper();
  // 30 characters are one case for both limits, name and password.
  const std::string long30(30, 'n');

  EXPECT_EQ(q->Last("dbuseradd bob pw1 pw2 0"), "ERROR, password dont match");
  EXPECT_EQ(q->Last("dbuseradd bob pw pw"), "ERROR, invalid paramcount");
  EXPECT_EQ(q->Last("dbuseradd " + long30 + " pw pw 0"), "ERROR, name or password too long");
  // The long password is given twice alike, so that the length is refused and not a mismatch.
  EXPECT_EQ(q->Last("dbuseradd bob " + long30 + " " + long30 + " 0"), "ERROR, name or password too long");
  EXPECT_EQ(q->Last("dbuseradd bob bobpw bobpw 0"), "OK");
  EXPECT_EQ(q->Last("dbuseradd bob other other 0"), "ERROR, error");
  // This answer has no header; the id is its first line.
  const std::string bobId = q->Ask("dbuserid bob")[0];
  EXPECT_EQ(q->Last("dbuserchangepw " + bobId + " a b"), "ERROR, password dont match");
  EXPECT_EQ(q->Last("dbuserchangepw x a a"), "ERROR, invalid number format");
  EXPECT_EQ(q->Last("dbuserchangepw 9999 a a"), "ERROR, invalid id");
  EXPECT_EQ(q->Last("dbuserchangepw " + bobId + " " + long30 + " " + long30), "ERROR, name or password too long");
  EXPECT_EQ(q->Last("dbuserchangepw " + bobId + " newpw newpw"), "OK");
  EXPECT_EQ(q->Last("dbuserchangeattribs " + bobId + " 1"), "OK");
  // Bob can now log in with the new password and is a server admin.
  auto bob = server.Connect();
  ASSERT_EQ(bob->Last("sel " + std::to_string(server.VoicePort())), "OK");
  // The old password must fail before the new one is tried; otherwise a change that kept both
  // would go unnoticed.
  EXPECT_EQ(bob->Last("login bob bobpw"), "ERROR, invalid login");
  EXPECT_EQ(bob->Last("login bob newpw"), "OK");
  // Index 0 is the header, 1 the account added at the start and 2 Bob. The -1 in the second column
  // marks a server admin.
  EXPECT_EQ(Columns(bob->Ask("dbuserlist")[2])[1], "-1");
  EXPECT_EQ(q->Last("dbuserchangeattribs 9999 1"), "ERROR, invalid id");
  EXPECT_EQ(q->Last("dbuserdel " + bobId), "OK");
  EXPECT_EQ(q->Last("dbuserid bob"), "ERROR, no data available");

  // Superadmins; the last one stays.
  EXPECT_EQ(q->Last("dbsuseradd second pw1 pw2"), "ERROR, password dont match");
  EXPECT_EQ(q->Last("dbsuseradd " + long30 + " pw pw"), "ERROR, name or password too long");
  EXPECT_EQ(q->Last("dbsuseradd second secpw secpw"), "OK");
  Lines supers = q->Ask("dbsuserlist");
  // Header, two superadmins and "OK".
  ASSERT_EQ(supers.size(), 4u);
  const std::string rootId = Columns(supers[1])[0], secondId = Columns(supers[2])[0];
  EXPECT_EQ(q->Last("dbsuserchangepw " + secondId + " other other"), "OK");
  EXPECT_EQ(q->Last("dbsuserchangepw 9999 other other"), "ERROR, invalid id");
  auto second = server.Connect();
  // No server is selected before "slogin": a superadmin does not belong to one voice server. The
  // password is the changed one, so the login also proves the change.
  EXPECT_EQ(second->Last("slogin second other"), "OK");
  EXPECT_EQ(second->Last("dbsuserdel " + rootId), "OK");
  // With root deleted this is the only superadmin left, and the refusal holds even for his own
  // account. The list then has header, one entry and "OK".
  EXPECT_EQ(second->Last("dbsuserdel " + secondId), "ERROR, error");
  EXPECT_EQ(second->Ask("dbsuserlist").size(), 3u);
}

}  // namespace
}  // namespace vx::testing
