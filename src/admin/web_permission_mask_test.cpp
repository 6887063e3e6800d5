/*
 * Counts the permissions each group's page offers and checks single ones, so a changed mask or
 * reserved name shows up as a wrong number.
 */
#include <gtest/gtest.h>

#include "admin/web_interface.h"

namespace vx {
namespace {

int Offered(TUserGroup group) {
  int n = 0;
  for (int p = 0; p < kPermissionCount; ++p) n += PermissionOffered(group, p);
  return n;
}

TEST(PermissionMask, EachGroupPageOffersItsPermissions) {
  // 62 permissions are not reserved; the masks take 5, 36 and 22 of them.
  EXPECT_EQ(Offered(ugRegisterred), 62);
  EXPECT_EQ(Offered(ugSA), 57);
  // One mask serves all three groups: 62 - 36 = 26.
  for (TUserGroup g : {ugCA, ugOP, ugV}) EXPECT_EQ(Offered(g), 26);
  EXPECT_EQ(Offered(ugAnonymous), 40);
  EXPECT_FALSE(PermissionOffered(ugSA, upAdminAddServer));
  EXPECT_TRUE(PermissionOffered(ugSA, upAdminEditServerName));
  EXPECT_FALSE(PermissionOffered(ugCA, upPrivilegeGrantSA));
  EXPECT_TRUE(PermissionOffered(ugCA, upChannelDelete));
  EXPECT_TRUE(PermissionOffered(ugAnonymous, upAdminMovePlayer));
  EXPECT_FALSE(PermissionOffered(ugRegisterred, upAccesReserved5));
  // One past the last valid number, which must be refused before any name lookup.
  EXPECT_FALSE(PermissionOffered(ugRegisterred, kPermissionCount));
}

}  // namespace
}  // namespace vx
