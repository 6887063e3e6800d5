// Hostile input on the query port: over-long lines, garbage, floods of failed
// logins, many connections, idle connections, and many busy connections at
// once while voice players are logged in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "query_client.h"
#include "test_client.h"

namespace vx::testing {
namespace {

using Lines = std::vector<std::string>;

TEST(QueryHostile, OverlongLinesGarbageAndIdleConnections) {
  TQueryServer server;
  // Settings are written before the start, so that the server reads them. Two seconds keep the
  // wait for the idle connection short.
  server.Process().SetIni("Main Config", "TCPQuery IdleTimeout", "2");
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  auto q = server.Connect();
  EXPECT_EQ(q->Ask(std::string("\x01\xff\x7f garbage\t\x1b[2J", 16)), Lines{"error"});
  // 16384 characters are the longest line that still gets an answer; one more, below, closes the
  // connection.
  EXPECT_EQ(q->Ask(std::string(16384, 'a')), Lines{"error"});
  // The line has 4 + 16000 characters and stays under the limit, so the number itself is examined
  // and refused as too large.
  EXPECT_EQ(q->Ask("sel " + std::string(16000, '9')), Lines{"ERROR, invalid number format"});
  q->SendLine(std::string(16385, 'b'));
  Lines rest;
  // Lines that arrive before the close are collected in rest. It stays empty, so the overlong line
  // is not answered at all.
  EXPECT_TRUE(q->WaitClosed(&rest));
  EXPECT_TRUE(rest.empty());
  // A line that never ends.
  auto endless = server.Connect();
  // Send adds no line end. The four pieces make 32768 bytes, twice the longest line, without a
  // single complete command.
  for (int i = 0; i < 4; ++i) endless->Send(std::string(8192, 'c'));
  EXPECT_TRUE(endless->WaitClosed());
  // Silence ends a connection after the idle time.
  auto idle = server.Connect();
  EXPECT_TRUE(idle->WaitClosed());
  // The server still serves.
  EXPECT_EQ(server.Connect()->Last("ver"), "OK");
}

// The query port is a side service: when it cannot be opened, the start still succeeds, the reason
// goes to the log and voice logins work.
TEST(QueryHostile, BusyPortIsLoggedAndTheProcessRunsOn) {
  // Another program listens on the query port.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 in the zeroed structure lets the system choose; getsockname below reads the choice so
  // that it can be put into the settings.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  TQueryServer server;
  server.Process().SetIni("Main Config", "TCPQueryPort", std::to_string(port));
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  EXPECT_NE(server.Voice().Log().find("ERROR,All,TCPQUERY,\tTCPQuery startup failed with port " + std::to_string(port) +
                                      ", Exception: "),
            std::string::npos)
      << server.Voice().Log();
  TTestClient player(server.VoicePort());
  EXPECT_EQ(player.Login({.NickName = "Still"}).Result, 1);
  // The port is held until here, so the login above took place while the query port was still
  // unavailable.
  close(holder);
  EXPECT_EQ(server.Voice().Stop(), 0);
}

TEST(QueryHostile, ShutdownWithOpenConnections) {
  TQueryServer server;
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  auto idle = server.Connect();
  auto busy = server.ConnectSuper();
  // The answer is deliberately not read, so the stop may meet a command that is still being worked
  // on.
  busy->SendLine("checkserverok");
  // The result is 0 only for an orderly end; open connections must neither block it nor turn it
  // into a failure.
  EXPECT_EQ(server.Voice().Stop(), 0);
  EXPECT_TRUE(idle->WaitClosed());
  EXPECT_NE(server.Voice().Log().find("Server shutdown finished"), std::string::npos);
}

// Two limits apply to an address: eight connections in all, and four of them without a login. The
// test reaches the second first, then frees it by logging in and reaches both.
TEST(QueryHostile, ConnectionLimits) {
  TQueryServer server;
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  // Half of an address's eight may wait without a login.
  std::vector<std::unique_ptr<TQueryClient>> open;
  for (int i = 0; i < 4; ++i) open.push_back(server.Connect());
  // Connects from the given local address, or from the default one if it is empty, and returns
  // what the server sent before it closed. A refused connection gets the message in place of the
  // greeting.
  auto refusedFrom = [&](const std::string& address) {
    TQueryClient beyond(server.QueryPort(), address);
    Lines rest;
    EXPECT_TRUE(beyond.WaitClosed(&rest));
    return rest;
  };
  EXPECT_EQ(refusedFrom(""), Lines{"ERROR, too many connections"});
  // Logged-in connections leave room for four more, up to the address's eight.
  for (auto& c : open)
    EXPECT_EQ(c->Last(std::string("slogin ") + TQueryServer::kSuperName + " " + TQueryServer::kSuperPassword), "OK");
  // The four logins no longer count as waiting, so four more fit: 4 + 4 is the address's eight.
  for (int i = 0; i < 4; ++i) open.push_back(server.Connect());
  EXPECT_EQ(refusedFrom(""), Lines{"ERROR, too many connections"});
  // Another address has its own allowance.
  TQueryClient elsewhere(server.QueryPort(), "127.0.0.2");
  EXPECT_EQ(elsewhere.ReadLine().value_or(""), "[VX]");
  // The refusals must not have cost any of the eight accepted connections.
  for (auto& c : open) EXPECT_EQ(c->Last("ver"), "OK");
}

TEST(QueryHostile, TotalConnectionLimitFromTheSettings) {
  TQueryServer server;
  server.Process().SetIni("Main Config", "TCPQuery MaxConnections", "4");
  // The limit per address is raised far above four, so that only the total can refuse the fifth.
  server.Process().SetIni("Main Config", "TCPQuery MaxConnectionsPerIP", "100");
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  std::vector<std::unique_ptr<TQueryClient>> open;
  for (int i = 0; i < 4; ++i) {
    open.push_back(server.Connect());
    // Each connection logs in before the next one opens, which keeps the limit on waiting
    // connections out of play.
    EXPECT_EQ(open.back()->Last(std::string("slogin ") + TQueryServer::kSuperName + " " + TQueryServer::kSuperPassword),
              "OK");
  }
  // A different address rules out the limit per address as the reason.
  TQueryClient fifth(server.QueryPort(), "127.0.0.3");
  Lines rest;
  EXPECT_TRUE(fifth.WaitClosed(&rest));
  EXPECT_EQ(rest, Lines{"ERROR, too many connections"});
}

TEST(QueryHostile, StrangersThatNeverLogInCannotKeepAnAdministratorOut) {
  TQueryServer server;
  server.Process().SetIni("Main Config", "TCPQuery LoginTimeout", "3");
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  // 64 connections from 8 addresses that never log in: each address keeps at most 4, and the port keeps
  // room for a newcomer.
  std::vector<std::unique_ptr<TQueryClient>> strangers;
  int greeted = 0;
  for (int a = 2; a < 10; ++a)
    for (int i = 0; i < 8; ++i) {
      strangers.push_back(std::make_unique<TQueryClient>(server.QueryPort(), "127.0.0." + std::to_string(a)));
      if (strangers.back()->ReadLine().value_or("") == "[VX]") ++greeted;
    }
  // 8 addresses times 4 gives 32. It is an upper bound only, since the port may refuse more to
  // keep room for others.
  EXPECT_LE(greeted, 8 * 4);
  auto admin = server.ConnectSuper();
  EXPECT_EQ(admin->Last("ver"), "OK");
  // Without a login they are closed after the login time; the logged-in administrator stays.
  size_t closed = 0;
  // Connections refused at once count here too, so the sum must reach all 64.
  for (auto& s : strangers) closed += s->WaitClosed() ? 1 : 0;
  EXPECT_EQ(closed, strangers.size());
  // By now the login time has passed for this connection as well; it stays open because it logged
  // in.
  EXPECT_EQ(admin->Last("ver"), "OK");
}

TEST(QueryHostile, FloodOfFailedLoginsKeepsTheAddressLockedOut) {
  TQueryServer server;
  // Half of the 64 may wait without a login, which leaves room for the 24 of a round.
  server.Process().SetIni("Main Config", "TCPQuery MaxConnectionsPerIP", "64");
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  // Rounds of many connections opened in advance, each trying a guess at the same time.
  int checked = 0;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<TQueryClient>> clients;
    for (int i = 0; i < 24; ++i) {
      clients.push_back(std::make_unique<TQueryClient>(server.QueryPort()));
      // Only greeted connections stay in the list. In the second round the address may already be
      // locked out, so the list can be short or even empty.
      if (clients.back()->ReadLine().value_or("") != "[VX]") clients.pop_back();  // refused at connect
    }
    // All guesses are sent before any answer is read. Reading in between would turn them into one
    // guess after another.
    for (size_t i = 0; i < clients.size(); ++i) clients[i]->SendLine("slogin root guess" + std::to_string(i));
    for (auto& c : clients) {
      const std::string line = c->ReadLine().value_or("<closed>");
      if (line == "ERROR, invalid login") {
        ++checked;
        // A plain refusal leaves the connection open, so the wait for its end below is skipped;
        // the other two answers both close it.
        continue;
      }
      if (line == "Your password failed 3 consecutive times, please wait 10 minutes before trying again!")
        ++checked;
      else
        EXPECT_EQ(line, "You are still banned or a failed password try caused a 30 second delay!");
      EXPECT_TRUE(c->WaitClosed());
    }
  }
  // Only as many guesses were checked as the lockout allows (one more may be refused unchecked with the
  // lockout message), and even the right password is refused from that address now.
  EXPECT_LE(checked, 4);
  TQueryClient later(server.QueryPort());
  Lines rest;
  // Two outcomes are accepted: the address is turned away at connect, or it is greeted and then
  // refused in spite of the right password.
  if (later.ReadLine().value_or("") == "[VX]") {
    later.SendLine("slogin root rootpw");
    EXPECT_TRUE(later.WaitClosed(&rest));
    EXPECT_EQ(rest, Lines{"Your password failed 3 consecutive times, please wait 10 minutes before trying again!"});
  }
  TQueryClient refused(server.QueryPort());
  rest.clear();
  // No greeting comes first this time: the refusal is the only line.
  EXPECT_TRUE(refused.WaitClosed(&rest));
  EXPECT_EQ(rest, Lines{"You are still banned or a failed password try caused a 30 second delay!"});
}

TEST(QueryHostile, DemotedAdminLosesHisRightsWithinTheRecheck) {
  TQueryServer server;
  server.Voice().AddAccount("admin", "adminpw", true);
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  auto super = server.ConnectSuper();
  auto admin = server.Connect();
  ASSERT_EQ(admin->Last("sel " + std::to_string(server.VoicePort())), "OK");
  ASSERT_EQ(admin->Last("login admin adminpw"), "OK");
  // The list works before the change, so its later refusal is due to the lost right.
  ASSERT_EQ(admin->Last("dbuserlist"), "OK");
  const Lines ids = super->Ask("dbuserid admin");
  ASSERT_EQ(ids.size(), 2u);
  // The account loses its admin flag while its own connection stays open and logged in.
  ASSERT_EQ(super->Last("dbuserchangeattribs " + ids[0] + " 0"), "OK");
  // Rights of an open connection are checked again at intervals, not with each command. The wait
  // is a little over two seconds; a shorter one could still find the old rights in force.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // Answered as a connection that is not logged in: no account list, no new server admin.
  EXPECT_EQ(admin->Last("dbuserlist"), "ERROR, not logged in");
  EXPECT_EQ(admin->Last("dbuseradd evil evilpw evilpw 1"), "ERROR, not logged in");
  // The refusal alone would not show that nothing was stored, so the superadmin looks the name up.
  EXPECT_EQ(super->Last("dbuserid evil"), "ERROR, no data available");
  // A new login of the demoted account fails for want of the right to this port.
  EXPECT_EQ(admin->Last("login admin adminpw"), "ERROR, invalid permissions");
}

TEST(QueryHostile, LookAlikeAccountBuysNoGuessesAtTheSuperadmin) {
  TQueryServer server;
  // A server admin's own account named like the superadmin, on his own virtual server.
  server.Voice().AddAccount(TQueryServer::kSuperName, "mine", true);
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  auto q = server.Connect();
  ASSERT_EQ(q->Last("sel " + std::to_string(server.VoicePort())), "OK");
  // Wrong guesses and valid logins of the like-named account take turns. If a valid login cleared
  // the count of failures, the third guess would be just another "invalid login" and guessing
  // could go on without end.
  EXPECT_EQ(q->Last("slogin root guess1"), "ERROR, invalid login");
  EXPECT_EQ(q->Last("login root mine"), "OK");
  EXPECT_EQ(q->Last("slogin root guess2"), "ERROR, invalid login");
  EXPECT_EQ(q->Last("login root mine"), "OK");
  // The third failure ends the connection, so its last line is collected while waiting for the
  // close.
  q->SendLine("slogin root guess3");
  Lines rest;
  EXPECT_TRUE(q->WaitClosed(&rest));
  EXPECT_EQ(rest, Lines{"Your password failed 3 consecutive times, please wait 10 minutes before trying again!"});
  // Each failure is logged with its address and kind, never with the password tried.
  const std::string log = server.Voice().Log();
  EXPECT_NE(log.find("login failed [IP: 127.0.0.1, Kind: superadmin, LoginName: root]"), std::string::npos) << log;
  EXPECT_EQ(log.find("guess1"), std::string::npos);
}

TEST(QueryHostile, ParallelGuessesGetNoMoreChecksThanTheLockoutAllows) {
  TQueryServer server;
  // Half of 16 is 8, exactly the seven guessers and the one with the right password.
  server.Process().SetIni("Main Config", "TCPQuery MaxConnectionsPerIP", "16");
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  std::vector<std::unique_ptr<TQueryClient>> guessers;
  for (int i = 0; i < 7; ++i) guessers.push_back(server.Connect());
  auto right = server.Connect();
  for (size_t i = 0; i < guessers.size(); ++i) guessers[i]->SendLine("slogin root guess" + std::to_string(i));
  // The short pause lets the guesses reach the server first, so that the right password arrives
  // while they are pending.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  right->SendLine(std::string("slogin root ") + TQueryServer::kSuperPassword);
  // Even the right password gets no "OK" here; a success would tell the guessers that checks are
  // still being made.
  EXPECT_NE(right->ReadLine().value_or("<closed>"), "OK");
  int checked = 0;
  for (auto& g : guessers) {
    const std::string line = g->ReadLine().value_or("<closed>");
    // Whatever is not the delay message counts as checked, a closed connection included, which
    // makes the bound below the stricter one.
    if (line != "You are still banned or a failed password try caused a 30 second delay!") ++checked;
  }
  EXPECT_LE(checked, 3);
  // The log may lag behind the answers, so an entry is awaited before the file is read.
  EXPECT_TRUE(server.Voice().Process().WaitForLog("Kind: superadmin"));
  const std::string log = server.Voice().Log();
  size_t failures = 0;
  // Counts the entries by searching on from one past the last match. It checks the limit a second
  // time, from the server's side rather than from the answers.
  for (size_t pos = 0; (pos = log.find("login failed [IP: 127.0.0.1", pos)) != std::string::npos; ++pos) ++failures;
  EXPECT_LE(failures, 3u) << log;
}

TEST(QueryHostile, LastCommandShowsNoSecretOfLinesThatDoNotParse) {
  TQueryServer server;
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  auto typist = server.ConnectSuper();
  auto watcher = server.ConnectSuper();
  // The secrets stand behind a leading space, a leading tab, tabs as separators and a command in
  // capitals; the last line is an ordinary one. A filter that looked only for a lower-case command
  // at the start of the line would miss the first four or show part of them.
  for (const std::string& line : {std::string(" slogin root secret1"), std::string("\tdbsuseradd n secret2 secret2"),
                                  std::string("slogin\troot\tsecret3"), std::string("DBSUSERADD n secret4 secret4"),
                                  std::string("dbuserchangepw 1 secret5 secret5")}) {
    // Whether the line is accepted does not matter, only that it has become this connection's last
    // command.
    typist->Ask(line);
    const Lines lc = watcher->Ask("lc");
    // All five share the word "secret", so one search also finds a secret left over from an
    // earlier round.
    for (const auto& l : lc) EXPECT_EQ(l.find("secret"), std::string::npos) << line << " -> " << l;
  }
}

TEST(QueryHostile, ManyBusyConnectionsWhilePlayersTalk) {
  TQueryServer server;
  server.Process().SetIni("Main Config", "TCPQuery MaxConnectionsPerIP", "64");
  server.Voice().AddAccount("admin", "adminpw", true);
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  const std::string port = std::to_string(server.VoicePort());
  std::vector<std::unique_ptr<TTestClient>> players;
  for (int i = 0; i < 4; ++i) {
    players.push_back(std::make_unique<TTestClient>(server.VoicePort()));
    ASSERT_EQ(players.back()->Login({.NickName = "P" + std::to_string(i)}).Result, 1);
  }
  const std::string someone = std::to_string(players[0]->PlayerID());
  // Atomic, because all threads count in them. The threads only count; the checks follow on the
  // main thread after the join.
  std::atomic<int> incomplete{0}, replies{0};
  std::vector<std::thread> threads;
  // One address may check only a few passwords at once: the connections log in one after another, then
  // all work at once.
  std::mutex loginOrder;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&, t] {
      // The lock covers connecting, selecting and logging in, and an early return releases it as
      // well. It is given up before the loop, or the connections would work one after another.
      std::unique_lock order(loginOrder);
      TQueryClient q(server.QueryPort());
      if (q.ReadLine().value_or("") != "[VX]") return (void)++incomplete;
      // Even numbers are superadmins and odd ones server admins, 16 of each, so both sets of
      // rights are in use at once.
      const bool super = t % 2 == 0;
      q.Ask("sel " + port);
      if (q.Last(super ? "slogin root rootpw" : "login admin adminpw") != "OK") return (void)++incomplete;
      order.unlock();
      const char* mix[] = {"pl",   "cl",         "si",      "gi",       "dccl",
                           "gapl", "lc",         "banlist", "msg busy", "checkserverok",
                           "fp p", "dbuserlist", "rehash",  "log 3"};
      // Each thread starts at another place in the list of 14: number 0 with "pl", number 15 with
      // "cl", as 15 % 14 is 1.
      size_t i = static_cast<size_t>(t);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (std::chrono::steady_clock::now() < end) {
        const size_t k = i++;
        // Every seventh command gets a player's id. As 14 is twice 7, it falls on the entries 0
        // and 7 only: k = 0 sends "pl" with the id, k = 7 "banlist" with the id.
        Lines reply = q.Ask(std::string(mix[k % std::size(mix)]) + (k % 7 == 0 ? " " + someone : ""));
        if (reply.empty()) return (void)++incomplete;
        const std::string& last = reply.back();
        // Refusals are fine, since server admins lack some of these rights. What counts is that
        // each answer ends with a complete closing line and was not cut off or mixed with another.
        if (last != "OK" && last.rfind("ERROR, ", 0) != 0 && last != "error") return (void)++incomplete;
        ++replies;
      }
      if (!q.CleanEndings()) ++incomplete;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(incomplete.load(), 0);
  // More than 32 answers means more than one per connection on average, so an idle run does not
  // pass.
  EXPECT_GT(replies.load(), 32);
  // Players are still served, and so is the port.
  TTestClient late(server.VoicePort());
  EXPECT_EQ(late.Login({.NickName = "Late"}).Result, 1);
  EXPECT_EQ(server.ConnectSuper()->Ask("si").back(), "OK");
}

TEST(QueryHostile, GlobalsetKeepsServerIniToItsOwnLines) {
  TQueryServer server;
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  auto q = server.ConnectSuper(false);
  const auto ini = server.Process().File("server.ini");
  const std::string before = ReadFile(ini);
  // Three keys with six control characters each make 18 attempts. If "\r" were accepted, the value
  // could continue as a line "[Metrics]" and open a section of its own in server.ini.
  for (const char* key : {"hoster_gfx_url", "AllowedClientNameChars", "DisAllowedClientNameChars"})
    for (const char* lineBreak : {"\r", "\x0b", "\x0c", "\x1b", "\x7f", "\t"}) {
      const std::string b = lineBreak;
      EXPECT_EQ(q->Last(std::string("globalset ") + key + " x" + b + "[Metrics]" + b + "Enabled=1" + b +
                        "AllowFrom=127.0.0.1"),
                "ERROR, invalid characters")
          << key;
    }
  // The file is compared as a whole, so not even a partly written value would pass.
  EXPECT_EQ(ReadFile(ini), before);
  EXPECT_EQ(q->Last("globalset DisAllowedClientNameChars <> !"), "OK");
  // The line ends on both sides show that the setting stands on a line of its own.
  EXPECT_NE(ReadFile(ini).find("\nDisAllowedClientNameChars=<> !\n"), std::string::npos);

  // After a restart /metrics is as closed as before.
  q.reset();
  EXPECT_EQ(server.Voice().Stop(), 0);
  // The log of the first run is removed, so that what is read after the restart belongs to the
  // second.
  std::filesystem::remove(server.Process().LogPath());
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  // The query client serves as a plain TCP connection here; the request is written out by hand and
  // only the status line is read.
  TQueryClient http(server.Process().HttpPort());
  http.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(http.ReadLine().value_or(""), "HTTP/1.1 404 Not Found");
}

}  // namespace
}  // namespace vx::testing
