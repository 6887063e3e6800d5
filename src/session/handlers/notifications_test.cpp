#include "session/handlers/notifications.h"

#include "session/model/channels.h"
#include "support/session_fixtures.h"

namespace vx::testing {
namespace {

TEST(Scope, ClanServersShowEverybodyPublicServersOneChannelTree) {
  TChannels channels(1);
  TLockGuard guard(channels);
  const int32_t a = channels.AddChannel(MakeChannel("A", cfUnregistered | cfHierarchical));
  const int32_t a1 = channels.AddChannel(MakeChannel("A1", cfUnregistered, a));
  const int32_t a2 = channels.AddChannel(MakeChannel("A2", cfUnregistered, a));
  const int32_t b = channels.AddChannel(MakeChannel("B", cfUnregistered));
  ASSERT_GT(a2, 0);
  ASSERT_GT(b, 0);
  auto in = [&](int32_t channel, uint32_t id) {
    TClientPtr c = MakeClient(id);
    c->ChannelID = channel;
    return c;
  };
  TClientPtr inA = in(a, 1), inA1 = in(a1, 2), inA2 = in(a2, 3), inB = in(b, 4), nowhere = in(-1, 5);
  TClientPtr leaving = in(a, 6);
  leaving->Leaving = true;

  struct Case {
    const TClient* subject;
    const TClient* observer;
    bool publicResult;
  } cases[] = {
      {inA1.get(), inA2.get(), true},    {inA2.get(), inA1.get(), true},    {inA1.get(), inA.get(), true},
      {inA.get(), inA1.get(), true},     {inA.get(), inA.get(), true},      {inA1.get(), inB.get(), false},
      {inB.get(), inA.get(), false},     {nowhere.get(), inA.get(), false}, {inA.get(), nowhere.get(), false},
      {leaving.get(), inA.get(), false}, {inA.get(), leaving.get(), true},  {nullptr, inA.get(), false},
      {inA.get(), nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(InScope(true, channels, c.subject, c.observer));
    EXPECT_EQ(InScope(false, channels, c.subject, c.observer), c.publicResult)
        << (c.subject ? c.subject->PlayerID : 0) << " seen by " << (c.observer ? c.observer->PlayerID : 0);
  }
}

TEST(Notices, PlayerLeftLayout) {
  TClientPtr receiver = MakeClient(9);
  receiver->ConnectionID = 0x123456;
  TPacketPtr p = BuildPlayerLeftNotice(*receiver, 3, kLeftKicked, 77, "Excess flood");
  ASSERT_EQ(p->Size(), 64);
  auto h = p->CommandHeader();
  EXPECT_EQ(h.PacketClass(), pcCommand);
  EXPECT_EQ(h.PacketType(), 101);
  EXPECT_EQ(h.ConnectionID(), 0x123456u);
  EXPECT_EQ(h.PlayerID(), 9u);
  const uint8_t* m = p->Memory();
  EXPECT_EQ(GetU32(m + 24), 3u);
  EXPECT_EQ(GetU16(m + 28), 2);
  EXPECT_EQ(GetU32(m + 30), 77u);
  EXPECT_EQ(m[34], 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m + 35), 12), "Excess flood");
  // Texts are cut to 29 characters.
  TPacketPtr cut = BuildPlayerLeftNotice(*receiver, 3, 1, 0, std::string(40, 'r'));
  EXPECT_EQ(cut->Size(), 64);
  EXPECT_EQ(cut->Memory()[34], 29);
}

TEST(Notices, PlayerListsHoldTenEntries) {
  TClientPtr receiver = MakeClient(1);
  TPacketPtr p = NewPlayerListPacket(ncPlayersInSwitchedChannel, *receiver);
  ASSERT_EQ(p->Size(), kPlayerListPacketSize);
  for (uint32_t i = 1; i <= 10; ++i) {
    TClientPtr e = MakeClient(100 + i);
    e->ChannelID = 5;
    e->ChannelPrivileges = 2;
    e->PlayerPrivileges = 4;
    e->PlayerFlags = 1;
    EXPECT_EQ(AddPlayerListEntry(*p, *e), i == 10);
  }
  EXPECT_EQ(p->Size(), kPlayerListPacketSize);
  EXPECT_EQ(PlayerListCount(*p), 10);
  const uint8_t* slot = p->Memory() + 28 + 9 * 44;
  EXPECT_EQ(GetU32(slot), 110u);
  EXPECT_EQ(static_cast<int32_t>(GetU32(slot + 4)), 5);
  EXPECT_EQ(GetU16(slot + 8), 2);
  EXPECT_EQ(GetU16(slot + 10), 4);
  EXPECT_EQ(GetU16(slot + 12), 1);
  EXPECT_EQ(slot[14], 9);  // "player110"
}

TEST(Notices, TextMessageLayout) {
  TPacketPtr p = BuildTextMessage(0x42, 7, kServerSenderId, 2, "SERVER", "hello");
  ASSERT_EQ(p->Size(), 59 + 6);
  const uint8_t* m = p->Memory();
  EXPECT_EQ(GetU16(m + 2), 130);
  EXPECT_EQ(GetU32(m + 4), 0x42u);
  EXPECT_EQ(GetU32(m + 8), 7u);
  EXPECT_EQ(GetU32(m + 24), 255u);
  EXPECT_EQ(m[28], 2);
  EXPECT_EQ(m[29], 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m + 30), 6), "SERVER");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m + 59)), "hello");
  EXPECT_EQ(m[64], 0);
}

TEST(Notices, KickedAndVoiceRequestSizes) {
  TClientPtr receiver = MakeClient(1);
  EXPECT_EQ(BuildPlayerKickedFromChannel(*receiver, 2, 3, 4, 5, "go")->Size(), 68);
  EXPECT_EQ(BuildPlayerRequestedVoice(*receiver, 2, "please")->Size(), 58);
}

}  // namespace
}  // namespace vx::testing
