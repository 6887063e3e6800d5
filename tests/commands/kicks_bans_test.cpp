// Kicks and IP bans against the running server: the server admins' messages, the "by" texts, the ban
// list, unbanning and the limit of 20 bans.
#include <gtest/gtest.h>

#include "command_fixture.h"

namespace vx::testing {
namespace {

// The texts the server sent to this client as "SERVER".
std::vector<std::string> ServerTexts(TTestClient& client) {
  std::vector<std::string> texts;
  for (auto& c : client.Commands(130)) {
    // Only texts that carry 255 at 24 and the name SERVER at 29 count, so chat from players is
    // left out. The name field is 30 bytes wide, which puts the text at 29 + 30 = 59.
    if (c.U32(24) != 255 || c.ShortString(29) != "SERVER") continue;
    size_t offset = 59;
    texts.push_back(c.CString(offset));
  }
  return texts;
}

// Reads the client's whole history again on each try and wants an exact match. A text that came
// earlier matches too, so a second identical one cannot be told from the first.
bool GotServerText(TTestClient& client, const std::string& text) {
  return Eventually([&] {
    for (auto& t : ServerTexts(client))
      if (t == text) return true;
    return false;
  });
}

struct TBan {
  std::string IP;
  uint16_t Minutes;
  std::string By;
};

// Asks for the ban list and reads the newest reply. Replies pile up in the client, so the count is
// taken before sending and the wait is for one more; otherwise an older list could be read. An
// empty result can also mean that no reply came in time.
std::vector<TBan> BanList(TTestClient& client) {
  const size_t before = client.Commands(411).size();
  client.SendCommand(410);
  if (!WaitCount(client, 411, before + 1)) return {};
  auto reply = client.Commands(411).back();
  std::vector<TBan> bans;
  // The entry count is at 24 and the entries follow at 28. CString moves the offset past the text
  // itself, U16 does not, hence the step of 2 by hand.
  size_t offset = 28;
  for (uint32_t i = 0; i < reply.U32(24); ++i) {
    TBan ban;
    ban.IP = reply.CString(offset);
    ban.Minutes = reply.U16(offset);
    offset += 2;
    ban.By = reply.CString(offset);
    bans.push_back(ban);
  }
  // The entries must use up the reply exactly; a field read at the wrong width or bytes left over
  // show here.
  EXPECT_EQ(offset, reply.Bytes.size());
  return bans;
}

// One server carries its state through all steps: the list goes from 0 to 2, to 3 and back to 2
// bans, while A, B and C leave one after the other. A step moved or dropped shifts the counts and
// indexes after it.
TEST(KicksAndBans, KickBanUnbanAndTheList) {
  TVoiceServer server({.MaxUsers = 30});
  server.AddAccount("boss", "pw", true);
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw");
  auto a = Join(server, {.NickName = "A"});
  auto b = Join(server, {.NickName = "B"});
  auto c = Join(server, {.NickName = "C"});
  EXPECT_TRUE(BanList(*boss).empty());
  // No entries: 24 bytes before the count and 4 for the count itself.
  EXPECT_EQ(boss->Commands(411).back().Bytes.size(), 28u);

  // These run while all four players are still there. The unknown ids are sent by the admin, so
  // that -100 cannot be hidden by a missing right.
  struct Refusal {
    const char* name;
    TTestClient* sender;
    uint16_t code;
    TPayload payload;
    int32_t error;
  } refusals[] = {
      {"kick an unknown player", boss.get(), 301, TPayload().U32(4711).Short("x"), -100},
      {"kick without the right", a.get(), 301, TPayload().U32(b->PlayerID()).Short("x"), -1009},
      {"kick a server admin", a.get(), 301, TPayload().U32(boss->PlayerID()).Short("x"), -1009},
      {"ban an address without the right", a.get(), 324, TPayload().U16(5).CString("10.1.2.3"), -1009},
      {"ban a player without the right", a.get(), 325, TPayload().U32(b->PlayerID()).U16(5).Short("x"), -1009},
      {"ban an unknown player", boss.get(), 325, TPayload().U32(4711).U16(5).Short("x"), -100},
      {"unban without the right", a.get(), 326, TPayload().CString("10.1.2.3"), -1009},
      {"read the banned addresses without the right", a.get(), 410, TPayload(), -1009},
  };
  for (auto& r : refusals) EXPECT_EQ(Command(*r.sender, r.code, r.payload), r.error) << r.name;

  // A kick: the admins are told, the player gets his notice and his connection closes.
  EXPECT_EQ(Command(*boss, 301, TPayload().U32(a->PlayerID()).Short("bye")), 0);
  EXPECT_TRUE(GotServerText(*boss, "Client \"A\" got kicked from Server by \"Boss\", reason \"bye\""));
  auto left = a->WaitForLeft(a->PlayerID());
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->U16(28), 2);
  EXPECT_EQ(left->U32(30), boss->PlayerID());
  EXPECT_EQ(left->ShortString(34), "bye");
  ASSERT_TRUE(b->WaitForLeft(a->PlayerID()).has_value());
  // Checked only after B has seen A leave; at once, the list could be empty just because nothing
  // had arrived yet.
  EXPECT_TRUE(ServerTexts(*b).empty());  // only admins hear it
  EXPECT_TRUE(server.Process().WaitForLog(
      "ServerKickLog,\tSID: 1 [PlayerName: A, LoginName: , DBID: 0] got kicked from server by [PlayerName: Boss, "
      "LoginName: boss, DBID: 1], reason: bye"));
  // With an empty reason the text ends after the admin's name.
  EXPECT_EQ(Command(*boss, 301, TPayload().U32(b->PlayerID()).Short("")), 0);
  EXPECT_TRUE(GotServerText(*boss, "Client \"B\" got kicked from Server by \"Boss\""));

