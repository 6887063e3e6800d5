// The /metrics document of the running server over HTTP: off by default,
// access by address and token, the figures it shows, and hostile requests.
#include <gtest/gtest.h>

#include <thread>

#include "command_fixture.h"
#include "metrics_fixture.h"
#include "test_client.h"

namespace vx::testing {
namespace {

constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// Scrapes anew up to 300 times with 50 ms between, so about 15 seconds plus the requests. A
// missing sample is an empty optional, which equals no number and lets the wait go on. The scrapes
// themselves add to the web request counters.
bool WaitForSample(TMetricsServer& server, const std::string& series, double value) {
  for (int i = 0; i < 300; ++i) {
    if (SampleValue(server.Scrape().Body, series) == value) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(Metrics, AbsentWhenDisabled) {
  TMetricsServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Process().WaitForLog("Server init finished"));
  TWebClient web(server.HttpPort());
  // The second path checks that a query string does not lead round the switched-off page.
  for (const char* path : {"/metrics", "/metrics?x=1"}) {
    THttpAnswer answer = web.Get(path);
    EXPECT_EQ(answer.Status, 404) << path;
    EXPECT_EQ(answer.Body.find("voxmere_"), std::string::npos);
  }
  // The setting is written back, switched off, for the operator to find.
  const std::string ini = ReadFile(server.Process().File("server.ini"));
  // One string for the whole section, so key order and the defaults are both fixed by this check.
  EXPECT_NE(ini.find("[Metrics]\nEnabled=0\nAllowFrom=127.0.0.1,::1\nToken=\n"), std::string::npos) << ini;
}

TEST(Metrics, ShowsPlayersLoginsAndPortsWithoutNames) {
  TMetricsServer server;
  server.EnableMetrics();
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Process().WaitForLog("Server init finished"));

  // The clients are held until the end of the test so that three players are online at the scrape.
  std::vector<std::unique_ptr<TTestClient>> clients;
  for (const char* nick : {"Alice", "Bob", "Carol"}) {
    clients.push_back(std::make_unique<TTestClient>(server.Port()));
    ASSERT_EQ(clients.back()->Login({.NickName = nick}).Result, 1);
  }
  // This login must add to the refused count but not to the players: 3 online, 3 accepted and 1
  // with code -4 below.
  TTestClient refused(server.Port());
  auto reply = refused.SendLogin({.NickName = "Alice"});  // nickname in use
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Result, -4);
  // The query port counts its commands.
  RawRequest(server.Process().QueryPort(), "sel " + std::to_string(server.Port()) + "\nnosuchcommand\nquit\n");

  THttpAnswer answer = server.Scrape();
  ASSERT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.ContentType, kContentType);
  const std::string& doc = answer.Body;
  // A missing sample is an empty optional and fails these equalities. The lower bounds use
  // value_or with a figure outside the bound, such as -1 for the uptime, so absence fails there
  // too.
  EXPECT_EQ(SampleValue(doc, ServerSeries(server, "voxmere_players_online")), 3) << doc;
  // 16 is the MaxUsers default of TServerSeed.
  EXPECT_EQ(SampleValue(doc, ServerSeries(server, "voxmere_max_users")), 16);
  EXPECT_GE(SampleValue(doc, ServerSeries(server, "voxmere_channels")).value_or(0), 1);
  EXPECT_EQ(SampleValue(doc, ServerSeries(server, "voxmere_logins_total", "code=\"1\",result=\"accepted\"")), 3);
  EXPECT_EQ(SampleValue(doc, ServerSeries(server, "voxmere_logins_total", "code=\"-4\",result=\"nickname_in_use\"")),
            1);
  EXPECT_GT(SampleValue(doc, ServerSeries(server, "voxmere_received_datagrams_total")).value_or(0), 0);
  EXPECT_GT(SampleValue(doc, ServerSeries(server, "voxmere_sent_bytes_total")).value_or(0), 0);
  EXPECT_EQ(SampleValue(doc, "voxmere_virtual_servers"), 1);
  EXPECT_EQ(SampleValue(doc, "voxmere_query_commands_total{command=\"sel\"}"), 1);
  // nosuchcommand is counted under the fixed label unknown, so here the text typed by a client
  // does not turn into a label.
  EXPECT_EQ(SampleValue(doc, "voxmere_query_commands_total{command=\"unknown\"}"), 1);
  EXPECT_EQ(SampleValue(doc, "voxmere_query_connections_total"), 1);
  EXPECT_GT(SampleValue(doc, "voxmere_storage_statements_total").value_or(0), 0);
  EXPECT_GT(SampleValue(doc, "voxmere_uptime_seconds").value_or(-1), 0);
  EXPECT_NE(doc.find("voxmere_build_info{version=\"2.0.22.3\"} 1\n"), std::string::npos);
  // Numbers only: no nickname, address or password.
  for (const char* secret : {"Alice", "Bob", "Carol", "Test Server", "127.0.0.1"})
    EXPECT_EQ(doc.find(secret), std::string::npos) << secret;

