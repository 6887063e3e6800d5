// Hostile use of the web administration by accounts that may log in: floods
// of logins that must end nobody else's session, and settings texts that try
// to write keys and sections of their own into server.ini.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "web_fixture.h"

namespace vx::testing {
namespace {

bool Overview(TWebClient& web) { return web.Get("/index.html").Body.find("<h1>Overview</h1>") != std::string::npos; }

TEST(WebSessionCaps, AFloodOfOneAccountsLoginsEndsNobodyElsesSession) {
  TWebServer server;
  ASSERT_TRUE(server.StartWithAccounts());
  TWebClient root(server.HttpPort());
  ASSERT_TRUE(root.LoginSuper("root", "rootpw"));
  // The first login verifies the password; the flood's logins then find it in the credential cache.
  TWebClient first(server.HttpPort());
  ASSERT_TRUE(first.LoginServer(server.Port(), "admin", "adminpw"));

  // More logins than the whole store holds; each thread from an address of its own, so that the web
  // port's connection cap per address stays out of the way.
  std::signal(SIGPIPE, SIG_IGN);  // a refused connection shows as a failed login, not as the end of the test
  constexpr int kThreads = 6, kLoginsEach = 175;
  std::atomic<int> accepted{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, source = "127.0.0." + std::to_string(10 + t)] {
      for (int i = 0; i < kLoginsEach; ++i) {
        TWebClient web(server.HttpPort(), source);
        auto answer =
            web.Post("/login.vxcmd",
                     {{"serverport", std::to_string(server.Port())}, {"username", "admin"}, {"password", "adminpw"}});
        if (answer.Location == "/index.html") ++accepted;
      }
    });
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d of %d logins of one account accepted in %.1f s\n", accepted.load(), kThreads * kLoginsEach, seconds);
  EXPECT_EQ(accepted.load(), kThreads * kLoginsEach);

  // The superadmin is still logged in and still works.
  EXPECT_TRUE(Overview(root));
  EXPECT_EQ(BoxText(root.Post("/add_sclient.vxcmd",
                              {{"CLIENTLOGINNAME", "after"}, {"CLIENTPW1", "pw"}, {"CLIENTPW2", "pw"}})),
            "the user after was added to server");
  // Only the account's own oldest sessions gave way to its newer ones.
  EXPECT_NE(first.Get("/index.html").Body.find("name=\"serverport\""), std::string::npos);
  TWebClient latest(server.HttpPort());
  EXPECT_TRUE(latest.LoginServer(server.Port(), "admin", "adminpw"));
  EXPECT_TRUE(Overview(latest));
}

TEST(WebSessionCaps, AnAddressBeyondItsShareIsRefusedAndEndsNobodysSession) {
  TWebServer server;
  for (int a = 1; a <= 5; ++a) server.AddAccount("sa" + std::to_string(a), "sapw", true);
  ASSERT_TRUE(server.StartWithAccounts());
  TWebClient root(server.HttpPort());
  ASSERT_TRUE(root.LoginSuper("root", "rootpw"));
  // Four accounts with eight sessions each fill the share of 127.0.0.3.
  std::vector<std::unique_ptr<TWebClient>> held;
  for (int a = 1; a <= 4; ++a)
    for (int k = 0; k < 8; ++k) {
      held.push_back(std::make_unique<TWebClient>(server.HttpPort(), "127.0.0.3"));
      ASSERT_TRUE(held.back()->LoginServer(server.Port(), "sa" + std::to_string(a), "sapw")) << a << " " << k;
    }
  TWebClient fifth(server.HttpPort(), "127.0.0.3");
  EXPECT_FALSE(fifth.LoginServer(server.Port(), "sa5", "sapw"));
  EXPECT_TRUE(server.Process().WaitForLog("login refused, too many sessions [IP: 127.0.0.3]"));
  for (auto& web : held) EXPECT_TRUE(Overview(*web));
  EXPECT_TRUE(Overview(root));
  // From another address the same account logs in.
  TWebClient elsewhere(server.HttpPort(), "127.0.0.4");
  EXPECT_TRUE(elsewhere.LoginServer(server.Port(), "sa5", "sapw"));
}

TEST(WebSettingsInjection, LineBreaksInBasicSettingsNeverReachServerIni) {
  TWebServer server;
  ASSERT_TRUE(server.StartWithAccounts());
  TWebClient root(server.HttpPort());
  ASSERT_TRUE(root.LoginSuper("root", "rootpw"));
  const auto ini = server.Process().File("server.ini");
  const std::string before = ReadFile(ini);
  ASSERT_NE(before.find("[WebPost]"), std::string::npos);
  for (const char* field : {"BASIC_ADMINEMAIL", "BASIC_ISPLINKURL", "BASIC_ISPNAME", "WEBPOST_POSTURL"})
    for (const char* lineBreak : {"\n", "\r", "\r\n", "\x0b"}) {
      const std::string b = lineBreak;
      const std::string value = "x" + b + "[Metrics]" + b + "Enabled=1" + b + "AllowFrom=127.0.0.1" + b + "Token=";
      auto answer = root.Post("/settings_basic.vxcmd", {{"basic_country", "0"}, {field, value}});
      EXPECT_EQ(BoxText(answer), "invalid characters") << field;
    }
  EXPECT_EQ(ReadFile(ini), before);
  // An ordinary text is still saved.
  root.Post("/settings_basic.vxcmd", {{"basic_country", "0"}, {"BASIC_ADMINEMAIL", "admin@example.org"}});
  EXPECT_NE(ReadFile(ini).find("AdminEmail=admin@example.org\n"), std::string::npos);

  // After a restart /metrics is as closed as before.
  EXPECT_EQ(server.Stop(), 0);
  std::filesystem::remove(server.Process().LogPath());
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(TWebClient(server.HttpPort()).Get("/metrics").Status, 404);
}

}  // namespace
}  // namespace vx::testing
