// The player commands against the running server: switching, moving and kicking from channels with
// their notifications on clan and public servers, flags and voice requests, channel and server
// privileges, registering and muting.
#include <gtest/gtest.h>

#include "command_fixture.h"

namespace vx::testing {
namespace {

TPayload Privilege(uint32_t target, uint8_t action, uint8_t number) {
  return std::move(TPayload().U32(target).U8(action).U8(number));
}

// The notices of that code about a player (id at 24), in order.
std::vector<TReceivedCommand> About(TTestClient& client, int16_t code, uint32_t playerId) {
  std::vector<TReceivedCommand> found;
  for (auto& c : client.Commands(code))
    if (c.U32(24) == playerId) found.push_back(c);
  return found;
}

TEST(PlayerCommands, SwitchMoveAndKickFromChannel) {
  TVoiceServer server({.MaxUsers = 30});
  server.SeedChannel({.Name = "Default", .Default = true, .Hierarchical = false});
  server.SeedChannel({.Name = "Vault", .Password = "gold"});
  server.SeedChannel({.Name = "Tiny", .MaxUsers = 1});
  server.AddAccount("boss", "pw", true);
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw", {.Channel = "Tiny"});
  auto a = Join(server, {.NickName = "A"});
  auto b = Join(server, {.NickName = "B"});
  const int32_t fallback = a->ChannelByName("Default")->Id;
  const int32_t vault = a->ChannelByName("Vault")->Id;
  const int32_t tiny = a->ChannelByName("Tiny")->Id;
  const int32_t vaultRoom = CreateChannel(*boss, "VaultRoom", 0, vault);
  ASSERT_GT(vaultRoom, 0);

  // Switching: refusals in order.
  struct Refusal {
    const char* name;
    int32_t channel;
    std::string password;
    int32_t error;
  } refusals[] = {
      {"unknown channel", 9999, "", -102},
      {"password needed", vault, "", -1009},
      {"the parent's password guards a sub-channel", vaultRoom, "", -110},
      {"channel full", tiny, "", -113},
  };
  for (auto& r : refusals) EXPECT_EQ(Switch(*a, r.channel, r.password), r.error) << r.name;
  // A wrong password: the error reply carries the channel id (34 bytes).
  EXPECT_EQ(Switch(*a, vaultRoom, "silver"), -111);
  auto wrong = ErrorsFor(*a, 303).back();
  EXPECT_EQ(wrong.Bytes.size(), 34u);
  EXPECT_EQ(wrong.I32(30), vaultRoom);

  // The channel commander flag survives a switch inside a tree, not to another tree.
  EXPECT_EQ(Switch(*a, vault, "gold"), 0);
  ASSERT_TRUE(Eventually([&] { return !About(*b, 103, a->PlayerID()).empty(); }));
  auto switched = About(*b, 103, a->PlayerID()).back();
  EXPECT_EQ(switched.I32(28), fallback);
  EXPECT_EQ(switched.I32(32), vault);
  EXPECT_EQ(switched.Bytes.size(), 38u);
  EXPECT_EQ(Command(*a, 304, TPayload().U16(0x01)), 0);
  EXPECT_EQ(Switch(*a, vaultRoom, "gold"), 0);
  RoundTrip(*b);
  EXPECT_EQ(About(*b, 104, a->PlayerID()).back().U16(28) & 0x01, 0x01);
  EXPECT_EQ(Switch(*a, fallback), 0);
  RoundTrip(*b);
  EXPECT_EQ(About(*b, 104, a->PlayerID()).back().U16(28) & 0x01, 0);

  // Moving: only with the permission; no password or limit applies; the target's own notice comes once.
  struct MoveRefusal {
    const char* name;
    TTestClient* sender;
    uint32_t target;
    int32_t channel;
    int32_t error;
  } moveRefusals[] = {
      {"no permission", a.get(), b->PlayerID(), vault, -1009},
      {"unknown channel", boss.get(), b->PlayerID(), 9999, -102},
      {"unknown player", boss.get(), 4711, vault, -100},
      {"already there", boss.get(), b->PlayerID(), fallback, -119},
  };
  for (auto& r : moveRefusals)
    EXPECT_EQ(Command(*r.sender, 330, TPayload().U32(r.target).I32(r.channel)), r.error) << r.name;
  EXPECT_EQ(Command(*boss, 330, TPayload().U32(b->PlayerID()).I32(tiny)), 0);  // full: moved all the same
  ASSERT_TRUE(Eventually([&] { return !About(*a, 109, b->PlayerID()).empty(); }));
  auto move = About(*a, 109, b->PlayerID()).back();
  EXPECT_EQ(move.I32(28), fallback);
  EXPECT_EQ(move.I32(32), tiny);
  EXPECT_EQ(move.U32(36), boss->PlayerID());
  EXPECT_EQ(move.Bytes.size(), 42u);
  RoundTrip(*b);
  EXPECT_EQ(About(*b, 109, b->PlayerID()).size(), 1u);

  // A sticky player stays where he is, unless someone moves him.
  EXPECT_EQ(Command(*boss, 307, Privilege(a->PlayerID(), 0, 4)), 0);
  EXPECT_EQ(Switch(*a, vault, "gold"), -1009);
  EXPECT_EQ(Command(*boss, 330, TPayload().U32(a->PlayerID()).I32(vault)), 0);

  // Kick from a channel: back to the default channel, with the reason.
  EXPECT_EQ(Command(*b, 302, TPayload().U32(a->PlayerID()).Short("out")), -1009);
  EXPECT_EQ(Command(*boss, 302, TPayload().U32(4711).Short("out")), -100);
  EXPECT_EQ(Command(*boss, 302, TPayload().U32(a->PlayerID()).Short("out you go")), 0);
  ASSERT_TRUE(Eventually([&] { return !About(*b, 102, a->PlayerID()).empty(); }));
  auto kicked = About(*b, 102, a->PlayerID()).back();
  EXPECT_EQ(kicked.I32(28), vault);
  EXPECT_EQ(kicked.I32(32), fallback);
  EXPECT_EQ(kicked.ShortString(38), "out you go");
  EXPECT_EQ(kicked.Bytes.size(), 68u);
  EXPECT_TRUE(server.Process().WaitForLog(
      "ChannelKickLog,\tSID: 1 [PlayerName: A, LoginName: , DBID: 0] got kicked from channel Vault by "
      "[PlayerName: Boss, LoginName: boss, DBID: "));
  EXPECT_TRUE(server.Process().WaitForLog("], reason: out you go"));
}

TEST(PlayerCommands, PublicServerSwitchMoveAndKickChangeTheView) {
  TVoiceServer server({.ClanServer = false, .MaxUsers = 30});
  SeedChannels(server, {"Lobby", "Hall"});
  server.AddAccount("boss", "pw", true);
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw");  // in the default channel
  auto p1 = Join(server, {.NickName = "P1"}, {.Channel = "Lobby"});
  auto p2 = Join(server, {.NickName = "P2"}, {.Channel = "Lobby"});
  auto p3 = Join(server, {.NickName = "P3"}, {.Channel = "Hall"});
  const int32_t lobby = p1->ChannelByName("Lobby")->Id, hall = p1->ChannelByName("Hall")->Id;
  const int32_t fallback = p1->ChannelByName("Default")->Id;

  // A switch to another tree: the old tree loses sight of him, the new tree meets him.
  EXPECT_EQ(Switch(*p1, hall), 0);
  ASSERT_TRUE(Eventually([&] { return !About(*p2, 101, p1->PlayerID()).empty(); }));
  EXPECT_EQ(About(*p2, 101, p1->PlayerID()).back().U16(28), 6);
  ASSERT_TRUE(Eventually([&] { return !About(*p1, 103, p1->PlayerID()).empty(); }));
  ASSERT_TRUE(p3->WaitForEntered("P1").has_value());
  ASSERT_TRUE(WaitCount(*p1, 108, 1));
  auto seen = p1->Commands(108).back().PlayerEntries();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].NickName, "P3");
  RoundTrip(*p3);
  EXPECT_TRUE(About(*p3, 103, p1->PlayerID()).empty());
  EXPECT_TRUE(About(*boss, 103, p1->PlayerID()).empty());

