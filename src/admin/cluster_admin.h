// The administration interfaces of a host that shares its database with other hosts ([Cluster]
// Enabled=1; such a host runs only with the MySQL backend). Starting and stopping a server sets its
// row's desired state, which the members follow at their next round; where each server runs is read
// from the leases, so a command on a server that another host runs can name that host.
//
// Threads: any administration thread. Each call reads the database (the storage lock per statement)
// and raises nothing: a failed read counts as "runs nowhere".
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "storage/storage.h"

namespace vx {

// This host is a member: the servers run where the leases say.
bool ClusterMode();
// This member's name.
std::string ClusterSelf();
// The host that holds a valid lease of each server (server id -> host name).
std::map<int32_t, std::string> ServerHosts(TCustomStorage& storage);
// "server runs on host NAME" when another member runs the server; "" otherwise (also on a host of its
// own).
std::string RunsElsewhereText(TCustomStorage& storage, int32_t serverId);
// Waits until some member runs the server (running) or none does, at most two rounds and a second;
// false when that did not happen in time (the desired state stays set all the same).
bool WaitForPlacement(TCustomStorage& storage, int32_t serverId, bool running);

}  // namespace vx
