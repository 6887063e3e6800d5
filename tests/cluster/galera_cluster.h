// For tests only: a Galera cluster of three throw-away MariaDB nodes on loopback, each a mariadbd of its
// own (its own data directory, socket, SQL port, group-communication port, IST and state-transfer ports,
// all on 127.0.0.1) with the galera-4 provider; the first bootstraps the cluster (--wsrep-new-cluster),
// the others join it and receive its state by rsync. Failure detection is set short (a node that stops
// answering is out within a few seconds), so the tests of a node's death stay quick.
//
// Without galera-4 (or MariaDB) installed the tests are skipped with a message, unless the environment
// variable VX_REQUIRE_GALERA is set (as ./test.sh does): then they fail. Used from the test's thread;
// the destructor kills the nodes and removes their directories.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace vx::testing {

class TGaleraTestCluster {
 public:
  static constexpr int kNodes = 3;

  // Why the tests cannot run here; empty when they can.
  static std::string SkipReason();
  static bool Required();  // VX_REQUIRE_GALERA is set

  // Installs and starts the nodes and waits until all three are synced; throws std::runtime_error when
  // they do not come up (with the nodes' error logs).
  TGaleraTestCluster();
  ~TGaleraTestCluster();
  TGaleraTestCluster(const TGaleraTestCluster&) = delete;
  TGaleraTestCluster& operator=(const TGaleraTestCluster&) = delete;

  const std::string& Socket(int node) const { return nodes_[static_cast<size_t>(node)].Socket; }
  // Runs statements as root on a node; the rows' first column. Throws on error.
  std::vector<std::string> Query(int node, const std::string& sql, const std::string& database = "");
  // Creates a database and a user of it on the cluster (through node 0), as the single test server does.
  void CreateDatabase(const std::string& name, const std::string& user, const std::string& password);
  // Writes section "DBEXPRESS" of an INI file for that database on that node's socket.
  void WriteIni(const std::filesystem::path& iniPath, int node, const std::string& database, const std::string& user,
                const std::string& password) const;
  // kill -9 of a node.
  void Kill(int node);
  std::string ErrorLog(int node) const;

 private:
  struct TNode {
    std::filesystem::path Dir;
    std::string Socket;
    int Port = 0, GroupPort = 0, IstPort = 0, SstPort = 0;
    pid_t Pid = -1;
  };
  void Install(TNode& node);
  // Launches the node (the first bootstraps) and waits until it is synced; on a port taken meanwhile it
  // tries again on new ports. False when it did not come up.
  bool StartNode(int index, std::chrono::seconds timeout);
  void Launch(int index, bool bootstrap);
  bool WaitSynced(int index, std::chrono::seconds timeout);

  TTempDir dir_;
  std::vector<TNode> nodes_;
};

}  // namespace vx::testing

// Sets `cluster` (a std::unique_ptr<TGaleraTestCluster>) to a running cluster, or skips (fails when
// required) the current test without galera-4.
#define VX_GALERA_OR_SKIP(cluster)                                                                                \
  if (!::vx::testing::TGaleraTestCluster::SkipReason().empty()) {                                                 \
    if (::vx::testing::TGaleraTestCluster::Required()) FAIL() << ::vx::testing::TGaleraTestCluster::SkipReason(); \
    GTEST_SKIP() << ::vx::testing::TGaleraTestCluster::SkipReason();                                              \
  }                                                                                                               \
  cluster = std::make_unique<::vx::testing::TGaleraTestCluster>()
