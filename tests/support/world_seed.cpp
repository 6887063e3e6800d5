/*
 * Fills a test database through the storage layer's own stores, turning an id below 1 or a refused
 * save into an exception. The calls build on each other: SeedServer's id goes into the account,
 * channel and rights calls, and the ids those return feed SeedChannelRights or a child channel's
 * ParentID.
 */
#include "support/world_seed.h"

#include <stdexcept>

#include "platform/date_time.h"
#include "session/model/permissions.h"
#include "storage/account_store.h"
#include "storage/channel_store.h"
#include "storage/privilege_store.h"
#include "storage/server_store.h"

namespace vx::testing {

int32_t SeedServer(TCustomStorage& storage, int port) {
  const int64_t id = TServerStore(storage).AddServer(port);
  if (id < 1) throw std::runtime_error("cannot store the server row");
  const TGroupPrivileges defaults = DefaultGroupPrivileges();
  // defaults is indexed by the group's number while the rows are stored under its name, so both
  // are taken from the same g.
  for (int g = 0; g < kUserGroupCount; ++g)
    WriteServerPrivileges(storage, static_cast<int32_t>(id), UserGroupName(static_cast<TUserGroup>(g)), defaults[g]);
  return static_cast<int32_t>(id);
}

int32_t SeedAccount(TCustomStorage& storage, int32_t serverId, const std::string& name, const std::string& password,
                    bool serverAdmin) {
  const int64_t id = TAccountStore(storage).AddAccount(serverId, name, password, serverAdmin);
  if (id < 1) throw std::runtime_error("cannot add account " + name);
  return static_cast<int32_t>(id);
}

int32_t SeedChannel(TCustomStorage& storage, int32_t serverId, const TChannelSeed& seed) {
  TChannelRow row;
  // An id from an earlier SeedChannel nests this channel under that one, so parents have to be
  // seeded first.
  row.DBParentId = seed.ParentID;
  row.Name = seed.Name;
  row.Topic = seed.Name + " topic";
  row.Description = seed.Name + " description";
  row.Password = seed.Password;
  row.Codec = 5;
  row.MaxUsers = seed.MaxUsers;
  row.Order = 0;
  row.Created = Now();
  row.Moderated = seed.Moderated;
  row.Hierarchical = seed.Hierarchical;
  row.Default = seed.Default;
  const int64_t id = TChannelStore(storage).AddChannel(serverId, row);
  if (id < 1) throw std::runtime_error("cannot seed channel " + seed.Name);
  return static_cast<int32_t>(id);
}

void SeedChannelRights(TCustomStorage& storage, int32_t serverId, int32_t accountId, int32_t channelId, bool admin,
                       bool autoOp, bool autoVoice) {
  TChannelPrivilegeRow row;
  row.AccountID = accountId;
  row.ChannelID = channelId;
  row.Admin = admin;
  row.AutoOperator = autoOp;
  row.AutoVoice = autoVoice;
  // The save answers with a success flag rather than an id, so there is nothing to hand back.
  if (!TPrivilegeStore(storage).SaveChannelPrivilege(serverId, row))
    throw std::runtime_error("cannot store the channel rights");
}

}  // namespace vx::testing
