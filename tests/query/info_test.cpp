// The information commands against a running server with players logged in
// through the voice test client.
#include <gtest/gtest.h>

#include "query_client.h"
#include "test_client.h"

namespace vx::testing {
namespace {

using Lines = std::vector<std::string>;

// Expected line counts include the header, where a reply has one, and the closing line, so two
// players make a four-line pl.
TEST(QueryInfo, ListsAndFormsWithPlayersOnline) {
  TQueryServer server({.Name = "Info Server", .MaxUsers = 20});
  server.Voice().AddAccount("admin", "adminpw", true);
  server.Voice().AddAccount("alice", "alicepw");
  for (const char* name : {"a_b", "a%b", "axb"}) server.Voice().AddAccount(name, "pw");
  server.Voice().AddChannel("Lobby");
  server.Voice().AddBan("10.1.2.*", 0);
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  const std::string port = std::to_string(server.VoicePort());

  // Carl logs in before alice, and the pl checks read their rows in that order: pl[1] is Carl,
  // pl[2] is alice.
  TTestClient carl(server.VoicePort());
  ASSERT_EQ(carl.Login({.NickName = "Carl"}).Result, 1);
  TTestClient alice(server.VoicePort());
  ASSERT_EQ(alice.Login({.NickName = "Al", .LoginName = "alice", .Password = "alicepw", .Account = true}).Result, 1);
  const std::string carlId = std::to_string(carl.PlayerID()), aliceId = std::to_string(alice.PlayerID());
  auto lobby = carl.ChannelByName("Lobby");
  ASSERT_TRUE(lobby.has_value());
  const std::string lobbyId = std::to_string(lobby->Id);

  // Without a login: the lists work, the addresses are hidden.
  auto anon = server.Connect();
  Lines pl = anon->Ask("pl " + port);
  ASSERT_EQ(pl.size(), 4u) << Joined(pl);
  EXPECT_EQ(pl[0],
            "p_id\tc_id\tps\tbs\tpr\tbr\tpl\tping\tlogintime\tidletime\tcprivs\tpprivs\tpflags\tip\tnick\tloginname");
  auto row = Columns(pl[1]);
  // Sixteen named columns give seventeen cells, because the row ends with a tab and Columns also
  // returns the empty text after it. Cell 16 pins that tab.
  ASSERT_EQ(row.size(), 17u);
  EXPECT_EQ(row[0], carlId);
  EXPECT_EQ(row[13], "\"0.0.0.0\"");
  EXPECT_EQ(row[14], "\"Carl\"");
  EXPECT_EQ(row[16], "");
  EXPECT_EQ(Columns(pl[2])[15], "\"alice\"");
  EXPECT_EQ(Columns(pl[2])[11], "4");  // registered

  Lines cl = anon->Ask("cl " + port);
  ASSERT_EQ(cl.size(), 4u) << Joined(cl);
  EXPECT_EQ(cl[0], "id\tcodec\tparent\torder\tmaxusers\tname\tflags\tpassword\ttopic");
  // The id and order are left open: the search starts at the tab before the quoted name. The
  // newline shows that this row, unlike a pl row, ends without a tab.
  EXPECT_NE(Joined(cl).find("\t\"Lobby\"\t8\t0\t\"Lobby topic\"\n"), std::string::npos) << Joined(cl);

  Lines si = anon->Ask("si " + port);
  EXPECT_EQ(ValueOf(si, "server_name"), "Info Server");
  EXPECT_EQ(ValueOf(si, "server_maxusers"), "20");
  EXPECT_EQ(ValueOf(si, "server_currentusers"), "2");
  EXPECT_EQ(ValueOf(si, "server_currentchannels"), "2");
  EXPECT_EQ(ValueOf(si, "server_password"), "0");
  EXPECT_EQ(ValueOf(si, "server_clan_server"), "1");
  EXPECT_EQ(ValueOf(si, "server_allow_codec_speex24600"), "-1");
  // The exact counts catch a key that is added or dropped, which the single lookups above would
  // miss. The 35 includes the closing line.
  EXPECT_EQ(LinesStartingWith(si, "server_allow_codec_").size(), 13u);
  EXPECT_EQ(si.size(), 35u) << Joined(si);

  Lines gi = anon->Ask("gi");
  EXPECT_EQ(ValueOf(gi, "total_servers"), "1");
  EXPECT_EQ(ValueOf(gi, "total_users_online"), "2");
  EXPECT_EQ(ValueOf(gi, "total_users_maximal"), "20");
  EXPECT_EQ(ValueOf(gi, "total_channels"), "2");
  EXPECT_EQ(ValueOf(gi, "total_server_version"), "2.0.22.3");
  EXPECT_EQ(ValueOf(gi, "isp_ispname"), "Private");
  EXPECT_EQ(ValueOf(gi, "isp_countrynumber"), "0");
  EXPECT_EQ(gi.size(), 20u);
  Lines gapl = anon->Ask("gapl " + port);
  ASSERT_EQ(gapl.size(), 2u);
  EXPECT_EQ(gapl[0].rfind("average_packet_loss=", 0), 0u);
  EXPECT_EQ(gapl[0].back(), '%');

  // A server admin of this server sees the addresses; so does a superadmin.
  auto admin = server.Connect();
  // The sel has to come first, as login is refused while no server is selected. It also lets pl
  // and dbuserlist below run without a port.
  ASSERT_EQ(admin->Last("sel " + port), "OK");
  ASSERT_EQ(admin->Last("login admin adminpw"), "OK");
  EXPECT_EQ(Columns(admin->Ask("pl")[1])[13], "\"127.0.0.1\"");
  EXPECT_EQ(admin->Last("dbsuserlist"), "ERROR, invalid permissions");
  Lines users = admin->Ask("dbuserlist");
  // Header, five accounts and the closing line make seven. The rows follow the order of the
  // AddAccount calls, so admin is users[1] and alice users[2], with sa -1 for the server admin and
  // 0 for alice.
  ASSERT_EQ(users.size(), 7u) << Joined(users);
  EXPECT_EQ(users[0], "id\tsa\tcreated\tlastonline\tname");
  auto adminRow = Columns(users[1]);
  EXPECT_EQ(adminRow[1], "-1");
  EXPECT_EQ(adminRow[4], "\"admin\"");
  EXPECT_EQ(Columns(users[2])[1], "0");

  auto q = server.ConnectSuper();
  EXPECT_EQ(Columns(q->Ask("pl")[1])[13], "\"127.0.0.1\"");
  Lines servers = q->Ask("dbserverlist");
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[1], std::to_string(server.ServerID()) + "\t" + port + "\t\"Info Server\"\t1\t");
  Lines id = q->Ask("dbuserid alice");
  // dbuserid answers without a header, so the id is already the first line. It respects letter
  // case, unlike fp: ALICE finds nothing.
  ASSERT_EQ(id.size(), 2u);
  const std::string aliceDbId = id[0];
  EXPECT_EQ(q->Last("dbuserid ALICE"), "ERROR, no data available");
  EXPECT_EQ(q->Last("dbuserid"), "ERROR, invalid paramcount");
  Lines supers = q->Ask("dbsuserlist");
  ASSERT_EQ(supers.size(), 3u);
  EXPECT_EQ(supers[0], "id\tcreated\tlastonline\tname");
  EXPECT_EQ(Columns(supers[1])[3], "\"root\"");

