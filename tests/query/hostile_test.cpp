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
#include <thread>

#include "query_client.h"
#include "test_client.h"

namespace vx::test {
namespace {

using Lines = std::vector<std::string>;

TEST(QueryHostile, OverlongLinesGarbageAndIdleConnections) {
  TQueryServer server;
  server.Process().SetIni("Main Config", "TCPQuery IdleTimeout", "2");
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  auto q = server.Connect();
  EXPECT_EQ(q->Ask(std::string("\x01\xff\x7f garbage\t\x1b[2J", 16)), Lines{"error"});
  EXPECT_EQ(q->Ask(std::string(16384, 'a')), Lines{"error"});
  EXPECT_EQ(q->Ask("sel " + std::string(16000, '9')), Lines{"ERROR, invalid number format"});
  q->SendLine(std::string(16385, 'b'));
  Lines rest;
  EXPECT_TRUE(q->WaitClosed(&rest));
  EXPECT_TRUE(rest.empty());
  // A line that never ends.
  auto endless = server.Connect();
  for (int i = 0; i < 4; ++i) endless->Send(std::string(8192, 'c'));
  EXPECT_TRUE(endless->WaitClosed());
  // Silence ends a connection after the idle time.
  auto idle = server.Connect();
  EXPECT_TRUE(idle->WaitClosed());
  // The server still serves.
  EXPECT_EQ(server.Connect()->Last("ver"), "OK");
}

TEST(QueryHostile, BusyPortIsLoggedAndTheProcessRunsOn) {
  // Another program listens on the query port.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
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
  close(holder);
  EXPECT_EQ(server.Voice().Stop(), 0);
}

TEST(QueryHostile, ShutdownWithOpenConnections) {
  TQueryServer server;
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  auto idle = server.Connect();
  auto busy = server.ConnectSuper();
  busy->SendLine("checkserverok");
  EXPECT_EQ(server.Voice().Stop(), 0);
  EXPECT_TRUE(idle->WaitClosed());
  EXPECT_NE(server.Voice().Log().find("Server shutdown finished"), std::string::npos);
}

TEST(QueryHostile, ConnectionLimits) {
  TQueryServer server;
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  std::vector<std::unique_ptr<TQueryClient>> open;
  for (int i = 0; i < 8; ++i) open.push_back(server.Connect());
  TQueryClient ninth(server.QueryPort());
  Lines rest;
  EXPECT_TRUE(ninth.WaitClosed(&rest));
  EXPECT_EQ(rest, Lines{"ERROR, too many connections"});
  // Another address has its own allowance.
  TQueryClient elsewhere(server.QueryPort(), "127.0.0.2");
  EXPECT_EQ(elsewhere.ReadLine().value_or(""), "[VX]");
  for (auto& c : open) EXPECT_EQ(c->Last("ver"), "OK");
}

TEST(QueryHostile, TotalConnectionLimitFromTheSettings) {
  TQueryServer server;
  server.Process().SetIni("Main Config", "TCPQuery MaxConnections", "4");
  server.Process().SetIni("Main Config", "TCPQuery MaxConnectionsPerIP", "100");
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  std::vector<std::unique_ptr<TQueryClient>> open;
  for (int i = 0; i < 4; ++i) open.push_back(server.Connect());
  TQueryClient fifth(server.QueryPort(), "127.0.0.3");
  Lines rest;
  EXPECT_TRUE(fifth.WaitClosed(&rest));
  EXPECT_EQ(rest, Lines{"ERROR, too many connections"});
}

TEST(QueryHostile, FloodOfFailedLoginsKeepsTheAddressLockedOut) {
  TQueryServer server;
  server.Process().SetIni("Main Config", "TCPQuery MaxConnectionsPerIP", "64");
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  // Many connections opened in advance, each trying a guess at the same time.
  std::vector<std::unique_ptr<TQueryClient>> clients;
  for (int i = 0; i < 24; ++i) clients.push_back(server.Connect());
  for (size_t i = 0; i < clients.size(); ++i) clients[i]->SendLine("slogin root guess" + std::to_string(i));
  int invalid = 0;
  for (auto& c : clients) {
    const std::string line = c->ReadLine().value_or("<closed>");
    if (line == "ERROR, invalid login") {
      ++invalid;
      continue;
    }
    EXPECT_TRUE(line == "Your password failed 3 consecutive times, please wait 10 minutes before trying again!" ||
                line == "You are still banned or a failed password try caused a 30 second delay!")
        << line;
    EXPECT_TRUE(c->WaitClosed());
  }
  // Only the first guesses get an answer at all; the rest are refused or closed.
  EXPECT_LE(invalid, 3);
  // Even the right password is refused from that address now.
  TQueryClient later(server.QueryPort());
  Lines rest;
  EXPECT_TRUE(later.WaitClosed(&rest));
  EXPECT_EQ(rest, Lines{"You are still banned or a failed password try caused a 30 second delay!"});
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
  std::atomic<int> incomplete{0}, replies{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&, t] {
      TQueryClient q(server.QueryPort());
      if (q.ReadLine().value_or("") != "[VX]") return (void)++incomplete;
      const bool super = t % 2 == 0;
      q.Ask("sel " + port);
      q.Ask(super ? "slogin root rootpw" : "login admin adminpw");
      const char* mix[] = {"pl",   "cl",         "si",      "gi",       "dccl",
                           "gapl", "lc",         "banlist", "msg busy", "checkserverok",
                           "fp p", "dbuserlist", "rehash",  "log 3"};
      size_t i = static_cast<size_t>(t);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (std::chrono::steady_clock::now() < end) {
        const size_t k = i++;
        Lines reply = q.Ask(std::string(mix[k % std::size(mix)]) + (k % 7 == 0 ? " " + someone : ""));
        if (reply.empty()) return (void)++incomplete;
        const std::string& last = reply.back();
        if (last != "OK" && last.rfind("ERROR, ", 0) != 0 && last != "error") return (void)++incomplete;
        ++replies;
      }
      if (!q.CleanEndings()) ++incomplete;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(incomplete.load(), 0);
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
  for (const char* key : {"hoster_gfx_url", "AllowedClientNameChars", "DisAllowedClientNameChars"})
    for (const char* lineBreak : {"\r", "\x0b", "\x0c", "\x1b", "\x7f", "\t"}) {
      const std::string b = lineBreak;
      EXPECT_EQ(q->Last(std::string("globalset ") + key + " x" + b + "[Metrics]" + b + "Enabled=1" + b +
                        "AllowFrom=127.0.0.1"),
                "ERROR, invalid characters")
          << key;
    }
  EXPECT_EQ(ReadFile(ini), before);
  EXPECT_EQ(q->Last("globalset DisAllowedClientNameChars <> !"), "OK");
  EXPECT_NE(ReadFile(ini).find("\nDisAllowedClientNameChars=<> !\n"), std::string::npos);

  // After a restart /metrics is as closed as before.
  q.reset();
  EXPECT_EQ(server.Voice().Stop(), 0);
  std::filesystem::remove(server.Process().LogPath());
  ASSERT_TRUE(server.Start()) << server.Voice().Log();
  TQueryClient http(server.Process().HttpPort());
  http.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(http.ReadLine().value_or(""), "HTTP/1.1 404 Not Found");
}

}  // namespace
}  // namespace vx::test
