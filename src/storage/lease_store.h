// The lease store: the tables through which several hosts sharing one database divide the virtual
// servers among themselves. A host row says a host is alive (renewed by it every few seconds); a lease
// row says which host runs a virtual server, until when in the database's own clock.
//
// Taking a lease is one conditional statement: it is taken when it is free, expired or already this
// host's, and otherwise left as it is. So two hosts never both hold one, whatever they race; a statement
// that fails (a lost connection, on a Galera cluster a certification conflict or a deadlock) means "not
// taken", and the caller tries again at its next round.
//
// Threads: any thread. A store is a small value over the process storage, made where it is used; each
// operation takes the storage lock for its statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/storage.h"

namespace vx {

// A member host as the database last heard from it.
struct THostRow {
  std::string Name;
  std::string Address;
  int32_t AgeMs = 0;  // since its last renewal, in the database's clock
};

// The lease of one virtual server.
struct TLeaseRow {
  int32_t ServerID = 0;
  std::string Host;
  int32_t LeftMs = 0;  // until it expires, in the database's clock; negative once expired
};

class TLeaseStore {
 public:
  explicit TLeaseStore(TCustomStorage& storage) : storage_(storage) {}

  // Creates the two tables where they are missing (create_cluster_hosts.sql, create_cluster_leases.sql):
  // the upgrade step of a database that hosts start sharing. True when both exist afterwards.
  bool CreateTables(const std::string& sqlDir);
  // renew_cluster_host.sql: the host row with this address, renewed now. True when it ran.
  bool RenewHost(const std::string& host, const std::string& address);
  // take_lease.sql: takes or renews the server's lease for seconds from now. True only when the lease is
  // this host's afterwards; false when another host holds it, or the statement failed.
  bool TakeLease(int32_t serverId, const std::string& host, int32_t seconds);
  // release_lease.sql: gives up the server's lease, if it is this host's. True when the statement ran.
  bool ReleaseLease(int32_t serverId, const std::string& host);
  // leave_cluster.sql: every lease of the host and its host row, in one transaction.
  bool LeaveCluster(const std::string& host);
  // read_cluster_hosts.sql, read_cluster_leases.sql. A failed read raises: an empty list would look like
  // a cluster without hosts or leases.
  std::vector<THostRow> ListHosts();
  std::vector<TLeaseRow> ListLeases();

 private:
  TCustomStorage& storage_;
};

}  // namespace vx
