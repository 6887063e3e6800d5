/*
 * Runs the nodes as child processes of the test and keeps what is known of them in nodes_. The
 * constructor gives each node its directory, socket and four ports, installs a database into node
 * 0 alone, then starts the nodes in index order, since the later ones copy their data from a node
 * already synced. A start is a launch, a poll over SQL until the node says it is synced, and on a
 * port clash another launch on new ports. A node's Pid is set by Launch and goes back to -1 once
 * the process has been reaped, in WaitSynced or in Kill.
 */
#include "galera_cluster.h"

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/ini_file.h"
#include "support/mariadb_test_server.h"

namespace vx::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The same paths serve the check in SkipReason and the command lines below, so what was found
// installed is what gets started.
const char kProvider[] = "/usr/lib/galera/libgalera_smm.so";
const char kServer[] = "/usr/sbin/mariadbd";
const char kInstall[] = "/usr/bin/mariadb-install-db";

// The effective user, or "root" when the uid has no passwd entry. Installer and server both get it
// as --user, so the server can open the files the installer made.
std::string UserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "root";
}

}  // namespace

// The first thing missing decides the message. The provider needs read access only, as the server
// loads it as a library; the programs must be executable.
std::string TGaleraTestCluster::SkipReason() {
  if (access(kProvider, R_OK) != 0)
    return std::string("galera-4 is not installed (") + kProvider + "): the tests on a Galera cluster did not run";
  if (access(kServer, X_OK) != 0 || access(kInstall, X_OK) != 0)
    return "MariaDB is not installed (Debian package mariadb-server): the tests on a Galera cluster did not run";
  // Launch asks for the rsync state transfer, so without rsync node 0 would come up and the first
  // joiner would fail.
  if (access("/usr/bin/rsync", X_OK) != 0)
    return "rsync is not installed: the nodes of the test Galera cluster cannot join";
  return {};
}

// Being set is enough, whatever the value: an empty string or "0" counts too.
bool TGaleraTestCluster::Required() { return getenv("VX_REQUIRE_GALERA") != nullptr; }

