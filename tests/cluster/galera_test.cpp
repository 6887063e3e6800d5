// Hosts sharing a Galera cluster of three MariaDB nodes, each host on a node of its own: claims racing on
// two nodes never give one server to two hosts (a certification conflict means "not taken"), and when a
// node dies the members on the other nodes serve on while the member that lost its node fences its
// server, which then runs on one of the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cluster_fixture.h"
#include "galera_cluster.h"
#include "storage/lease_store.h"
#include "storage/mysql_storage.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;

const char kDatabase[] = "vx_galera";
const char kUser[] = "vx_galera";
const char kPassword[] = "galerapw";

class GaleraCluster : public TClusterFixture {
 protected:
  void SetUp() override {
    VX_GALERA_OR_SKIP(galera);
    galera->CreateDatabase(kDatabase, kUser, kPassword);
  }
  void TearDown() override {
    TClusterFixture::TearDown();
    galera.reset();
  }
  std::vector<std::string> Query(const std::string& sql) override { return galera->Query(0, sql, kDatabase); }
  // A connection of our own to a node, as a member has.
  std::unique_ptr<TDBExpressStorage> Connect(int node) {
    galera->WriteIni(dir.Path() / ("node" + std::to_string(node) + ".ini"), node, kDatabase, kUser, kPassword);
    auto storage = std::make_unique<TDBExpressStorage>(dir.Path() / ("node" + std::to_string(node) + ".ini"));
    storage->StatementDir = RuntimeDir() + "/mysql_sql/";
    return storage;
  }

  TTempDir dir;
  std::unique_ptr<TGaleraTestCluster> galera;
};

TEST_F(GaleraCluster, ClaimsRacingOnTwoNodesNeverGiveOneServerToTwoHosts) {
  auto a = Connect(0), b = Connect(1);
  ASSERT_TRUE(TLeaseStore(*a).CreateTables(RuntimeDir() + "/mysql_sql/"));
  constexpr int kServers = 60;
  std::vector<bool> tookA(kServers + 1), tookB(kServers + 1);
  // Both hosts ask for every server at the same moment, each on its own node.
  std::barrier start(2);
  auto race = [&](TCustomStorage& storage, const std::string& host, std::vector<bool>& took) {
    for (int id = 1; id <= kServers; ++id) {
      start.arrive_and_wait();
      took[static_cast<size_t>(id)] = TLeaseStore(storage).TakeLease(id, host, 30);
    }
  };
  std::thread ta([&] { race(*a, "a", tookA); });
  std::thread tb([&] { race(*b, "b", tookB); });
  ta.join();
  tb.join();
  int both = 0, neither = 0;
  const std::map<int32_t, std::string> holders = Holders();
  for (int id = 1; id <= kServers; ++id) {
    const size_t i = static_cast<size_t>(id);
    both += tookA[i] && tookB[i];
    neither += !tookA[i] && !tookB[i];
    // Whoever was told it took the lease is the one the database names.
    const std::string holder = holders.count(id) ? holders.at(id) : "";
    if (tookA[i] || tookB[i]) {
      EXPECT_EQ(holder, tookA[i] ? "a" : "b") << id;
    }
  }
  EXPECT_EQ(both, 0);
  std::printf("%d races on two nodes: %d won by a, %d by b, %d lost by both (a conflict, tried again next round)\n",
              kServers, static_cast<int>(std::count(tookA.begin(), tookA.end(), true)),
              static_cast<int>(std::count(tookB.begin(), tookB.end(), true)), neither);
  // A lease taken is not taken again by the other host through its node while it is valid.
  for (int id = 1; id <= kServers; ++id) {
    const size_t i = static_cast<size_t>(id);
    if (tookA[i] || tookB[i]) {
      EXPECT_FALSE(TLeaseStore(tookA[i] ? *b : *a).TakeLease(id, tookA[i] ? "b" : "a", 30)) << id;
    }
  }
}

TEST_F(GaleraCluster, MembersOnTheOtherNodesServeOnWhenANodeDies) {
  // Longer leases than on one server: the surviving nodes hold back commits for a few seconds until the
  // dead node is out of the group, and their members must not fence meanwhile.
  constexpr int kLease = 12, kRenew = 2;
  for (int n = 1; n <= 3; ++n)
    AddHost(
        n, [&, n](const std::filesystem::path& ini) { galera->WriteIni(ini, n - 1, kDatabase, kUser, kPassword); },
        kLease, kRenew);
  for (auto& host : hosts) host->Start();
  for (auto& host : hosts) ASSERT_TRUE(host->WaitForLog("Server init finished", 90s)) << host->Log();
  AddServers(2);
  ASSERT_GE(WaitForSpread({{"h1", 1}, {"h2", 1}, {"h3", 1}}, 60s), 0) << ::testing::PrintToString(ServersPerHost());
  std::map<std::string, uint16_t> portOf;
  for (const auto& [id, host] : Holders()) portOf[host] = PortOf(id);

  TAnswerProbe probe({HostAddress(1), HostAddress(2), HostAddress(3)}, {portOf["h1"], portOf["h2"], portOf["h3"]});
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(probe.LastAnswerer(portOf["h3"], 0), HostAddress(3));
  galera->Kill(2);
  const double killedAt = probe.Now();
  EXPECT_TRUE(hosts[2]->WaitForLog("stopped, its lease could not be renewed in time", 30s)) << hosts[2]->Log();
  // Its server goes to h1 or h2 (whichever takes it first); the probe shows when it answers there.
  double moved = -1;
  while (probe.Now() < killedAt + 40 && moved < 0) {
    const std::string now = probe.LastAnswerer(portOf["h3"], probe.Now() - 0.5);
    if (now == HostAddress(1) || now == HostAddress(2)) moved = probe.Now();
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(moved, 0) << ::testing::PrintToString(ServersPerHost());
  std::this_thread::sleep_for(2s);
  const std::map<std::string, int> spread = ServersPerHost();
  EXPECT_EQ(spread.count("h3"), 0u);
  EXPECT_EQ(spread.at("h1") + spread.at("h2"), 3) << ::testing::PrintToString(spread);
  std::printf("node of h3 killed at %.1f s; its server answered elsewhere at %.1f s\n", killedAt, moved);

  // h1 and h2 never stopped serving their own servers: no gap of more than a few probe rounds.
  const auto answers = probe.Answers();
  for (const char* host : {"h1", "h2"}) {
    double last = killedAt;
    for (const auto& answer : answers)
      if (answer.Port == portOf[host] && answer.At > killedAt) {
        EXPECT_LT(answer.At - last, 1.5) << host << " fell silent at " << last << " s";
        last = answer.At;
      }
    EXPECT_GT(last, probe.Now() - 1) << host;
  }
  // Each port answered by one host at a time: h3's port passes once, to the host that took it.
  std::map<uint16_t, std::vector<std::string>> order;
  for (const auto& answer : answers) {
    auto& seen = order[answer.Port];
    if (seen.empty() || seen.back() != answer.Address) seen.push_back(answer.Address);
  }
  EXPECT_EQ(order[portOf["h1"]], (std::vector<std::string>{HostAddress(1)}));
  EXPECT_EQ(order[portOf["h2"]], (std::vector<std::string>{HostAddress(2)}));
  ASSERT_EQ(order[portOf["h3"]].size(), 2u) << ::testing::PrintToString(order[portOf["h3"]]);
  EXPECT_EQ(order[portOf["h3"]][0], HostAddress(3));
  EXPECT_NE(order[portOf["h3"]][1], HostAddress(3));
}

}  // namespace
}  // namespace vx::testing
