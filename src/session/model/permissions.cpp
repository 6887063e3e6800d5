#include "session/model/permissions.h"

#include "platform/log_file.h"
#include "session/model/channels.h"
#include "session/model/client_record.h"
#include "session/model/result_codes.h"
#include "storage/privilege_store.h"

namespace vx {

namespace {

constexpr uint8_t gSA = 1 << ugSA;
constexpr uint8_t gCA = 1 << ugCA;
constexpr uint8_t gOP = 1 << ugOP;
constexpr uint8_t gV = 1 << ugV;
constexpr uint8_t gReg = 1 << ugRegisterred;
constexpr uint8_t gAnon = 1 << ugAnonymous;
constexpr uint8_t gAll = gSA | gCA | gOP | gV | gReg | gAnon;

constexpr TPermissionInfo kPermissions[kPermissionCount] = {
    {upAccessWebAdminServer, "upAccessWebAdminServer", true, gSA},
    {upAccessTcpServer, "upAccessTcpServer", true, gSA},
    {upAccessVoice, "upAccessVoice", true, gSA | gReg | gAnon},
    {upAccesReserved5, "upAccesReserved5", false, 0},
    {upAccesReserved6, "upAccesReserved6", false, 0},
    {upAccesReserved7, "upAccesReserved7", false, 0},
    {upAccesReserved8, "upAccesReserved8", false, 0},
    {upAccesReserved9, "upAccesReserved9", false, 0},
    {upAdminRegisterPlayer, "upAdminRegisterPlayer", true, gSA},
    {upAdminListDBUsers, "upAdminListDBUsers", true, gSA},
    {upAdminChangeOwnPassword, "upAdminChangeOwnPassword", true, gSA},
    {upAdminChangeUserPassword, "upAdminChangeUserPassword", true, gSA},
    {upAdminSetServerPermissions, "upAdminSetServerPermissions", true, gSA},
    {upAdminListDBServers, "upAdminListDBServers", true, gSA},
    {upAdminAddServer, "upAdminAddServer", true, gSA},
    {upAdminDeleteServer, "upAdminDeleteServer", true, gSA},
    {upAdminEditServerIpPort, "upAdminEditServerIpPort", true, gSA},
    {upAdminEditServerWebpostUrl, "upAdminEditServerWebpostUrl", true, gSA},
    {upAdminEditServerName, "upAdminEditServerName", true, gSA},
    {upAdminEditServerMaxUsers, "upAdminEditServerMaxUsers", true, gSA},
    {upAdminEditServerWelcomeMessage, "upAdminEditServerWelcomeMessage", true, gSA},
    {upAdminEditServerPassword, "upAdminEditServerPassword", true, gSA},
    {upAdminEditServerType, "upAdminEditServerType", true, gSA},
    {upAdminEditServerAllodCodecs, "upAdminEditServerAllodCodecs", true, gSA},
    {upAdminBanIp, "upAdminBanIp", true, gSA},
    {upAdminMovePlayer, "upAdminMovePlayer", true, gSA},
    {upAdminStopServer, "upAdminStopServer", true, gSA},
    {upAdminStartServer, "upAdminStartServer", true, gSA},
    {upAdminReserved19, "upAdminReserved19", false, 0},
    {upAdminReserved20, "upAdminReserved20", false, 0},
    {upAdminReserved21, "upAdminReserved21", false, 0},
    {upAdminReserved22, "upAdminReserved22", false, 0},
    {upAdminReserved23, "upAdminReserved23", false, 0},
    {upChannelJoinRegisterred, "upChannelJoinRegisterred", true, gSA | gReg | gAnon},
    {upChannelCreateRegisterred, "upChannelCreateRegisterred", true, gSA | gReg},
    {upChannelCreateUnregisterred, "upChannelCreateUnregisterred", true, gSA | gReg | gAnon},
    {upChannelCreateDefault, "upChannelCreateDefault", true, gSA},
    {upChannelCreateSubchannels, "upChannelCreateSubchannels", true, gSA | gCA},
    {upChannelCreateModerated, "upChannelCreateModerated", true, gSA | gCA | gReg | gAnon},
    {upChannelDelete, "upChannelDelete", true, gSA | gCA},
    {upChannelEditName, "upChannelEditName", true, gSA | gCA},
    {upChannelEditPassword, "upChannelEditPassword", true, gSA | gCA},
    {upChannelEditTopic, "upChannelEditTopic", true, gSA | gCA | gOP},
    {upChannelEditDescription, "upChannelEditDescription", true, gSA | gCA | gOP},
    {upChannelEditOrder, "upChannelEditOrder", true, gSA | gCA},
    {upChannelEditMaxUsers, "upChannelEditMaxUsers", true, gSA | gCA | gOP},
    {upChannelEditCodec, "upChannelEditCodec", true, gSA | gCA | gOP},
    {upChannelJoinChannelWithoutPassword, "upChannelJoinChannelWithoutPassword", true, gSA},
    {upChannelReserved15, "upChannelReserved15", false, 0},
    {upPrivilegeGrantSA, "upPrivilegeGrantSA", true, gSA},
    {upPrivilegeGrantCA, "upPrivilegeGrantCA", true, gSA | gCA},
    {upPrivilegeGrantAutoOp, "upPrivilegeGrantAutoOp", true, gSA | gCA},
    {upPrivilegeGrantOp, "upPrivilegeGrantOp", true, gSA | gCA | gOP},
    {upPrivilegeGrantAutoV, "upPrivilegeGrantAutoV", true, gSA | gCA},
    {upPrivilegeGrantV, "upPrivilegeGrantV", true, gSA | gCA | gOP},
    {upPrivilegeGrantAllowRegistration, "upPrivilegeGrantAllowRegistration", true, gSA},
    {upPrivilegeRevokeSA, "upPrivilegeRevokeSA", true, gSA},
    {upPrivilegeRevokeCA, "upPrivilegeRevokeCA", true, gSA | gCA},
    {upPrivilegeRevokeAutoOp, "upPrivilegeRevokeAutoOp", true, gSA | gCA},
    {upPrivilegeRevokeOp, "upPrivilegeRevokeOp", true, gSA | gCA | gOP},
    {upPrivilegeRevokeAutoV, "upPrivilegeRevokeAutoV", true, gSA | gCA},
    {upPrivilegeRevokeV, "upPrivilegeRevokeV", true, gSA | gCA | gOP},
    {upPrivilegeRevokeAllowRegistration, "upPrivilegeRevokeAllowRegistration", true, gSA},
    {upPrivilegeAdminPlayerRegister, "upPrivilegeAdminPlayerRegister", true, gSA},
    {upPrivilegePlayerDelete, "upPrivilegePlayerDelete", true, gSA},
    {upPrivilegeRegisterSelfByDefault, "upPrivilegeRegisterSelfByDefault", true, gSA},
    {upPrivilegeReserved19, "upPrivilegeReserved19", false, 0},
    {upPrivilegeReserved20, "upPrivilegeReserved20", false, 0},
    {upPrivilegeReserved21, "upPrivilegeReserved21", false, 0},
    {upPrivilegeReserved22, "upPrivilegeReserved22", false, 0},
    {upPrivilegeReserved23, "upPrivilegeReserved23", false, 0},
    {upPrivilegeReserved24, "upPrivilegeReserved24", false, 0},
    {upPrivilegeReserved25, "upPrivilegeReserved25", false, 0},
    {upSendTextToAll, "upSendTextToAll", true, gSA},
    {upSendTextToOwnChannel, "upSendTextToOwnChannel", true, gSA | gCA | gOP | gV},
    {upSendTextToAllChannel, "upSendTextToAllChannel", true, gSA},
    {upSendTextToPlayer, "upSendTextToPlayer", true, gAll},
    {upKickPlayerFromServer, "upKickPlayerFromServer", true, gSA},
    {upKickPlayerFromChannel, "upKickPlayerFromChannel", true, gSA | gCA | gOP},
    {upAllowChannelCommanderStatus, "upAllowChannelCommanderStatus", true, gAll},
    {upOtherReserved7, "upOtherReserved7", false, 0},
};

constexpr bool NumberedInOrder() {
  for (int i = 0; i < kPermissionCount; ++i)
    if (kPermissions[i].Permission != i) return false;
  return true;
}
static_assert(NumberedInOrder());

constexpr const char* kGroupNames[kUserGroupCount] = {"_ugSA", "_ugCA",          "_ugOP",
                                                      "_ugV",  "_ugRegisterred", "_ugAnonymous"};

}  // namespace

const char* UserGroupName(TUserGroup group) { return group < kUserGroupCount ? kGroupNames[group] : ""; }

bool TestPermission(const TPermissionSet& set, int permission) {
  if (permission < 0 || permission >= static_cast<int>(set.size() * 8)) return false;
  return (set[permission / 8] >> (permission % 8)) & 1;
}

void SetPermission(TPermissionSet& set, int permission, bool value) {
  if (permission < 0 || permission >= kPermissionCount || IsReservedPermission(permission)) return;
  const uint8_t bit = static_cast<uint8_t>(1u << (permission % 8));
  if (value)
    set[permission / 8] |= bit;
  else
    set[permission / 8] &= static_cast<uint8_t>(~bit);
}

const TPermissionInfo& PermissionInfo(int permission) { return kPermissions[permission]; }

bool IsReservedPermission(int permission) {
  return permission < 0 || permission >= kPermissionCount || !kPermissions[permission].Stored;
}

std::string_view StoredPermissionName(int permission) {
  if (IsReservedPermission(permission)) return {};
  return kPermissions[permission].Name + 2;
}

TGroupPrivileges DefaultGroupPrivileges() {
  TGroupPrivileges table{};
  for (const auto& info : kPermissions)
    for (int g = 0; g < kUserGroupCount; ++g)
      if (info.DefaultGroups & (1 << g)) SetPermission(table[g], info.Permission, true);
  return table;
}

bool HasPermission(uint16_t playerPrivileges, uint16_t channelPrivileges, int permission,
                   const TGroupPrivileges& table) {
  if (playerPrivileges & spSuperAdmin) return true;
  if ((playerPrivileges & spServerAdmin) && TestPermission(table[ugSA], permission)) return true;
  if ((channelPrivileges & cpChannelAdmin) && TestPermission(table[ugCA], permission)) return true;
  if ((channelPrivileges & cpOperator) && TestPermission(table[ugOP], permission)) return true;
  if ((channelPrivileges & cpVoice) && TestPermission(table[ugV], permission)) return true;
  if ((playerPrivileges & spRegistered) && TestPermission(table[ugRegisterred], permission)) return true;
  return TestPermission(table[ugAnonymous], permission);
}

bool HasPermission(const TClient* client, int permission, const TGroupPrivileges& table) {
  if (!client) return false;
  return HasPermission(client->PlayerPrivileges, client->ChannelPrivileges, permission, table);
}

namespace {

constexpr const char* kCheckCategory = "UDP Listener";

void LogCheckError(const TChannels& channels, const char* operation, const std::exception& e) {
  channels.WriteLog(lmtERROR, lmdAll, std::string(operation) + " Exception: " + ExceptionClassName(e) + "." + e.what(),
                    kCheckCategory);
}

// Channel admin of the channel's parent, which makes him channel admin of the sub-channel too.
bool IsParentChannelAdmin(TChannels& channels, const TChannel* channel, const TClient* client) REQUIRES(channels) {
  if (!channel || channel->IsTopLevel()) return false;
  TChannel* parent = channels.GetChannelByID(channel->ParentId);
  return parent && (channels.GetChannelAttribs(parent, client) & cpChannelAdmin);
}

}  // namespace

bool CheckClientChannelPermission(TChannels& channels, TChannel* channel, const TClient* client, int permission,
                                  const TGroupPrivileges& table) {
  try {
    if (!client) return false;
    uint16_t privileges = channels.GetChannelAttribs(channel, client);
    if (IsParentChannelAdmin(channels, channel, client)) privileges |= cpChannelAdmin;
    return HasPermission(client->PlayerPrivileges, privileges, permission, table);
  } catch (const std::exception& e) {
    LogCheckError(channels, "CheckClientChannelPermission", e);
    return false;
  }
}

bool CheckClientCAPermission(const TClient* client, int permission, const TGroupPrivileges& table) {
  if (!client) return false;
  return HasPermission(client->PlayerPrivileges, cpChannelAdmin, permission, table);
}

void SetPlayerChannelFlagsAndPrivileges(TChannels& channels, TChannel* channel, TClient* client) {
  try {
    if (!channel || !client) return;
    uint16_t privileges = channels.GetChannelAttribs(channel, client);
    if (IsParentChannelAdmin(channels, channel, client)) privileges |= cpChannelAdmin;
    if (privileges & cpAutoOperator) privileges |= cpOperator;
    if (privileges & cpAutoVoice) privileges |= cpVoice;
    client->PlayerFlags &= static_cast<uint16_t>(~pfVoiceRequested);
    // Operator and voice exist only in moderated channels.
    if (!channel->IsModerated()) privileges &= cpChannelAdmin;
    client->ChannelPrivileges = privileges;
  } catch (const std::exception& e) {
    LogCheckError(channels, "SetPlayerChannelFlagsAndPrivileges", e);
  }
}

bool isInheritedChannelAdmin(TChannels& channels, TChannel* channel, const TClient* client) {
  try {
    if (!channel || !client) return false;
    if (channels.GetChannelAttribs(channel, client) & cpChannelAdmin) return false;
    return IsParentChannelAdmin(channels, channel, client);
  } catch (const std::exception& e) {
    LogCheckError(channels, "isInheritedChannelAdmin", e);
    return false;
  }
}

int CheckChannelJoin(TChannels& channels, int32_t channelId, const std::string& password) {
  try {
    TChannel* channel = channels.GetChannelByID(channelId);
    if (!channel) return rcChannelIdNotFound;
    TChannel* parent = channel->IsTopLevel() ? nullptr : channels.GetChannelByID(channel->ParentId);
    const size_t players = channels.GetPlayersInChannelTree(channel);
    if (players >= channel->MaxUsers) return rcChannelFull;
    // A sub-channel is guarded by its parent's password.
    const std::string& required = parent ? parent->Password.str() : channel->Password.str();
    if (!required.empty()) {
      if (password.empty()) return rcChannelPasswordProtected;
      if (password != required) return kJoinWrongPassword;
    }
    if (parent && players >= parent->MaxUsers) return rcChannelFull;
    return kJoinAllowed;
  } catch (const std::exception& e) {
    LogCheckError(channels, "CheckChannelJoin", e);
    return kJoinAllowed;
  }
}

namespace {

// The stored permissions of a group row, each with its bit of the set.
TPermissionFlags StoredFlags(const TPermissionSet& set) {
  TPermissionFlags flags;
  for (int n = 0; n < kPermissionCount; ++n)
    if (!IsReservedPermission(n)) flags.emplace_back(StoredPermissionName(n), TestPermission(set, n));
  return flags;
}

}  // namespace

TPermissionSet ReadServerPrivileges(TCustomStorage& storage, int32_t serverId, const std::string& groupName) {
  TPermissionSet set{};
  try {
    TPermissionFlags flags = StoredFlags(set);
    if (!TPrivilegeStore(storage).ReadServerPrivileges(serverId, groupName, flags)) return set;
    // The flags come back in the order StoredFlags gave them: permission order.
    size_t k = 0;
    for (int n = 0; n < kPermissionCount; ++n)
      if (!IsReservedPermission(n)) SetPermission(set, n, flags[k++].second);
  } catch (const std::exception& e) {
    // Half a row is no permission table: give the group nothing.
    LogException("SERVER", "ReadServerPrivileges", e);
    set = {};
  }
  return set;
}

void WriteServerPrivileges(TCustomStorage& storage, int32_t serverId, const std::string& groupName,
                           const TPermissionSet& set) {
  try {
    TPrivilegeStore(storage).SaveServerPrivileges(serverId, groupName, StoredFlags(set));
  } catch (const std::exception& e) {
    LogException("SERVER", "WriteServerPrivileges", e);
  }
}

}  // namespace vx
