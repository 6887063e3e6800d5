#include "host/cluster_host.h"

#include <chrono>
#include <memory>
#include <thread>

#include "config/process_state.h"
#include "config/settings.h"
#include "host/startup_steps.h"
#include "platform/log_file.h"
#include "session/server_object.h"
#include "storage/lease_store.h"
#include "storage/server_store.h"

namespace vx {

namespace {

const char kCategory[] = "CLUSTER";
// The lease of this server id is the first run's: no stored server has it.
constexpr int32_t kFirstRunLease = 0;

// The virtual servers of this process, as the member starts and stops them.
class THostServers : public TClusterServers {
 public:
  bool StartServer(int32_t serverId, TClock::time_point servesUntil) override {
    auto server = std::make_shared<TServerObject>();
    server->Storage = Storage.get();
    server->ServesUntil.Set(servesUntil);
    return server->Start(serverId, 0);
  }
  void ServeUntil(int32_t serverId, TClock::time_point servesUntil) override {
    if (TServerObjectPtr server = FindServer(serverId)) server->ServesUntil.Set(servesUntil);
  }
  void StopServer(int32_t serverId) override { vx::StopServer(serverId); }
};

THostServers HostServers;                // main thread creates; member thread uses
std::unique_ptr<TClusterMember> Member;  // main thread only writes

bool NoServerStored() { return TServerStore(*Storage).ListServers().empty(); }

// On an empty database exactly one of the hosts starting together creates the default server and the
// first accounts: the one that gets the first run's lease. The others wait until the server is there.
bool FirstStart(TLeaseStore& leases, const std::string& host, int leaseSeconds) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2 * leaseSeconds);
  while (std::chrono::steady_clock::now() < giveUp) {
    if (!NoServerStored()) return true;
    if (leases.TakeLease(kFirstRunLease, host, leaseSeconds)) {
      if (NoServerStored()) {
        const int32_t id = CreateServerRow(*Storage, kDefaultVoicePort);
        Log(lmtWARNING, lmdInfo, "SERVER", "Default VirtualServer created");
        CreateFirstAccounts(id);
      }
      leases.ReleaseLease(kFirstRunLease, host);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  Log(lmtERROR, lmdAll, kCategory, "the first run of the cluster did not finish on any host");
  return false;
}

}  // namespace

TClusterStart StartCluster() {
  const TSettings settings = GetSettings();
  if (!settings.Cluster.Enabled) return TClusterStart::NotEnabled;
  if (!UseDBExpress || !Storage) {
    Log(lmtERROR, lmdAll, "SERVER", "Start_Server: [Cluster] Enabled=1 needs the MySQL backend ([DBEXPRESS] Active=1)");
    return TClusterStart::Failed;
  }
  TClusterConfig config;
  config.Host = ClusterHostName(settings);
  // The address the ports will be bound to (the administration ports bind after the member starts).
  TSocketBindings bindings{{"", 0}};
  BindAddresses(0, bindings);
  config.Address = FirstBoundAddress();
  config.LeaseSeconds = settings.Cluster.LeaseSeconds;
  config.RenewSeconds = settings.Cluster.RenewSeconds;
  config.MaxServers = settings.Cluster.MaxServers;
  try {
    TLeaseStore leases(*Storage);
    if (!leases.CreateTables(SqlDir) || !FirstStart(leases, config.Host, config.LeaseSeconds))
      return TClusterStart::Failed;
  } catch (const std::exception& e) {
    Log(lmtERROR, lmdAll, "SERVER", "Start_Server: unable to join the cluster: " + std::string(e.what()));
    return TClusterStart::Failed;
  }
  Member = std::make_unique<TClusterMember>(*Storage, config, HostServers);
  LogFmt(lmtALL, lmdInfo, kCategory, "joined the cluster as host %1 [IP: %2]", {config.Host, config.Address});
  Member->Start();
  return TClusterStart::Started;
}

void LeaveCluster() {
  if (!Member) return;
  Member->Leave();
  LogFmt(lmtALL, lmdInfo, kCategory, "left the cluster as host %1", {Member->Config().Host});
  Member.reset();
}

const TClusterMember* RunningClusterMember() { return Member.get(); }

}  // namespace vx
