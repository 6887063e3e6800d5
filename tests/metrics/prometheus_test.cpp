// The /metrics document checked by Prometheus's own tools: promtool's format
// and lint check, the README's alert rules, and a real Prometheus server that
// scrapes the running binary every second and is asked over its HTTP API.
#include <gtest/gtest.h>

#include <thread>

#include "metrics_fixture.h"
#include "test_client.h"

namespace vx::testing {
namespace {

const std::string kRulesFile = std::string(VX_SOURCE_DIR) + "/dist/prometheus/voxmere.rules.yml";

#define VX_NEED_PROMETHEUS()                                                                              \
  do {                                                                                                    \
    if (PrometheusTool("promtool").empty() || PrometheusTool("prometheus").empty()) {                     \
      if (PrometheusRequired()) FAIL() << "VX_REQUIRE_PROMETHEUS is set but prometheus is not installed"; \
      GTEST_SKIP() << "prometheus (Debian package prometheus) is not installed; skipped";                 \
    }                                                                                                     \
  } while (0)

TEST(Prometheus, PromtoolAcceptsTheDocumentAndTheReadmeRules) {
  VX_NEED_PROMETHEUS();
  TMetricsServer server;
  server.EnableMetrics();
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Process().WaitForLog("Server init finished"));
  TTestClient player(server.Port());
  ASSERT_EQ(player.Login({.NickName = "Dave"}).Result, 1);
  TTestClient refused(server.Port());
  ASSERT_TRUE(refused.SendLogin({.NickName = "Dave"}));
  RawRequest(server.Process().QueryPort(), "sel 1\nquit\n");

  THttpAnswer answer = server.Scrape();
  ASSERT_EQ(answer.Status, 200);
  TTempDir dir;
  WriteFile(dir.Path() / "metrics.txt", answer.Body);
  TRunResult check = Promtool({"check", "metrics"}, dir.Path() / "metrics.txt");
  EXPECT_EQ(check.ExitCode, 0) << check.Stdout << check.Stderr << "\n" << answer.Body;
  EXPECT_EQ(check.Stdout + check.Stderr, "") << "promtool found problems";

  // The example rules of the README are the checked file, word for word.
  TRunResult rules = Promtool({"check", "rules", kRulesFile});
  EXPECT_EQ(rules.ExitCode, 0) << rules.Stdout << rules.Stderr;
  EXPECT_NE(rules.Stdout.find("SUCCESS: 3 rules found"), std::string::npos) << rules.Stdout;
  EXPECT_NE(ReadFile(std::string(VX_SOURCE_DIR) + "/README.md").find(ReadFile(kRulesFile)), std::string::npos)
      << "README.md must show " << kRulesFile << " unchanged";
}

TEST(Prometheus, RealServerScrapesPlayersOnline) {
  VX_NEED_PROMETHEUS();
  const std::string token = "prom-token-5d1e";
  TMetricsServer server;
  server.EnableMetrics("127.0.0.1,::1", token);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Process().WaitForLog("Server init finished"));
  std::vector<std::unique_ptr<TTestClient>> players;
  for (const char* nick : {"Erin", "Frank"}) {
    players.push_back(std::make_unique<TTestClient>(server.Port()));
    ASSERT_EQ(players.back()->Login({.NickName = nick}).Result, 1);
  }

  // Scraping with the token, and with the README's rules loaded (a rule it cannot load stops it).
  TPrometheus prometheus("127.0.0.1:" + std::to_string(server.HttpPort()), token, kRulesFile);
  ASSERT_TRUE(prometheus.WaitReady()) << prometheus.Log();
  const std::string query = "voxmere_players_online{job=\"voxmere\",port=\"" + std::to_string(server.Port()) + "\"}";
  std::optional<double> online;
  for (int i = 0; i < 600 && online != 2.0; ++i) {
    std::this_thread::sleep_for(100ms);
    online = prometheus.QueryValue(query);
  }
  EXPECT_EQ(online, 2.0) << prometheus.Log();
  EXPECT_EQ(prometheus.QueryValue("up{job=\"voxmere\"}"), 1.0);
  EXPECT_EQ(prometheus.QueryValue("count(ALERTS{alertname=\"VoxmereDown\"})"), std::nullopt);
}

}  // namespace
}  // namespace vx::testing