  // Finding players and accounts; "%" and "_" are plain characters.
  Lines fp = q->Ask("fp AL");
  // AL fits both the nick Al and the login name alice whatever the case, while "Carl" does not
  // contain "al". That leaves header, one row and the closing line.
  ASSERT_EQ(fp.size(), 3u) << Joined(fp);
  auto fpRow = Columns(fp[1]);
  ASSERT_EQ(fpRow.size(), 7u);
  EXPECT_EQ(fpRow[0], aliceId);
  EXPECT_EQ(fpRow[1], aliceDbId);
  EXPECT_EQ(fpRow[3] + fpRow[4] + fpRow[5], "\"Al\"\"alice\"\"127.0.0.1\"");
  EXPECT_EQ(q->Ask("fp zzz").size(), 2u);
  // As SQL wildcards, "_" and "%" would match all five accounts and give seven lines; three lines
  // prove a single hit. The third pair, X against axb, shows that letter case is ignored.
  for (const auto& [pattern, name] :
       std::vector<std::pair<std::string, std::string>>{{"_", "a_b"}, {"%", "a%b"}, {"X", "axb"}}) {
    Lines found = q->Ask("dbfp " + pattern);
    ASSERT_EQ(found.size(), 3u) << pattern << "\n" << Joined(found);
    EXPECT_EQ(found[0], "p_dbid\tloginname\tsa\tcreated\tlastonline");
    EXPECT_EQ(Columns(found[1])[1], "\"" + name + "\"");
  }
  EXPECT_EQ(q->Last("dbfp nobody"), "ERROR, no data available");

