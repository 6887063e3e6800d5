// The lease store on both backends: a lease is taken only when free, expired or already ours, and two
// hosts racing on their own connections never both get one.
#include "storage/lease_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/storage_fixtures.h"

namespace vx {
namespace {

using namespace vx::testing;

class LeaseStoreTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Leases().CreateTables(sqlDir));
  }
  TLeaseStore Leases() { return TLeaseStore(*storage); }
  // A second connection to the same database, as another host has.
  std::unique_ptr<TCustomStorage> OtherConnection() {
    std::unique_ptr<TCustomStorage> other;
    if (OnMariaDB())
      other = std::make_unique<TDBExpressStorage>(dir / "server.ini");
    else
      other = std::make_unique<TSQLiteStorage>(dir / "server.dbs");
    other->StatementDir = sqlDir;
    other->TimingEnabled = false;
    return other;
  }
  std::string HolderOf(int32_t serverId) {
    for (const TLeaseRow& lease : Leases().ListLeases())
      if (lease.ServerID == serverId) return lease.Host;
    return "";
  }
};

TEST_P(LeaseStoreTest, TakenWhenFreeExpiredOrOursAndReleasedOnlyByItsHolder) {
  // The tables' upgrade step runs once per database.
  ASSERT_TRUE(Leases().CreateTables(sqlDir));
  EXPECT_TRUE(Leases().ListLeases().empty());

  EXPECT_TRUE(Leases().TakeLease(1, "alpha", 60));
  EXPECT_FALSE(Leases().TakeLease(1, "beta", 60)) << "held by alpha";
  EXPECT_TRUE(Leases().TakeLease(1, "alpha", 60)) << "a renewal of its own lease";
  EXPECT_TRUE(Leases().TakeLease(1, "alpha", 60)) << "and again, within the same second";
  EXPECT_EQ(HolderOf(1), "alpha");

  // Only its holder gives a lease up.
  EXPECT_TRUE(Leases().ReleaseLease(1, "beta"));
  EXPECT_EQ(HolderOf(1), "alpha");
  EXPECT_TRUE(Leases().ReleaseLease(1, "alpha"));
  EXPECT_EQ(HolderOf(1), "");
  EXPECT_TRUE(Leases().TakeLease(1, "beta", 60));

  // An expired lease goes to the next host that asks; the old holder cannot renew it back.
  EXPECT_TRUE(Leases().TakeLease(2, "alpha", 1));
  EXPECT_FALSE(Leases().TakeLease(2, "beta", 60));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_TRUE(Leases().TakeLease(2, "beta", 60));
  EXPECT_FALSE(Leases().TakeLease(2, "alpha", 60));
  EXPECT_EQ(HolderOf(2), "beta");

  const std::vector<TLeaseRow> leases = Leases().ListLeases();
  ASSERT_EQ(leases.size(), 2u);
  for (const TLeaseRow& lease : leases) {
    EXPECT_GT(lease.LeftMs, 50'000) << lease.ServerID;
    EXPECT_LE(lease.LeftMs, 60'000) << lease.ServerID;
  }
}

TEST_P(LeaseStoreTest, HostsRenewAndLeaveWithTheirLeases) {
  ASSERT_TRUE(Leases().RenewHost("alpha", "127.0.0.2"));
  ASSERT_TRUE(Leases().RenewHost("beta", "127.0.0.3"));
  ASSERT_TRUE(Leases().RenewHost("alpha", "127.0.0.4"));  // a renewal takes the host's address of now
  ASSERT_TRUE(Leases().TakeLease(1, "alpha", 60));
  ASSERT_TRUE(Leases().TakeLease(2, "alpha", 60));
  ASSERT_TRUE(Leases().TakeLease(3, "beta", 60));

  std::vector<THostRow> hosts = Leases().ListHosts();
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].Name, "alpha");
  EXPECT_EQ(hosts[0].Address, "127.0.0.4");
  EXPECT_EQ(hosts[1].Name, "beta");
  for (const THostRow& host : hosts) {
    EXPECT_GE(host.AgeMs, 0) << host.Name;
    EXPECT_LT(host.AgeMs, 10'000) << host.Name;
  }

  ASSERT_TRUE(Leases().LeaveCluster("alpha"));
  hosts = Leases().ListHosts();
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].Name, "beta");
  const std::vector<TLeaseRow> leases = Leases().ListLeases();
  ASSERT_EQ(leases.size(), 1u);
  EXPECT_EQ(leases[0].ServerID, 3);
  // What alpha held is free at once.
  EXPECT_TRUE(Leases().TakeLease(1, "beta", 60));
}

TEST_P(LeaseStoreTest, TwoHostsRacingForTheSameServersNeverBothGetOne) {
  constexpr int kServers = 40;
  std::unique_ptr<TCustomStorage> betaConnection = OtherConnection();
  std::vector<int> alphaGot(kServers + 1), betaGot(kServers + 1);
  auto race = [](TCustomStorage& storage, const char* host, std::vector<int>& got) {
    TLeaseStore store(storage);
    // Each asks twice: a renewal of what it won, and a second try at what it lost.
    for (int round = 0; round < 2; ++round)
      for (int id = 1; id <= kServers; ++id)
        if (store.TakeLease(id, host, 60)) ++got[id];
  };
  std::thread beta(race, std::ref(*betaConnection), "beta", std::ref(betaGot));
  race(*storage, "alpha", alphaGot);
  beta.join();
  for (int id = 1; id <= kServers; ++id) {
    EXPECT_TRUE((alphaGot[id] > 0) != (betaGot[id] > 0))
        << "server " << id << ": alpha " << alphaGot[id] << ", beta " << betaGot[id];
    EXPECT_EQ(HolderOf(id), alphaGot[id] > 0 ? "alpha" : "beta") << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, LeaseStoreTest, ::testing::Values(TBackend::SQLite, TBackend::MariaDB), BackendName);

}  // namespace
}  // namespace vx
