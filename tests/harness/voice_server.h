// A voxmere-server process with a prepared database: one virtual server on a
// free UDP port of its own (so tests can run side by side), with the accounts,
// bans and channels a test asks for, seeded before the start (through the
// shared seeding of support/world_seed.h, as the session fuzz world seeds its
// own).
#pragma once

#include <string>
#include <vector>

#include "harness/server_process.h"
#include "session/model/permissions.h"
#include "support/world_seed.h"

namespace vx::testing {

struct TServerSeed {
  std::string Name = "Test Server";
  bool ClanServer = true;
  int MaxUsers = 16;
  std::string Password;  // the server password; empty: none
  std::string Welcome;   // the welcome message
};

class TVoiceServer {
 public:
  explicit TVoiceServer(const TServerSeed& seed = {});

  // Before Start: more to find in the database.
  void AddAccount(const std::string& name, const std::string& password, bool serverAdmin = false);
  // A superadmin account (of every server).
  void AddSuperAdmin(const std::string& name, const std::string& password);
  // A ban of that address made minutesAgo minutes ago (minutes 0: permanent).
  void AddBan(const std::string& ip, int minutes, double minutesAgo = 0);
  // A registered channel, top-level or (parent: the name of one added before) a sub-channel; the first one
  // added brings a default channel "Default" along. Its topic is the name followed by " topic".
  void AddChannel(const std::string& name, const std::string& password = "", bool isDefault = false,
                  const std::string& parent = "");
  // A stored channel as described, and nothing else.
  void SeedChannel(const TChannelSeed& seed);
  // Stored channel rights of an account in a channel, both added before.
  void AddChannelRights(const std::string& account, const std::string& channel, bool admin, bool autoOp,
                        bool autoVoice);
  // Takes a permission from every group but the server admins (the stored group rows).
  void RevokeFromNonAdmins(int permission);
  // Gives a permission to one group, or takes it (the stored group row).
  void SetGroupPermission(TUserGroup group, int permission, bool on);
  // Switches the log's user-action categories on.
  void LogUserActions();

  // Starts the process (extra switches after the layout's) and waits until the virtual server runs;
  // false when it did not.
  bool Start(const std::vector<std::string>& extraArgs = {});
  int Stop(int sig = SIGTERM) { return process_.Stop(sig); }

  TServerProcess& Process() { return process_; }
  uint16_t Port() const { return port_; }
  int ServerID() const { return serverId_; }
  std::string Log() const { return process_.Log(); }

 private:
  TServerProcess process_;
  uint16_t port_;
  int serverId_ = 0;
  bool seededDefault_ = false;
};

// The statement directory beside the built server.
std::string SqlDirectory();
// Sets the UDP port of a server row in a database file (the server must not run).
void SetServerPort(const std::string& databasePath, int serverId, int port);

}  // namespace vx::testing