TGaleraTestCluster::TGaleraTestCluster() {
  // All nodes get their ports before any is launched, because Launch puts the group port of every
  // node into the cluster address.
  nodes_.resize(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    TNode& n = nodes_[static_cast<size_t>(i)];
    n.Dir = dir_.Path() / ("n" + std::to_string(i));
    fs::create_directories(n.Dir / "tmp");
    n.Socket = (n.Dir / "mysqld.sock").string();
    n.Port = FreeTcpPort();
    n.GroupPort = FreeTcpPort();
    n.IstPort = FreeTcpPort();
    n.SstPort = FreeTcpPort();
  }
  // The state transfer's rsync daemon on a joiner runs as an unprivileged user: it must reach the data.
  for (const TNode& n : nodes_)
    fs::permissions(n.Dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  // Adds search permission without listing: a directory of mode 0700 becomes 0711, and the other
  // user can pass through to a node's directory by its full path.
  fs::permissions(dir_.Path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  // The first node is installed; the joiners start empty and receive everything by the state transfer,
  // which writes as that unprivileged user.
  Install(nodes_[0]);
  for (int i = 1; i < kNodes; ++i) {
    const fs::path data = nodes_[static_cast<size_t>(i)].Dir / "data";
    fs::create_directory(data);
    fs::permissions(data, fs::perms::all);
    // Run as root, the daemon is "nobody", who must own the directory it fills.
    if (const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr)
      if (chown(data.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        throw std::runtime_error("cannot chown " + data.string());
  }
  // Node 0 must be synced before the loop below, since a joiner has an empty data directory and
  // needs a donor.
  if (!StartNode(0, 60s)) throw std::runtime_error("the first Galera node did not start:\n" + ErrorLog(0));
  // One joiner at a time: each takes its state from a synced node.
  for (int i = 1; i < kNodes; ++i)
    if (!StartNode(i, 90s))
      throw std::runtime_error("Galera node " + std::to_string(i) + " did not join:\n" + ErrorLog(i) +
                               "\nthe donor:\n" + ErrorLog(0));
}

// The timeout holds for one attempt, so port clashes can stretch a start to three times as long.
bool TGaleraTestCluster::StartNode(int index, std::chrono::seconds timeout) {
  TNode& n = nodes_[static_cast<size_t>(index)];
  for (int attempt = 0; attempt < 3; ++attempt) {
    Launch(index, index == 0);
    if (WaitSynced(index, timeout)) return true;
    // Does nothing when WaitSynced saw the process end; after a timeout it stops the server that
    // still holds the ports and the data directory.
    Kill(index);
    // A port picked free was taken meanwhile by another process (tests run side by side): new ones.
    if (ReadFile(n.Dir / "error.log").find("Address already in use") == std::string::npos) return false;
    // Moved aside as error.0.log and so on, so that the next attempt's search for the message does
    // not find the one from this attempt.
    fs::rename(n.Dir / "error.log", n.Dir / ("error." + std::to_string(attempt) + ".log"));
    // Nodes already running keep the old group port in their member list. That does no harm:
    // Launch builds this node's list anew, and through it the node reaches them.
    n.Port = FreeTcpPort();
    n.GroupPort = FreeTcpPort();
    n.IstPort = FreeTcpPort();
    n.SstPort = FreeTcpPort();
  }
  return false;
}

TGaleraTestCluster::~TGaleraTestCluster() {
  // Runs before dir_ is destroyed, so the servers are gone when their directories are removed.
  for (int i = 0; i < kNodes; ++i) Kill(i);
}

// Waits for the installer to finish. The "normal" root login is not tied to the system's root
// user, so the tests can connect as root from an ordinary account.
void TGaleraTestCluster::Install(TNode& node) {
  const pid_t pid = SpawnWithOutput(
      {kInstall, "--no-defaults", "--datadir=" + (node.Dir / "data").string(), "--user=" + UserName(),
       "--auth-root-authentication-method=normal", "--skip-test-db", "--tmpdir=" + (node.Dir / "tmp").string(),
       "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=8M"},
      node.Dir / "install.log");
  int status = 0;
  waitpid(pid, &status, 0);
  // An installer ended by a signal counts as failed, just like one with a non-zero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("mariadb-install-db failed:\n" + ReadFile(node.Dir / "install.log"));
}

void TGaleraTestCluster::Launch(int index, bool bootstrap) {
  TNode& n = nodes_[static_cast<size_t>(index)];
  std::string members;
  for (const TNode& m : nodes_) members += (members.empty() ? "" : ",") + ("127.0.0.1:" + std::to_string(m.GroupPort));
  const std::string group = std::to_string(n.GroupPort);
  // Short failure detection: a silent node is suspected after 2 s and dropped after 4 s.
  const std::string providerOptions = "gmcast.listen_addr=tcp://127.0.0.1:" + group +
                                      ";ist.recv_addr=127.0.0.1:" + std::to_string(n.IstPort) +
                                      ";gcache.size=16M;evs.keepalive_period=PT0.5S;evs.suspect_timeout=PT2S;"
                                      "evs.inactive_timeout=PT4S;evs.install_timeout=PT4S;pc.wait_prim_timeout=PT30S";
  // --no-defaults has to be the first option. Row format, InnoDB and auto-increment lock mode 2
  // are what Galera replication works with.
  std::vector<std::string> args = {kServer,
                                   "--no-defaults",
                                   "--user=" + UserName(),
                                   "--datadir=" + (n.Dir / "data").string(),
                                   "--socket=" + n.Socket,
                                   "--port=" + std::to_string(n.Port),
                                   "--bind-address=127.0.0.1",
                                   "--tmpdir=" + (n.Dir / "tmp").string(),
                                   "--pid-file=" + (n.Dir / "mysqld.pid").string(),
                                   "--log-error=" + (n.Dir / "error.log").string(),
                                   "--skip-name-resolve",
                                   "--innodb-buffer-pool-size=16M",
                                   "--innodb-log-file-size=8M",
                                   "--innodb-flush-log-at-trx-commit=2",
                                   "--innodb-autoinc-lock-mode=2",
                                   "--binlog-format=ROW",
                                   "--default-storage-engine=InnoDB",
                                   "--max-connections=100",
                                   "--wsrep-on=ON",
                                   std::string("--wsrep-provider=") + kProvider,
                                   "--wsrep-cluster-name=vxtest",
                                   "--wsrep-cluster-address=gcomm://" + members,
                                   "--wsrep-node-name=n" + std::to_string(index),
                                   "--wsrep-node-address=127.0.0.1:" + group,
                                   "--wsrep-node-incoming-address=127.0.0.1:" + std::to_string(n.Port),
                                   "--wsrep-provider-options=" + providerOptions,
                                   "--wsrep-sst-method=rsync",
                                   "--wsrep-sst-receive-address=127.0.0.1:" + std::to_string(n.SstPort)};
  // Makes the node form a new cluster instead of looking for the members listed; a joiner started
  // with it would stand alone.
  if (bootstrap) args.push_back("--wsrep-new-cluster");
  n.Pid = SpawnWithOutput(args, n.Dir / "output.log");
}

bool TGaleraTestCluster::WaitSynced(int index, std::chrono::seconds timeout) {
  TNode& n = nodes_[static_cast<size_t>(index)];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG gives 0 while the server runs, so a server that dies at startup is noticed at the
    // next poll and not only at the deadline.
    if (waitpid(n.Pid, &status, WNOHANG) == n.Pid) {
      n.Pid = -1;  // ended (and reaped)
      return false;
    }
    try {
      // Selected from the status table because Query returns the first column, which in SHOW
      // STATUS would be the variable's name.
      if (Query(index,
                "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                "WHERE VARIABLE_NAME = 'WSREP_LOCAL_STATE_COMMENT'") == std::vector<std::string>{"Synced"})
        return true;
    } catch (const std::runtime_error&) {
      // Not listening yet.
    }
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

std::vector<std::string> TGaleraTestCluster::Query(int node, const std::string& sql, const std::string& database) {
  return RootQuery(Socket(node), sql, database, "Galera node " + std::to_string(node));
}

void TGaleraTestCluster::CreateDatabase(const std::string& name, const std::string& user, const std::string& password) {
  std::string sql = "CREATE DATABASE " + name + " CHARACTER SET utf8mb4;";
  for (const char* host : {"localhost", "127.0.0.1"})
    sql += "CREATE USER '" + user + "'@'" + host + "' IDENTIFIED BY '" + password + "';GRANT ALL ON " + name +
           ".* TO '" + user + "'@'" + host + "';";
  Query(0, sql);
}

void TGaleraTestCluster::WriteIni(const fs::path& iniPath, int node, const std::string& database,
                                  const std::string& user, const std::string& password) const {
  TIniFile ini(iniPath.string());
  ini.WriteString("DBEXPRESS", "Active", "1");
  ini.WriteString("DBEXPRESS", "Database", database);
  // The path of the node's socket takes the place of a host name, which ties the connection to
  // that one node.
  ini.WriteString("DBEXPRESS", "Hostname", Socket(node));
  ini.WriteString("DBEXPRESS", "User_name", user);
  ini.WriteString("DBEXPRESS", "Password", password);
  if (!ini.UpdateFile()) throw std::runtime_error("cannot write " + iniPath.string());
}

void TGaleraTestCluster::Kill(int node) {
  TNode& n = nodes_[static_cast<size_t>(node)];
  // Needed for more than a second call: kill with a pid of -1 would signal every process this user
  // may signal.
  if (n.Pid <= 0) return;
  // The node gets no chance to say goodbye, so the others learn of its death by the timeouts set
  // in Launch.
  kill(n.Pid, SIGKILL);
  int status = 0;
  waitpid(n.Pid, &status, 0);
  n.Pid = -1;
}

std::string TGaleraTestCluster::ErrorLog(int node) const {
  const TNode& n = nodes_[static_cast<size_t>(node)];
  return ReadFile(n.Dir / "error.log") + ReadFile(n.Dir / "output.log");
}

}  // namespace vx::testing
