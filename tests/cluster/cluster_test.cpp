// Hosts sharing one MariaDB database divide the virtual servers: the first start creates one default
// server and one pair of accounts whatever starts together, six servers run two per host, the servers of
// a killed host run on the others within a lease and a renewal, a graceful stop hands them over at once,
// and a host frozen past its lease never answers for a server it lost. Each host is a real process on
// its own loopback address.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "cluster_fixture.h"
#include "local_endpoints.h"
#include "metrics_fixture.h"
#include "test_client.h"
#include "web_fixture.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;

using ClusterTest = TMariaDBClusterTest;

// The server-list announcement of a server, from the address and port it runs on; "" when none came
// within the time.
std::string AnnouncedFrom(TUdpReceiver& receiver, uint16_t port, const std::string& notFrom,
                          std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until)
    if (auto d = receiver.Receive(1s); d && d->SourcePort == port && d->SourceIP != notFrom) return d->SourceIP;
  return "";
}

TEST_F(ClusterTest, ServersSpreadEvenlyAndMoveWhenAHostDiesOrStops) {
  // Every host announces the servers it runs to the test's server-list receiver, every second.
  TUdpReceiver receiver;
  for (int n = 1; n <= 3; ++n) {
    TServerProcess& host = AddHost(n);
    host.SetIni("WebPost", "AnnounceHost", "127.0.0.1:" + std::to_string(receiver.Port()));
    host.SetIni("WebPost", "FirstPostDelay", "1");
    host.SetIni("WebPost", "PostInterval", "1");
  }
  // Started together on an empty database.
  for (auto& host : hosts) host->Start();
  for (auto& host : hosts) ASSERT_TRUE(host->WaitForLog("Server init finished")) << host->Log();
  EXPECT_EQ(Query("SELECT count(*) FROM vx2_servers"), std::vector<std::string>{"1"});
  EXPECT_EQ(Query("SELECT count(*) FROM vx2_clients"), std::vector<std::string>{"2"});
  int created = 0;
  for (auto& host : hosts) created += host->Log().find("Default VirtualServer created") != std::string::npos;
  EXPECT_EQ(created, 1);

  AddServers(5);
  const double spread = WaitForSpread({{"h1", 2}, {"h2", 2}, {"h3", 2}}, 30s);
  ASSERT_GE(spread, 0) << ::testing::PrintToString(ServersPerHost());
  std::printf("six servers spread over three hosts in %.1f s\n", spread);

  int32_t moving = 0;
  for (const auto& [id, host] : Holders())
    if (host == "h1") moving = id;
  const uint16_t movingPort = PortOf(moving);
  EXPECT_EQ(AnnouncedFrom(receiver, movingPort, "", 10s), HostAddress(1));
  // A channel stored meanwhile, which only a start that reads the database shows.
  Query("INSERT INTO vx2_channels (i_channel_server_id, s_channel_name, s_channel_description) VALUES (" +
        std::to_string(moving) + ", 'Kept', '')");

  // A dead host's servers run on the others within a lease and a renewal (and a round of slack).
  hosts[0]->Stop(SIGKILL);
  const double failover = WaitForSpread({{"h2", 3}, {"h3", 3}}, 20s);
  ASSERT_GE(failover, 0) << ::testing::PrintToString(ServersPerHost());
  EXPECT_LE(failover, kLeaseSeconds + 2 * kRenewSeconds + 1);
  std::printf("fail-over after kill -9: %.1f s\n", failover);
  // The list hears of the moved server from its new host, on the same port.
  const std::string announcer = AnnouncedFrom(receiver, movingPort, HostAddress(1), 10s);
  EXPECT_TRUE(announcer == HostAddress(2) || announcer == HostAddress(3)) << announcer;
  EXPECT_EQ(announcer, Holders()[moving] == "h2" ? HostAddress(2) : HostAddress(3));
  // A player logs in there (again: the voice protocol has no resumption) and finds the stored channels.
  {
    TTestClient player(movingPort, announcer, HostAddress(4));
    ASSERT_EQ(player.Login().Result, 1);
    std::vector<std::string> names;
    for (const auto& channel : player.Channels()) names.push_back(channel.Name);
    std::vector<std::string> stored =
        Query("SELECT s_channel_name FROM vx2_channels WHERE i_channel_server_id = " + std::to_string(moving) +
              " ORDER BY s_channel_name");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, stored);
  }

  // A graceful stop gives its servers up at once.
  ASSERT_EQ(hosts[1]->Stop(SIGTERM), 0);
  const double handover = WaitForSpread({{"h3", 6}}, 20s);
  ASSERT_GE(handover, 0) << ::testing::PrintToString(ServersPerHost());
  EXPECT_LE(handover, 2 * kRenewSeconds + 1);
  std::printf("hand-over after a graceful stop: %.1f s\n", handover);
  // Every server runs on h3 (a lease is taken before its server starts).
  for (int id = 1; id <= 6; ++id)
    EXPECT_TRUE(hosts[2]->WaitForLog("Started VirtualServer id:" + std::to_string(id) + " ", 10s))
        << id << hosts[2]->Log();
}

