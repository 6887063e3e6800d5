#include "session/model/accounts.h"

#include <gtest/gtest.h>

#include "session/model/clients.h"
#include "storage/password.h"
#include "support/session_fixtures.h"

namespace vx {
namespace {

class Accounts : public testing::SessionStorageTest {
 protected:
  TClientPtr Account(const std::string& name, const std::string& password, uint16_t privileges = 0) {
    TClientPtr c = NewClient();
    c->LoginName = name;
    c->Password = password;
    c->PlayerPrivileges = privileges;
    return c;
  }
  // The stored password value of an account of this server.
  std::string StoredPassword(int32_t accountId) {
    const TClientRow row = TAccountStore(*storage).ReadAccount(kServerId, accountId);
    return row.AccountID != 0 ? row.Password : "<none>";
  }
};

TEST_F(Accounts, AddUserStoresAHashAndRefusesDuplicatesPerServer) {
  TClients clients(kServerId, storage.get());
  TClientPtr alice = Account("alice", "wonder", spServerAdmin);
  ASSERT_EQ(clients.DBAddUser(alice.get()), 0);
  ASSERT_GT(alice->AccountID, 0);
  const std::string stored = StoredPassword(alice->AccountID);
  EXPECT_NE(stored, "wonder");
  EXPECT_TRUE(IsPasswordHash(stored));

  TClientPtr again = Account("alice", "other");
  EXPECT_EQ(clients.DBAddUser(again.get()), -141);
  EXPECT_EQ(again->AccountID, 0);
  EXPECT_EQ(RowCount("vx2_clients"), 1);
  EXPECT_EQ(clients.DBAddUser(nullptr), -141);

  TClientPtr elsewhere = Account("alice", "other");
  EXPECT_EQ(DBAddUser(*storage, kServerId + 1, elsewhere.get()), 0);
  EXPECT_EQ(RowCount("vx2_clients"), 2);

  // Login: the right password gives the account row, without its password.
  const std::optional<TClientRow> login = clients.DBValidLogin("alice", "wonder");
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->AccountID, alice->AccountID);
  EXPECT_EQ(AccountPrivileges(*login), spServerAdmin);
  EXPECT_EQ(login->LoginName, "alice");
  EXPECT_TRUE(login->Password.empty());
  EXPECT_GT(login->Created, 0);
  EXPECT_FALSE(clients.DBValidLogin("alice", "Wonder").has_value());
  EXPECT_FALSE(clients.DBValidLogin("nobody", "wonder").has_value());
  // The caller that needs a client record makes it from the row.
  TClientPtr record = NewAccountClient(*login, true);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->AccountID, alice->AccountID);
  EXPECT_EQ(record->PlayerPrivileges, spServerAdmin);
  EXPECT_EQ(record->Created, login->Created);
  EXPECT_TRUE(record->Password.empty());
}

TEST_F(Accounts, SaveLoadAndDelete) {
  TClients clients(kServerId, storage.get());
  TClientPtr blank = Account("   ", "pw");
  clients.DBSaveUser(blank.get());
  EXPECT_EQ(RowCount("vx2_clients"), 0);
  EXPECT_EQ(blank->AccountID, 0);

  TClientPtr bob = Account("bob", "first");
  clients.DBSaveUser(bob.get());  // no account yet: inserted
  ASSERT_GT(bob->AccountID, 0);
  EXPECT_TRUE(IsPasswordHash(StoredPassword(bob->AccountID)));

  // Loading never hands out the stored password; saving such a record keeps it.
  TClientPtr loaded = clients._DBLoadUser(bob->AccountID);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->LoginName, "bob");
  EXPECT_TRUE(loaded->Password.empty());
  EXPECT_EQ(loaded->PlayerPrivileges, 0);
  loaded->PlayerPrivileges = spServerAdmin;
  clients.DBSaveUser(loaded.get());
  EXPECT_EQ(RowCount("vx2_clients"), 1);
  TClientPtr byName = DBLoadUser(*storage, kServerId, "bob");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->AccountID, bob->AccountID);
  EXPECT_EQ(byName->PlayerPrivileges, spServerAdmin);
  EXPECT_EQ(DBLoadUser(*storage, kServerId + 1, "bob"), nullptr);
  EXPECT_TRUE(clients.DBValidLogin("bob", "first").has_value());

  // A new password is stored hashed and replaces the old one.
  byName->Password = "second";
  clients.DBSaveUser(byName.get());
  EXPECT_FALSE(clients.DBValidLogin("bob", "first").has_value());
  EXPECT_TRUE(clients.DBValidLogin("bob", "second").has_value());

  clients.DBDeleteUser(byName.get());
  EXPECT_TRUE(byName->LoginName.empty());
  EXPECT_TRUE(byName->Password.empty());
  EXPECT_EQ(byName->AccountID, -1);
  EXPECT_EQ(RowCount("vx2_clients"), 0);
  EXPECT_EQ(clients._DBLoadUser(bob->AccountID), nullptr);
}

TEST_F(Accounts, SuperUsersBelongToServerZero) {
  TClientPtr root = Account("root", "toor");
  ASSERT_EQ(DBAddSuperUser(*storage, root.get()), 0);
  EXPECT_EQ(RowCount("vx2_clients", "i_client_server_id = 0 AND b_client_privilege_serveradmin <> 0"), 1);
  TClientPtr loaded = LoadSuperUser(*storage, root->AccountID);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->LoginName, "root");
  EXPECT_EQ(loaded->PlayerPrivileges, 0);  // no privilege bit
  EXPECT_EQ(_DBLoadUser(*storage, kServerId, root->AccountID), nullptr);
  EXPECT_TRUE(DBValidLogin(*storage, 0, "root", "toor").has_value());
  EXPECT_FALSE(DBValidLogin(*storage, kServerId, "root", "toor").has_value());

  loaded->Password = "newroot";
  _DBSaveSuperUser(*storage, loaded.get());
  EXPECT_TRUE(DBValidLogin(*storage, 0, "root", "newroot").has_value());
  _DBDeleteUser(*storage, 0, root->AccountID);
  EXPECT_EQ(LoadSuperUser(*storage, root->AccountID), nullptr);
}

}  // namespace
}  // namespace vx