  // A move to another tree: the same, announced as a move by the mover.
  EXPECT_EQ(Command(*boss, 330, TPayload().U32(p3->PlayerID()).I32(lobby)), 0);
  ASSERT_TRUE(Eventually([&] { return !About(*p1, 101, p3->PlayerID()).empty(); }));
  EXPECT_EQ(About(*p1, 101, p3->PlayerID()).back().U16(28), 6);
  ASSERT_TRUE(Eventually([&] { return !About(*p2, 109, p3->PlayerID()).empty(); }));
  EXPECT_TRUE(p2->WaitForEntered("P3").has_value());
  ASSERT_TRUE(Eventually([&] { return About(*p3, 109, p3->PlayerID()).size() == 1; }));
  ASSERT_TRUE(Eventually([&] { return !p3->Commands(108).empty(); }));
  EXPECT_EQ(p3->Commands(108).back().PlayerEntries().at(0).NickName, "P2");
  RoundTrip(*p1);
  EXPECT_TRUE(About(*p1, 109, p3->PlayerID()).empty());

  // A kick from a channel is seen by the old tree; the default channel's tree then meets him.
  EXPECT_EQ(Command(*boss, 302, TPayload().U32(p1->PlayerID()).Short("bye")), 0);
  ASSERT_TRUE(Eventually([&] { return !About(*p1, 102, p1->PlayerID()).empty(); }));
  EXPECT_TRUE(boss->WaitForEntered("P1").has_value());
  RoundTrip(*p2);
  EXPECT_TRUE(About(*p2, 102, p1->PlayerID()).empty());
  auto entered = boss->WaitForEntered("P1")->EnteredEntry();
  EXPECT_EQ(entered.ChannelID, fallback);
  (void)hall;
}