  // A player who quits is no longer online; a scrape counts as a web request.
  clients.front()->Quit();
  // The server handles the quit in its own time, so the figure is polled until it falls from 3 to
  // 2.
  EXPECT_TRUE(WaitForSample(server, ServerSeries(server, "voxmere_players_online"), 2));
  // At least two answers came before this one: the scrape into answer and one or more from
  // WaitForSample.
  EXPECT_GE(SampleValue(server.Scrape().Body, "voxmere_web_requests_total{status=\"200\"}").value_or(0), 2);
}

TEST(Metrics, CountsRelayedAndMutedVoice) {
  TMetricsServer server;
  server.EnableMetrics();
  server.SeedChannel({.Name = "Default", .Default = true});
  server.SeedChannel({.Name = "Stage", .Moderated = true});
  PrepareServer(server);
  server.Process().SetIni("Voice", "max_delay_ms", "0");  // a loaded machine must not turn frames late
  ASSERT_TRUE(server.Start());
  auto a = Join(server, {.NickName = "A"});
  auto b = Join(server, {.NickName = "B"});
  auto c = Join(server, {.NickName = "C"}, {.Channel = "Stage"});
  auto d = Join(server, {.NickName = "D"}, {.Channel = "Stage"});
  // Each talker has one listener in the channel: B hears A, and D would hear C if C's voice were
  // let through.
  const std::vector<TTestClient*> all{a.get(), b.get(), c.get(), d.get()};
  for (int i = 0; i < 3; ++i) a->SendVoice(0, Bytes("heard"));
  for (int i = 0; i < 2; ++i) c->SendVoice(0, Bytes("unheard"));  // no voice right in a moderated channel
  // Done before the scrape, as counters read while frames are still under way would be too low.
  Settle(*a, *b, all);
  Settle(*c, *a, all);
  ASSERT_EQ(Heard(*b, "heard"), 3u);
  ASSERT_EQ(Heard(*d, "unheard"), 0u);

  const std::string doc = server.Scrape().Body;
  EXPECT_EQ(SampleValue(doc, ServerSeries(server, "voxmere_voice_frames_dropped_total", "reason=\"muted\"")), 2) << doc;
  // Three frames for B and the two whispers of Settle.
  EXPECT_EQ(SampleValue(doc, ServerSeries(server, "voxmere_voice_frames_relayed_total")), 5);
  EXPECT_EQ(SampleValue(doc, ServerSeries(server, "voxmere_players_online")), 4);
}

