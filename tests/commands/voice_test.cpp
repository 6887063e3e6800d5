// Voice relay against the running server: who hears a frame on each of the three paths, the header
// the listeners get, player flags 0x04 and 0x20, mute lists, moderated channels and the public-server
// reach of channel whispers.
#include <gtest/gtest.h>

#include "command_fixture.h"

namespace vx::testing {
namespace {

constexpr uint8_t kToChannel = 0, kWhisper = 1, kParent = 2;

// Who must have heard a payload (how often), everybody else nothing.
void ExpectHeard(const std::string& payload, const std::vector<std::pair<TTestClient*, size_t>>& expected,
                 const std::vector<TTestClient*>& everybody) {
  for (TTestClient* c : everybody) {
    size_t want = 0;
    for (auto& [client, n] : expected)
      if (client == c) want = n;
    EXPECT_EQ(Heard(*c, payload), want) << payload << " at player " << c->PlayerID();
  }
}

TEST(Voice, ChannelPathHeaderFlagsAndMutes) {
  TVoiceServer server({.MaxUsers = 30});
  SeedChannels(server, {"Lobby"});
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto a = Join(server, {.NickName = "A"});
  auto b = Join(server, {.NickName = "B"});
  auto c = Join(server, {.NickName = "C"});
  auto d = Join(server, {.NickName = "D"});
  auto o = Join(server, {.NickName = "O"}, {.Channel = "Lobby"});
  std::vector<TTestClient*> all{a.get(), b.get(), c.get(), d.get(), o.get()};

  // Everybody else in the speaker's channel hears him, once, with the speaker's fields.
  a->SendVoice(kToChannel, Bytes("c1"), 7, 0x1234);
  a->SendVoice(kToChannel, Bytes("c2"), 7, 0x1234);
  Settle(*a, *o, all);
  ExpectHeard("c1", {{b.get(), 1}, {c.get(), 1}, {d.get(), 1}}, all);
  ExpectHeard("c2", {{b.get(), 1}, {c.get(), 1}, {d.get(), 1}}, all);
  auto first = Frames(*b, "c1").at(0), second = Frames(*b, "c2").at(0);
  EXPECT_EQ(first.Target, 0);
  EXPECT_EQ(first.Attr, 7);
  EXPECT_EQ(first.Extra, 0x1234);
  EXPECT_EQ(first.SpeakerID, a->PlayerID());
  EXPECT_EQ(second.SpeakerCounter, static_cast<uint16_t>(first.SpeakerCounter + 1));
  EXPECT_EQ(Frames(*c, "c1").at(0).SpeakerCounter, first.SpeakerCounter);
  // Each listener's frames carry his own running counter.
  EXPECT_EQ(second.Counter, static_cast<uint16_t>(first.Counter + 1));

  // 0x20 takes no voice at all, 0x04 no whispers.
  EXPECT_EQ(Command(*c, 304, TPayload().U16(0x20)), 0);
  EXPECT_EQ(Command(*d, 304, TPayload().U16(0x04)), 0);
  a->SendVoice(kToChannel, Bytes("c3"));
  a->SendVoice(kWhisper, WhisperData({{1, static_cast<int32_t>(c->PlayerID())}}, "w1"));
  a->SendVoice(kWhisper, WhisperData({{1, static_cast<int32_t>(d->PlayerID())}}, "w2"));
  a->SendVoice(kWhisper, WhisperData({{1, static_cast<int32_t>(b->PlayerID())}}, "w3"));
  Settle(*a, *o, all);
  ExpectHeard("c3", {{b.get(), 1}, {d.get(), 1}}, all);
  ExpectHeard("w1", {}, all);
  ExpectHeard("w2", {}, all);
  ExpectHeard("w3", {{b.get(), 1}}, all);

  // A mute list keeps one speaker out, on every path; the replies tell whether the list changed.
  struct MuteCase {
    uint8_t mute;
    uint8_t reply;
  } mutes[] = {{1, 1}, {1, 0}};
  for (auto& m : mutes) {
    const size_t before = b->Commands(321).size();
    EXPECT_EQ(Command(*b, 320, TPayload().U32(a->PlayerID()).U8(m.mute)), 0);
    ASSERT_TRUE(WaitCount(*b, 321, before + 1));
    auto reply = b->Commands(321).back();
    EXPECT_EQ(reply.Bytes.size(), 29u);
    EXPECT_EQ(reply.U32(24), a->PlayerID());
    EXPECT_EQ(reply.U8(28), m.reply);
  }
  a->SendVoice(kToChannel, Bytes("c4"));
  a->SendVoice(kWhisper, WhisperData({{1, static_cast<int32_t>(b->PlayerID())}}, "w4"));
  Settle(*a, *o, all);
  ExpectHeard("c4", {{d.get(), 1}}, all);
  ExpectHeard("w4", {}, all);
  MuteCase unmutes[] = {{0, 0}, {0, 1}};
  for (auto& m : unmutes) {
    const size_t before = b->Commands(321).size();
    EXPECT_EQ(Command(*b, 320, TPayload().U32(a->PlayerID()).U8(m.mute)), 0);
    ASSERT_TRUE(WaitCount(*b, 321, before + 1));
    EXPECT_EQ(b->Commands(321).back().U8(28), m.reply);
  }

  // Alone in his channel, a speaker reaches nobody.
  o->SendVoice(kToChannel, Bytes("alone"));
  Settle(*o, *a, all);
  ExpectHeard("alone", {}, all);
}

TEST(Voice, WhisperParentModeAndTheCut) {
  TVoiceServer server({.MaxUsers = 30});
  SeedChannels(server, {"Lobby"});
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = Join(server, {.NickName = "Boss"});
  // The creator of an unregistered hierarchical tree administers it and may add sub-channels.
  auto a = Join(server, {.NickName = "A"});
  const int32_t club = CreateChannel(*a, "Club", 0x09);
  ASSERT_GT(club, 0);
  const int32_t sub1 = CreateChannel(*a, "Sub1", 0, club);
  const int32_t sub2 = CreateChannel(*a, "Sub2", 0, club);
  ASSERT_GT(sub1, 0);
  ASSERT_GT(sub2, 0);
  auto b = Join(server, {.NickName = "B"});
  auto c = Join(server, {.NickName = "C"});
  auto d = Join(server, {.NickName = "D"});
  EXPECT_EQ(Switch(*a, sub1), 0);
  EXPECT_EQ(Switch(*b, sub1), 0);
  EXPECT_EQ(Switch(*c, sub2), 0);
  EXPECT_EQ(Switch(*d, club), 0);
  TTestClient& o = *boss;  // stays in the default channel
  std::vector<TTestClient*> all{a.get(), b.get(), c.get(), d.get(), boss.get()};

  // Targets in order; the speaker never hears himself; a player named twice (or named and in a named
  // channel) hears it once; unknown kinds add nobody.
  a->SendVoice(kWhisper, WhisperData({{1, static_cast<int32_t>(b->PlayerID())},
                                      {1, static_cast<int32_t>(a->PlayerID())},
                                      {0, sub2},
                                      {1, static_cast<int32_t>(b->PlayerID())},
                                      {0, sub1},
                                      {0, sub2},
                                      {9, club}},
                                     "w"));
  Settle(*a, o, all);
  ExpectHeard("w", {{b.get(), 1}, {c.get(), 1}}, all);
  EXPECT_EQ(Frames(*b, "w").at(0).Target, 1);
  EXPECT_EQ(Frames(*c, "w").at(0).Target, 0);

  // Parent mode: the speaker's own channel hears him when the parent channel would.
  a->SendVoice(kParent, Bytes("p1"));
  d->SendVoice(kParent, Bytes("p2"));  // a top-level channel has no parent: nobody
  Settle(*a, o, all);
  Settle(*d, o, all);
  ExpectHeard("p1", {{b.get(), 1}}, all);
  EXPECT_EQ(Frames(*b, "p1").at(0).Target, 2);
  ExpectHeard("p2", {}, all);
  EXPECT_TRUE(server.Process().WaitForLog(
      "TVXUDPListener.ProgressVoiceData_SendVoiceDataToParentChannel, unable to get parentchannel"));

  // A whisper whose target list runs past the end is dropped.
  std::vector<uint8_t> broken{3, 1};
  a->SendVoice(kWhisper, broken);

  // Payloads longer than 16385 bytes are cut on every path.
  const std::string big(16400, 'x');
  a->SendVoice(kToChannel, Bytes(big));
  a->SendVoice(kWhisper, WhisperData({{1, static_cast<int32_t>(c->PlayerID())}}, big));
  a->SendVoice(kParent, Bytes(big));
  Settle(*a, o, all);
  EXPECT_EQ(Heard(*b, big.substr(0, 16385)), 2u);
  EXPECT_EQ(Heard(*c, big.substr(0, 16385)), 1u);
  EXPECT_TRUE(server.Process().WaitForLog("ProgressVoiceData_SendVoiceDataWhisper, invalid packet size"));
  EXPECT_TRUE(server.Process().WaitForLog("ProgressVoiceData_SendVoiceDataToParentChannel, invalid packet size"));
}

TEST(Voice, ModeratedChannelsNeedARight) {
  TVoiceServer server({.MaxUsers = 30});
  server.AddAccount("boss", "pw", true);
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto x = Join(server, {.NickName = "X"});
  const int32_t stage = CreateChannel(*x, "Stage", 0x03);  // unregistered, moderated: X is its channel admin
  ASSERT_GT(stage, 0);
  auto y = Join(server, {.NickName = "Y"});
  auto z = Join(server, {.NickName = "Z"});
  auto boss = JoinAccount(server, "Boss", "boss", "pw");
  auto o = Join(server, {.NickName = "O"});
  EXPECT_EQ(Switch(*y, stage), 0);
  EXPECT_EQ(Switch(*z, stage), 0);
  std::vector<TTestClient*> all{x.get(), y.get(), z.get(), boss.get(), o.get()};

  y->SendVoice(kToChannel, Bytes("m1"));                                     // no right: nobody
  o->SendVoice(kWhisper, WhisperData({{0, stage}}, "m-whisper-anonymous"));  // nor by channel whisper
  x->SendVoice(kToChannel, Bytes("m2"));                                     // channel admin
  Settle(*y, *o, all);
  Settle(*o, *x, all);
  Settle(*x, *o, all);
  ExpectHeard("m1", {}, all);
  ExpectHeard("m-whisper-anonymous", {}, all);
  ExpectHeard("m2", {{y.get(), 1}, {z.get(), 1}}, all);

  // Voice granted by the channel admin makes him heard.
  EXPECT_EQ(Command(*x, 306, TPayload().U32(y->PlayerID()).U8(0).U8(2)), 0);
  y->SendVoice(kToChannel, Bytes("m3"));
  Settle(*y, *o, all);
  ExpectHeard("m3", {{x.get(), 1}, {z.get(), 1}}, all);

  // A server admin is always heard, also by whisper from outside.
  boss->SendVoice(kWhisper, WhisperData({{0, stage}}, "m4"));
  Settle(*boss, *o, all);
  ExpectHeard("m4", {{x.get(), 1}, {y.get(), 1}, {z.get(), 1}}, all);
}

TEST(Voice, PublicServerReachOfChannelWhispers) {
  TVoiceServer server({.ClanServer = false, .MaxUsers = 30});
  SeedChannels(server, {"Lobby", "Hall"});
  server.AddAccount("boss", "pw", true);
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw");
  auto lobby = boss->ChannelByName("Lobby"), hall = boss->ChannelByName("Hall");
  ASSERT_TRUE(lobby && hall);
  const int32_t s1 = CreateChannel(*boss, "S1", 0, lobby->Id);
  const int32_t s2 = CreateChannel(*boss, "S2", 0, lobby->Id);
  const int32_t h1 = CreateChannel(*boss, "H1", 0, hall->Id);
  ASSERT_GT(s1, 0);
  ASSERT_GT(s2, 0);
  ASSERT_GT(h1, 0);
  const int32_t fallback = boss->ChannelByName("Default")->Id;

  auto a = Join(server, {.NickName = "A"}, {.Channel = "Lobby", .SubChannel = "S1"});
  auto a2 = Join(server, {.NickName = "A2"}, {.Channel = "Lobby", .SubChannel = "S1"});
  auto l = Join(server, {.NickName = "L"}, {.Channel = "Lobby"});
  auto s = Join(server, {.NickName = "S"}, {.Channel = "Lobby", .SubChannel = "S2"});
  auto t = Join(server, {.NickName = "T"}, {.Channel = "Hall"});
  auto t2 = Join(server, {.NickName = "T2"}, {.Channel = "Hall"});
  auto h = Join(server, {.NickName = "H"}, {.Channel = "Hall", .SubChannel = "H1"});
  std::vector<TTestClient*> all{a.get(), a2.get(), l.get(), s.get(), t.get(), t2.get(), h.get(), boss.get()};
  TTestClient& o = *boss;  // in the default channel

  // From a sub-channel: the own channel, the parent and the parent's other sub-channels.
  a->SendVoice(kWhisper, WhisperData({{0, lobby->Id}, {0, s2}, {0, hall->Id}, {0, h1}, {0, fallback}, {0, s1}}, "sub"));
  // From a top-level channel: the own channel and the other top-level channels, no sub-channel.
  t->SendVoice(kWhisper, WhisperData({{0, lobby->Id}, {0, fallback}, {0, h1}, {0, hall->Id}}, "top"));
  // Player targets know no reach.
  h->SendVoice(kWhisper, WhisperData({{1, static_cast<int32_t>(a->PlayerID())}}, "direct"));
  Settle(*a, o, all);
  Settle(*t, o, all);
  Settle(*h, o, all);
  ExpectHeard("sub", {{l.get(), 1}, {s.get(), 1}, {a2.get(), 1}}, all);
  ExpectHeard("top", {{l.get(), 1}, {boss.get(), 1}, {t2.get(), 1}}, all);
  ExpectHeard("direct", {{a.get(), 1}}, all);
}

}  // namespace
}  // namespace vx::testing
