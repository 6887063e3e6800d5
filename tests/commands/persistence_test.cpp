// What the players change in channels and rights survives a restart of the server.
#include <gtest/gtest.h>

#include <filesystem>

#include "command_fixture.h"

namespace vx::testing {
namespace {

TEST(Persistence, ChannelsAndRightsSurviveARestart) {
  TVoiceServer server({.MaxUsers = 30});
  server.AddAccount("boss", "pw", true);
  server.AddAccount("reggie", "pw");
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  {
    auto boss = JoinAccount(server, "Boss", "boss", "pw");
    auto reggie = JoinAccount(server, "Reggie", "reggie", "pw");
    auto x = Join(server, {.NickName = "X"});
    // A registered tree made by an admin, with a password, a topic and a sub-channel.
    const int32_t keep = CreateChannel(*boss, "Keep", 0x08, -1, "", 5, 40, 3, "kept topic", "kept description");
    const int32_t keepSub = CreateChannel(*boss, "KeepSub", 0, keep);
    ASSERT_GT(keepSub, 0);
    EXPECT_EQ(Command(*boss, 203, TPayload().I32(keep).Short("door")), 0);
    // A moderated registered channel where reggie holds channel admin and auto-voice.
    const int32_t stage = CreateChannel(*boss, "Stage", 0x0A);
    ASSERT_GT(stage, 0);
    EXPECT_EQ(Switch(*reggie, stage), 0);
    EXPECT_EQ(Command(*boss, 306, TPayload().U32(reggie->PlayerID()).U8(0).U8(4)), 0);
    EXPECT_EQ(Command(*boss, 306, TPayload().U32(reggie->PlayerID()).U8(0).U8(0)), 0);
    // An unregistered tree built by a player, then registered by an admin.
    const int32_t club = CreateChannel(*x, "Club", 0x09);
    ASSERT_GT(CreateChannel(*x, "Room", 0, club), 0);
    EXPECT_EQ(Command(*boss, 205, TPayload().I32(club).U16(0x08).U16(5)), 0);
    // A registered channel made unregistered while someone else is in it: it is gone after the restart.
    const int32_t gone = CreateChannel(*boss, "Gone", 0x08);
    ASSERT_GT(CreateChannel(*boss, "GoneSub", 0, gone), 0);
    EXPECT_EQ(Switch(*reggie, gone), 0);
    EXPECT_EQ(Command(*boss, 205, TPayload().I32(gone).U16(0x09).U16(5)), 0);
  }
  ASSERT_EQ(server.Stop(), 0);
  std::filesystem::remove(server.Process().LogPath());  // the next start's lines are the only ones
  ASSERT_TRUE(server.Start()) << server.Log();

  auto reggie = JoinAccount(server, "Reggie", "reggie", "pw", {.Channel = "Stage"});
  auto keep = reggie->ChannelByName("Keep"), keepSub = reggie->ChannelByName("KeepSub");
  auto stage = reggie->ChannelByName("Stage"), club = reggie->ChannelByName("Club"),
       room = reggie->ChannelByName("Room");
  ASSERT_TRUE(keep && keepSub && stage && club && room);
  EXPECT_FALSE(reggie->ChannelByName("Gone").has_value());
  EXPECT_FALSE(reggie->ChannelByName("GoneSub").has_value());
  EXPECT_EQ(keep->Flags, 0x08 | 0x04);
  EXPECT_EQ(keep->Topic, "kept topic");
  EXPECT_EQ(keep->Description, "kept description");
  EXPECT_EQ(keep->MaxUsers, 40);
  EXPECT_EQ(keep->Order, 3);
  EXPECT_EQ(keepSub->ParentId, keep->Id);
  EXPECT_EQ(stage->Flags, 0x0A);
  EXPECT_EQ(club->Flags, 0x08);
  EXPECT_EQ(room->ParentId, club->Id);
  EXPECT_EQ(room->Flags & 0x01, 0);
  // His stored rights in the moderated channel: channel admin, auto-voice and so voice.
  auto self = reggie->Players();
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(self[0].ChannelID, stage->Id);
  EXPECT_EQ(self[0].ChannelPrivileges, 0x01 | 0x04 | 0x10);
  EXPECT_EQ(Switch(*reggie, keep->Id, "door"), 0);
}

}  // namespace
}  // namespace vx::testing