TEST(Metrics, RefusedFromAnAddressOutsideAllowFrom) {
  TMetricsServer server;
  server.EnableMetrics("127.0.0.2");
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Process().WaitForLog("Server init finished"));
  THttpAnswer refused = server.Scrape();
  EXPECT_EQ(refused.Status, 403);
  EXPECT_EQ(refused.Body.find("voxmere_"), std::string::npos);
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string allowed = RawRequest(server.HttpPort(), request, "127.0.0.2");
  EXPECT_EQ(allowed.rfind("HTTP/1.1 200", 0), 0u) << allowed.substr(0, 200);
  EXPECT_NE(allowed.find("voxmere_players_online{"), std::string::npos);
}

TEST(Metrics, ThroughAReverseProxyOnlyWithAToken) {
  TMetricsServer server;
  server.EnableMetrics("127.0.0.1");  // the proxy's address, and no token
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Process().WaitForLog("Server init finished"));
  // The direct request succeeds first, so the refusals below come from the added header and not
  // from the address.
  EXPECT_EQ(server.Scrape().Status, 200);
  // Behind a proxy every reader has the proxy's address: the address list cannot tell them apart.
  TWebClient web(server.HttpPort());
  // HTTP header names ignore case, hence the same name in two spellings.
  for (const char* header : {"X-Forwarded-For", "Forwarded", "X-Real-IP", "x-forwarded-for"}) {
    THttpAnswer answer = web.Get("/metrics", {{header, "203.0.113.9"}});
    EXPECT_EQ(answer.Status, 403) << header;
    EXPECT_EQ(answer.Body.find("voxmere_"), std::string::npos) << header;
  }
}

TEST(Metrics, TokenRequiredWhenSetAndNeverLogged) {
  const std::string token = "tok-8f3a91c2e7";
  TMetricsServer server;
  server.EnableMetrics("127.0.0.1", token);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Process().WaitForLog("Server init finished"));

  struct Case {
    std::string Authorization;
    int Status;
  };
  // One character short and one too many rule out a mere prefix comparison. The right token under
  // Basic or without a scheme is refused as well, while bearer in lower case passes, since scheme
  // names ignore case in HTTP.
  const Case cases[] = {
      {"", 401},
      {"Bearer wrong", 401},
      {"Bearer " + token.substr(0, token.size() - 1), 401},
      {"Bearer " + token + "x", 401},
      {"Basic " + token, 401},
      {token, 401},
      {"Bearer " + token, 200},
      {"bearer " + token, 200},
  };
  for (const auto& c : cases) {
    THttpAnswer answer = server.Scrape(c.Authorization);
    EXPECT_EQ(answer.Status, c.Status) << c.Authorization;
    if (c.Status == 401) {
      EXPECT_EQ(answer.Headers.find("WWW-Authenticate")->second, "Bearer realm=\"metrics\"");
      EXPECT_EQ(answer.Body.find("voxmere_"), std::string::npos);
    }
  }
  // Hostile readers: a huge header, a flood of guesses, other methods. The server answers each and
  // still serves the rightful reader afterwards.
  EXPECT_NE(server.Scrape("Bearer " + std::string(100000, 'a')).Status, 200);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(server.Scrape("Bearer guess" + std::to_string(i)).Status, 401);
  // Carries the right token, so the 405 is about the method and not about access.
  const std::string post =
      RawRequest(server.HttpPort(), "POST /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(post.rfind("HTTP/1.1 405", 0), 0u) << post.substr(0, 200);
  THttpAnswer ok = server.Scrape("Bearer " + token);
  EXPECT_EQ(ok.Status, 200);
  // 6 refused rows of the table and 100 guesses make 106. It is a lower bound because the huge
  // header may or may not have been counted as 401.
  EXPECT_GE(SampleValue(ok.Body, "voxmere_web_requests_total{status=\"401\"}").value_or(0), 106);

  // Stopping first puts the shutdown lines into the searched output too.
  server.Stop();
  EXPECT_EQ(server.Log().find(token), std::string::npos);
  EXPECT_EQ(server.Process().Stdout().find(token), std::string::npos);
}

}  // namespace
}  // namespace vx::testing
