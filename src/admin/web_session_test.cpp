#include "admin/web_session.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace vx {
namespace {

TWebSessionOwner Account(int32_t id) { return {false, 1, id}; }

// Address i of many, so that the per-address cap stays out of the way.
std::string Address(size_t i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250); }

TEST(WebSessions, IdsAndTokensAreRandomAndUnknownIdsFindNothing) {
  TWebSessions store;
  std::set<std::string> ids, tokens;
  for (int i = 0; i < 50; ++i) {
    TWebSessionPtr s = store.Create(Account(i + 1), Address(size_t(i)));
    ids.insert(s->Id);
    tokens.insert(s->FormToken);
    EXPECT_NE(s->FormToken, s->Id);
    EXPECT_TRUE(FormTokenMatches(*s, s->FormToken));
    EXPECT_FALSE(FormTokenMatches(*s, s->Id));
    EXPECT_FALSE(FormTokenMatches(*s, s->FormToken.substr(1)));
  }
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(tokens.size(), 50u);
  for (auto& id : ids) EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(store.Find("attacker-chosen"), nullptr);
  EXPECT_EQ(store.Find(""), nullptr);
  EXPECT_NE(store.Find(*ids.begin()), nullptr);
  EXPECT_EQ(store.Count(), 50u);
  // A transient session's empty token matches nothing, not even an empty one.
  TWebSessionPtr transient = TWebSessions::Transient();
  EXPECT_FALSE(FormTokenMatches(*transient, ""));
}

TEST(WebSessions, AFullStoreRefusesNewLoginsAndEndsNobodysSession) {
  TWebSessions store;
  // Account 1 holds as many sessions as an account may, every other account one.
  std::vector<TWebSessionPtr> sessions;
  for (size_t i = 0; i < kMaxWebSessions; ++i) {
    int32_t id = i < kMaxWebSessionsPerAccount ? 1 : int32_t(i + 1);
    sessions.push_back(store.Create(Account(id), Address(i)));
    ASSERT_NE(sessions.back(), nullptr) << i;
  }
  TWebSessionPtr idle = sessions[kMaxWebSessionsPerAccount + 5];
  {
    std::lock_guard guard(idle->Lock);
    idle->LastRequest -= 60.0 / 86400.0;  // the longest-idle session of the store
  }
  EXPECT_EQ(store.Create(Account(5000), "10.9.9.9"), nullptr);
  EXPECT_EQ(store.Count(), kMaxWebSessions);
  EXPECT_NE(store.Find(idle->Id), nullptr);
  // Account 1 still logs in: one of its own sessions gives way.
  {
    std::lock_guard guard(sessions[2]->Lock);
    sessions[2]->LastRequest -= 120.0 / 86400.0;
  }
  ASSERT_NE(store.Create(Account(1), "10.9.9.9"), nullptr);
  EXPECT_EQ(store.Find(sessions[2]->Id), nullptr);
  EXPECT_NE(store.Find(idle->Id), nullptr);
  EXPECT_EQ(store.Count(), kMaxWebSessions);
}

TEST(WebSessions, AnAccountsOwnIdlestSessionGivesWay) {
  TWebSessions store;
  TWebSessionPtr other = store.Create({true, 0, 1}, "10.0.0.1");
  std::vector<TWebSessionPtr> own;
  for (size_t i = 0; i < kMaxWebSessionsPerAccount; ++i) own.push_back(store.Create(Account(1), "10.0.0.1"));
  {
    std::lock_guard guard(own[3]->Lock);
    own[3]->LastRequest -= 60.0 / 86400.0;
  }
  // The same account id as a superadmin, or on another server, is another account.
  TWebSessionPtr newest = store.Create(Account(1), "10.0.0.2");
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(store.Find(own[3]->Id), nullptr);
  for (size_t i = 0; i < own.size(); ++i) {
    if (i != 3) {
      EXPECT_NE(store.Find(own[i]->Id), nullptr) << i;
    }
  }
  EXPECT_NE(store.Find(other->Id), nullptr);
  EXPECT_NE(store.Create({false, 2, 1}, "10.0.0.3"), nullptr);
  EXPECT_EQ(store.Count(), kMaxWebSessionsPerAccount + 2);
}

TEST(WebSessions, AnAddressBeyondItsCapIsRefused) {
  static_assert(kMaxWebSessionsPerAddress % kMaxWebSessionsPerAccount == 0);
  TWebSessions store;
  std::vector<TWebSessionPtr> sessions;
  for (size_t i = 0; i < kMaxWebSessionsPerAddress; ++i)
    sessions.push_back(store.Create(Account(int32_t(i / kMaxWebSessionsPerAccount + 1)), "10.0.0.1"));
  EXPECT_EQ(store.Create(Account(100), "10.0.0.1"), nullptr);
  for (auto& s : sessions) EXPECT_NE(store.Find(s->Id), nullptr);
  // Other addresses still log in; an account at its own cap still replaces its own session.
  EXPECT_NE(store.Create(Account(100), "10.0.0.2"), nullptr);
  {
    std::lock_guard guard(sessions[0]->Lock);
    sessions[0]->LastRequest -= 60.0 / 86400.0;
  }
  EXPECT_NE(store.Create(Account(1), "10.0.0.1"), nullptr);
  EXPECT_EQ(store.Find(sessions[0]->Id), nullptr);
  EXPECT_EQ(store.Count(), kMaxWebSessionsPerAddress + 1);
  // An account at its cap elsewhere is refused here without losing a session.
  std::vector<TWebSessionPtr> elsewhere;
  for (size_t i = 0; i < kMaxWebSessionsPerAccount; ++i) elsewhere.push_back(store.Create(Account(9), "10.0.0.5"));
  EXPECT_EQ(store.Create(Account(9), "10.0.0.1"), nullptr);
  for (auto& s : elsewhere) EXPECT_NE(store.Find(s->Id), nullptr);
}

TEST(WebSessions, IdleSessionsExpire) {
  TWebSessions store;
  TWebSessionPtr s = store.Create(Account(1), "10.0.0.1");
  {
    std::lock_guard guard(s->Lock);
    s->LastRequest -= (kWebSessionTimeoutSeconds + 1) / 86400.0;
  }
  EXPECT_EQ(store.Find(s->Id), nullptr);
  EXPECT_EQ(store.Count(), 0u);
}

TEST(WebSessions, VariablesAreCaseInsensitiveAndBounded) {
  TWebSessionPtr s = TWebSessions::Transient();
  EXPECT_TRUE(s->Id.empty());
  EXPECT_EQ(s->Get("LOGGEDIN"), "");
  s->Set("LoggedIn", "1");
  EXPECT_TRUE(s->LoggedIn());
  s->Set("x", std::string(1000, 'a'));
  EXPECT_EQ(s->Get("X").size(), kMaxSessionValueLength);
  for (size_t i = 0; i < kMaxSessionVariables * 2; ++i) s->Set("v" + std::to_string(i), "1");
  EXPECT_EQ(s->Variables().size(), kMaxSessionVariables);
}

}  // namespace
}  // namespace vx
