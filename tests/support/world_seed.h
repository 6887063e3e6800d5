// The rows a test world starts with, written straight into its database before any server reads it: a
// virtual server row with every group's default rights, accounts, registered channels and stored channel
// rights. Shared by the integration tests' servers (seeded before the process starts) and the session fuzz
// world (seeded once per process), so that both describe a world the same way.
//
// Each call takes the storage lock for its statements; the caller owns the storage. The functions return the
// new row's id and throw std::runtime_error when a row cannot be stored.
#pragma once

#include <cstdint>
#include <string>

#include "storage/storage.h"

namespace vx::testing {

// A registered channel: "<name> topic", "<name> description", codec 5, created now.
struct TChannelSeed {
  std::string Name;
  std::string Password;  // empty: none
  bool Default = false;
  bool Moderated = false;
  bool Hierarchical = true;
  int MaxUsers = 100;
  int32_t ParentID = -1;  // -1: a top-level channel
};

// A server row on that UDP port, with the stored rights of every user group at their defaults.
int32_t SeedServer(TCustomStorage& storage, int port);
int32_t SeedAccount(TCustomStorage& storage, int32_t serverId, const std::string& name, const std::string& password,
                    bool serverAdmin = false);
int32_t SeedChannel(TCustomStorage& storage, int32_t serverId, const TChannelSeed& seed);
// The stored rights of an account in a channel of that server.
void SeedChannelRights(TCustomStorage& storage, int32_t serverId, int32_t accountId, int32_t channelId, bool admin,
                       bool autoOp, bool autoVoice);

}  // namespace vx::testing