  Lines pi = q->Ask("pi " + carlId);
  // The reply holds two tables: the player's header and row, a blank line, then the header of the
  // channel rights at index 3. Only a lower bound is checked, since rights rows may follow.
  ASSERT_GE(pi.size(), 5u) << Joined(pi);
  EXPECT_EQ(pi[0], "p_id\tp_dbid\tc_id\tnickname\tloginname\tsa\tst\tip");
  EXPECT_EQ(pi[3], "c_id\tname\tca\to\tao\tv\tav");
  // pi reports text, an unknown number and zero alike as an invalid id, whereas dbpi below tells
  // text apart from an unknown id.
  for (const char* bad : {"pi x", "pi 999", "pi 0"}) EXPECT_EQ(q->Last(bad), "ERROR, invalid id") << bad;
  Lines dbpi = q->Ask("dbpi " + aliceDbId);
  ASSERT_EQ(dbpi.size(), 3u) << Joined(dbpi);
  EXPECT_EQ(Columns(dbpi[1])[1], "alice");
  EXPECT_EQ(dbpi[2], "ERROR, no data available");  // no stored channel privileges
  EXPECT_EQ(q->Last("dbpi x"), "ERROR, invalid number format");
  EXPECT_EQ(q->Last("dbpi 9999"), "ERROR, invalid id");

  Lines fc = q->Ask("fc LOB");
  ASSERT_EQ(fc.size(), 3u);
  auto fcRow = Columns(fc[1]);
  // A row of fc carries two ids: cell 0 is the running channel's id, which ci takes, and cell 1 is
  // the one passed to dbci.
  EXPECT_EQ(fcRow[0], lobbyId);
  EXPECT_EQ(fcRow[2], "Lobby");
  Lines ci = q->Ask("ci " + lobbyId);
  // Nobody is in Lobby, so no row stands between the player header at index 3 and the closing line
  // at index 4.
  ASSERT_EQ(ci.size(), 5u) << Joined(ci);
  EXPECT_EQ(ci[0],
            "c_id\tc_pid\tc_dbid\tc_name\tc_fU\tc_fM\tc_fP\tc_fH\tc_fD\tc_codec\tc_order\tc_maxusers\tc_created\t"
            "c_topic\tc_description\t");
  EXPECT_EQ(ci[3], "p_id\tp_nick\tsa\tca\to\tao\tv\tav\tcst\treg");
  EXPECT_EQ(q->Last("ci 777"), "ERROR, invalid id");
  Lines dbci = q->Ask("dbci " + fcRow[1]);
  ASSERT_EQ(dbci.size(), 3u) << Joined(dbci);
  EXPECT_EQ(Columns(dbci[1])[2], "\"Lobby\"");
  EXPECT_EQ(dbci[2], "ERROR, no data available");
  Lines dccl = q->Ask("dccl");
  EXPECT_NE(Joined(dccl).find(lobbyId + "\t\"Lobby\"\t-1\n"), std::string::npos) << Joined(dccl);
  EXPECT_NE(Joined(dccl).find("\t" + carlId + "\t\"Carl\"\n"), std::string::npos) << Joined(dccl);

