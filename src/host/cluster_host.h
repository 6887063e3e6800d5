// This host as a member of several hosts sharing one MySQL/MariaDB database ([Cluster] Enabled=1): in
// place of starting every active server itself, it joins the members (cluster/cluster_member.h), whose
// rounds start and stop the virtual servers that placement gives this host. A graceful stop gives up
// this host's servers at once.
//
// Threads: StartCluster and LeaveCluster run on the main thread at start-up and shutdown;
// RunningClusterMember may be read by any thread while the process runs (null when not a member).
#pragma once

#include "cluster/cluster_member.h"

namespace vx {

enum class TClusterStart { NotEnabled, Started, Failed };

// Joins the members when [Cluster] Enabled=1: checks that the MySQL backend is in use (else logs and
// fails), adds the members' tables where missing, creates the default server and the first accounts
// when the database has no server yet (exactly one host does, whatever starts together), and starts the
// member's rounds.
TClusterStart StartCluster();
// Ends the rounds, stops this host's servers and gives up its leases. Nothing when not a member.
void LeaveCluster();
const TClusterMember* RunningClusterMember();

}  // namespace vx
