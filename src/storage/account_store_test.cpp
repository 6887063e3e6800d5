// Account passwords: hashed when stored, verified by the program, legacy plain values re-stored hashed.
#include "storage/account_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/password.h"
#include "storage/password_pool.h"
#include "support/storage_fixtures.h"

namespace vx {
namespace {

using namespace vx::testing;

TEST(Password, HashVerifyAndRecognise) {
  const std::string hash = HashPassword("s3cret");
  EXPECT_NE(hash.find("$argon2id$"), std::string::npos);
  EXPECT_EQ(hash.find("s3cret"), std::string::npos);
  EXPECT_NE(HashPassword("s3cret"), hash);  // salted
  EXPECT_TRUE(IsPasswordHash(hash));
  EXPECT_TRUE(VerifyPassword(hash, "s3cret"));
  EXPECT_FALSE(VerifyPassword(hash, "s3cre"));
  EXPECT_FALSE(VerifyPassword(hash, ""));
  for (const std::string& plain : std::vector<std::string>{
           "", "s3cret", "$argon2id$", "$argon2id$v=19$m=65536,t=2,p=1$x$y", std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsPasswordHash(plain)) << plain;
    EXPECT_FALSE(VerifyPassword(plain, plain)) << plain;  // a plain value never verifies as a hash
  }
}

TEST(PasswordPool, HashesOfTheProcessRunFewAtATimeAndSharesAreBounded) {
  const std::string hash = HashPassword("pool");
  std::vector<std::thread> threads;
  std::atomic<int> verified{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      if (VerifyPassword(hash, "pool")) ++verified;
      VerifyDummyPassword("pool");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(verified.load(), 6);
  EXPECT_LE(PasswordPoolState().PeakRunning, THashSlot::kHashSlots);
  EXPECT_EQ(PasswordPoolState().Running, 0);

  // A few places per address, a bounded number in all.
  std::vector<std::unique_ptr<TVerificationShare>> shares;
  for (int i = 0; i < TVerificationShare::kPerAddress; ++i)
    shares.push_back(std::make_unique<TVerificationShare>("10.0.0.1"));
  for (auto& share : shares) EXPECT_TRUE(*share);
  EXPECT_FALSE(TVerificationShare("10.0.0.1"));
  size_t granted = shares.size();
  for (int i = 0; granted < TVerificationShare::kMaxWaiting; ++i, ++granted) {
    shares.push_back(std::make_unique<TVerificationShare>("10.0.1." + std::to_string(i)));
    EXPECT_TRUE(*shares.back());
  }
  EXPECT_FALSE(TVerificationShare("10.0.2.1"));
  shares.pop_back();
  EXPECT_TRUE(TVerificationShare("10.0.2.1"));
}

class ClientAccountsTest : public StorageTest {
 protected:
  TAccountStore Accounts() { return TAccountStore(*storage); }
  std::string StoredPassword(int64_t id, int32_t server) {
    return Accounts().ReadAccount(server, static_cast<int32_t>(id)).Password;
  }
  // An account as an older database holds it: the password in the clear.
  int64_t NewLegacyAccount(const std::string& name, const std::string& password, int32_t server) {
    return storage->InsertSQL(TStatement("new_client.sql")
                                  .BindString(":sName", name)
                                  .BindString(":sPassword", password)
                                  .BindInteger(":iServerID", server)
                                  .BindBoolean(":bServerAdmin", false)
                                  .BindDateTime(":dtCreated", Now()));
  }
};

TEST_F(ClientAccountsTest, StoredPasswordsAreHashesAndLoginChecksThem) {
  const int64_t id = Accounts().AddAccount(3, "admin", "abc123", true);
  ASSERT_GT(id, 0);
  const std::string stored = StoredPassword(id, 3);
  EXPECT_TRUE(IsPasswordHash(stored));
  EXPECT_EQ(stored.find("abc123"), std::string::npos);

  // An unknown name, a wrong password and a first right one each cost one hash; a repeated check none.
  VerifyDummyPassword("");  // makes the dummy hash, once per process
  for (const auto& [name, password, hashes] : std::vector<std::tuple<std::string, std::string, int>>{
           {"nobody", "abc123", 1}, {"admin", "wrong", 1}, {"admin", "abc123", 1}, {"admin", "abc123", 0}}) {
    const auto before = PasswordPoolState().Hashes;
    Accounts().CheckLogin(3, name, password);
    EXPECT_EQ(PasswordPoolState().Hashes - before, static_cast<unsigned long long>(hashes)) << name << " " << password;
  }
  auto login = Accounts().CheckLogin(3, "admin", "abc123");
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->AccountID, id);
  EXPECT_TRUE(login->ServerAdmin);
  EXPECT_GT(login->Created, 0);
  EXPECT_TRUE(login->Password.empty());
  EXPECT_TRUE(Accounts().CheckLogin(3, "admin", "abc123").has_value());  // again, remembered

  struct {
    int32_t server;
    std::string name, password;
  } refused[] = {{3, "admin", "abc12"},  {3, "admin", ""},       {3, "Admin", "abc123"},
                 {4, "admin", "abc123"}, {0, "admin", "abc123"}, {3, "nobody", "abc123"}};
  for (auto& r : refused)
    EXPECT_FALSE(Accounts().CheckLogin(r.server, r.name, r.password).has_value()) << r.name << r.password;

  // A changed password: the old one no longer logs in, though it was verified before.
  ASSERT_TRUE(Accounts().EditAccount(static_cast<int32_t>(id), 3, "admin", std::string("new pw"), true));
  EXPECT_TRUE(IsPasswordHash(StoredPassword(id, 3)));
  EXPECT_FALSE(Accounts().CheckLogin(3, "admin", "abc123").has_value());
  EXPECT_TRUE(Accounts().CheckLogin(3, "admin", "new pw").has_value());
}

TEST_F(ClientAccountsTest, LegacyPlainPasswordIsAcceptedOnceAndRestoredHashed) {
  const int64_t id = NewLegacyAccount("superadmin", "x1y2z3", 0);
  ASSERT_GT(id, 0);
  EXPECT_FALSE(Accounts().CheckLogin(0, "superadmin", "wrong").has_value());
  EXPECT_EQ(StoredPassword(id, 0), "x1y2z3");  // a failed login changes nothing
  auto login = Accounts().CheckLogin(0, "superadmin", "x1y2z3");
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->AccountID, id);
  const std::string stored = StoredPassword(id, 0);
  EXPECT_TRUE(IsPasswordHash(stored));
  EXPECT_TRUE(VerifyPassword(stored, "x1y2z3"));
  EXPECT_TRUE(Accounts().CheckLogin(0, "superadmin", "x1y2z3").has_value());
  // A hash is never compared as text: logging in with the stored hash itself fails.
  EXPECT_FALSE(Accounts().CheckLogin(0, "superadmin", stored).has_value());
}

TEST_F(ClientAccountsTest, SaveInsertsOrUpdatesByName) {
  const int64_t id = Accounts().SaveAccount(5, "player", std::string("one"), false);
  ASSERT_GT(id, 0);
  EXPECT_EQ(Accounts().SaveAccount(5, "player", std::nullopt, true), id);  // update keeps the password
  EXPECT_TRUE(Accounts().FindAccount(5, "player").ServerAdmin);
  EXPECT_TRUE(Accounts().CheckLogin(5, "player", "one").has_value());
  EXPECT_EQ(Accounts().SaveAccount(5, "player", std::string("two"), true), id);
  EXPECT_TRUE(Accounts().CheckLogin(5, "player", "two").has_value());
  EXPECT_EQ(Accounts().SaveAccount(5, "newcomer", std::nullopt, false), -1);  // no password to store
  EXPECT_EQ(Accounts().FindAccount(5, "newcomer").AccountID, 0);
}

}  // namespace
}  // namespace vx
