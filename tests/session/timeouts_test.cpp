// The login time-out (2 s without LoginStep3) and the idle time-out (30 s of silence).
#include <gtest/gtest.h>

#include <chrono>

#include "test_client.h"
#include "voice_server.h"

namespace vx::test {
namespace {

TEST(Timeouts, UnfinishedLoginIsDroppedAfterTwoSeconds) {
  TVoiceServer server({.MaxUsers = 1});
  ASSERT_TRUE(server.Start()) << server.Log();

  TTestClient stalled(server.Port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(stalled.SendLogin({.NickName = "Stalled"})->Result, 1);
  // While the stalled login holds the only place, the server is full.
  TTestClient early(server.Port());
  EXPECT_EQ(early.SendLogin({.NickName = "Early"})->Result, -2);

  bool admitted = false;
  while (!admitted && std::chrono::steady_clock::now() - start < 20s) {
    TTestClient next(server.Port());
    auto reply = next.SendLogin({.NickName = "Next"});
    admitted = reply && reply->Result == 1;
    if (!admitted) std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(admitted);
  // The server counts from the arrival of the request, which came after start.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);

  // The stalled client's late LoginStep3 finds no connection any more.
  stalled.SendJoin();
  EXPECT_FALSE(stalled.WaitLoggedIn(2s));
  EXPECT_TRUE(stalled.Commands(6).empty());
}

TEST(Timeouts, SilentPlayerIsDroppedAfterThirtySeconds) {
  TVoiceServer server;
  ASSERT_TRUE(server.Start()) << server.Log();
  TTestClient silent(server.Port()), watcher(server.Port());
  ASSERT_EQ(silent.Login({.NickName = "Silent"}).Result, 1);
  ASSERT_EQ(watcher.Login({.NickName = "Watcher"}).Result, 1);
  const uint32_t silentId = silent.PlayerID();
  auto start = std::chrono::steady_clock::now();
  silent.Close();  // no quit, no more pings

  auto left = watcher.WaitForLeft(silentId, 60s);
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->U16(28), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25s);
  // The watcher's own pings kept him in.
  EXPECT_FALSE(watcher.WaitForLeft(watcher.PlayerID(), 0ms).has_value());
  watcher.SendCommand(202);
  EXPECT_TRUE(watcher.WaitAllAcknowledged());
}

}  // namespace
}  // namespace vx::test
