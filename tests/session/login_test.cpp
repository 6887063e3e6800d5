// Logins of every kind and every refusal of the login, against the running server.
#include <gtest/gtest.h>

#include <memory>

#include "harness/voice_server.h"
#include "test_client.h"

namespace vx::testing {
namespace {

TEST(Login, AnonymousAccountAndGuestNameLogins) {
  TVoiceServer server({.Name = "Login Server", .MaxUsers = 20, .Welcome = "Hello from the test"});
  server.AddAccount("alice", "secret1");
  // Switched on before the start, as the end of the test looks for AccessLog lines.
  server.LogUserActions();
  ASSERT_TRUE(server.Start()) << server.Log();

  // Carl stays connected for the whole test, because the later logins are checked through what he
  // is told about them.
  TTestClient carl(server.Port());
  TLoginReply reply = carl.Login({.NickName = "Carl"});
  ASSERT_EQ(reply.Result, 1);
  EXPECT_EQ(reply.Bytes.size(), 436u);
  EXPECT_EQ(reply.ServerName, "Login Server");
  EXPECT_EQ(reply.ServerVersion, (std::array<uint16_t, 4>{2, 0, 22, 3}));
  EXPECT_EQ(reply.ServerType, 5);  // clan server, freeware
  EXPECT_EQ(reply.AllowedCodecs, 0x1FFFu);
  EXPECT_EQ(reply.MaxUsers, 20);
  EXPECT_EQ(reply.HeaderPlayerID, reply.PlayerID);
  EXPECT_EQ(reply.Text, "Hello from the test");
  // Index 44 is byte 0 of the block at position 4, with 11 bytes to a block. Permission 2 is bit 2
  // of that byte, and 1 << 2 is 0x04.
  EXPECT_EQ(reply.GroupPrivileges[4 * 11 + 0] & 0x04, 0x04);  // anonymous may use voice (permission 2)
  auto channel = carl.ChannelByName("Default");
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(channel->Flags & 0x10, 0x10);
  EXPECT_EQ(channel->MaxUsers, 20);  // the default channel takes the server's player limit
  ASSERT_EQ(carl.Players().size(), 1u);
  EXPECT_EQ(carl.Players()[0].NickName, "Carl");
  EXPECT_EQ(carl.Players()[0].ChannelID, channel->Id);
  auto end = carl.WaitForCommand(8);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->Bytes.size(), 280u + 3u);  // GFX URL field, then the ISP link "na"

  TTestClient alice(server.Port());
  ASSERT_EQ(alice.Login({.NickName = "Al", .LoginName = "alice", .Password = "secret1", .Account = true}).Result, 1);
  auto entered = carl.WaitForEntered("Al");
  ASSERT_TRUE(entered.has_value());
  EXPECT_EQ(entered->EnteredEntry().PlayerPrivileges, 4);  // registered
  EXPECT_EQ(entered->EnteredEntry().PlayerID, alice.PlayerID());

  // A nickname in use, with the guest-name flag: the server picks a free one.
  TTestClient guest(server.Port());
  // Carl still holds the name, so the server appends a number and the guest enters as "Carl1".
  ASSERT_EQ(guest.Login({.NickName = "Carl", .GuestName = true}).Result, 1);
  EXPECT_TRUE(carl.WaitForEntered("Carl1").has_value());
  TTestClient blank(server.Port());
  // With no name to build on, the server starts from "Guest", and the number is added although
  // nobody is called "Guest".
  ASSERT_EQ(blank.Login({.NickName = "", .GuestName = true}).Result, 1);
  EXPECT_TRUE(carl.WaitForEntered("Guest1").has_value());

  // Tabs and line breaks never reach the nickname.
  TTestClient tabbed(server.Port());
  // The three control characters are removed and not turned into blanks: "Ta", "b" and "by" join
  // to "Tabby".
  ASSERT_EQ(tabbed.Login({.NickName = "Ta\tb\r\nby"}).Result, 1);
  EXPECT_TRUE(carl.WaitForEntered("Tabby").has_value());

