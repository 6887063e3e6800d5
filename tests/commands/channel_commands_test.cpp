// The channel commands (201 to 212) against the running server: their refusals in order, their
// notifications (110 to 117, 204) and what they store.
#include <gtest/gtest.h>

#include "command_fixture.h"

namespace vx::testing {
namespace {

// The last creation notice of a channel of that name.
std::optional<TReceivedCommand> Created(TTestClient& client, const std::string& name) {
  // No break in the loop: a later notice of the same name replaces an earlier one. The result
  // stays empty when none came, which the tests use to show that a refused channel was not
  // announced.
  std::optional<TReceivedCommand> found;
  for (auto& c : client.Commands(110)) {
    // The name follows the fixed fields, which start at 24 and take 20 bytes: creator 4, id 4,
    // flags 2, codec 2, parent 4, order 2, player limit 2.
    size_t offset = 44;
    if (c.CString(offset) == name) found = c;
  }
  return found;
}

// Channel ids of the destruction notices, in order (16-bit on the wire).
std::vector<uint16_t> Destroyed(TTestClient& client) {
  std::vector<uint16_t> ids;
  // The 16-bit id at 24 is followed at once by the player at 26, so callers cast the ids they
  // expect to uint16_t before comparing.
  for (auto& c : client.Commands(115)) ids.push_back(c.U16(24));
  return ids;
}

// The payload of command 205. The flag bits, as these tests use them: 0x01 unregistered, 0x02
// moderated, 0x04 password, 0x08 hierarchical, 0x10 default. So 0x0B is an unregistered, moderated
// channel that may have sub-channels, and 0x00 a plain registered one.
TPayload Properties(int32_t id, uint16_t flags, uint16_t codec) {
  return std::move(TPayload().I32(id).U16(flags).U16(codec));
}

// Boss is the server admin, Reggie a registered player, A an anonymous one, and B mostly looks on:
// what the others cause is checked through the notices B receives.
TEST(ChannelCommands, CreateChecksInOrderAndPlacesTheCreator) {
  TVoiceServer server({.MaxUsers = 30});
  SeedChannels(server, {"Lobby"});
  server.AddAccount("boss", "pw", true);
  server.AddAccount("reggie", "pw");
  PrepareServer(server);
  // Done before the start, so the server comes up with this codec switched off; the "disabled
  // codec" row below relies on it.
  DbExec(server, "UPDATE vx2_servers SET b_server_allow_codec_gsm148 = 0");
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw");
  auto reggie = JoinAccount(server, "Reggie", "reggie", "pw");
  auto a = Join(server, {.NickName = "A"});
  auto b = Join(server, {.NickName = "B"});
  const int32_t lobby = a->ChannelByName("Lobby")->Id;
  const int32_t fallback = a->ChannelByName("Default")->Id;
  // CreateChannel returns the new id, or the negative code of the refusal. The last three numbers
  // are codec 5, player limit 50 and order 7; the order is checked further down.
  const int32_t lobbySub = CreateChannel(*boss, "LobbySub", 0, lobby, "", 5, 50, 7);
  ASSERT_GT(lobbySub, 0);

  // Every row tries the same name "X", so one look at B's notices after the loop covers them all.
  // The senders differ because a rights refusal needs A, while the rules on the tree must stop
  // even an admin.
  struct Refusal {
    const char* name;
    TTestClient* sender;
    uint16_t flags;
    int32_t parent;
    std::string password;
    uint16_t codec;
    int32_t code;
  } refusals[] = {
      {"anonymous, registered top-level", a.get(), 0x00, -1, "", 5, -1009},
      {"disabled codec", a.get(), 0x01, -1, "", 2, -108},
      {"unknown parent", a.get(), 0x01, 9999, "", 5, -102},
      {"sub-channel without rights in the parent", a.get(), 0x00, lobby, "", 5, -1009},
      {"default flag", a.get(), 0x11, -1, "", 5, -1009},
      {"parent not hierarchical", boss.get(), 0x00, fallback, "", 5, -115},
      {"sub-channel below a sub-channel", boss.get(), 0x00, lobbySub, "", 5, -122},
      {"sub-channel with a password", boss.get(), 0x00, lobby, "secret", 5, -120},
  };
  for (auto& r : refusals)
    EXPECT_EQ(CreateChannel(*r.sender, "X", r.flags, r.parent, r.password, r.codec), r.code) << r.name;
  EXPECT_EQ(CreateChannel(*boss, "lobby", 0x08), -114);  // names compare without letter case
  EXPECT_FALSE(Created(*b, "X").has_value());

  // An anonymous player's unregistered channel: announced to all, and he moves in as its admin.
  const int32_t tmp = CreateChannel(*a, "Tmp", 0x01, -1, "", 5, 12, 5, "a topic", "a description");
  ASSERT_GT(tmp, 0);
  // The reply to A and the notice to B travel on different connections, so B's has to be waited
  // for.
  ASSERT_TRUE(Eventually([&] { return Created(*b, "Tmp").has_value(); }));
  auto created = *Created(*b, "Tmp");
  EXPECT_EQ(created.U32(24), a->PlayerID());  // by
  EXPECT_EQ(created.I32(28), tmp);
  EXPECT_EQ(created.U16(32), 0x01);
  EXPECT_EQ(created.U16(34), 5);
  EXPECT_EQ(created.I32(36), -1);
  // A asked for order 5 and got 3200 instead.
  EXPECT_EQ(created.U16(40), 3200);  // no right to choose the order
  EXPECT_EQ(created.U16(42), 12);
  // Each CString call moves the offset past the text it read, so name, topic and description must
  // be read in this order.
  size_t offset = 44;
  EXPECT_EQ(created.CString(offset), "Tmp");
  EXPECT_EQ(created.CString(offset), "a topic");
  EXPECT_EQ(created.CString(offset), "a description");
  ASSERT_TRUE(Eventually([&] { return !b->Commands(103).empty(); }));
  // In a move notice the player is at 24, the channel left at 28, the one entered at 32 and the
  // privileges there at 36.
  auto moved = b->Commands(103).back();
  EXPECT_EQ(moved.U32(24), a->PlayerID());
  EXPECT_EQ(moved.I32(28), fallback);
  EXPECT_EQ(moved.I32(32), tmp);
  EXPECT_EQ(moved.U16(36), 0x01);  // channel admin
  // The login name is empty because A is anonymous. The spelling has to match the server's log
  // letter for letter.
  EXPECT_TRUE(server.Process().WaitForLog(
      "unregisterred channel created [ChannelName: Tmp, ClientNickName: A, ClientLoginName: ]"));

  // A sub-channel by a server admin keeps the order he asked for and is registered like its parent.
  auto sub = *Created(*b, "LobbySub");
  EXPECT_EQ(sub.I32(36), lobby);
  // Boss asked for 7 and keeps it, unlike A with his 5 above.
  EXPECT_EQ(sub.U16(40), 7);
  EXPECT_EQ(sub.U16(32) & 0x01, 0);
  EXPECT_TRUE(
      server.Process().WaitForLog("registerred subchannel created [ChannelName: LobbySub, ClientNickName: "
                                  "Boss, ClientLoginName: boss]"));

  // A registered player's registered channel: he stays where he is, but administers it.
  const size_t switches = b->Commands(103).size();
  const int32_t reg = CreateChannel(*reggie, "RegChan", 0x00);
  ASSERT_GT(reg, 0);
  // A full exchange with the server gives a stray move notice time to arrive; without it the
  // unchanged count below would prove little.
  RoundTrip(*b);
  EXPECT_EQ(b->Commands(103).size(), switches);
  // Reggie is not in the channel yet, so his admin right shows only as a stored row. It takes
  // effect when he enters, as the next move notice shows.
  EXPECT_EQ(DbInt(server,
                  "SELECT count(*) AS i_n FROM vx2_channel_privileges p JOIN vx2_channels c ON p.i_cp_channel_id = "
                  "c.i_channel_id WHERE p.b_cp_flag_admin AND c.s_channel_name = 'RegChan'"),
            1);
  EXPECT_EQ(Switch(*reggie, reg), 0);
  ASSERT_TRUE(Eventually([&] { return b->Commands(103).size() > switches; }));
  EXPECT_EQ(b->Commands(103).back().U16(36), 0x01);

  // A new default channel takes the flag from the old one and the server's player limit.
  const size_t changes = b->Commands(113).size();
  const int32_t newDefault = CreateChannel(*boss, "NewDefault", 0x10);
  ASSERT_GT(newDefault, 0);
  // This one is about the old default channel. A change notice has the channel at 24, the flags at
  // 28, the codec at 30 and the player behind it at 32.
  ASSERT_TRUE(WaitCount(*b, 113, changes + 1));
  auto formerDefault = b->Commands(113).back();
  EXPECT_EQ(formerDefault.I32(24), fallback);
  EXPECT_EQ(formerDefault.U16(28) & 0x10, 0);
  EXPECT_EQ(formerDefault.U32(32), boss->PlayerID());
  // 30 is the MaxUsers the server was set up with.
  EXPECT_EQ(Created(*b, "NewDefault")->U16(42), 30);

  // A sticky player creates nothing.
  EXPECT_EQ(Command(*boss, 307, TPayload().U32(b->PlayerID()).U8(0).U8(4)), 0);
  // A, just as anonymous, was allowed flags 0x01 above, so the refusal comes from the sticky mark
  // alone.
  EXPECT_EQ(CreateChannel(*b, "Y", 0x01), -1009);

  // Once its creator leaves, the empty unregistered channel is gone for everybody.
  EXPECT_EQ(Switch(*a, fallback), 0);
  ASSERT_TRUE(Eventually([&] { return !Destroyed(*b).empty(); }));
  // The whole list is compared, so it also shows that no other channel was destroyed up to here.
  EXPECT_EQ(Destroyed(*b), std::vector<uint16_t>{static_cast<uint16_t>(tmp)});
  // The destruction is put down to the player whose leaving emptied the channel.
  EXPECT_EQ(b->Commands(115).back().U32(26), a->PlayerID());
}

TEST(ChannelCommands, DestroyPasswordNameAndTexts) {
  TVoiceServer server({.MaxUsers = 30});
  SeedChannels(server, {"Lobby"});
  server.AddAccount("boss", "pw", true);
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw");
  auto a = Join(server, {.NickName = "A"});
  // C stays in Lobby throughout: the "destroy with players" row needs somebody there.
  auto c = Join(server, {.NickName = "C"}, {.Channel = "Lobby"});
  const int32_t lobby = a->ChannelByName("Lobby")->Id;
  const int32_t fallback = a->ChannelByName("Default")->Id;
  // Hierarchical, or H1 and H2 could not be created below it.
  const int32_t hall = CreateChannel(*boss, "Hall", 0x08);
  const int32_t h1 = CreateChannel(*boss, "H1", 0, hall);
  const int32_t h2 = CreateChannel(*boss, "H2", 0, hall);
  ASSERT_GT(h2, 0);
  // Default, Lobby, Hall, H1 and H2.
  EXPECT_EQ(DbInt(server, "SELECT count(*) AS i_n FROM vx2_channels"), 5);

  // Refused commands change nothing, so the rows can share channels: Hall is the target of the
  // first row and still there for the "name taken" one, where "LOBBY" clashes with "Lobby" despite
  // the capitals.
  struct Refusal {
    const char* name;
    TTestClient* sender;
    uint16_t code;
    TPayload payload;
    int32_t error;
  } refusals[] = {
      {"destroy without rights", a.get(), 209, TPayload().I32(hall), -1009},
      {"destroy unknown", boss.get(), 209, TPayload().I32(9999), -102},
      {"destroy with players", boss.get(), 209, TPayload().I32(lobby), -109},
      {"destroy the default channel with players: players count first", boss.get(), 209, TPayload().I32(fallback),
       -109},
      {"password without rights", a.get(), 203, TPayload().I32(lobby).Short("pw"), -1009},
      {"password of a sub-channel", boss.get(), 203, TPayload().I32(h1).Short("pw"), -120},
      {"password of an unknown channel", boss.get(), 203, TPayload().I32(9999).Short("pw"), -102},
      {"name without rights", a.get(), 206, TPayload().I32(lobby).CString("Mine"), -1009},
      {"name taken", boss.get(), 206, TPayload().I32(hall).CString("LOBBY"), -114},
      {"topic without rights", a.get(), 207, TPayload().I32(lobby).CString("t"), -1009},
      {"description without rights", a.get(), 208, TPayload().I32(lobby).CString("d"), -1009},
      {"player limit without rights", a.get(), 210, TPayload().I32(lobby).U16(5), -1009},
      {"order without rights", a.get(), 212, TPayload().I32(lobby).U16(5), -1009},
      {"order of an unknown channel", boss.get(), 212, TPayload().I32(9999).U16(5), -102},
  };
  for (auto& r : refusals) EXPECT_EQ(Command(*r.sender, r.code, r.payload), r.error) << r.name;

  // An empty default channel cannot be destroyed either.
  const int32_t spare = CreateChannel(*boss, "Spare", 0x10);
  ASSERT_GT(spare, 0);
  // Spare took over the default flag and nobody is in it, so the code is that of the default
  // channel and not -109, which players inside would give.
  EXPECT_EQ(Command(*boss, 209, TPayload().I32(spare)), -117);

  // A tree goes sub-channels first, from the last one.
  EXPECT_EQ(Command(*boss, 209, TPayload().I32(hall)), 0);
  // One notice for each channel of the tree, though a single command was sent.
  ASSERT_TRUE(WaitCount(*a, 115, 3));
  EXPECT_EQ(Destroyed(*a),
            (std::vector<uint16_t>{static_cast<uint16_t>(h2), static_cast<uint16_t>(h1), static_cast<uint16_t>(hall)}));
  EXPECT_EQ(a->Commands(115)[0].U32(26), boss->PlayerID());
  // Five channels and Spare make six; the three of the Hall tree are gone, which leaves Default,
  // Lobby and Spare.
  EXPECT_EQ(DbInt(server, "SELECT count(*) AS i_n FROM vx2_channels"), 3);
  EXPECT_TRUE(server.Process().WaitForLog(
      "registerred channel destroyed [ChannelName: Hall, ClientNickName: Boss, ClientLoginName: boss]"));

  // The password: acknowledged to the requester alone, announced as a flag, never sent to others.
  EXPECT_EQ(Command(*boss, 203, TPayload().I32(lobby).Short("letmein")), 0);
  ASSERT_TRUE(WaitCount(*boss, 204, 1));
  // 24 bytes before the fields and 4 for the channel id: there is no room for the password in the
  // acknowledgement.
  EXPECT_EQ(boss->Commands(204)[0].Bytes.size(), 28u);
  EXPECT_EQ(boss->Commands(204)[0].I32(24), lobby);
  EXPECT_TRUE(a->Commands(204).empty());
  ASSERT_TRUE(WaitCount(*a, 113, 1));
  // Masked, because the channel's other flags are in the same field.
  EXPECT_EQ(a->Commands(113).back().U16(28) & 0x04, 0x04);
  EXPECT_EQ(DbInt(server, "SELECT count(*) AS i_n FROM vx2_channels WHERE s_channel_password = 'letmein'"), 1);

  // Names are cut to 29, topics to 256 and descriptions to 1024 bytes.
  const std::string longName(35, 'n'), longTopic(300, 't'), longDescription(5000, 'd');
  // Two layouts share this table. A text notice has the player at 28 and the text from 32; a
  // number notice has the 16-bit value at 28 and the player at 30. textOffset tells the loop which
  // one to expect.
  struct Change {
    uint16_t code;
    TPayload payload;
    int16_t notice;
    size_t textOffset;  // 0: a 16-bit value at 28
    std::string text;
    uint16_t value;
  } changes[] = {
      {206, TPayload().I32(lobby).CString(longName), 111, 32, longName.substr(0, 29), 0},
      {207, TPayload().I32(lobby).CString(longTopic), 112, 32, longTopic.substr(0, 256), 0},
      {208, TPayload().I32(lobby).CString(longDescription), 114, 32, longDescription.substr(0, 1024), 0},
      {210, TPayload().I32(lobby).U16(7), 116, 0, "", 7},
      {212, TPayload().I32(lobby).U16(42), 117, 0, "", 42},
  };
  for (auto& ch : changes) {
    // Counted anew for each row, so the wait ends on the notice of this command and not on an
    // older one of the same code.
    const size_t before = a->Commands(ch.notice).size();
    EXPECT_EQ(Command(*boss, ch.code, ch.payload), 0) << ch.code;
    ASSERT_TRUE(WaitCount(*a, ch.notice, before + 1)) << ch.code;
    auto n = a->Commands(ch.notice).back();
    EXPECT_EQ(n.I32(24), lobby);
    if (ch.textOffset) {
      EXPECT_EQ(n.U32(28), boss->PlayerID());
      size_t offset = ch.textOffset;
      EXPECT_EQ(n.CString(offset), ch.text) << ch.code;
    } else {
      EXPECT_EQ(n.U16(28), ch.value);
      EXPECT_EQ(n.U32(30), boss->PlayerID());
      // 24 bytes, then 4 for the channel, 2 for the value and 4 for the player.
      EXPECT_EQ(n.Bytes.size(), 34u);
    }
  }
  // Name, limit and order must all be found in one row, so the three changes reached the same
  // channel.
  EXPECT_EQ(DbInt(server, "SELECT count(*) AS i_n FROM vx2_channels WHERE s_channel_name = '" + longName.substr(0, 29) +
                              "' AND i_channel_maxusers = 7 AND i_channel_order = 42"),
            1);
  (void)c;
}

TEST(ChannelCommands, PropertiesFlagsRegistrationAndModeration) {
  TVoiceServer server({.MaxUsers = 30});
  SeedChannels(server, {"Lobby"});
  server.AddAccount("boss", "pw", true);
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw");
  auto x = Join(server, {.NickName = "X"});
  auto y = Join(server, {.NickName = "Y"});
  // C sits in Lobby and later watches what happens in Stage from outside; he also keeps Lobby
  // occupied when it becomes unregistered.
  auto c = Join(server, {.NickName = "C"}, {.Channel = "Lobby"});
  const int32_t lobby = x->ChannelByName("Lobby")->Id;
  const int32_t fallback = x->ChannelByName("Default")->Id;
  const int32_t lobbySub = CreateChannel(*boss, "LobbySub", 0, lobby);
  ASSERT_GT(lobbySub, 0);

  // Flags and codec travel together, so a row that tests one of them repeats the present value of
  // the other: "codec without rights" sends Lobby's own 0x08 with a new codec, and the flag rows
  // send codec 5.
  struct Refusal {
    const char* name;
    TTestClient* sender;
    int32_t channel;
    uint16_t flags;
    uint16_t codec;
    int32_t error;
  } refusals[] = {
      {"unknown channel", boss.get(), 9999, 0x08, 5, -102},
      {"sub-channel flags, even for an admin", boss.get(), lobbySub, 0x02, 5, -123},
      {"codec without rights", x.get(), lobby, 0x08, 6, -1009},
      {"registered to unregistered without rights", x.get(), lobby, 0x09, 5, -1009},
      {"setting the password flag", boss.get(), lobby, 0x0C, 5, -1009},
      {"hierarchical off while sub-channels exist", boss.get(), lobby, 0x00, 5, -118},
      {"default flag off", boss.get(), fallback, 0x00, 5, -117},
  };
  for (auto& r : refusals)
    EXPECT_EQ(Command(*r.sender, 205, Properties(r.channel, r.flags, r.codec)), r.error) << r.name;

  // A sub-channel's codec alone may change.
  EXPECT_EQ(Command(*boss, 205, Properties(lobbySub, 0x00, 7)), 0);
  ASSERT_TRUE(WaitCount(*y, 113, 1));
  EXPECT_EQ(y->Commands(113).back().I32(24), lobbySub);
  EXPECT_EQ(y->Commands(113).back().U16(30), 7);

  // Clearing "moderated" takes operator and voice (and the automatic ones) from the whole tree.
  const int32_t stage = CreateChannel(*x, "Stage", 0x0B);  // unregistered, moderated, hierarchical
  ASSERT_GT(stage, 0);
  // X became the admin of Stage by creating it, so he may give Y the privileges below.
  EXPECT_EQ(Switch(*y, stage), 0);
  EXPECT_EQ(Command(*x, 306, TPayload().U32(y->PlayerID()).U8(0).U8(1)), 0);  // operator
  EXPECT_EQ(Command(*x, 306, TPayload().U32(y->PlayerID()).U8(0).U8(4)), 0);  // auto-voice (and voice)
  const size_t before = c->Commands(106).size();
  EXPECT_EQ(Command(*x, 205, Properties(stage, 0x09, 5)), 0);
  // Two grants but three revocations: auto-voice had brought voice with it.
  ASSERT_TRUE(WaitCount(*c, 106, before + 3));
  std::vector<int> revoked;
  // Starts behind the notices of the grants, which have the same code.
  for (size_t i = before; i < c->Commands(106).size(); ++i) {
    auto n = c->Commands(106)[i];
    if (n.U8(28) != 3) continue;
    EXPECT_EQ(n.U32(24), y->PlayerID());
    // No player is named as the one who took them, although X's command was the cause.
    EXPECT_EQ(n.U32(30), 0u);
    revoked.push_back(n.U8(29));
  }
  // Operator, voice and auto-voice, in the order they were revoked.
  EXPECT_EQ(revoked, (std::vector<int>{1, 2, 4}));

  // An unregistered tree becomes registered: the channel and its sub-channel are stored, the
  // sub-channel under the parent's new row.
  const int32_t room = CreateChannel(*x, "Room", 0, stage);
  ASSERT_GT(room, 0);
  EXPECT_EQ(Command(*boss, 205, Properties(stage, 0x08, 5)), 0);
  // The join finds a row only if both channels are stored and Room's parent id is that of Stage's
  // row.
  EXPECT_EQ(DbInt(server,
                  "SELECT count(*) AS i_n FROM vx2_channels s JOIN vx2_channels p ON s.i_channel_parent_id = "
                  "p.i_channel_id WHERE s.s_channel_name = 'Room' AND p.s_channel_name = 'Stage'"),
            1);
  ASSERT_TRUE(Eventually([&] {
    // Stage may be announced with the same code, so the notice for Room is searched for instead of
    // taking the last one.
    for (auto& n : c->Commands(113))
      if (n.I32(24) == room && (n.U16(28) & 0x01) == 0) return true;
    return false;
  }));
  EXPECT_TRUE(server.Process().WaitForLog(
      "channel set to registerred [ChannelName: Stage, ClientNickName: Boss, ClientLoginName: boss]"));

  // A registered tree becomes unregistered while a player is in it: it stays, without any row.
  EXPECT_EQ(Command(*boss, 205, Properties(lobby, 0x09, 5)), 0);
  // LobbySub was not named in the command, but it loses its row along with its parent.
  EXPECT_EQ(DbInt(server, "SELECT count(*) AS i_n FROM vx2_channels WHERE s_channel_name IN ('Lobby', 'LobbySub')"), 0);
  EXPECT_TRUE(server.Process().WaitForLog(
      "channel set to unregisterred [ChannelName: Lobby, ClientNickName: Boss, ClientLoginName: boss]"));
  // Y can enter it under the id it had before, so losing the row did not change the id used on the
  // wire.
  EXPECT_EQ(Switch(*y, lobbySub), 0);  // still there

  // The default flag moves and brings the server's player limit.
  const size_t limits = c->Commands(116).size();
  EXPECT_EQ(Command(*boss, 205, Properties(stage, 0x18, 5)), 0);
  ASSERT_TRUE(WaitCount(*c, 116, limits + 1));
  EXPECT_EQ(c->Commands(116).back().I32(24), stage);
  EXPECT_EQ(c->Commands(116).back().U16(28), 30);
  // As with the revoked privileges, 0 stands where a player's id would be: the limit came with the
  // flag and not from a request for it.
  EXPECT_EQ(c->Commands(116).back().U32(30), 0u);
  // X is still in Stage, and players inside are checked before the default flag.
  EXPECT_EQ(Command(*boss, 209, TPayload().I32(stage)), -109);
  // The default channel stays registered, whatever the request says.
  const size_t announced = c->Commands(113).size();
  // 0x19 asks for the unregistered bit on top of 0x18. The command succeeds, but the bit is
  // dropped, as the notice and the stored row below show.
  EXPECT_EQ(Command(*boss, 205, Properties(stage, 0x19, 5)), 0);
  std::optional<TReceivedCommand> notice;
  ASSERT_TRUE(Eventually([&] {
    // One snapshot per try keeps size and contents in step while more notices may arrive.
    auto all = c->Commands(113);
    for (size_t i = announced; i < all.size(); ++i)
      if (all[i].I32(24) == stage) notice = all[i];
    return notice.has_value();
  }));
  EXPECT_EQ(notice->U16(28), 0x18);
  EXPECT_EQ(DbInt(server, "SELECT count(*) AS i_n FROM vx2_channels WHERE s_channel_name = 'Stage'"), 1);
}

}  // namespace
}  // namespace vx::testing
