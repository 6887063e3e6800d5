/*
 * Backs the cluster tests with real server processes, SQL reads of the shared lease table and a
 * UDP probe. A test adds hosts, which writes their settings, starts them itself and then polls the
 * leases until the servers are spread as it expects. The lease rows say who should run a server,
 * while the probe's own thread records who really answers on its port, so a test can compare the
 * two. Derived fixtures supply the database through Query and the writeDb callback. Teardown kills
 * the hosts before their database is dropped.
 */
#include "cluster_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "client/protocol.h"
#include "session/server_object.h"
#include "storage/mysql_storage.h"

namespace vx::testing {

using namespace std::chrono_literals;

// The process id picks the block: id 12345 gives 100 + 45 = 145 and 123, so host 1 is
// 127.145.123.2. The second number stays within 100 to 199 and the third within 0 to 249, so ids
// 25000 apart share a block.
std::string HostAddress(int n) {
  static const int block = static_cast<int>(getpid());
  return "127." + std::to_string(100 + block % 100) + "." + std::to_string(block / 100 % 250) + "." +
         std::to_string(n + 1);
}

// ------------------------------------------------------------------ probe

TAnswerProbe::TAnswerProbe(std::vector<std::string> addresses, std::vector<uint16_t> ports)
    : addresses_(std::move(addresses)), ports_(std::move(ports)) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, HostAddress(8).c_str(), &local.sin_addr);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    throw std::runtime_error("probe socket");
  // Started last, since Run uses the bound socket and the lists at once.
  thread_ = std::thread([this] { Run(); });
}

TAnswerProbe::~TAnswerProbe() {
  stop_ = true;
  // Run looks at stop_ only between rounds, so this can wait about 100 ms. The socket is closed
  // after the join because the thread still polls it until then.
  thread_.join();
  close(fd_);
}

double TAnswerProbe::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void TAnswerProbe::Run() {
  client::TLoginRequest request;
  request.Size = static_cast<int32_t>(client::kLoginRequestSize) - 1;  // refused at once, nobody logs in
  // Built and checksummed once, as each round sends the same bytes to every address and port.
  const TPacketPtr login = client::BuildLoginRequest(request);
  login->UpdateCRC();
  while (!stop_) {
    for (const std::string& address : addresses_)
      for (uint16_t port : ports_) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        sendto(fd_, login->Memory(), static_cast<size_t>(login->Size()), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
      }
    // The rest of the round collects answers, and the short poll keeps it from overrunning by much
    // when nothing arrives.
    const auto until = std::chrono::steady_clock::now() + 100ms;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      if (recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) <= 0) continue;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      std::lock_guard guard(lock_);
      // Stamped under the lock as it is appended, so the list stays in time order, which
      // LastAnswerer relies on.
      answers_.push_back({Now(), text, ntohs(from.sin_port)});
    }
  }
}

std::vector<TAnswerProbe::TAnswer> TAnswerProbe::Answers() const {
  std::lock_guard guard(lock_);
  return answers_;
}

std::string TAnswerProbe::LastAnswerer(uint16_t port, double since) const {
  std::lock_guard guard(lock_);
  // Walks back from the newest answer and stops at the first one older than since, as all before
  // it are older still.
  for (auto it = answers_.rbegin(); it != answers_.rend() && it->At >= since; ++it)
    if (it->Port == port) return it->Address;
  return "";
}

// ------------------------------------------------------------------ hosts

void TClusterFixture::TearDown() {
  for (auto& host : hosts) {
    if (!host->Running()) continue;
    host->Signal(SIGCONT);  // a frozen one, too
    host->Stop(SIGKILL);
  }
}

TServerProcess& TClusterFixture::AddHost(int n, const std::function<void(const std::filesystem::path&)>& writeDb,
                                         int leaseSeconds, int renewSeconds) {
  // Held by pointer so that the returned reference stays valid when later hosts make the vector
  // grow.
  hosts.push_back(std::make_unique<TServerProcess>());
  TServerProcess& host = *hosts.back();
  writeDb(host.File("server.ini"));
  host.SetIni("Main Config", "BoundToIp1", HostAddress(n));
  host.SetIni("Cluster", "Enabled", "1");
  host.SetIni("Cluster", "HostName", "h" + std::to_string(n));
  host.SetIni("Cluster", "LeaseSeconds", std::to_string(leaseSeconds));
  host.SetIni("Cluster", "RenewSeconds", std::to_string(renewSeconds));
  return host;
}

std::map<int32_t, std::string> TClusterFixture::Holders() {
  std::map<int32_t, std::string> out;
  // Query yields one column, so id and host travel as one text such as 7=h2, split at the first
  // equals sign. Expiry is judged by the database's clock, not the test's.
  for (const std::string& row : Query("SELECT CONCAT(i_lease_server_id, '=', s_lease_host) FROM vx2_cluster_leases "
                                      "WHERE i_lease_server_id > 0 AND dt_lease_expires > NOW(3)")) {
    const size_t eq = row.find('=');
    out[std::stoi(row.substr(0, eq))] = row.substr(eq + 1);
  }
  return out;
}

std::map<std::string, int> TClusterFixture::ServersPerHost() {
  std::map<std::string, int> count;
  // A host without a valid lease gets no entry, so an expected spread must leave it out rather
  // than list it with 0.
  for (const auto& [server, host] : Holders()) ++count[host];
  return count;
}

double TClusterFixture::WaitForSpread(const std::map<std::string, int>& expected, std::chrono::seconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < timeout) {
    try {
      if (ServersPerHost() == expected)
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } catch (const std::exception&) {
      // A database node that is going away; the next read goes elsewhere or fails again.
    }
    std::this_thread::sleep_for(100ms);
  }
  return -1;
}

void TClusterFixture::AddServers(int count) {
  // Needs a host added before, whose server.ini names the database. Each call counts from port
  // 9100 again.
  TDBExpressStorage storage(hosts.front()->File("server.ini"));
  storage.StatementDir = RuntimeDir() + "/mysql_sql/";
  for (int i = 0; i < count; ++i) ASSERT_GT(CreateServerRow(storage, 9100 + i), 0);
}

uint16_t TClusterFixture::PortOf(int32_t serverId) {
  const auto rows = Query("SELECT i_server_udpport FROM vx2_servers WHERE i_server_id = " + std::to_string(serverId));
  return rows.empty() ? 0 : static_cast<uint16_t>(std::stoi(rows.front()));
}

// ------------------------------------------------------------------ MariaDB

void TMariaDBClusterTest::SetUp() {
  VX_MARIADB_OR_SKIP(server);
  mariadb = server;
  db = mariadb->CreateDatabase();
}

void TMariaDBClusterTest::TearDown() {
  // The base class goes first so that no host still uses the database. mariadb is null when SetUp
  // skipped the test, and then there is nothing to drop.
  TClusterFixture::TearDown();
  if (mariadb) mariadb->DropDatabase(db);
}

TServerProcess& TMariaDBClusterTest::AddHost(int n) {
  return TClusterFixture::AddHost(n, [this](const std::filesystem::path& ini) { mariadb->WriteIni(ini, db); });
}

std::vector<std::string> TMariaDBClusterTest::Query(const std::string& sql) { return mariadb->Query(sql, db.Name); }

}  // namespace vx::testing
