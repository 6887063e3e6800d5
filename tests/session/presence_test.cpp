// The player list, the notices of players who enter and leave, public-server scope and the stop.
#include <gtest/gtest.h>

#include <memory>

#include "harness/voice_server.h"
#include "test_client.h"

namespace vx::testing {
namespace {

TEST(Presence, PlayerListsEnterAndLeaveNotices) {
  TVoiceServer server({.MaxUsers = 32});
  ASSERT_TRUE(server.Start()) << server.Log();

  std::vector<std::unique_ptr<TTestClient>> players;
  for (int i = 1; i <= 12; ++i) {
    players.push_back(std::make_unique<TTestClient>(server.Port()));
    std::string nick = "P";
    nick += std::to_string(i);
    ASSERT_EQ(players.back()->Login({.NickName = nick}).Result, 1) << i;
  }
  // Everybody who was there saw the later ones come.
  for (int i = 2; i <= 12; ++i) {
    std::string nick = "P";
    nick += std::to_string(i);
    EXPECT_TRUE(players[0]->WaitForEntered(nick).has_value()) << i;
  }
  EXPECT_TRUE(players[10]->WaitForEntered("P12").has_value());
  EXPECT_TRUE(players[11]->Commands(100).empty());  // nobody came after the last one

  TTestClient observer(server.Port());
  ASSERT_EQ(observer.Login({.NickName = "Observer"}).Result, 1);
  EXPECT_EQ(observer.Players().size(), 13u);
  EXPECT_EQ(observer.PlayerListPackets(), 2);  // ten, then three
  auto lists = observer.Commands(7);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].U32(24), 10u);
  EXPECT_EQ(lists[1].U32(24), 3u);
  EXPECT_EQ(lists[0].Bytes.size(), 468u);
  EXPECT_EQ(lists[1].Bytes.size(), 468u);

  // A player who quits gets his own notice, then his connection closes; the others are told once.
  TTestClient& quitter = *players[4];
  const uint32_t quitterId = quitter.PlayerID();
  quitter.Quit();
  auto own = quitter.WaitForLeft(quitterId);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->U16(28), 1);
  EXPECT_EQ(own->Bytes.size(), 64u);
  auto seen = observer.WaitForLeft(quitterId);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->U16(28), 1);
  quitter.SendCommand(202);
  EXPECT_FALSE(quitter.WaitAllAcknowledged(1500ms));

  TTestClient late(server.Port());
  ASSERT_EQ(late.Login({.NickName = "Late"}).Result, 1);
  EXPECT_EQ(late.Players().size(), 13u);  // 12 players and the observer, less the quitter, plus himself
  for (auto& p : late.Players()) EXPECT_NE(p.PlayerID, quitterId);
  EXPECT_EQ(observer.Commands(101).size(), 1u);  // the close of his connection told nobody again

  // Once everybody has gone, player ids start again at 1.
  for (auto& p : players) p->Quit();
  observer.Quit();
  late.Quit();
  for (auto& p : players) EXPECT_TRUE(p->WaitForLeft(p->PlayerID()).has_value());
  EXPECT_TRUE(late.WaitForLeft(late.PlayerID()).has_value());
  bool restarted = false;
  for (int attempt = 0; attempt < 50 && !restarted; ++attempt) {
    TTestClient fresh(server.Port());
    auto reply = fresh.Login({.NickName = "Fresh"});
    restarted = reply.Result == 1 && reply.PlayerID == 1;
    fresh.Quit();
    fresh.WaitForLeft(fresh.PlayerID(), 5s);
  }
  EXPECT_TRUE(restarted);
}

