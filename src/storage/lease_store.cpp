#include "storage/lease_store.h"

#include "storage/schema.h"
#include "storage/store_rows.h"

namespace vx {

bool TLeaseStore::CreateTables(const std::string& sqlDir) {
  return CreateTableIfMissing(&storage_, "vx2_cluster_hosts", "create_cluster_hosts.sql", sqlDir) &&
         CreateTableIfMissing(&storage_, "vx2_cluster_leases", "create_cluster_leases.sql", sqlDir);
}

bool TLeaseStore::RenewHost(const std::string& host, const std::string& address) {
  return storage_
      .ExecSQL(TStatement("renew_cluster_host.sql").BindString(":sHost", host).BindString(":sAddress", address))
      .Ok;
}

bool TLeaseStore::TakeLease(int32_t serverId, const std::string& host, int32_t seconds) {
  try {
    // A lease that stays another host's changes no row.
    const TExecResult result = storage_.ExecSQL(TStatement("take_lease.sql")
                                                    .BindInteger(":iServerID", serverId)
                                                    .BindString(":sHost", host)
                                                    .BindInteger(":iSeconds", seconds));
    return result.Ok && result.RowsAffected > 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool TLeaseStore::ReleaseLease(int32_t serverId, const std::string& host) {
  return storage_
      .ExecSQL(TStatement("release_lease.sql").BindInteger(":iServerID", serverId).BindString(":sHost", host))
      .Ok;
}

bool TLeaseStore::LeaveCluster(const std::string& host) {
  return storage_.ExecSQL(TStatement("leave_cluster.sql").BindString(":sHost", host)).Ok;
}

std::vector<THostRow> TLeaseStore::ListHosts() {
  return ReadRecords<THostRow>(storage_, TStatement("read_cluster_hosts.sql"), [](const TStorageRow& row) {
    THostRow r;
    ReadColumn(row, "s_host_name", r.Name);
    ReadColumn(row, "s_host_address", r.Address);
    ReadColumn(row, "i_host_age_ms", r.AgeMs);
    return r;
  });
}

std::vector<TLeaseRow> TLeaseStore::ListLeases() {
  return ReadRecords<TLeaseRow>(storage_, TStatement("read_cluster_leases.sql"), [](const TStorageRow& row) {
    TLeaseRow r;
    ReadColumn(row, "i_lease_server_id", r.ServerID);
    ReadColumn(row, "s_lease_host", r.Host);
    ReadColumn(row, "i_lease_left_ms", r.LeftMs);
    return r;
  });
}

}  // namespace vx
