// Attacks on the web logins: rights that shrink while a session is open, guesses spread over look-alike
// successes and parallel requests, and floods of strangers' password checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "query_client.h"
#include "web_fixture.h"

namespace vx::testing {
namespace {

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
  return n;
}

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS").
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

TEST(WebLogins, ADemotedAdminsSessionEndsAtHisNextCommand) {
  TWebServer server;
  ASSERT_TRUE(server.StartWithAccounts());
  TWebClient admin(server.HttpPort());
  ASSERT_TRUE(admin.LoginServer(server.Port(), "admin", "adminpw"));
  ASSERT_EQ(admin.Get("/clients.html").Status, 200);
  // A superadmin takes the server-admin privilege away on the query port; the password stays the same.
  TQueryClient query(server.Process().QueryPort());
  ASSERT_EQ(query.ReadLine().value_or(""), "[VX]");
  ASSERT_EQ(query.Last("sel " + std::to_string(server.Port())), "OK");
  ASSERT_EQ(query.Last("slogin root rootpw"), "OK");
  const auto ids = query.Ask("dbuserid admin");
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(query.Last("dbuserchangeattribs " + ids[0] + " 0"), "OK");
  // His next command is refused and his session is gone: no new server admin.
  auto added = admin.Post(
      "/add_client.vxcmd",
      {{"CLIENTLOGINNAME", "evil"}, {"CLIENTPW1", "evilpw"}, {"CLIENTPW2", "evilpw"}, {"CLIENTSERVERADMIN", "1"}});
  EXPECT_EQ(added.Status, 403);
  EXPECT_EQ(query.Last("dbuserid evil"), "ERROR, no data available");
  EXPECT_NE(admin.Get("/index.html").Body.find("login.vxcmd"), std::string::npos);  // the login page again
}

TEST(WebLogins, ThreeWrongGuessesLockTheAddressWhateverSucceedsInBetween) {
  TWebServer server;
  // The attacker's own server account, named like the superadmin.
  server.AddAccount("root", "mine", true);
  server.AddSuperAdmin("root", "rootpw");
  ASSERT_TRUE(server.Start());
  const std::string from = "127.0.0.5";
  for (int guess = 0; guess < 3; ++guess) {
    EXPECT_FALSE(TWebClient(server.HttpPort(), from).LoginSuper("root", "guess" + std::to_string(guess)));
    if (guess < 2) {
      EXPECT_TRUE(TWebClient(server.HttpPort(), from).LoginServer(server.Port(), "root", "mine")) << guess;
    }
  }
  EXPECT_FALSE(TWebClient(server.HttpPort(), from).LoginSuper("root", "rootpw"));
  EXPECT_FALSE(TWebClient(server.HttpPort(), from).LoginServer(server.Port(), "root", "mine"));
  EXPECT_TRUE(TWebClient(server.HttpPort(), "127.0.0.6").LoginSuper("root", "rootpw"));
  const std::string log = server.Log();
  EXPECT_NE(log.find("login failed [IP: 127.0.0.5, Kind: superadmin, LoginName: root]"), std::string::npos) << log;
  EXPECT_EQ(log.find("guess0"), std::string::npos);
}

TEST(WebLogins, ParallelGuessesGetNoMoreChecksThanTheLockoutAllows) {
  TWebServer server;
  ASSERT_TRUE(server.StartWithAccounts());
  std::signal(SIGPIPE, SIG_IGN);
  const std::string from = "127.0.0.7";
  std::vector<std::thread> guessers;
  std::atomic<int> in{0};
  for (int i = 0; i < 10; ++i)
    guessers.emplace_back([&, i] {
      if (TWebClient(server.HttpPort(), from).LoginSuper("root", "guess" + std::to_string(i))) ++in;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const bool right = TWebClient(server.HttpPort(), from).LoginSuper("root", "rootpw");
  for (auto& g : guessers) g.join();
  EXPECT_FALSE(right);
  EXPECT_EQ(in.load(), 0);
  EXPECT_LE(CountOf(server.Log(), "login failed [IP: 127.0.0.7"), 3u) << server.Log();
}

TEST(WebLogins, StrangersPasswordFloodStaysWithinItsMemoryAndOthersGetIn) {
  // The sanitizer's quarantine keeps freed memory resident; keep it small so the figure is the server's.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "quarantine_size_mb=16").c_str(), 1);
  TWebServer server;
  ASSERT_TRUE(server.StartWithAccounts());
  std::signal(SIGPIPE, SIG_IGN);
  // One check first, so that the idle figure includes what any login costs once.
  ASSERT_TRUE(TWebClient(server.HttpPort()).LoginSuper("root", "rootpw"));
  const long idle = StatusKiB(server.Process().Pid(), "VmHWM");
  ASSERT_GT(idle, 0);
  // 16 wrong logins at once from each of 8 addresses, for names that exist and names that do not.
  std::vector<std::thread> flood;
  const auto start = std::chrono::steady_clock::now();
  for (int a = 0; a < 8; ++a)
    for (int i = 0; i < 16; ++i)
      flood.emplace_back([&, a, i] {
        TWebClient(server.HttpPort(), "127.0.1." + std::to_string(a + 1))
            .LoginSuper(i % 2 ? "root" : "nobody" + std::to_string(i), "wrong" + std::to_string(i));
      });
  // Meanwhile the superadmin logs in from his own address: the flood's addresses fill only their shares.
  const bool admitted = TWebClient(server.HttpPort(), "127.0.0.9").LoginSuper("root", "rootpw");
  for (auto& t : flood) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = StatusKiB(server.Process().Pid(), "VmHWM");
  std::printf("login flood: 128 wrong logins from 8 addresses in %.1f s; peak memory %ld MiB above idle\n", seconds,
              (peak - idle) / 1024);
  EXPECT_TRUE(admitted);
  EXPECT_LE(peak - idle, 256L * 1024);
}

}  // namespace
}  // namespace vx::testing
