// Hosts sharing one MariaDB database divide the virtual servers: the first start creates one default
// server and one pair of accounts whatever starts together, six servers run two per host, the servers of
// a killed host run on the others within a lease and a renewal, and a graceful stop hands them over at
// once. Each host is a real process on its own loopback address.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "config/process_state.h"
#include "harness/server_process.h"
#include "session/server_object.h"
#include "storage/mysql_storage.h"
#include "support/mariadb_test_server.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kLeaseSeconds = 3;
constexpr int kRenewSeconds = 1;

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_MARIADB_OR_SKIP(server);
    mariadb = server;
    db = mariadb->CreateDatabase();
  }
  void TearDown() override {
    for (auto& host : hosts)
      if (host->Running()) host->Stop(SIGKILL);
    if (mariadb) mariadb->DropDatabase(db);
  }
  // A member named h<n> on 127.0.0.<n + 1>.
  TServerProcess& AddHost(int n) {
    hosts.push_back(std::make_unique<TServerProcess>());
    TServerProcess& host = *hosts.back();
    mariadb->WriteIni(host.File("server.ini"), db);
    host.SetIni("Main Config", "BoundToIp1", "127.0.0." + std::to_string(n + 1));
    host.SetIni("Cluster", "Enabled", "1");
    host.SetIni("Cluster", "HostName", "h" + std::to_string(n));
    host.SetIni("Cluster", "LeaseSeconds", std::to_string(kLeaseSeconds));
    host.SetIni("Cluster", "RenewSeconds", std::to_string(kRenewSeconds));
    return host;
  }
  std::vector<std::string> Query(const std::string& sql) { return mariadb->Query(sql, db.Name); }
  // Which host holds each server's valid lease.
  std::map<std::string, std::string> Holders() {
    std::map<std::string, std::string> out;
    for (const std::string& row : Query("SELECT CONCAT(i_lease_server_id, '=', s_lease_host) FROM vx2_cluster_leases "
                                        "WHERE i_lease_server_id > 0 AND dt_lease_expires > NOW(3)")) {
      const size_t eq = row.find('=');
      out[row.substr(0, eq)] = row.substr(eq + 1);
    }
    return out;
  }
  std::map<std::string, int> ServersPerHost() {
    std::map<std::string, int> count;
    for (const auto& [server, host] : Holders()) ++count[host];
    return count;
  }
  // Waits until the servers per host are as expected; the seconds it took, or -1.
  double WaitForSpread(const std::map<std::string, int>& expected, std::chrono::seconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < timeout) {
      if (ServersPerHost() == expected)
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::this_thread::sleep_for(100ms);
    }
    return -1;
  }
  void AddServers(int count) {
    TDBExpressStorage storage(hosts.front()->File("server.ini"));
    storage.StatementDir = RuntimeDir() + "/mysql_sql/";
    for (int i = 0; i < count; ++i) ASSERT_GT(CreateServerRow(storage, 9100 + i), 0);
  }

  TMariaDBTestServer* mariadb = nullptr;
  TMariaDBTestServer::TDatabase db;
  std::vector<std::unique_ptr<TServerProcess>> hosts;
};

TEST_F(ClusterTest, ServersSpreadEvenlyAndMoveWhenAHostDiesOrStops) {
  for (int n = 1; n <= 3; ++n) AddHost(n);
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

  // A dead host's servers run on the others within a lease and a renewal (and a round of slack).
  hosts[0]->Stop(SIGKILL);
  const double failover = WaitForSpread({{"h2", 3}, {"h3", 3}}, 20s);
  ASSERT_GE(failover, 0) << ::testing::PrintToString(ServersPerHost());
  EXPECT_LE(failover, kLeaseSeconds + 2 * kRenewSeconds + 1);
  std::printf("fail-over after kill -9: %.1f s\n", failover);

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