  std::string log = server.Log();
  EXPECT_NE(log.find("AccessLog,\tSID: 1 client connected [IP: 127.0.0.1, Nick: Carl, Version: 2.0.32.60]"),
            std::string::npos)
      << log;
  // The pattern stops at DBID because the account's id comes from the database and is not known to
  // the test.
  EXPECT_NE(log.find("client connected [IP: 127.0.0.1, Nick: Al, LoginName: alice, DBID: "), std::string::npos);
}

// One row of the refusal table: what is sent, and the result code and text that must come back.
// The flag decides whether the reply is expected to carry the server's name and player limit.
struct TRefusal {
  const char* name;
  TLoginRequest request;
  int32_t result;
  const char* text;
  bool early = true;  // found before the reply is assembled
};

TEST(Login, EveryRefusalClosesTheConnectionAfterTheReply) {
  // Three places are just enough for Holder, Newer and Newest, so Fourth finds the server full. It
  // also shows that the refused logins in between take up no place.
  TVoiceServer server({.Name = "Strict", .MaxUsers = 3});
  server.AddAccount("alice", "secret1");
  server.LogUserActions();
  ASSERT_TRUE(server.Start()) << server.Log();

  // Holds the nickname "Holder" and the account "alice" throughout; the cases for a name or an
  // account in use depend on it.
  TTestClient holder(server.Port());
  ASSERT_EQ(holder.Login({.NickName = "Holder", .LoginName = "alice", .Password = "secret1", .Account = true}).Result,
            1);

  const std::string pw;
  std::vector<TRefusal> cases = {
      {"short request", {.NickName = "Shorty", .Password = pw, .Size = 179}, -5, ""},
      {"old version", {.NickName = "Oldie", .Password = pw, .Version = {2, 0, 27, 39}}, -5, ""},
      {"invalid characters",
       {.NickName = "bad(name]", .Password = pw},
       -1,
       "Your nickname contains the following invalid characters \"(]\"."},
      {"blank nickname", {.NickName = "   ", .Password = pw}, -1, "", false},
      {"refused nickname", {.NickName = " Server ", .Password = pw}, -1, "", false},
      {"nickname in use", {.NickName = "Holder", .Password = pw}, -4, "", false},
      {"bad account password",
       {.NickName = "Eve", .LoginName = "alice", .Password = "guess", .Account = true},
       -21,
       ""},
      {"unknown account", {.NickName = "Eve", .LoginName = "mallory", .Password = "x", .Account = true}, -21, ""},
      {"account in use", {.NickName = "Twin", .LoginName = "alice", .Password = "secret1", .Account = true}, -7, ""},
  };
  // Keeps the refused clients alive past the loop, since the check for closed connections has to
  // send through them later.
  std::vector<std::unique_ptr<TTestClient>> refused;
  for (auto& c : cases) {
    auto client = std::make_unique<TTestClient>(server.Port());
    auto reply = client->SendLogin(c.request);
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->Result, c.result) << c.name;
    EXPECT_EQ(reply->Text, c.text) << c.name;
    EXPECT_NE(reply->PlayerID, 0u) << c.name;
    // Early refusals fill only the ids, the result and the text; late ones the whole reply.
    EXPECT_EQ(reply->ServerName, c.early ? "" : "Strict") << c.name;
    EXPECT_EQ(reply->MaxUsers, c.early ? 0 : 3) << c.name;
    refused.push_back(std::move(client));
  }