TEST(Presence, EveryoneQuittingAtOnceIsConfirmedAndThoseWhoStayAreToldOnce) {
  TVoiceServer server({.MaxUsers = 64});
  ASSERT_TRUE(server.Start()) << server.Log();
  TTestClient observer(server.Port());
  ASSERT_EQ(observer.Login({.NickName = "Observer"}).Result, 1);
  std::vector<std::unique_ptr<TTestClient>> players;
  for (int i = 0; i < 40; ++i) {
    players.push_back(std::make_unique<TTestClient>(server.Port()));
    ASSERT_EQ(players.back()->Login({.NickName = "Q" + std::to_string(i)}).Result, 1) << i;
  }
  for (auto& p : players) p->Quit();
  for (auto& p : players) EXPECT_TRUE(p->WaitForLeft(p->PlayerID()).has_value()) << p->PlayerID();
  for (auto& p : players) EXPECT_TRUE(observer.WaitForLeft(p->PlayerID()).has_value()) << p->PlayerID();
  observer.SendCommand(202);
  ASSERT_TRUE(observer.WaitAllAcknowledged());
  EXPECT_EQ(observer.Commands(101).size(), players.size());
  // The quitters' records go once their connections have closed (after their own notices are acknowledged):
  // a later player then sees only the observer and himself. Each try takes a name of its own: the record
  // of the try before may still wait for its connection to close, and holds its name until then.
  size_t seen = 0;
  for (int attempt = 0; attempt < 50 && seen != 2; ++attempt) {
    TTestClient late(server.Port());
    ASSERT_EQ(late.Login({.NickName = "Late" + std::to_string(attempt)}).Result, 1) << attempt;
    seen = late.Players().size();
    late.Quit();
    late.WaitForLeft(late.PlayerID());
  }
  EXPECT_EQ(seen, 2u);
}

TEST(Presence, PublicServerShowsOnlyTheOwnChannelTree) {
  TVoiceServer server({.ClanServer = false});
  server.AddChannel("Red");
  server.AddChannel("Blue");
  ASSERT_TRUE(server.Start()) << server.Log();

  TTestClient red1(server.Port()), blue1(server.Port()), red2(server.Port());
  ASSERT_EQ(red1.Login({.NickName = "Red1"}, {.Channel = "Red"}).ServerType, 6);  // public, freeware
  ASSERT_EQ(blue1.Login({.NickName = "Blue1"}, {.Channel = "Blue"}).Result, 1);
  ASSERT_EQ(red2.Login({.NickName = "Red2"}, {.Channel = "red"}).Result, 1);  // names match in any case

  auto redChannel = red2.ChannelByName("Red");
  ASSERT_TRUE(redChannel.has_value());
  std::vector<std::string> seen;
  for (auto& p : red2.Players()) {
    seen.push_back(p.NickName);
    EXPECT_EQ(p.ChannelID, redChannel->Id) << p.NickName;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Red1", "Red2"}));
  EXPECT_EQ(blue1.Players().size(), 1u);

  ASSERT_TRUE(red1.WaitForEntered("Red2").has_value());
  red2.Quit();
  ASSERT_TRUE(red1.WaitForLeft(red2.PlayerID()).has_value());
  // Blue1 is acknowledged to the same point in the server's work, yet heard of neither.
  blue1.SendCommand(202);
  ASSERT_TRUE(blue1.WaitAllAcknowledged());
  EXPECT_TRUE(blue1.Commands(100).empty());
  EXPECT_TRUE(blue1.Commands(101).empty());
}

TEST(Presence, CleanStopTellsEveryPlayer) {
  TVoiceServer server;
  ASSERT_TRUE(server.Start()) << server.Log();
  TTestClient a(server.Port()), b(server.Port());
  ASSERT_EQ(a.Login({.NickName = "A"}).Result, 1);
  ASSERT_EQ(b.Login({.NickName = "B"}).Result, 1);
  server.Process().Signal(SIGTERM);
  for (TTestClient* c : {&a, &b}) {
    auto notice = c->WaitForLeft(c->PlayerID(), 20s);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->U16(28), 4);
  }
  EXPECT_EQ(server.Stop(0), 0);
  std::string log = server.Log();
  EXPECT_NE(log.find("Stopping VirtualServer id:1 with port:" + std::to_string(server.Port())), std::string::npos);
  EXPECT_NE(log.find("Stopped VirtualServer id:1 with port:" + std::to_string(server.Port())), std::string::npos);
}

}  // namespace
}  // namespace vx::testing
