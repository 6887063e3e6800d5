// The login time-out (2 s without LoginStep3) and the idle time-out (30 s of silence).
#include <gtest/gtest.h>

#include <chrono>

#include "harness/voice_server.h"
#include "test_client.h"

namespace vx::testing {
namespace {

TEST(Timeouts, UnfinishedLoginIsDroppedAfterTwoSeconds) {
  TVoiceServer server({.MaxUsers = 2});
  ASSERT_TRUE(server.Start()) << server.Log();

  TTestClient stalled(server.Port());
  ASSERT_EQ(stalled.SendLogin({.NickName = "Stalled"})->Result, 1);
  std::this_thread::sleep_for(2500ms);
  // The late LoginStep3 finds no connection any more.
  stalled.SendJoin();
  EXPECT_FALSE(stalled.WaitLoggedIn(2s));
  EXPECT_TRUE(stalled.Commands(6).empty());
}

TEST(Timeouts, PlayersInTheSessionWinOverUnfinishedLogins) {
  TVoiceServer server({.MaxUsers = 1});
  ASSERT_TRUE(server.Start()) << server.Log();

  // Unfinished logins (forged ones never finish) neither fill the server nor hold a nickname: a real
  // player takes the place and the name.
  TTestClient stalled(server.Port());
  ASSERT_EQ(stalled.SendLogin({.NickName = "Taken"})->Result, 1);
  TTestClient real(server.Port());
  ASSERT_EQ(real.SendLogin({.NickName = "Taken"})->Result, 1);
  real.SendJoin();
  EXPECT_TRUE(real.WaitLoggedIn(5s));
  stalled.SendJoin();
  EXPECT_FALSE(stalled.WaitLoggedIn(2s));

  // A player in the session keeps his place.
  TTestClient late(server.Port());
  EXPECT_EQ(late.SendLogin({.NickName = "Late"})->Result, -2);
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
}  // namespace vx::testing
