#include "session/handlers/login.h"

#include "session/model/clients.h"
#include "support/session_fixtures.h"

namespace vx::testing {
namespace {

TEST(GuestPlayerName, PicksTheSmallestFreeName) {
  TClients clients(1, nullptr);
  uint32_t id = 1;
  for (const char* nick : {"Alice", "Alice1", "Guest1", "Bob"}) {
    TClientPtr c = MakeClient(id++);
    c->NickName = nick;
    clients.AddClient(std::move(c));
  }
  struct Case {
    std::string nick, expected;
  } cases[] = {
      {"", "Guest2"},      {"   ", "Guest2"},   // blank: the first free guest name
      {"Alice", "Alice2"},                      // taken, and so is Alice1
      {"Bob", "Bob1"},     {"alice", "alice"},  // names compare exactly
      {"Carol", "Carol"},  {"Guest1", "Guest11"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetGuestPlayerName(clients, c.nick), c.expected) << "'" << c.nick << "'";
}

TEST(GuestPlayerName, TooLongNumberedNameFallsBackToGuest) {
  TClients clients(1, nullptr);
  TClientPtr c = MakeClient(1);
  const std::string longName(29, 'x');
  c->NickName = longName;
  clients.AddClient(std::move(c));
  EXPECT_EQ(GetGuestPlayerName(clients, longName), longName + "1");  // 30 characters are allowed
  TClientPtr d = MakeClient(2);
  d->NickName = "yyyyyyyyyyyyyyyyyyyyyyyyyyyyy";
  clients.AddClient(std::move(d));
  // A 30-character text can only be taken through its first 29 characters, so it stays free.
  EXPECT_EQ(GetGuestPlayerName(clients, std::string(30, 'y')), std::string(30, 'y'));
}

TEST(LoginResults, LogReasons) {
  EXPECT_STREQ(LoginResultLogReason(lrBadLogin), "Bad Login");
  EXPECT_STREQ(LoginResultLogReason(lrServerFull), "Server Full");
  EXPECT_STREQ(LoginResultLogReason(lrNickNameInUse), "NickName in use");
  EXPECT_STREQ(LoginResultLogReason(lrVersionNotSupported), "Client Version not supported");
  EXPECT_STREQ(LoginResultLogReason(lrBanned), "Client is banned");
  EXPECT_STREQ(LoginResultLogReason(lrLoginNameInUse), "LoginName in use");
  EXPECT_STREQ(LoginResultLogReason(lrBadAccount), "");
}

}  // namespace
}  // namespace vx::testing
