// What the cluster tests share: member hosts as real voxmere-server processes on their own loopback
// addresses (h<n> on HostAddress(n)) over one database, readers of the lease table, and a probe that
// records which host answers each voice port.
//
// Used from the test's thread; the probe runs a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/server_process.h"
#include "support/mariadb_test_server.h"

namespace vx::testing {

// Short leases keep the tests quick: a host serves 2 s after a renewal, renews every second.
constexpr int kLeaseSeconds = 4;
constexpr int kRenewSeconds = 1;

// Loopback address n + 1 of this test process's own block 127.x.y.0/24 (x and y from the process id), so
// that tests run side by side never share an address: the hosts' voice ports are the same in each.
std::string HostAddress(int n);

// Every 100 ms, sends each host address and voice port a login request that the server refuses at once
// (a wrong size), from HostAddress(8), and records who answers.
class TAnswerProbe {
 public:
  struct TAnswer {
    double At = 0;  // seconds since the probe started
    std::string Address;
    uint16_t Port = 0;
  };
  TAnswerProbe(std::vector<std::string> addresses, std::vector<uint16_t> ports);
  ~TAnswerProbe();
  TAnswerProbe(const TAnswerProbe&) = delete;
  TAnswerProbe& operator=(const TAnswerProbe&) = delete;

  double Now() const;
  std::vector<TAnswer> Answers() const;
  // The address that answered the port last at or after since, or "".
  std::string LastAnswerer(uint16_t port, double since) const;

 private:
  void Run();

  const std::vector<std::string> addresses_;
  const std::vector<uint16_t> ports_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<TAnswer> answers_;  // guarded by lock_
  std::thread thread_;
};

class TClusterFixture : public ::testing::Test {
 protected:
  void TearDown() override;

  // A member named h<n> on HostAddress(n); writeDb writes the database section of its server.ini.
  TServerProcess& AddHost(int n, const std::function<void(const std::filesystem::path&)>& writeDb,
                          int leaseSeconds = kLeaseSeconds, int renewSeconds = kRenewSeconds);
  // Statements on the shared database; the rows' first column.
  virtual std::vector<std::string> Query(const std::string& sql) = 0;

  // Which host holds each server's valid lease (server id -> host name).
  std::map<int32_t, std::string> Holders();
  std::map<std::string, int> ServersPerHost();
  // Waits until the servers per host are as expected; the seconds it took, or -1.
  double WaitForSpread(const std::map<std::string, int>& expected, std::chrono::seconds timeout);
  // Adds active server rows through a storage of the first host's settings, on ports 9100, 9101, ...
  void AddServers(int count);
  uint16_t PortOf(int32_t serverId);

  std::vector<std::unique_ptr<TServerProcess>> hosts;
};

// The shared throw-away MariaDB server, a database of its own for each test.
class TMariaDBClusterTest : public TClusterFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  TServerProcess& AddHost(int n);
  std::vector<std::string> Query(const std::string& sql) override;

  TMariaDBTestServer* mariadb = nullptr;
  TMariaDBTestServer::TDatabase db;
};

}  // namespace vx::testing