// A host frozen (SIGSTOP) past its lease loses its server to the other host; resumed, it answers no
// datagram for it, not even the ones that waited in its socket meanwhile, and stops it. Each port is
// answered by one host at a time: once the new host answered, the old one never does again.
TEST_F(ClusterTest, AFrozenHostThatResumesNeverAnswersForTheServerItLost) {
  AddHost(1);
  AddHost(2);
  for (auto& host : hosts) {
    host->SetIni("Metrics", "Enabled", "1");
    host->SetIni("Metrics", "AllowFrom", "127.0.0.0/8");
  }
  for (auto& host : hosts) host->Start();
  for (auto& host : hosts) ASSERT_TRUE(host->WaitForLog("Server init finished")) << host->Log();
  AddServers(1);
  ASSERT_GE(WaitForSpread({{"h1", 1}, {"h2", 1}}, 30s), 0) << ::testing::PrintToString(ServersPerHost());
  int32_t lost = 0, kept = 0;
  for (const auto& [id, host] : Holders()) (host == "h1" ? lost : kept) = id;
  const uint16_t lostPort = PortOf(lost), keptPort = PortOf(kept);

  TAnswerProbe probe({HostAddress(1), HostAddress(2)}, {lostPort, keptPort});
  ASSERT_TRUE(hosts[0]->WaitForLog("Started VirtualServer id:" + std::to_string(lost) + " "));
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(probe.LastAnswerer(lostPort, 0), HostAddress(1));
  ASSERT_EQ(probe.LastAnswerer(keptPort, 0), HostAddress(2));

  hosts[0]->Signal(SIGSTOP);
  const double frozenAt = probe.Now();
  ASSERT_GE(WaitForSpread({{"h2", 2}}, 20s), 0) << ::testing::PrintToString(ServersPerHost());
  ASSERT_TRUE(hosts[1]->WaitForLog("server " + std::to_string(lost) + " taken over from host h1", 10s))
      << hosts[1]->Log();
  std::this_thread::sleep_for(1s);  // probes wait in the frozen host's socket
  hosts[0]->Signal(SIGCONT);
  const double resumedAt = probe.Now();
  EXPECT_TRUE(hosts[0]->WaitForLog("server " + std::to_string(lost) + " stopped, its lease could not be renewed", 10s))
      << hosts[0]->Log();
  std::this_thread::sleep_for(2s);
  const double endAt = probe.Now();

  // Per port, the answering hosts in time order: never back to an earlier one.
  std::map<uint16_t, std::vector<std::string>> order;
  for (const auto& answer : probe.Answers()) {
    auto& seen = order[answer.Port];
    if (seen.empty() || seen.back() != answer.Address) seen.push_back(answer.Address);
    if (answer.At > resumedAt) {
      EXPECT_NE(answer.Address, HostAddress(1)) << "the resumed host answered port " << answer.Port << " at "
                                                << answer.At << " s (resumed at " << resumedAt << " s)";
    }
  }
  EXPECT_EQ(order[lostPort], (std::vector<std::string>{HostAddress(1), HostAddress(2)}));
  EXPECT_EQ(order[keptPort], (std::vector<std::string>{HostAddress(2)}));
  EXPECT_EQ(probe.LastAnswerer(lostPort, endAt - 1), HostAddress(2));
  // The figures of both: h2 took one over, h1 failed to renew one and runs none.
  const std::string taker = TWebClient(hosts[1]->HttpPort(), "", HostAddress(2)).Get("/metrics").Body;
  EXPECT_EQ(SampleValue(taker, "voxmere_cluster_servers_taken_over_total"), 1) << taker;
  EXPECT_EQ(SampleValue(taker, "voxmere_cluster_servers"), 2);
  const std::string loser = TWebClient(hosts[0]->HttpPort(), "", HostAddress(1)).Get("/metrics").Body;
  EXPECT_GE(SampleValue(loser, "voxmere_cluster_lease_renewals_failed_total").value_or(0), 1) << loser;
  EXPECT_EQ(SampleValue(loser, "voxmere_cluster_servers"), 0);
  std::printf("frozen at %.1f s, resumed at %.1f s; port %u answered by %s\n", frozenAt, resumedAt, lostPort,
              ::testing::PrintToString(order[lostPort]).c_str());
}

TEST_F(ClusterTest, MembersNeedTheMySQLBackend) {
  TServerProcess host;
  host.SetIni("Cluster", "Enabled", "1");
  const TRunResult result = host.RunToEnd({}, 30s);
  EXPECT_NE(result.ExitCode, 0);
  EXPECT_NE(host.Log().find("[Cluster] Enabled=1 needs the MySQL backend ([DBEXPRESS] Active=1)"), std::string::npos)
      << host.Log();
}

}  // namespace
}  // namespace vx::testing
