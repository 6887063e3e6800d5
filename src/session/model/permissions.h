// The permission model: six user groups, 81 permissions, the 66-byte group
// permission table of a virtual server and the checks that command handlers
// and administration interfaces call.
//
// The table (TGroupPrivileges) belongs to the virtual server object, which
// passes it to HasPermission; it is only ever replaced as a whole, so other
// threads may test it against a copy. The channel checks run on the session
// thread with the registry lock and then the channel-tree lock held; they read
// the tree and may read channel privilege rows through its hook.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/model/channels.h"

namespace vx {

class TCustomStorage;
struct TChannel;
struct TClient;

// User groups, in table order.
enum TUserGroup : uint8_t { ugSA = 0, ugCA = 1, ugOP = 2, ugV = 3, ugRegisterred = 4, ugAnonymous = 5 };
constexpr int kUserGroupCount = 6;

// The name under which a group's row is stored ("_ugSA", ...).
const char* UserGroupName(TUserGroup group);

// Permissions; values whose names contain "Reserved" are never set, stored or tested.
enum TUserPermissions : uint8_t {
  upAccessWebAdminServer = 0,
  upAccessTcpServer = 1,
  upAccessVoice = 2,
  upAccesReserved5 = 3,
  upAccesReserved6 = 4,
  upAccesReserved7 = 5,
  upAccesReserved8 = 6,
  upAccesReserved9 = 7,
  upAdminRegisterPlayer = 8,
  upAdminListDBUsers = 9,
  upAdminChangeOwnPassword = 10,
  upAdminChangeUserPassword = 11,
  upAdminSetServerPermissions = 12,
  upAdminListDBServers = 13,
  upAdminAddServer = 14,
  upAdminDeleteServer = 15,
  upAdminEditServerIpPort = 16,
  upAdminEditServerWebpostUrl = 17,
  upAdminEditServerName = 18,
  upAdminEditServerMaxUsers = 19,
  upAdminEditServerWelcomeMessage = 20,
  upAdminEditServerPassword = 21,
  upAdminEditServerType = 22,
  upAdminEditServerAllodCodecs = 23,
  upAdminBanIp = 24,
  upAdminMovePlayer = 25,
  upAdminStopServer = 26,
  upAdminStartServer = 27,
  upAdminReserved19 = 28,
  upAdminReserved20 = 29,
  upAdminReserved21 = 30,
  upAdminReserved22 = 31,
  upAdminReserved23 = 32,
  upChannelJoinRegisterred = 33,
  upChannelCreateRegisterred = 34,
  upChannelCreateUnregisterred = 35,
  upChannelCreateDefault = 36,
  upChannelCreateSubchannels = 37,
  upChannelCreateModerated = 38,
  upChannelDelete = 39,
  upChannelEditName = 40,
  upChannelEditPassword = 41,
  upChannelEditTopic = 42,
  upChannelEditDescription = 43,
  upChannelEditOrder = 44,
  upChannelEditMaxUsers = 45,
  upChannelEditCodec = 46,
  upChannelJoinChannelWithoutPassword = 47,
  upChannelReserved15 = 48,
  upPrivilegeGrantSA = 49,
  upPrivilegeGrantCA = 50,
  upPrivilegeGrantAutoOp = 51,
  upPrivilegeGrantOp = 52,
  upPrivilegeGrantAutoV = 53,
  upPrivilegeGrantV = 54,
  upPrivilegeGrantAllowRegistration = 55,
  upPrivilegeRevokeSA = 56,
  upPrivilegeRevokeCA = 57,
  upPrivilegeRevokeAutoOp = 58,
  upPrivilegeRevokeOp = 59,
  upPrivilegeRevokeAutoV = 60,
  upPrivilegeRevokeV = 61,
  upPrivilegeRevokeAllowRegistration = 62,
  upPrivilegeAdminPlayerRegister = 63,
  upPrivilegePlayerDelete = 64,
  upPrivilegeRegisterSelfByDefault = 65,
  upPrivilegeReserved19 = 66,
  upPrivilegeReserved20 = 67,
  upPrivilegeReserved21 = 68,
  upPrivilegeReserved22 = 69,
  upPrivilegeReserved23 = 70,
  upPrivilegeReserved24 = 71,
  upPrivilegeReserved25 = 72,
  upSendTextToAll = 73,
  upSendTextToOwnChannel = 74,
  upSendTextToAllChannel = 75,
  upSendTextToPlayer = 76,
  upKickPlayerFromServer = 77,
  upKickPlayerFromChannel = 78,
  upAllowChannelCommanderStatus = 79,
  upOtherReserved7 = 80,
};
constexpr int kPermissionCount = 81;

// One group's permissions: permission n is bit n mod 8 of byte n div 8.
using TPermissionSet = std::array<uint8_t, 11>;
// One set per group in TUserGroup order: the 66 bytes sent to clients at login.
using TGroupPrivileges = std::array<TPermissionSet, kUserGroupCount>;

// False for numbers outside the set (never set above 87).
bool TestPermission(const TPermissionSet& set, int permission);
// Ignores numbers outside the set and reserved permissions.
void SetPermission(TPermissionSet& set, int permission, bool value);

// What the database and the writing statements call one permission.
struct TPermissionInfo {
  TUserPermissions Permission;
  const char* Name;       // "upAccessVoice"
  bool Stored;            // false for the reserved values
  uint8_t DefaultGroups;  // bit g set: group g holds it in a new virtual server
};
const TPermissionInfo& PermissionInfo(int permission);  // 0..80
bool IsReservedPermission(int permission);
// The name the privilege store keeps the permission under: its name without "up" ("AccessVoice"); empty
// for a reserved permission, which is not stored. A view of the permission table.
std::string_view StoredPermissionName(int permission);

// The built-in table a new virtual server writes to the database.
TGroupPrivileges DefaultGroupPrivileges();

// Whether a player with these privileges holds the permission: superadmin
// always; otherwise any group he belongs to whose row has the bit (the
// Anonymous row applies to everybody).
bool HasPermission(uint16_t playerPrivileges, uint16_t channelPrivileges, int permission,
                   const TGroupPrivileges& table);
// The same for a client record; false without a client.
bool HasPermission(const TClient* client, int permission, const TGroupPrivileges& table);

// Would the client hold the permission in that channel (his stored attributes
// there plus channel admin inherited from the parent)? Whichever channel he is in.
bool CheckClientChannelPermission(TChannels& channels, TChannel* channel, const TClient* client, int permission,
                                  const TGroupPrivileges& table) REQUIRES(channels);
// Would the client hold the permission as channel admin (of a channel he creates)?
bool CheckClientCAPermission(const TClient* client, int permission, const TGroupPrivileges& table);
// Recomputes the client's channel privileges on entering the channel.
void SetPlayerChannelFlagsAndPrivileges(TChannels& channels, TChannel* channel, TClient* client) REQUIRES(channels);
// Not channel admin of the channel itself but channel admin of its parent.
bool isInheritedChannelAdmin(TChannels& channels, TChannel* channel, const TClient* client) REQUIRES(channels);

// Result of CheckChannelJoin besides the negative result codes.
constexpr int kJoinAllowed = 0;
constexpr int kJoinWrongPassword = 1;
// 0 may enter, 1 wrong password, -102 unknown channel, -113 channel tree full,
// -110 password needed. The callers add the permission rules.
int CheckChannelJoin(TChannels& channels, int32_t channelId, const std::string& password) REQUIRES(channels);

// A group's stored row (privilege_store.h); all clear when there is none or it cannot be read (logged).
TPermissionSet ReadServerPrivileges(TCustomStorage& storage, int32_t serverId, const std::string& groupName);
// Inserts or updates the group's row; a failure is logged.
void WriteServerPrivileges(TCustomStorage& storage, int32_t serverId, const std::string& groupName,
                           const TPermissionSet& set);

}  // namespace vx