  // The versions from 2.0.27.40 and 2.0.28.0 on are welcome; the server is full after them.
  TTestClient newer(server.Port()), newest(server.Port());
  // The lower limit itself, one build above the "Oldie" case.
  EXPECT_EQ(newer.Login({.NickName = "Newer", .Password = pw, .Version = {2, 0, 27, 40}}).Result, 1);
  EXPECT_EQ(newest.Login({.NickName = "Newest", .Password = pw, .Version = {2, 0, 28, 0}}).Result, 1);
  auto full = std::make_unique<TTestClient>(server.Port());
  auto fullReply = full->SendLogin({.NickName = "Fourth", .Password = pw});
  ASSERT_TRUE(fullReply.has_value());
  EXPECT_EQ(fullReply->Result, -2);
  EXPECT_EQ(fullReply->ServerName, "Strict");  // a late refusal carries the whole reply ...
  EXPECT_EQ(fullReply->MaxUsers, 3);
  EXPECT_EQ(fullReply->Text, "");  // ... but no welcome message
  refused.push_back(std::move(full));

  // A refused connection is closed: nothing it sends is acknowledged any more. An accepted one answers.
  for (auto& client : refused) client->SendCommand(202);
  newer.SendCommand(202);
  EXPECT_TRUE(newer.WaitAllAcknowledged(10s));
  // Only the first client waits 1.5 s. The others sent at about the same time, so that wait has
  // covered them too and a look without waiting is enough.
  for (size_t i = 0; i < refused.size(); ++i) EXPECT_FALSE(refused[i]->WaitAllAcknowledged(i == 0 ? 1500ms : 0ms)) << i;

