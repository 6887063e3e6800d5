// Text messages (430/130) with their permissions and chat log, and the connection and server
// information replies (404, 406).
#include <gtest/gtest.h>

#include "command_fixture.h"

namespace vx::testing {
namespace {

// The message text starts at byte 59 of a 130 notice, behind the sender's id at 24, the kind at 28
// and his name at 29.
std::string TextOf(const TReceivedCommand& c) {
  size_t offset = 59;
  return c.CString(offset);
}

// Counts over every 130 notice the client has collected so far, not just new ones, so each message
// in the test needs a text of its own.
size_t TextsReceived(TTestClient& client, const std::string& text) {
  size_t n = 0;
  for (auto& c : client.Commands(130))
    if (TextOf(c) == text) ++n;
  return n;
}

// Builds the 430 request in wire order: sender id, kind, target, text. The target is a player id
// for kind 2 and a channel id for kind 1.
TPayload Text(uint32_t senderId, uint8_t kind, int32_t target, const std::string& text) {
  return std::move(TPayload().U32(senderId).U8(kind).I32(target).CString(text));
}

TEST(Text, TargetsPermissionsAndChatLog) {
  TVoiceServer server({.MaxUsers = 30});
  SeedChannels(server, {"Lobby"});
  server.AddAccount("boss", "pw", true);
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw");
  auto a = Join(server, {.NickName = "A"});
  auto b = Join(server, {.NickName = "B"});
  auto c = Join(server, {.NickName = "C"}, {.Channel = "Lobby"});
  std::vector<TTestClient*> all{boss.get(), a.get(), b.get(), c.get()};
  const int32_t lobby = c->ChannelByName("Lobby")->Id;
  const int32_t fallback = c->ChannelByName("Default")->Id;

  // One message per case: the result the sender must get and the clients that must receive the
  // text. A result of 0 does not mean that anybody was reached: t8 and t9 succeed with an empty
  // list, while a refused message gives -1009.
  struct Case {
    const char* name;
    TTestClient* sender;
    uint8_t kind;
    int32_t target;
    const char* text;
    int32_t error;
    std::vector<TTestClient*> reached;
  } cases[] = {
      {"anonymous to everybody", a.get(), 0, 0, "t1", -1009, {}},
      {"admin to everybody, himself included", boss.get(), 0, 0, "t2", 0, all},
      {"anonymous to a player", a.get(), 2, static_cast<int32_t>(c->PlayerID()), "t3", 0, {c.get()}},
      {"anonymous to his own channel", a.get(), 1, fallback, "t4", -1009, {}},
      {"anonymous to another channel", a.get(), 1, lobby, "t5", -1009, {}},
      {"admin to another channel", boss.get(), 1, lobby, "t6", 0, {c.get()}},
      {"admin to his own channel", boss.get(), 1, fallback, "t7", 0, {boss.get(), a.get(), b.get()}},
      {"admin to a channel that does not exist", boss.get(), 1, 9999, "t8", 0, {}},
      {"another kind reaches nobody", a.get(), 5, 0, "t9", 0, {}},
  };
  for (auto& k : cases) {
    EXPECT_EQ(Command(*k.sender, 430, Text(k.sender->PlayerID(), k.kind, k.target, k.text)), k.error) << k.name;
    // Every client makes a round trip before the counting, so that a notice still under way is not
    // mistaken for one that was never sent.
    for (TTestClient* p : all) RoundTrip(*p);
    for (TTestClient* p : all) {
      const bool want = std::find(k.reached.begin(), k.reached.end(), p) != k.reached.end();
      // The count must match exactly, so a text delivered twice fails as well as one delivered to
      // the wrong client.
      EXPECT_EQ(TextsReceived(*p, k.text), want ? 1u : 0u) << k.name << " at " << p->PlayerID();
    }
  }

  // The notice's layout; the sender is named by his own id, whatever the request claims.
  EXPECT_EQ(Command(*a, 430, Text(boss->PlayerID(), 2, static_cast<int32_t>(b->PlayerID()), "forged")), 0);
  // The result goes to the sender and the notice to another client, so the notice may arrive later
  // and has to be waited for.
  ASSERT_TRUE(Eventually([&] { return TextsReceived(*b, "forged") == 1; }));
  for (auto& n : b->Commands(130)) {
    // B also holds the notices of t2 and t7 from the table.
    if (TextOf(n) != "forged") continue;
    EXPECT_EQ(n.U32(24), a->PlayerID());
    EXPECT_EQ(n.U8(28), 2);
    EXPECT_EQ(n.ShortString(29), "A");
    // 59 bytes stand before the text, then come the six letters of "forged" and the terminating
    // zero.
    EXPECT_EQ(n.Bytes.size(), 59u + 7u);
  }

  // The chat log has one line per line of text, to everybody and to existing channels only.
  EXPECT_EQ(Command(*boss, 430, Text(0, 0, 0, "first\r\nsecond")), 0);
  EXPECT_TRUE(server.Process().WaitForLog("ChatLog,\tSID: 1 [to all, from Boss] t2"));
  EXPECT_TRUE(server.Process().WaitForLog("ChatLog,\tSID: 1 [to all, from Boss] first"));
  EXPECT_TRUE(server.Process().WaitForLog("ChatLog,\tSID: 1 [to all, from Boss] second"));
  EXPECT_TRUE(server.Process().WaitForLog("ChatLog,\tSID: 1 [to channel: Lobby, from Boss] t6"));
  // Read only after the waits above: t3 and t8 were sent before "first" and "second", so their
  // absence now means something.
  const std::string log = server.Log();
  EXPECT_EQ(log.find("t3"), std::string::npos);
  EXPECT_EQ(log.find("t8"), std::string::npos);
}

TEST(Information, ConnectionAndServerFigures) {
  TVoiceServer server({.Name = "Figures", .MaxUsers = 30});
  server.AddAccount("boss", "pw", true);
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw");
  auto a = Join(server, {.NickName = "A", .ClientInfo2 = "Plan 9"});

  // A non-admin sees neither address nor port; an admin sees both.
  for (TTestClient* asker : {a.get(), boss.get()}) {
    // Taking the count first makes sure that back() below is the answer to this request and not an
    // older one.
    const size_t before = asker->Commands(404).size();
    EXPECT_EQ(Command(*asker, 400, TPayload().U32(a->PlayerID())), 0);
    ASSERT_TRUE(WaitCount(*asker, 404, before + 1));
    auto r = asker->Commands(404).back();
    ASSERT_EQ(r.Bytes.size(), 164u);
    EXPECT_EQ(r.U32(24), a->PlayerID());
    EXPECT_LT(r.U32(28), 60u);  // seconds since login
    EXPECT_EQ(r.U16(40), 2);    // client version
    EXPECT_EQ(r.U16(44), 32);
    EXPECT_GT(r.U32(48), 0u);  // packets sent to him
    EXPECT_GT(r.U32(56), 0u);  // packets from him
    const bool admin = asker == boss.get();
    // The address field keeps its place when it is withheld: the reply has 164 bytes for both
    // askers, with an empty string and port 0 for the non-admin.
    EXPECT_EQ(r.ShortString(64), admin ? "127.0.0.1" : "");
    EXPECT_EQ(r.U16(94), admin ? a->LocalPort() : 0);
    EXPECT_EQ(r.ShortString(96), "");  // no account
    EXPECT_EQ(r.I32(126), a->ChannelByName("Default")->Id);
    EXPECT_EQ(r.ShortString(134), "Plan 9");
  }
  // An id that no player has is answered with an error.
  EXPECT_EQ(Command(*a, 400, TPayload().U32(4711)), -100);

  const size_t before = a->Commands(406).size();
  a->SendCommand(405);
  ASSERT_TRUE(WaitCount(*a, 406, before + 1));
  auto s = a->Commands(406).back();
  ASSERT_EQ(s.Bytes.size(), 100u);
  EXPECT_LT(s.U32(24), 600u);  // uptime in seconds (low half)
  EXPECT_EQ(s.U32(28), 0u);
  // The server version in four numbers, 2.0.22.3.
  EXPECT_EQ(s.U16(32), 2);
  EXPECT_EQ(s.U16(34), 0);
  EXPECT_EQ(s.U16(36), 22);
  EXPECT_EQ(s.U16(38), 3);
  EXPECT_EQ(s.U32(40), 2u);  // players
  EXPECT_GT(s.U32(44), 0u);  // packets sent
  EXPECT_GT(s.U32(60), 0u);  // packets received
  // Boss and A are the only logins and both are still connected, so this equals the player count
  // at 40.
  EXPECT_EQ(s.U32(92), 2u);  // logins since the start
  EXPECT_EQ(s.U32(96), 0u);
}

}  // namespace
}  // namespace vx::testing
