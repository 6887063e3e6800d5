#include "session/model/permissions.h"

#include <gtest/gtest.h>

#include <set>

#include "session/model/result_codes.h"
#include "storage/privilege_store.h"
#include "support/session_fixtures.h"

namespace vx {
namespace {

using testing::MakeChannel;
using testing::MakeClient;

TEST(PermissionSet, PermissionNIsBitNMod8OfByteNDiv8) {
  TPermissionSet set{};
  SetPermission(set, upSendTextToAll, true);  // 73
  SetPermission(set, upAccessWebAdminServer, true);
  EXPECT_EQ(set[9], 0x02);
  EXPECT_EQ(set[0], 0x01);
  EXPECT_TRUE(TestPermission(set, 73));
  SetPermission(set, 73, false);
  EXPECT_EQ(set[9], 0x00);
  // Reserved and out-of-range numbers are never set.
  SetPermission(set, upAccesReserved5, true);
  SetPermission(set, 81, true);
  SetPermission(set, -1, true);
  EXPECT_EQ(set, (TPermissionSet{0x01}));
  EXPECT_FALSE(TestPermission(set, 88));
  EXPECT_FALSE(TestPermission(set, -3));
}

TEST(PermissionTable, ColumnsAndParametersAreTheStoredNames) {
  // The 62 columns of the server privilege table.
  const std::set<std::string> expected = {"b_sp_AccessWebAdminServer",
                                          "b_sp_AccessTcpServer",
                                          "b_sp_AccessVoice",
                                          "b_sp_AdminRegisterPlayer",
                                          "b_sp_AdminSetServerPermissions",
                                          "b_sp_AdminAddServer",
                                          "b_sp_AdminDeleteServer",
                                          "b_sp_AdminEditServerIpPort",
                                          "b_sp_AdminEditServerWebpostUrl",
                                          "b_sp_AdminEditServerName",
                                          "b_sp_AdminEditServerWelcomeMessage",
                                          "b_sp_AdminEditServerPassword",
                                          "b_sp_AdminEditServerType",
                                          "b_sp_AdminEditServerAllodCodecs",
                                          "b_sp_AdminBanIp",
                                          "b_sp_AdminMovePlayer",
                                          "b_sp_AdminEditServerMaxUsers",
                                          "b_sp_AdminListDBUsers",
                                          "b_sp_AdminChangeOwnPassword",
                                          "b_sp_AdminChangeUserPassword",
                                          "b_sp_AdminListDBServers",
                                          "b_sp_AdminStartServer",
                                          "b_sp_AdminStopServer",
                                          "b_sp_ChannelJoinRegisterred",
                                          "b_sp_ChannelCreateRegisterred",
                                          "b_sp_ChannelCreateUnregisterred",
                                          "b_sp_ChannelCreateDefault",
                                          "b_sp_ChannelCreateSubchannels",
                                          "b_sp_ChannelCreateModerated",
                                          "b_sp_ChannelDelete",
                                          "b_sp_ChannelEditName",
                                          "b_sp_ChannelEditPassword",
                                          "b_sp_ChannelEditTopic",
                                          "b_sp_ChannelEditDescription",
                                          "b_sp_ChannelEditOrder",
                                          "b_sp_ChannelEditMaxUsers",
                                          "b_sp_ChannelEditCodec",
                                          "b_sp_ChannelJoinChannelWithoutPassword",
                                          "b_sp_PrivilegeGrantSA",
                                          "b_sp_PrivilegeGrantCA",
                                          "b_sp_PrivilegeGrantAutoOp",
                                          "b_sp_PrivilegeGrantOp",
                                          "b_sp_PrivilegeGrantAutoV",
                                          "b_sp_PrivilegeGrantV",
                                          "b_sp_PrivilegeGrantAllowRegistration",
                                          "b_sp_PrivilegeRevokeSA",
                                          "b_sp_PrivilegeRevokeCA",
                                          "b_sp_PrivilegeRevokeAutoOp",
                                          "b_sp_PrivilegeRevokeOp",
                                          "b_sp_PrivilegeRevokeAutoV",
                                          "b_sp_PrivilegeRevokeV",
                                          "b_sp_PrivilegeRevokeAllowRegistration",
                                          "b_sp_PrivilegeAdminPlayerRegister",
                                          "b_sp_PrivilegePlayerDelete",
                                          "b_sp_PrivilegeRegisterSelfByDefault",
                                          "b_sp_SendTextToAll",
                                          "b_sp_SendTextToOwnChannel",
                                          "b_sp_SendTextToAllChannel",
                                          "b_sp_SendTextToPlayer",
                                          "b_sp_KickPlayerFromServer",
                                          "b_sp_KickPlayerFromChannel",
                                          "b_sp_AllowChannelCommanderStatus"};
  ASSERT_EQ(expected.size(), 62u);
  std::set<std::string> columns;
  for (int n = 0; n < kPermissionCount; ++n) {
    const std::string name = PermissionInfo(n).Name;
    EXPECT_EQ(IsReservedPermission(n), name.find("Reserved") != std::string::npos) << name;
    if (IsReservedPermission(n)) {
      EXPECT_EQ(StoredPermissionName(n), "");
      continue;
    }
    EXPECT_EQ(StoredPermissionName(n), name.substr(2));
    columns.insert(ServerPrivilegeColumn(StoredPermissionName(n)));
    EXPECT_EQ(ServerPrivilegeParameter(StoredPermissionName(n)),
              n == upSendTextToAll ? ":bSendTextToAllPlayers" : ":b" + name.substr(2))
        << n;
  }
  EXPECT_EQ(columns, expected);
}

TEST(PermissionTable, GroupNames) {
  const char* names[] = {"_ugSA", "_ugCA", "_ugOP", "_ugV", "_ugRegisterred", "_ugAnonymous"};
  for (int g = 0; g < kUserGroupCount; ++g) EXPECT_STREQ(UserGroupName(static_cast<TUserGroup>(g)), names[g]);
}

TEST(DefaultTable, RowsHoldTheDefaultGroups) {
  const TGroupPrivileges table = DefaultGroupPrivileges();
  // Server admins hold every permission, nobody holds a reserved one.
  for (int n = 0; n < kPermissionCount; ++n) {
    EXPECT_EQ(TestPermission(table[ugSA], n), !IsReservedPermission(n)) << n;
    if (IsReservedPermission(n)) {
      for (const auto& row : table) EXPECT_FALSE(TestPermission(row, n)) << n;
    }
  }
  const struct {
    TUserPermissions permission;
    bool ca, op, v, registered, anonymous;
  } cases[] = {
      {upAccessWebAdminServer, false, false, false, false, false},
      {upAccessVoice, false, false, false, true, true},
      {upChannelJoinRegisterred, false, false, false, true, true},
      {upChannelCreateRegisterred, false, false, false, true, false},
      {upChannelCreateUnregisterred, false, false, false, true, true},
      {upChannelCreateSubchannels, true, false, false, false, false},
      {upChannelCreateModerated, true, false, false, true, true},
      {upChannelEditTopic, true, true, false, false, false},
      {upChannelEditCodec, true, true, false, false, false},
      {upChannelJoinChannelWithoutPassword, false, false, false, false, false},
      {upPrivilegeGrantOp, true, true, false, false, false},
      {upPrivilegeGrantAutoOp, true, false, false, false, false},
      {upSendTextToOwnChannel, true, true, true, false, false},
      {upSendTextToPlayer, true, true, true, true, true},
      {upKickPlayerFromChannel, true, true, false, false, false},
      {upAllowChannelCommanderStatus, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TestPermission(table[ugCA], c.permission), c.ca) << int(c.permission);
    EXPECT_EQ(TestPermission(table[ugOP], c.permission), c.op) << int(c.permission);
    EXPECT_EQ(TestPermission(table[ugV], c.permission), c.v) << int(c.permission);
    EXPECT_EQ(TestPermission(table[ugRegisterred], c.permission), c.registered) << int(c.permission);
    EXPECT_EQ(TestPermission(table[ugAnonymous], c.permission), c.anonymous) << int(c.permission);
  }
}

TEST(HasPermission, GroupsAreTriedInTurn) {
  const TGroupPrivileges defaults = DefaultGroupPrivileges();
  TGroupPrivileges onlyV{};
  SetPermission(onlyV[ugV], upChannelDelete, true);
  TGroupPrivileges empty{};
  const struct {
    const char* what;
    uint16_t player, channel;
    int permission;
    const TGroupPrivileges* table;
    bool expected;
  } cases[] = {
      {"anonymous may send text to players", 0, 0, upSendTextToPlayer, &defaults, true},
      {"anonymous may set the commander flag", 0, 0, upAllowChannelCommanderStatus, &defaults, true},
      {"anonymous may create unregistered", 0, 0, upChannelCreateUnregisterred, &defaults, true},
      {"anonymous may create moderated", 0, 0, upChannelCreateModerated, &defaults, true},
      {"anonymous may enter registered", 0, 0, upChannelJoinRegisterred, &defaults, true},
      {"anonymous may not create registered", 0, 0, upChannelCreateRegisterred, &defaults, false},
      {"registered may create registered", spRegistered, 0, upChannelCreateRegisterred, &defaults, true},
      {"server admin via SA row", spServerAdmin, 0, upAdminBanIp, &defaults, true},
      {"channel admin via CA row", 0, cpChannelAdmin, upChannelDelete, &defaults, true},
      {"operator via OP row", 0, cpOperator, upChannelEditTopic, &defaults, true},
      {"operator lacks CA-only rights", 0, cpOperator, upChannelDelete, &defaults, false},
      {"auto-operator alone is no group", 0, cpAutoOperator, upChannelEditTopic, &defaults, false},
      {"voice via V row", 0, cpVoice, upChannelDelete, &onlyV, true},
      {"allowed-to-register is no group", spAllowRegister, 0, upChannelCreateRegisterred, &defaults, false},
      {"server admin without the bit in SA", spServerAdmin, 0, upChannelDelete, &onlyV, false},
      {"superadmin passes an empty table", spSuperAdmin, 0, upAdminBanIp, &empty, true},
      {"superadmin passes a reserved permission", spSuperAdmin, 0, upOtherReserved7, &empty, true},
      {"number beyond the set", spServerAdmin, cpChannelAdmin, 88, &defaults, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HasPermission(c.player, c.channel, c.permission, *c.table), c.expected) << c.what;
  EXPECT_FALSE(HasPermission(static_cast<const TClient*>(nullptr), upSendTextToPlayer, defaults));
  TClientPtr client = MakeClient(1, spRegistered);
  EXPECT_TRUE(HasPermission(client.get(), upChannelCreateRegisterred, defaults));
}

// --- checks against the channel tree (no storage: attributes in memory only) ---

class ChannelChecks : public ::testing::Test {
 protected:
  ChannelChecks() : channels(1) {
    top = channels.AddChannel(MakeChannel("Top", cfUnregistered | cfHierarchical | cfModerated));
    sub = channels.AddChannel(MakeChannel("Sub", cfUnregistered, top));
    plain = channels.AddChannel(MakeChannel("Plain", cfUnregistered | cfHierarchical));
    plainSub = channels.AddChannel(MakeChannel("PlainSub", cfUnregistered, plain));
  }
  TChannel* C(int32_t id) { return channels.GetChannelByID(id); }
  void SetAttribs(int32_t channelId, TClient* client, uint16_t flags) {
    client->ChannelPrivileges = flags;
    channels.SetChannelAttribs(C(channelId), client);
    client->ChannelPrivileges = 0;
  }

  testing::LogCapture log;
  TChannels channels;
  int32_t top, sub, plain, plainSub;
  TGroupPrivileges table = DefaultGroupPrivileges();
};

TEST_F(ChannelChecks, SetPlayerChannelFlagsAndPrivileges) {
  const struct {
    const char* what;
    uint16_t topAttribs, subAttribs;
    bool inSub, moderated;
    uint16_t expected;
  } cases[] = {
      {"nothing", 0, 0, false, true, 0},
      {"auto-op gives op in moderated", cpAutoOperator, 0, false, true, cpAutoOperator | cpOperator},
      {"auto-voice gives voice in moderated", cpAutoVoice, 0, false, true, cpAutoVoice | cpVoice},
      {"unmoderated keeps channel admin only", cpChannelAdmin | cpAutoOperator | cpAutoVoice, 0, false, false,
       cpChannelAdmin},
      {"unmoderated drops op and voice", cpOperator | cpVoice, 0, false, false, 0},
      {"parent's channel admin is inherited", cpChannelAdmin, 0, true, true, cpChannelAdmin},
      {"parent's channel admin in unmoderated sub", cpChannelAdmin, cpAutoVoice, true, false, cpChannelAdmin},
      {"parent's auto-op is not inherited", cpAutoOperator, 0, true, true, 0},
      {"own attributes in the sub", 0, cpAutoVoice, true, true, cpAutoVoice | cpVoice},
  };
  for (const auto& c : cases) {
    const int32_t t = c.moderated ? top : plain;
    const int32_t s = c.moderated ? sub : plainSub;
    TClientPtr client = MakeClient(42);
    client->PlayerFlags = pfVoiceRequested | pfChannelCommander;
    SetAttribs(t, client.get(), c.topAttribs);
    SetAttribs(s, client.get(), c.subAttribs);
    SetPlayerChannelFlagsAndPrivileges(channels, C(c.inSub ? s : t), client.get());
    EXPECT_EQ(client->ChannelPrivileges, c.expected) << c.what;
    EXPECT_EQ(client->PlayerFlags, pfChannelCommander) << c.what;
    // The stored attributes keep what they had.
    EXPECT_EQ(channels.GetChannelAttribs(C(t), client.get()) & (cpAutoOperator | cpAutoVoice),
              c.topAttribs & (cpAutoOperator | cpAutoVoice))
        << c.what;
    channels.ClearChannelAttribs(42);
  }
}

TEST_F(ChannelChecks, ChannelPermissionsCountInheritedChannelAdmin) {
  TClientPtr client = MakeClient(5);
  EXPECT_FALSE(CheckClientChannelPermission(channels, C(sub), client.get(), upChannelDelete, table));
  SetAttribs(top, client.get(), cpChannelAdmin);
  EXPECT_TRUE(CheckClientChannelPermission(channels, C(top), client.get(), upChannelDelete, table));
  EXPECT_TRUE(CheckClientChannelPermission(channels, C(sub), client.get(), upChannelDelete, table));
  EXPECT_TRUE(isInheritedChannelAdmin(channels, C(sub), client.get()));
  EXPECT_FALSE(isInheritedChannelAdmin(channels, C(top), client.get()));
  // Not in a channel of another tree, whichever channel he is in.
  EXPECT_FALSE(CheckClientChannelPermission(channels, C(plainSub), client.get(), upChannelDelete, table));
  // Own channel admin in the sub is not inherited.
  SetAttribs(sub, client.get(), cpChannelAdmin);
  EXPECT_FALSE(isInheritedChannelAdmin(channels, C(sub), client.get()));
  // Auto-operator counts as operator for the check.
  TClientPtr other = MakeClient(6);
  SetAttribs(plain, other.get(), cpAutoOperator);
  EXPECT_TRUE(CheckClientChannelPermission(channels, C(plain), other.get(), upChannelEditTopic, table));
  EXPECT_FALSE(CheckClientChannelPermission(channels, C(plain), nullptr, upSendTextToPlayer, table));
}

TEST_F(ChannelChecks, ChannelAdminPermissionOfANewChannel) {
  TClientPtr client = MakeClient(5);
  EXPECT_TRUE(CheckClientCAPermission(client.get(), upChannelCreateSubchannels, table));
  EXPECT_FALSE(HasPermission(client.get(), upChannelCreateSubchannels, table));
  EXPECT_FALSE(CheckClientCAPermission(client.get(), upChannelCreateDefault, table));
  EXPECT_FALSE(CheckClientCAPermission(nullptr, upSendTextToPlayer, table));
}

TEST_F(ChannelChecks, CheckChannelJoin) {
  C(top)->Password = "Secret";
  C(top)->MaxUsers = 3;
  C(sub)->MaxUsers = 10;
  C(plain)->MaxUsers = 10;
  C(plainSub)->MaxUsers = 2;
  TClientPtr a = MakeClient(1), b = MakeClient(2);
  // Two players in the tree of "Plain", both in its parent.
  channels.ClientJoinedChannel(C(plain), a.get());
  channels.ClientJoinedChannel(C(plain), b.get());
  const struct {
    const char* what;
    int32_t channel;
    const char* password;
    int expected;
  } cases[] = {
      {"unknown channel", 999, "", rcChannelIdNotFound},
      {"password needed", top, "", rcChannelPasswordProtected},
      {"wrong password", top, "secret", kJoinWrongPassword},
      {"right password", top, "Secret", kJoinAllowed},
      {"sub uses the parent's password", sub, "", rcChannelPasswordProtected},
      {"sub with the parent's password", sub, "Secret", kJoinAllowed},
      {"empty channel of a full tree", plainSub, "", rcChannelFull},
      {"parent of the tree below its limit", plain, "", kJoinAllowed},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckChannelJoin(channels, c.channel, c.password), c.expected) << c.what;

  // The parent's limit counts for a sub-channel too.
  C(plainSub)->MaxUsers = 10;
  C(plain)->MaxUsers = 2;
  EXPECT_EQ(CheckChannelJoin(channels, plainSub, ""), rcChannelFull);
  C(plain)->MaxUsers = 3;
  EXPECT_EQ(CheckChannelJoin(channels, plainSub, ""), kJoinAllowed);
}

// --- stored group rows ---

class ServerPrivileges : public testing::SessionStorageTest {};

TEST_F(ServerPrivileges, WriteThenReadGivesTheSameSets) {
  const TGroupPrivileges defaults = DefaultGroupPrivileges();
  for (int g = 0; g < kUserGroupCount; ++g)
    WriteServerPrivileges(*storage, kServerId, UserGroupName(static_cast<TUserGroup>(g)), defaults[g]);
  for (int g = 0; g < kUserGroupCount; ++g)
    EXPECT_EQ(ReadServerPrivileges(*storage, kServerId, UserGroupName(static_cast<TUserGroup>(g))), defaults[g]) << g;
  // Another server has no rows: nothing is allowed.
  EXPECT_EQ(ReadServerPrivileges(*storage, kServerId + 1, "_ugSA"), TPermissionSet{});
}

TEST_F(ServerPrivileges, SecondWriteUpdatesTheRow) {
  TPermissionSet set{};
  SetPermission(set, upSendTextToAll, true);
  SetPermission(set, upAccessVoice, true);
  WriteServerPrivileges(*storage, kServerId, "_ugV", set);
  EXPECT_EQ(ReadServerPrivileges(*storage, kServerId, "_ugV"), set);
  SetPermission(set, upAccessVoice, false);
  SetPermission(set, upAllowChannelCommanderStatus, true);
  WriteServerPrivileges(*storage, kServerId, "_ugV", set);
  EXPECT_EQ(ReadServerPrivileges(*storage, kServerId, "_ugV"), set);
  EXPECT_EQ(RowCount("vx2_server_privileges"), 1);
}

}  // namespace
}  // namespace vx