  // Address bans, timed and for good; the list shows them in order.
  EXPECT_EQ(Command(*boss, 324, TPayload().U16(5).CString("10.1.2.3")), 0);
  EXPECT_TRUE(GotServerText(*boss, "IP \"10.1.2.3\" got banned from Server by \"Boss\", for 5 Minutes"));
  EXPECT_EQ(Command(*boss, 324, TPayload().U16(0).CString("10.9.*.*")), 0);
  EXPECT_TRUE(GotServerText(*boss, "IP \"10.9.*.*\" got banned from Server by \"Boss\""));
  auto bans = BanList(*boss);
  ASSERT_EQ(bans.size(), 2u);
  EXPECT_EQ(bans[0].IP, "10.1.2.3");
  EXPECT_EQ(bans[0].Minutes, 5);
  EXPECT_EQ(bans[0].By, "IP Ban Boss[LoginName: boss]");
  EXPECT_EQ(bans[1].IP, "10.9.*.*");
  EXPECT_EQ(bans[1].Minutes, 0);

  // A player ban takes his address; he goes, and nobody from there gets in.
  EXPECT_EQ(Command(*boss, 325, TPayload().U32(c->PlayerID()).U16(10).Short("cheating")), 0);
  EXPECT_TRUE(GotServerText(*boss, "Client \"C\" got banned from Server by \"Boss\", reason \"cheating\""));
  auto banned = c->WaitForLeft(c->PlayerID());
  ASSERT_TRUE(banned.has_value());
  EXPECT_EQ(banned->U16(28), 2);
  EXPECT_EQ(banned->ShortString(34), "cheating");
  // The admin's open connection still answers: the ban of the shared loopback address stops new
  // logins only.
  bans = BanList(*boss);
  ASSERT_EQ(bans.size(), 3u);
  EXPECT_EQ(bans[2].IP, "127.0.0.1");
  EXPECT_EQ(bans[2].Minutes, 10);
  EXPECT_EQ(bans[2].By, "Boss[LoginName: boss] banned C[LoginName: ]");
  TTestClient refused(server.Port());
  auto reply = refused.SendLogin({.NickName = "D"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Result, -6);

  // Unbanning lifts it.
  EXPECT_EQ(Command(*boss, 326, TPayload().CString("127.0.0.1")), 0);
  EXPECT_EQ(BanList(*boss).size(), 2u);
  auto d = Join(server, {.NickName = "D"});
}

TEST(KicksAndBans, TwentyBansAtMost) {
  TVoiceServer server({.MaxUsers = 30});
  server.AddAccount("boss", "pw", true);
  for (int i = 0; i < 20; ++i) server.AddBan("10.0.0." + std::to_string(i), 0);
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw");
  auto a = Join(server, {.NickName = "A"});
  EXPECT_EQ(Command(*boss, 324, TPayload().U16(0).CString("10.1.1.1")), -1900);
  EXPECT_EQ(BanList(*boss).size(), 20u);
  // The player ban fails as a ban, but the player goes and the admins are told.
  EXPECT_EQ(Command(*boss, 325, TPayload().U32(a->PlayerID()).U16(0).Short("")), -1900);
  EXPECT_TRUE(GotServerText(*boss, "Client \"A\" got banned from Server by \"Boss\""));
  ASSERT_TRUE(a->WaitForLeft(a->PlayerID()).has_value());
  EXPECT_EQ(BanList(*boss).size(), 20u);
  // The table is counted as well as the server's list, so a refused ban that was stored all the
  // same would show.
  EXPECT_EQ(DbInt(server, "SELECT count(*) AS i_n FROM vx2_bans"), 20);
}

}  // namespace
}  // namespace vx::testing