TEST(PlayerCommands, FlagsVoiceRequestAndChannelPrivileges) {
  TVoiceServer server({.MaxUsers = 30});
  server.AddAccount("boss", "pw", true);
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw");
  auto x = Join(server, {.NickName = "X"});
  auto y = Join(server, {.NickName = "Y"});
  auto w = Join(server, {.NickName = "W"});
  // Voice requests make sense in moderated channels only.
  EXPECT_EQ(Command(*y, 305, TPayload().Short("please")), -130);
  EXPECT_EQ(ErrorsFor(*y, 305).back().U16(24), 305);

  const int32_t stage = CreateChannel(*x, "Stage", 0x0B);  // X administers it
  const int32_t room = CreateChannel(*x, "Room", 0, stage);
  const int32_t club = CreateChannel(*w, "Club", 0x01);  // unmoderated
  ASSERT_GT(room, 0);
  ASSERT_GT(club, 0);
  EXPECT_EQ(Switch(*y, stage), 0);

  EXPECT_EQ(Command(*y, 305, TPayload().Short("please")), 0);
  ASSERT_TRUE(Eventually([&] { return !About(*x, 105, y->PlayerID()).empty(); }));
  EXPECT_EQ(About(*x, 105, y->PlayerID()).back().ShortString(28), "please");
  EXPECT_EQ(Command(*y, 305, TPayload().Short("again")), -131);
  EXPECT_EQ(Command(*x, 305, TPayload().Short("me")), -131);  // channel admin

  struct Case {
    const char* name;
    TTestClient* sender;
    uint32_t target;
    uint8_t action, number;
    int32_t error;
  } cases[] = {
      {"unknown player", x.get(), 4711, 0, 2, -100},
      {"no right", w.get(), y->PlayerID(), 0, 2, -1009},
      {"no such privilege", x.get(), y->PlayerID(), 0, 7, -1009},
      {"operator in an unmoderated channel", w.get(), w->PlayerID(), 0, 1, -130},
      {"auto-voice", x.get(), y->PlayerID(), 0, 4, 0},
      {"voice again", x.get(), y->PlayerID(), 0, 2, -1023},
      {"operator", x.get(), y->PlayerID(), 0, 1, 0},
      {"operator again", x.get(), y->PlayerID(), 0, 1, -1022},
      {"channel admin", x.get(), y->PlayerID(), 0, 0, 0},
      {"channel admin again", x.get(), y->PlayerID(), 0, 0, -1021},
  };
  for (auto& k : cases) EXPECT_EQ(Command(*k.sender, 306, Privilege(k.target, k.action, k.number)), k.error) << k.name;
  // Auto-voice brought voice along, granted by the server; the request flag went with it.
  RoundTrip(*w);
  auto notices = About(*w, 106, y->PlayerID());
  ASSERT_GE(notices.size(), 2u);
  EXPECT_EQ(notices[0].U8(28), 0);
  EXPECT_EQ(notices[0].U8(29), 4);
  EXPECT_EQ(notices[0].U32(30), x->PlayerID());
  EXPECT_EQ(notices[1].U8(28), 1);
  EXPECT_EQ(notices[1].U8(29), 2);
  EXPECT_EQ(notices[1].U32(30), 0u);
  EXPECT_EQ(About(*w, 104, y->PlayerID()).back().U16(28) & 0x02, 0);

  // Channel admin of the parent is channel admin of the sub-channel, and cannot lose it there.
  EXPECT_EQ(Switch(*y, room), 0);
  EXPECT_EQ(Command(*x, 306, Privilege(y->PlayerID(), 2, 0)), -1036);
  EXPECT_EQ(Switch(*y, stage), 0);
  EXPECT_EQ(Command(*x, 306, Privilege(y->PlayerID(), 2, 0)), 0);
  EXPECT_EQ(Command(*x, 306, Privilege(y->PlayerID(), 2, 0)), 0);  // revoking what he lacks changes nothing

  // Setting the commander flag; the voice request flag is dropped outside moderated channels.
  EXPECT_EQ(Command(*w, 304, TPayload().U16(0x43)), 0);
  RoundTrip(*x);
  EXPECT_EQ(About(*x, 104, w->PlayerID()).back().U16(28), 0x41);
}