  Lines bans = q->Ask("banlist");
  ASSERT_EQ(bans.size(), 3u);
  EXPECT_EQ(bans[0], "b_id\tip\tcreated\tmins\tby");
  EXPECT_NE(bans[1].find("\t10.1.2.*\t"), std::string::npos);
  EXPECT_NE(bans[1].find("\t0\t\"test\""), std::string::npos);

  Lines log = q->Ask("log 5");
  EXPECT_EQ(log.size(), 6u);
  EXPECT_EQ(q->Ask("log 0"), Lines{"OK"});
  EXPECT_EQ(q->Last("log x"), "ERROR, invalid number format");
  Lines found = q->Ask("logfind SERVER INIT finished");
  ASSERT_GE(found.size(), 2u);
  EXPECT_NE(found[0].find("Server init finished"), std::string::npos);
  // The flag stays false once a line ends wrongly, so one check at the end covers all replies read
  // on q. The other connections keep their own flags.
  EXPECT_TRUE(q->CleanEndings());
}

// A player's rights: the record his channel keeps, and rights only stored (auto-op brings op along).
TEST(QueryInfo, PlayerInfoListsKeptAndStoredChannelRights) {
  TQueryServer server;
  server.Voice().AddAccount("alice", "alicepw");
  server.Voice().AddChannel("Lobby");
  server.Voice().AddChannel("Hall");
  // The three flags come back as ca, ao and av. Lobby's false, true, false becomes 0 1 1 0 0, with
  // o set through ao; Hall's true, false, true becomes 1 0 0 1 1.
  server.Voice().AddChannelRights("alice", "Lobby", false, true, false);
  server.Voice().AddChannelRights("alice", "Hall", true, false, true);
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  TTestClient alice(server.VoicePort());
  // Entering Hall at login makes it the channel with the kept record and leaves Lobby as the
  // stored-only case. It also decides the c_id in the player row.
  ASSERT_EQ(
      alice.Login({.NickName = "Al", .LoginName = "alice", .Password = "alicepw", .Account = true}, {.Channel = "Hall"})
          .Result,
      1);
  const auto lobby = alice.ChannelByName("Lobby"), hall = alice.ChannelByName("Hall");
  ASSERT_TRUE(lobby && hall);
  const std::string id = std::to_string(alice.PlayerID()), hallId = std::to_string(hall->Id);

  auto q = server.ConnectSuper();
  const std::string dbId = q->Ask("dbuserid alice")[0];
  const Lines expected{"p_id\tp_dbid\tc_id\tnickname\tloginname\tsa\tst\tip",
                       id + "\t" + dbId + "\t" + hallId + "\t\"Al\"\t\"alice\"\t0\t0\t\"127.0.0.1\"\t",
                       "",
                       "c_id\tname\tca\to\tao\tv\tav",
                       std::to_string(lobby->Id) + "\t\"Lobby\"\t0\t1\t1\t0\t0\t",
                       hallId + "\t\"Hall\"\t1\t0\t0\t1\t1\t",
                       "OK"};
  // Comparing the whole reply also pins the blank line, the tab that ends each data row, and Lobby
  // coming before Hall although she is in Hall.
  EXPECT_EQ(q->Ask("pi " + id), expected);
  EXPECT_TRUE(q->CleanEndings());
}

}  // namespace
}  // namespace vx::testing
