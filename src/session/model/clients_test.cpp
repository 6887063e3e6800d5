#include "session/model/clients.h"

#include <gtest/gtest.h>

#include <set>

#include "support/session_fixtures.h"

namespace vx {
namespace {

using testing::MakeClient;

TEST(ClientRecord, NewClientIsZeroFilledWithAnEmptyMuteList) {
  TClientPtr c = NewClient();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->PlayerID, 0u);
  EXPECT_EQ(c->ChannelID, 0);
  EXPECT_TRUE(c->NickName.empty());
  ASSERT_NE(c->MuteList, nullptr);
  EXPECT_EQ(c->MuteList->Count(), 0u);
  FreeAndClearClient(c);
  EXPECT_EQ(c, nullptr);
  FreeAndClearClient(c);  // a cleared reference is fine
}

TEST(ClientRecord, ShortTextsAreCutTo29) {
  TClientPtr c = NewClient();
  c->NickName = std::string(40, 'n');
  c->LoginName = std::string("abc");
  EXPECT_EQ(c->NickName.size(), 29u);
  EXPECT_EQ(c->LoginName, "abc");
}

TEST(ClientRecord, MuteList) {
  testing::LogCapture log;
  TClientPtr c = NewClient();
  EXPECT_FALSE(IsMuted(c.get(), 5));
  EXPECT_TRUE(RemoveFromPlayerMuteList(c.get(), 5));  // not muted: true, nothing changes
  EXPECT_TRUE(AddToPlayerMuteList(c.get(), 5));
  EXPECT_FALSE(AddToPlayerMuteList(c.get(), 5));  // already muted
  EXPECT_TRUE(IsMuted(c.get(), 5));
  EXPECT_FALSE(RemoveFromPlayerMuteList(c.get(), 5));  // was muted: false, now unmuted
  EXPECT_FALSE(IsMuted(c.get(), 5));
  EXPECT_FALSE(AddToPlayerMuteList(nullptr, 5));
  EXPECT_TRUE(RemoveFromPlayerMuteList(nullptr, 5));
  EXPECT_FALSE(IsMuted(nullptr, 5));
  c->MuteList.reset();
  EXPECT_FALSE(AddToPlayerMuteList(c.get(), 5));
  EXPECT_TRUE(RemoveFromPlayerMuteList(c.get(), 5));
}

class Registry : public ::testing::Test {
 protected:
  testing::LogCapture log;
  TClients clients{3, nullptr};
};

TEST_F(Registry, AddFindDelete) {
  TClientPtr a = MakeClient(1);
  a->NickName = "Alice";
  a->LoginName = "alice";
  TClient* added = clients.AddClient(std::move(a));
  ASSERT_NE(added, nullptr);
  TClientPtr b = MakeClient(2);
  b->NickName = "Alice";  // a second record of the same nickname comes later in order
  clients.AddClient(std::move(b));
  EXPECT_EQ(clients.AddClient(nullptr), nullptr);
  EXPECT_EQ(clients.AddClient(MakeClient(1)), nullptr);  // id taken: logged, not added
  EXPECT_TRUE(log.Contains("SID: 3 AddClient Exception: EHashList.Item nr 1 already exists"));
  EXPECT_EQ(clients.Count(), 2u);

  EXPECT_EQ(clients.GetClient(1), added);
  EXPECT_EQ(clients.GetClient(9), nullptr);
  EXPECT_EQ(clients.GetClientByNickName("Alice"), added);
  EXPECT_EQ(clients.GetClientByNickName("alice"), nullptr);  // case counts
  EXPECT_TRUE(clients.isLoggedIn("alice"));
  EXPECT_FALSE(clients.isLoggedIn("ALICE"));
  EXPECT_FALSE(clients.isLoggedIn(""));
  EXPECT_EQ(clients.ClientAt(1)->PlayerID, 2u);

  TClientPtr back = clients.DeleteClient(added);
  ASSERT_EQ(back.get(), added);  // handed back, not freed
  EXPECT_EQ(clients.Count(), 1u);
  EXPECT_EQ(clients.DeleteClient(back.get()), nullptr);
  FreeAndClearClient(back);
}

TEST_F(Registry, PlayerIdsCountUpUntilReset) {
  EXPECT_EQ(clients.GetNewPlayerID(), 1u);
  EXPECT_EQ(clients.GetNewPlayerID(), 2u);
  clients.ResetPlayerIDs();
  EXPECT_EQ(clients.GetNewPlayerID(), 1u);
  // At the top of the range the ids wrap to 1 and skip those still held.
  clients.AddClient(MakeClient(1));
  clients.ResetPlayerIDs(0x7FFFFFFE);
  EXPECT_EQ(clients.GetNewPlayerID(), 0x7FFFFFFFu);
  EXPECT_EQ(clients.GetNewPlayerID(), 2u);
}

TEST_F(Registry, ConnectionIdsAreFreeNonZeroAndUseTheWholeField) {
  std::set<uint32_t> seen;
  bool wide = false;
  for (uint32_t i = 1; i <= 200; ++i) {
    TClientPtr c = MakeClient(i);
    c->ConnectionID = clients.GetNewConnectionID();
    EXPECT_NE(c->ConnectionID, 0u);
    wide |= c->ConnectionID >= (1u << 24);
    EXPECT_TRUE(seen.insert(c->ConnectionID).second);
    clients.AddClient(std::move(c));
  }
  EXPECT_TRUE(wide);
}

TEST_F(Registry, LockAndLog) {
  EXPECT_FALSE(clients.IsLocked());
  {
    TLockGuard guard(clients);
    EXPECT_TRUE(clients.IsLocked());
    clients.Lock();  // re-entrant for the thread that holds it
    clients.Unlock();
    EXPECT_TRUE(clients.IsLocked());
  }
  EXPECT_FALSE(clients.IsLocked());
  clients.WriteLog(lmtERROR, lmdAll, "hello", std::string(120, 'c'));
  EXPECT_EQ(log.Count("ERROR,All," + std::string(99, 'c') + ",\tSID: 3 hello"), 1);
}

TEST_F(Registry, AccountFunctionsWithoutStorageDoNothing) {
  TClientPtr c = MakeClient(1);
  c->LoginName = "x";
  EXPECT_FALSE(clients.DBValidLogin("x", "y").has_value());
  EXPECT_EQ(clients.DBAddUser(c.get()), -141);
  clients.DBSaveUser(c.get());
  EXPECT_EQ(c->AccountID, 0);
}

TEST(RegistryCount, LoggedInFollowsFinishedLoginsOfRegisteredRecords) {
  TClients clients{3, nullptr};
  TClient* pending = clients.AddClient(MakeClient(1));
  TClientPtr standing = MakeClient(2);
  standing->LoggedIn = true;  // a record that arrives logged in counts at once
  TClient* two = clients.AddClient(std::move(standing));
  EXPECT_EQ(clients.LoggedInCount(), 1);
  clients.MarkLoggedIn(*pending);
  clients.MarkLoggedIn(*pending);  // once only
  EXPECT_TRUE(pending->LoggedIn);
  EXPECT_EQ(clients.LoggedInCount(), 2);
  TClientPtr outside = MakeClient(9);
  clients.MarkLoggedIn(*outside);  // not registered: not counted
  EXPECT_EQ(clients.LoggedInCount(), 2);
  TClientPtr gone = clients.DeleteClient(two);
  EXPECT_EQ(clients.LoggedInCount(), 1);
  EXPECT_EQ(clients.DeleteClient(gone.get()), nullptr);  // a second delete changes nothing
  EXPECT_EQ(clients.LoggedInCount(), 1);
  FreeAndClearClient(gone);
  TClientPtr last = clients.DeleteClient(pending);
  EXPECT_EQ(clients.LoggedInCount(), 0);
  FreeAndClearClient(last);
  FreeAndClearClient(outside);
}

}  // namespace
}  // namespace vx