TEST(PlayerCommands, ServerPrivilegesAndAccounts) {
  TVoiceServer server({.MaxUsers = 30});
  server.AddAccount("boss", "pw", true);
  server.AddAccount("reggie", "pw");
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw");
  auto reggie = JoinAccount(server, "Reggie", "reggie", "pw");
  auto a = Join(server, {.NickName = "A"});
  auto b = Join(server, {.NickName = "B"});

  struct Case {
    const char* name;
    TTestClient* sender;
    uint32_t target;
    uint8_t action, number;
    int32_t error;
  } cases[] = {
      {"unknown player", boss.get(), 4711, 0, 0, -100},
      {"server admin without the right", a.get(), b->PlayerID(), 0, 0, -1009},
      {"registered cannot be granted", boss.get(), a->PlayerID(), 0, 2, -1009},
      {"superadmin", boss.get(), a->PlayerID(), 0, 3, -1009},
      {"sticky by a non-admin", a.get(), b->PlayerID(), 0, 4, -1009},
      {"no such privilege", boss.get(), a->PlayerID(), 0, 5, -1009},
      {"sticky by an admin", boss.get(), b->PlayerID(), 0, 4, 0},
      {"allowed to register", boss.get(), a->PlayerID(), 0, 1, 0},
  };
  for (auto& k : cases) EXPECT_EQ(Command(*k.sender, 307, Privilege(k.target, k.action, k.number)), k.error) << k.name;

  // A sticky player made server admin loses sticky in the same step.
  const size_t before = a->Commands(107).size();
  EXPECT_EQ(Command(*boss, 307, Privilege(b->PlayerID(), 0, 0)), 0);
  ASSERT_TRUE(WaitCount(*a, 107, before + 2));
  auto n = a->Commands(107);
  EXPECT_EQ(n[before].U8(28), 2);  // sticky revoked by the server's rule
  EXPECT_EQ(n[before].U8(29), 4);
  EXPECT_EQ(n[before].U32(30), 0u);
  EXPECT_EQ(n[before + 1].U8(28), 0);
  EXPECT_EQ(n[before + 1].U8(29), 0);
  EXPECT_EQ(n[before + 1].U32(30), boss->PlayerID());
  EXPECT_TRUE(
      server.Process().WaitForLog("serveradmin granted by [Nick: Boss, LoginName: boss, DBID: 1] for [Nick: "
                                  "B, LoginName: , DBID: 0] "));

  // Registering: with the right (granted above) once; a taken name is refused.
  EXPECT_EQ(Command(*b, 308, TPayload().Short("bee").Short("pw")), 0);  // now a server admin
  EXPECT_EQ(Command(*a, 308, TPayload().Short("bee").Short("pw")), -141);
  EXPECT_EQ(Command(*a, 308, TPayload().Short("anna").Short("pw1")), 0);
  ASSERT_TRUE(Eventually([&] {
    for (auto& c : About(*b, 107, a->PlayerID()))
      if (c.U8(28) == 1 && c.U8(29) == 2) return true;
    return false;
  }));
  EXPECT_EQ(Command(*a, 308, TPayload().Short("anna2").Short("pw1")), -143);
  EXPECT_EQ(Command(*reggie, 308, TPayload().Short("x").Short("y")), -143);
  auto c = Join(server, {.NickName = "C"});
  EXPECT_EQ(Command(*c, 308, TPayload().Short("cee").Short("pw")), -140);

  // Admin register: a new account, here with the server-admin right.
  EXPECT_EQ(Command(*a, 310, TPayload().Short("newbie").Short("pw").U8(1)), -1009);
  EXPECT_EQ(Command(*boss, 310, TPayload().Short("newbie").Short("pw").U8(1)), 0);
  ASSERT_TRUE(WaitCount(*boss, 311, 1));
  EXPECT_EQ(boss->Commands(311)[0].Bytes.size(), 24u);
  EXPECT_EQ(Command(*boss, 310, TPayload().Short("newbie").Short("pw").U8(0)), -141);
  auto newbie = JoinAccount(server, "Newbie", "newbie", "pw");
  EXPECT_TRUE(boss->WaitForEntered("Newbie").has_value());
  EXPECT_EQ(boss->WaitForEntered("Newbie")->EnteredEntry().PlayerPrivileges, 0x05);

  // Revoking "registered" deletes the account.
  EXPECT_EQ(Command(*boss, 307, Privilege(reggie->PlayerID(), 2, 2)), 0);
  reggie->Quit();
  ASSERT_TRUE(reggie->WaitForLeft(reggie->PlayerID()).has_value());
  TTestClient again(server.Port());
  EXPECT_EQ(again.Login({.NickName = "R2", .LoginName = "reggie", .Password = "pw", .Account = true}).Result, -21);

  // Upload bandwidth: no reply, no permission.
  EXPECT_EQ(Command(*c, 340, TPayload().I32(100)), 0);
}

}  // namespace
}  // namespace vx::testing
