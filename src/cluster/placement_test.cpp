// Placement decided from the members and leases the database shows.
#include "cluster/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace vx {
namespace {

TPlacementView View(const std::string& self, std::vector<int32_t> active) {
  TPlacementView v;
  v.Self = self;
  v.ActiveServers = std::move(active);
  return v;
}

std::vector<int32_t> Sorted(std::vector<int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(Placement, ALoneHostTakesEveryActiveServerUpToItsLimit) {
  TPlacementView v = View("a", {1, 2, 3, 4});
  EXPECT_EQ(Sorted(PlanPlacement(v).Take), (std::vector<int32_t>{1, 2, 3, 4}));
  v.MaxServers = 3;
  EXPECT_EQ(PlanPlacement(v).Take.size(), 3u);
}

TEST(Placement, ServersHeldByOthersAreLeftAndExpiredOnesTaken) {
  TPlacementView v = View("a", {1, 2, 3});
  v.Hosts = {{"b", "127.0.0.3", 1000}};
  v.Leases = {{1, "b", 9000}, {2, "b", -5}, {3, "a", 4000}};
  const TPlacement plan = PlanPlacement(v);
  EXPECT_EQ(plan.Keep, (std::vector<int32_t>{3}));
  // b runs one, a runs one: a may take the expired one.
  EXPECT_EQ(plan.Take, (std::vector<int32_t>{2}));
  EXPECT_TRUE(plan.Release.empty());
}

TEST(Placement, ServersStoppedThroughTheDatabaseAreGivenUp) {
  TPlacementView v = View("a", {2});
  v.Leases = {{1, "a", 9000}, {2, "a", 9000}, {3, "a", -100}};
  const TPlacement plan = PlanPlacement(v);
  EXPECT_EQ(plan.Keep, (std::vector<int32_t>{2}));
  EXPECT_EQ(Sorted(plan.Release), (std::vector<int32_t>{1, 3}));
  EXPECT_TRUE(plan.Take.empty());
}

TEST(Placement, AHostDoesNotTakeWhileItRunsMoreThanTheLeastLoadedLiveHost) {
  TPlacementView v = View("a", {1, 2, 3, 4, 5, 6});
  v.Hosts = {{"a", "", 100}, {"b", "", 200}, {"c", "", 300}};
  v.Leases = {{1, "a", 9000}, {2, "b", 9000}};
  // c runs none: a, which runs one, waits for c.
  EXPECT_TRUE(PlanPlacement(v).Take.empty());
  // Once c is no longer live (a frozen or dead host does not count), a takes up to b's count and one more.
  v.Hosts[2].AgeMs = 20000;
  EXPECT_EQ(PlanPlacement(v).Take.size(), 1u);
}

// Hosts taking turns, each at its own rounds, end with the servers spread evenly, and each server run by
// exactly one of them.
TEST(Placement, SixServersOverThreeHostsEndTwoEach) {
  std::map<int32_t, std::string> owner;
  const std::vector<std::string> hosts = {"a", "b", "c"};
  for (int round = 0; round < 10; ++round)
    for (const std::string& self : hosts) {
      TPlacementView v = View(self, {1, 2, 3, 4, 5, 6});
      for (const std::string& h : hosts) v.Hosts.push_back({h, "", 100});
      for (const auto& [id, host] : owner) v.Leases.push_back({id, host, 9000});
      for (int32_t id : PlanPlacement(v).Take) {
        ASSERT_EQ(owner.count(id), 0u) << id;  // the statement would refuse it; the plan never asks
        owner[id] = self;
      }
    }
  ASSERT_EQ(owner.size(), 6u);
  std::map<std::string, int> count;
  for (const auto& [id, host] : owner) ++count[host];
  for (const std::string& h : hosts) EXPECT_EQ(count[h], 2) << h;
}

}  // namespace
}  // namespace vx
