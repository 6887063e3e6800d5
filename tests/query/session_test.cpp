// The query session against the running server: greeting, line protocol,
// sel, login, slogin, quit, the credential re-check, the lockout and help.
#include <gtest/gtest.h>

#include <thread>

#include "query_client.h"

namespace vx::testing {
namespace {

using Lines = std::vector<std::string>;

TEST(QuerySession, LineProtocolSelAndHelp) {
  TQueryServer server;
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  const std::string port = std::to_string(server.VoicePort());
  auto q = server.Connect();

  // An empty line gets no reply at all: the next reply line is the version's.
  q->Send("\r\n\n");
  Lines ver = q->Ask("ver");
  ASSERT_EQ(ver.size(), 2u);
  EXPECT_EQ(ver[0], "2.0.22.3 Linux Freeware");
  EXPECT_EQ(q->Ask("foo"), Lines{"error"});
  EXPECT_EQ(q->Ask("slx"), Lines{"error"});  // a word only matches whole
  EXPECT_EQ(q->Ask("SL"), (Lines{port, "OK"}));
  EXPECT_EQ(q->Ask("sl   "), (Lines{port, "OK"}));

  struct {
    const char* line;
    const char* reply;
  } selCases[] = {{"sel", "ERROR, invalid paramcount"}, {"sel abc", "ERROR, invalid number format"},
                  {"sel 0", "ERROR, invalid id"},       {"sel -5", "ERROR, invalid id"},
                  {"sel 1", "ERROR, invalid id"},       {"sel 99999999999", "ERROR, invalid number format"}};
  for (const auto& c : selCases) EXPECT_EQ(q->Last(c.line), c.reply) << c.line;
  EXPECT_EQ(q->Last("si"), "ERROR, invalid paramcount");
  EXPECT_EQ(q->Last("SEL " + port), "OK");
  EXPECT_EQ(ValueOf(q->Ask("si"), "server_udpport"), port);
  // A failed sel leaves nothing selected.
  EXPECT_EQ(q->Last("sel 0"), "ERROR, invalid id");
  EXPECT_EQ(q->Last("si"), "ERROR, invalid paramcount");
  EXPECT_EQ(ValueOf(q->Ask("si " + port), "server_id"), std::to_string(server.ServerID()));

  // Help: the overview, a topic file in any case, and no path out of the directory.
  Lines overview = q->Ask("help");
  ASSERT_EQ(overview.size(), 59u);
  EXPECT_EQ(overview[0], "command overview: ");
  EXPECT_EQ(overview[1], "help                : this helpfile");
  EXPECT_EQ(overview[56], "clusterlist         : list the hosts sharing the database");
  EXPECT_EQ(overview[57], "quit                : close connection");
  EXPECT_EQ(q->Ask("help two words").size(), 59u);
  Lines sl = q->Ask("help SL");
  ASSERT_GE(sl.size(), 2u);
  EXPECT_EQ(sl[0], "usage: sl");
  EXPECT_EQ(sl.back(), "OK");
  for (const char* bad :
       {"help ../sqlite_sql/read_servers", "help /etc/passwd", "help ..", "help nosuchtopic", "help a\\b"})
    EXPECT_EQ(q->Last(bad), "ERROR, no data available") << bad;

  // quit closes without a reply.
  q->SendLine("QUIT");
  Lines rest;
  EXPECT_TRUE(q->WaitClosed(&rest));
  EXPECT_TRUE(rest.empty());
  EXPECT_TRUE(q->CleanEndings());
}

TEST(QuerySession, LoginsAndTheirFailures) {
  TQueryServer server;
  server.Voice().AddAccount("admin", "adminpw", true);
  server.Voice().AddAccount("bob", "bobpw", false);  // no right to use the query port
  server.Voice().LogUserActions();
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  const std::string port = std::to_string(server.VoicePort());
  auto q = server.Connect();

  EXPECT_EQ(q->Last("login admin adminpw"), "ERROR, no server selected");
  EXPECT_EQ(q->Last("sel " + port), "OK");
  EXPECT_EQ(q->Last("login admin"), "ERROR, invalid paramcount");
  EXPECT_EQ(q->Last("login admin adminpw"), "OK");
  EXPECT_EQ(q->Last("dbuserlist"), "OK");
  // A wrong use logs out, and counts no failure.
  EXPECT_EQ(q->Last("login admin"), "ERROR, invalid paramcount");
  EXPECT_EQ(q->Last("dbuserlist"), "ERROR, not logged in");
  EXPECT_EQ(q->Last("login bob bobpw"), "ERROR, invalid permissions");
  EXPECT_EQ(q->Last("LOGIN admin adminpw"), "OK");
  EXPECT_EQ(q->Last("slogin root"), "ERROR, invalid paramcount");
  EXPECT_EQ(q->Last("dbsuserlist"), "ERROR, not logged in");
  EXPECT_EQ(q->Last("slogin root rootpw"), "OK");
  // Over-long names or passwords are no valid login (and are not cut into one).
  EXPECT_EQ(q->Last("slogin root rootpw" + std::string(40, 'x')), "ERROR, invalid login");
  EXPECT_EQ(q->Last("SLOGIN root rootpw"), "OK");

  // lc hides every password, whatever the letter case of the command.
  auto other = server.ConnectSuper();
  other->Ask("dbuseradd carol pw1 pw1 0");
  other->Ask("serverset SERVER_PASSWORD topsecret");
  other->Ask("LoGiN admin adminpw");
  Lines lc = q->Ask("lc");
  std::string all;
  for (const auto& l : lc) all += l + "\n";
  EXPECT_EQ(all.find("pw1"), std::string::npos) << all;
  EXPECT_EQ(all.find("topsecret"), std::string::npos) << all;
  EXPECT_EQ(all.find("adminpw"), std::string::npos) << all;
  EXPECT_NE(all.find("\"login/slogin username=hidden password=hidden\""), std::string::npos) << all;
  EXPECT_EQ(lc[0], "login_name\tserver_id\tssa\tsa\tip\tlast_command");
  // This connection's own line, and the other's after its server login.
  EXPECT_NE(all.find("\"root\"\t" + std::to_string(server.ServerID()) + "\t1\t1\t\"127.0.0.1\"\t\"lc\""),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("\"admin\"\t" + std::to_string(server.ServerID()) + "\t0\t1\t\"127.0.0.1\"\t\"login/slogin"),
            std::string::npos)
      << all;
  other->Ask("dbuserlist");
  EXPECT_NE(q->Ask("lc")[2].find("\"dbuserlist\""), std::string::npos);

  std::string log = server.Voice().Log();
  EXPECT_NE(log.find("tcpquery : client connected [IP: 127.0.0.1, LoginName: admin]"), std::string::npos);
  EXPECT_NE(log.find("tcpquery : superserveradmin connected [IP: 127.0.0.1, LoginName: root]"), std::string::npos);
  EXPECT_EQ(log.find("rootpw"), std::string::npos);
}

TEST(QuerySession, NotLoggedInRefusesEveryCommandThatNeedsALogin) {
  TQueryServer server;
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  auto q = server.Connect();
  ASSERT_EQ(q->Last("sel " + std::to_string(server.VoicePort())), "OK");
  for (const char* word : {"dbserverlist",
                           "dbuserlist",
                           "dbuserid x",
                           "dbsuserlist",
                           "fp x",
                           "dbfp x",
                           "pi 1",
                           "dbpi 1",
                           "fc x",
                           "ci 1",
                           "dbci 1",
                           "dccl",
                           "lc",
                           "banlist",
                           "log",
                           "logfind x",
                           "msg hi",
                           "msgall hi",
                           "msgu 1 hi",
                           "serverstart 1",
                           "serverstop",
                           "serveradd 5000",
                           "serverdel 1",
                           "serverset server_name x",
                           "checkserverok",
                           "rehash",
                           "globalset a b",
                           "channelset 1 registered",
                           "dbuseradd a b b 0",
                           "dbuserdel 1",
                           "dbuserchangepw 1 a a",
                           "dbuserchangeattribs 1 1",
                           "dbsuseradd a b b",
                           "dbsuserdel 1",
                           "dbsuserchangepw 1 a a",
                           "sppriv 1 a 1",
                           "kick 1",
                           "removeclient 1",
                           "mptc 1 1",
                           "ki 1 1",
                           "banadd 1.2.3.4",
                           "bandel 1",
                           "banclear",
                           "banplayer 1",
                           "logmark hi"})
    EXPECT_EQ(q->Ask(word), Lines{"ERROR, not logged in"}) << word;
  // The commands without rights answer.
  for (const char* word : {"sl", "ver", "gi", "si", "cl", "pl", "gapl", "help"}) EXPECT_EQ(q->Last(word), "OK") << word;
}

TEST(QuerySession, CredentialRecheckEndsLoginsAfterPasswordChangeOrOnAnotherServer) {
  TQueryServer server;
  server.Voice().AddAccount("admin", "adminpw", true);
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  const std::string port = std::to_string(server.VoicePort());
  auto super = server.ConnectSuper();
  auto admin = server.Connect();
  ASSERT_EQ(admin->Last("sel " + port), "OK");
  ASSERT_EQ(admin->Last("login admin adminpw"), "OK");
  ASSERT_EQ(admin->Last("dbuserlist"), "OK");

  // A second server: server-admin commands there are refused, and the next check ends the login.
  const int otherPort = FreeUdpPort();
  ASSERT_EQ(super->Last("serveradd " + std::to_string(otherPort)), "OK");
  auto admin2 = server.Connect();
  ASSERT_EQ(admin2->Last("sel " + port), "OK");
  ASSERT_EQ(admin2->Last("login admin adminpw"), "OK");
  ASSERT_EQ(admin2->Last("sel " + std::to_string(otherPort)), "OK");
  EXPECT_EQ(admin2->Last("dbuserlist"), "ERROR, invalid permissions");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(admin2->Last("dbuserlist"), "ERROR, not logged in");

  // A password change from another connection: the first command two seconds after the last check fails.
  ASSERT_EQ(super->Last("sel " + port), "OK");
  Lines ids = super->Ask("dbuserid admin");
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(super->Last("dbuserchangepw " + ids[0] + " newpw newpw"), "OK");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(admin->Last("dbuserlist"), "ERROR, not logged in");
  EXPECT_EQ(admin->Last("login admin newpw"), "OK");

  // A superadmin whose account goes is logged out the same way.
  auto second = server.Connect();
  ASSERT_EQ(super->Last("dbsuseradd temp temppw temppw"), "OK");
  ASSERT_EQ(second->Last("slogin temp temppw"), "OK");
  Lines supers = super->Ask("dbsuserlist");
  std::string tempId;
  for (const auto& l : supers)
    if (l.find("\"temp\"") != std::string::npos) tempId = Columns(l)[0];
  ASSERT_FALSE(tempId.empty());
  ASSERT_EQ(super->Last("dbsuserdel " + tempId), "OK");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(second->Last("lc"), "ERROR, not logged in");
}

TEST(QuerySession, LockoutSequence) {
  TQueryServer server;
  server.Voice().AddAccount("admin", "adminpw", true);
  server.Voice().AddAccount("bob", "bobpw", true);
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  const std::string sel = "sel " + std::to_string(server.VoicePort());

  // Two failures, then the same account's success: forgotten, the next failure counts as the first.
  auto q = server.Connect();
  EXPECT_EQ(q->Last("slogin root wrong"), "ERROR, invalid login");
  EXPECT_EQ(q->Last("slogin root wrong"), "ERROR, invalid login");
  EXPECT_EQ(q->Last("slogin root rootpw"), "OK");
  EXPECT_EQ(q->Last("slogin root wrong"), "ERROR, invalid login");
  EXPECT_EQ(q->Last("slogin root wrong"), "ERROR, invalid login");
  EXPECT_EQ(q->Last("slogin root rootpw"), "OK");

  // A connection opened in advance gains no guesses later.
  auto early = server.Connect();
  ASSERT_EQ(early->Last(sel), "OK");

  // Another account's success in between does not wipe the address's failures: the third failure closes the
  // connection after the message.
  ASSERT_EQ(q->Last(sel), "OK");
  EXPECT_EQ(q->Last("login admin x1"), "ERROR, invalid login");
  EXPECT_EQ(q->Last("login admin x2"), "ERROR, invalid login");
  EXPECT_EQ(q->Last("login bob bobpw"), "OK");
  q->SendLine("login admin x3");
  Lines rest;
  EXPECT_TRUE(q->WaitClosed(&rest));
  EXPECT_EQ(rest, Lines{"Your password failed 3 consecutive times, please wait 10 minutes before trying again!"});

  // A reconnect is greeted, but its guesses are used up: even the right password fails unchecked and closes it.
  auto again = server.Connect();
  ASSERT_EQ(again->Last(sel), "OK");
  again->SendLine("login admin adminpw");
  rest.clear();
  EXPECT_TRUE(again->WaitClosed(&rest));
  EXPECT_EQ(rest, Lines{"Your password failed 3 consecutive times, please wait 10 minutes before trying again!"});

  // Now refused at connect, and the early connection's attempt is refused too, even with the right password.
  TQueryClient refused(server.QueryPort());
  rest.clear();
  EXPECT_TRUE(refused.WaitClosed(&rest));
  EXPECT_EQ(rest, Lines{"You are still banned or a failed password try caused a 30 second delay!"});
  early->SendLine("login admin adminpw");
  rest.clear();
  EXPECT_TRUE(early->WaitClosed(&rest));
  EXPECT_EQ(rest, Lines{"You are still banned or a failed password try caused a 30 second delay!"});

  // Another address is not affected.
  TQueryClient elsewhere(server.QueryPort(), "127.0.0.2");
  ASSERT_TRUE(elsewhere.Connected());
  EXPECT_EQ(elsewhere.ReadLine().value_or(""), "[VX]");
  EXPECT_EQ(elsewhere.Last("slogin root rootpw"), "OK");
}

}  // namespace
}  // namespace vx::testing
