#include "admin/web_session.h"

#include <gtest/gtest.h>

#include <set>

namespace vx {
namespace {

TEST(WebSessions, IdsAreRandomAndUnknownIdsFindNothing) {
  TWebSessions store;
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.insert(store.Create()->Id);
  EXPECT_EQ(ids.size(), 50u);
  for (auto& id : ids) EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(store.Find("attacker-chosen"), nullptr);
  EXPECT_EQ(store.Find(""), nullptr);
  EXPECT_NE(store.Find(*ids.begin()), nullptr);
  EXPECT_EQ(store.Count(), 50u);
}

TEST(WebSessions, StoreIsCappedAndEvictsTheLongestIdle) {
  TWebSessions store;
  TWebSessionPtr first = store.Create();
  {
    std::lock_guard guard(first->Lock);
    first->LastRequest -= 60.0 / 86400.0;  // idle for a minute
  }
  for (size_t i = 1; i < kMaxWebSessions + 10; ++i) store.Create();
  EXPECT_EQ(store.Count(), kMaxWebSessions);
  EXPECT_EQ(store.Find(first->Id), nullptr);
}

TEST(WebSessions, IdleSessionsExpire) {
  TWebSessions store;
  TWebSessionPtr s = store.Create();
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