  std::string log = server.Log();
  // Twin gave the right password for alice, so this refusal can be tied to an account and is
  // logged, unlike those of Eve.
  EXPECT_NE(log.find("AccessLog,\tSID: 1 client disconnected, reason LoginName in use [IP: 127.0.0.1, Nick: Twin, "
                     "LoginName: alice, Version: 2.0.32.60]"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Nick: Eve"), std::string::npos);  // refusals without an account are not logged
}

TEST(Login, JoinChoosesTheChannel) {
  TVoiceServer server;
  server.AddChannel("Red");
  server.AddChannel("Locked", "pw");
  ASSERT_TRUE(server.Start()) << server.Log();
  // A join that cannot be met does not refuse the login: the player is let in and placed in
  // "Default". Each case therefore expects result 1 and differs only in the channel.
  struct Case {
    const char* name;
    TJoinRequest join;
    const char* channel;
  } cases[] = {
      {"named channel", {.Channel = "Red"}, "Red"},
      {"any letter case", {.Channel = "rED"}, "Red"},
      {"unknown channel", {.Channel = "Nope"}, "Default"},
      {"no channel", {}, "Default"},
      {"wrong password", {.Channel = "Locked", .Password = "guess"}, "Default"},
      {"no password", {.Channel = "Locked"}, "Default"},
      {"right password", {.Channel = "Locked", .Password = "pw"}, "Locked"},
      {"unknown sub-channel", {.Channel = "Red", .SubChannel = "Inner"}, "Default"},
  };
  int n = 0;
  for (const Case& c : cases) {
    TTestClient client(server.Port());
    // The names run from J1 to J8, so a player who has quit but is not yet gone cannot clash with
    // the next one.
    ASSERT_EQ(client.Login({.NickName = "J" + std::to_string(++n)}, c.join).Result, 1) << c.name;
    auto expected = client.ChannelByName(c.channel);
    ASSERT_TRUE(expected.has_value()) << c.name;
    // Takes the last entry of the player list as the client's own.
    auto self = client.Players().back();
    EXPECT_EQ(self.ChannelID, expected->Id) << c.name;
    client.Quit();
  }

  // Flag 1 in LoginStep3 makes the server drop the player before he is placed.
  TTestClient watcher(server.Port());
  // Logs in before Dropped, so that he would be the one to hear of a new player.
  ASSERT_EQ(watcher.Login({.NickName = "Watcher"}).Result, 1);
  TTestClient dropped(server.Port());
  // SendLogin and SendJoin are called separately because the first step must succeed and only the
  // second carries the flag.
  ASSERT_EQ(dropped.SendLogin({.NickName = "Dropped"})->Result, 1);
  dropped.SendJoin({.Flag = 1});
  // The two seconds also give unwanted messages time to arrive, which the two checks for empty
  // lists rely on.
  EXPECT_FALSE(dropped.WaitLoggedIn(2s));
  EXPECT_TRUE(dropped.Commands(6).empty());
  EXPECT_TRUE(watcher.Commands(100).empty());
}

TEST(Login, RegisteredChannelsNeedTheirPermission) {
  TVoiceServer server;
  server.AddChannel("Members");
  server.AddAccount("boss", "bosspw", true);
  // Taken from everyone but admins, so the same request for "Members" must end differently for
  // Guest and for Boss.
  server.RevokeFromNonAdmins(33);  // upChannelJoinRegisterred
  ASSERT_TRUE(server.Start()) << server.Log();
  TTestClient guest(server.Port());
  ASSERT_EQ(guest.Login({.NickName = "Guest"}, {.Channel = "Members"}).Result, 1);
  // Lacking the permission does not fail the login; the guest lands in the default channel, as
  // with a wrong channel password.
  EXPECT_EQ(guest.Players().back().ChannelID, guest.ChannelByName("Default")->Id);
  TTestClient boss(server.Port());
  ASSERT_EQ(boss.Login({.NickName = "Boss", .LoginName = "boss", .Password = "bosspw", .Account = true},
                       {.Channel = "Members"})
                .Result,
            1);
  EXPECT_EQ(boss.Players().back().ChannelID, boss.ChannelByName("Members")->Id);
}

TEST(Login, ServerPassword) {
  TVoiceServer server({.Password = "letmein"});
  server.AddAccount("alice", "secret1");
  ASSERT_TRUE(server.Start()) << server.Log();
  TTestClient wrong(server.Port());
  // The same code, -1, also answers a bad nickname in the refusal test, so it does not by itself
  // name the password as the cause.
  EXPECT_EQ(wrong.SendLogin({.NickName = "Wrong", .Password = "nope"})->Result, -1);
  TTestClient right(server.Port());
  EXPECT_EQ(right.Login({.NickName = "Right", .Password = "letmein"}).Result, 1);
  // An account holder needs no server password.
  TTestClient member(server.Port());
  // The request has one password field. With Account set it carries the account's password, and
  // "secret1" is not the server's "letmein".
  EXPECT_EQ(member.Login({.NickName = "Member", .LoginName = "alice", .Password = "secret1", .Account = true}).Result,
            1);
}

TEST(Login, BannedAddressesAreRefused) {
  TVoiceServer permanent;
  // The wildcards cover the test's own 127.0.0.1. A length of 0 means no end, so the reply has no
  // remaining time to state and its text is empty.
  permanent.AddBan("127.0.*.*", 0);
  ASSERT_TRUE(permanent.Start()) << permanent.Log();
  TTestClient first(permanent.Port());
  auto reply = first.SendLogin({.NickName = "Banned"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Result, -6);
  EXPECT_EQ(reply->Text, "");

  TVoiceServer timed;
  // Ten minutes, begun four minutes ago, leave six, hence "00:06:0" below; the last digit of the
  // seconds is left open.
  timed.AddBan("127.0.0.1", 10, 4);
  // A permanent ban on another address must not affect the answer: had it matched, the text would
  // be empty.
  timed.AddBan("10.0.0.1", 0);
  ASSERT_TRUE(timed.Start()) << timed.Log();
  TTestClient second(timed.Port());
  reply = second.SendLogin({.NickName = "Banned"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Result, -6);
  EXPECT_TRUE(reply->Text.starts_with("You have been timebanned from this server, you may connect in 00:06:0"))
      << reply->Text;

  // A ban that has run out is purged at the next login request, which then passes.
  TVoiceServer expired;
  // Ten minutes, begun eleven minutes ago: the ban ended a minute before the login.
  expired.AddBan("127.0.0.1", 10, 11);
  ASSERT_TRUE(expired.Start()) << expired.Log();
  TTestClient third(expired.Port());
  EXPECT_EQ(third.Login({.NickName = "Free"}).Result, 1);
}

}  // namespace
}  // namespace vx::testing
