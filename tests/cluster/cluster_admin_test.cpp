// The administration of hosts sharing one MariaDB database, from a host that does not run the server:
// the query port's serverstop/serverstart and the web's STOP/START set the desired state that the owner
// follows; commands on a server's live state name the host that runs it; clusterlist lists the hosts;
// the overview shows each server's host; /metrics carries the member's figures (checked by promtool).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cluster_fixture.h"
#include "metrics_fixture.h"
#include "query_client.h"
#include "session/model/accounts.h"
#include "session/model/client_record.h"
#include "storage/mysql_storage.h"
#include "web_fixture.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;

class ClusterAdmin : public TMariaDBClusterTest {
 protected:
  void AddSuperAdmin(const std::string& name, const std::string& password) {
    TDBExpressStorage storage(hosts.front()->File("server.ini"));
    storage.StatementDir = RuntimeDir() + "/mysql_sql/";
    TClientPtr account = NewClient();
    account->LoginName = name;
    account->Password = password;
    ASSERT_EQ(DBAddSuperUser(storage, account.get()), 0);
    FreeAndClearClient(account);
  }
  std::string Active(int32_t id) {
    return Query("SELECT b_server_active <> 0 FROM vx2_servers WHERE i_server_id = " + std::to_string(id)).at(0);
  }
  // The promtool check of a scraped document, as the metrics tests run it.
  void CheckWithPromtool(const std::string& document) {
    if (PrometheusTool("promtool").empty()) {
      if (PrometheusRequired()) FAIL() << "VX_REQUIRE_PROMETHEUS is set but prometheus is not installed";
      std::printf("promtool not installed: the metrics document was not checked by it\n");
      return;
    }
    TTempDir dir;
    WriteFile(dir.Path() / "metrics.txt", document);
    const TRunResult check = Promtool({"check", "metrics"}, dir.Path() / "metrics.txt");
    EXPECT_EQ(check.ExitCode, 0) << check.Stdout << check.Stderr << "\n" << document;
    EXPECT_EQ(check.Stdout + check.Stderr, "") << "promtool found problems";
  }
};

TEST_F(ClusterAdmin, AnyHostSetsTheDesiredStateAndNamesTheHostThatRunsAServer) {
  AddHost(1);
  AddHost(2);
  hosts[0]->SetIni("Metrics", "Enabled", "1");
  hosts[0]->SetIni("Metrics", "AllowFrom", "127.0.0.0/8");
  for (auto& host : hosts) host->Start();
  for (auto& host : hosts) ASSERT_TRUE(host->WaitForLog("Server init finished")) << host->Log();
  AddServers(1);
  AddSuperAdmin("root", "rootpw");
  ASSERT_GE(WaitForSpread({{"h1", 1}, {"h2", 1}}, 30s), 0) << ::testing::PrintToString(ServersPerHost());
  int32_t mine = 0, theirs = 0;
  for (const auto& [id, host] : Holders()) (host == "h1" ? mine : theirs) = id;
  // A host takes a lease before it starts the server: each has started the one it holds.
  ASSERT_TRUE(hosts[0]->WaitForLog("server " + std::to_string(mine) + " started here")) << hosts[0]->Log();
  ASSERT_TRUE(hosts[1]->WaitForLog("server " + std::to_string(theirs) + " started here")) << hosts[1]->Log();
  const std::string port = std::to_string(PortOf(theirs));

  // The query port of h1, which does not run the server.
  TQueryClient q(hosts[0]->QueryPort(), "", HostAddress(1));
  ASSERT_EQ(q.ReadLine().value_or("<closed>"), "[VX]");
  ASSERT_EQ(q.Last("slogin root rootpw"), "OK");
  for (const std::string& line : {"sel " + port, "pl " + port, "si " + port, "cl " + port})
    EXPECT_EQ(q.Last(line), "ERROR, server runs on host h2") << line;
  EXPECT_EQ(q.Last("sel " + std::to_string(PortOf(mine))), "OK");
  EXPECT_EQ(q.Last("sel 1"), "ERROR, invalid id");

  const std::vector<std::string> list = q.Ask("clusterlist");
  ASSERT_EQ(list.size(), 4u) << Joined(list);
  EXPECT_EQ(list[0], "host\taddress\tservers\trenewal_age_ms");
  for (int n : {1, 2}) {
    const std::vector<std::string> columns = Columns(list[static_cast<size_t>(n)]);
    ASSERT_EQ(columns.size(), 4u) << list[static_cast<size_t>(n)];
    EXPECT_EQ(columns[0], "\"h" + std::to_string(n) + "\"");
    EXPECT_EQ(columns[1], HostAddress(n));
    EXPECT_EQ(columns[2], std::to_string(n == 1 ? mine : theirs));
    EXPECT_LT(std::stoi(columns[3]), kLeaseSeconds * 1000);
  }
  EXPECT_EQ(list[3], "OK");

  // Stopped from h1: h2 follows, the row stays inactive; started again from h1: h2, which runs fewer, takes it.
  EXPECT_EQ(q.Last("serverstop " + port), "OK");
  EXPECT_EQ(Holders().count(theirs), 0u);
  EXPECT_EQ(Active(theirs), "0");
  EXPECT_TRUE(hosts[1]->WaitForLog("server " + std::to_string(theirs) + " stopped, its row is no longer active", 5s));
  EXPECT_EQ(q.Last("sel " + port), "ERROR, invalid id");
  EXPECT_EQ(q.Last("serverstart " + std::to_string(theirs)), "OK");
  EXPECT_EQ(Active(theirs), "1");
  EXPECT_EQ(Holders()[theirs], "h2");
  EXPECT_EQ(q.Last("serverstart " + std::to_string(theirs)), "ERROR, server is running");
  EXPECT_EQ(q.Last("serverdel " + std::to_string(theirs)), "ERROR, server is running");

  // The web administration of h1: the overview shows each server's host; STOP and START act on h2's server.
  TWebClient web(hosts[0]->HttpPort(), "", HostAddress(1));
  ASSERT_TRUE(web.LoginSuper("root", "rootpw"));
  const std::string overview = web.Get("/index.html").Body;
  EXPECT_NE(overview.find("<td>" + port + "</td><td class=\"server-host\">h2</td>"), std::string::npos) << overview;
  const std::string id = std::to_string(theirs);
  EXPECT_EQ(BoxText(web.Post("/stop_server.vxcmd", {{"serverid", id}})), "server has been stopped");
  EXPECT_EQ(Holders().count(theirs), 0u);
  EXPECT_EQ(BoxText(web.Post("/start_server.vxcmd", {{"serverid", id}})), "server has been started");
  EXPECT_EQ(Holders()[theirs], "h2");
  EXPECT_EQ(BoxText(web.Post("/start_server.vxcmd", {{"serverid", id}})), "server runs on host h2");
  // A live command on it (the server is selected by the start) gets a box naming its host.
  EXPECT_EQ(BoxText(web.Post("/kick_player.vxcmd", {{"SERVERID", id}, {"PLAYERID", "1"}, {"REASON", ""}})),
            "server runs on host h2");

  // The member's figures, in a document promtool accepts.
  const std::string metrics = web.Get("/metrics").Body;
  EXPECT_EQ(SampleValue(metrics, "voxmere_cluster_servers"), 1) << metrics;
  EXPECT_EQ(SampleValue(metrics, "voxmere_cluster_servers_taken_over_total"), 0);
  EXPECT_TRUE(SampleValue(metrics, "voxmere_cluster_lease_renewals_failed_total").has_value());
  CheckWithPromtool(metrics);
}

}  // namespace
}  // namespace vx::testing
