/*
 * Exercises three text and table helpers behind the administration port without opening a port or
 * creating a session. The cases are plain tables of input and expected result, so a new command or
 * password form is covered by adding a row or adjusting a count.
 */
#include "admin/tcp_query.h"

#include <gtest/gtest.h>

#include "admin/query_session.h"

namespace vx {
namespace {

TEST(TCPQuery, HiddenCommandTextKeepsNoPassword) {
  struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {"login admin secret", "login/slogin username=hidden password=hidden"},
      {"LOGIN admin secret", "login/slogin username=hidden password=hidden"},
      {"sLogin root secret", "login/slogin username=hidden password=hidden"},
      {"dbuseradd bob pw pw 1", "dbuseradd hidden"},
      {"DBUserChangePW 3 pw pw", "DBUserChangePW hidden"},
      {"dbsuseradd root pw pw", "dbsuseradd hidden"},
      {"dbsuserchangepw 1 pw pw", "dbsuserchangepw hidden"},
      {"serverset SERVER_PASSWORD secret", "serverset SERVER_PASSWORD hidden"},
      {"serverset  server_password  secret", "serverset server_password hidden"},
      {"serverset server_name My Server", "serverset server_name My Server"},
      {"pl", "pl"},
      {"dbuserlist", "dbuserlist"},
  };
  for (const auto& c : cases) EXPECT_EQ(HiddenCommandText(c.line), c.shown) << c.line;
}

TEST(TCPQuery, CommandTableHasEveryWordOnceInOrder) {
  const auto& table = QueryCommands();
  // ASSERT ends the test on a wrong size, so table[9] below is not read from a shorter table.
  ASSERT_EQ(table.size(), 58u);
  EXPECT_STREQ(table.front().Word, "banlist");
  EXPECT_STREQ(table[9].Word, "sel");
  EXPECT_STREQ(table.back().Word, "quit");
  EXPECT_EQ(table.back().Handler, nullptr);
  // Compares each pair once; the comparison is case-sensitive.
  for (size_t i = 0; i < table.size(); ++i)
    for (size_t j = i + 1; j < table.size(); ++j) EXPECT_STRNE(table[i].Word, table[j].Word);
}

TEST(TCPQuery, ParseInt32TakesWholeNumbersOnly) {
  int32_t v;
  EXPECT_TRUE(ParseInt32("42", v));
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(ParseInt32("-7", v));
  EXPECT_EQ(v, -7);
  // 2147483648 is one above the largest int32_t, so it must fail rather than wrap.
  for (const char* bad : {"", "4x", "x", "2147483648", "1.5", "0x10"}) EXPECT_FALSE(ParseInt32(bad, v)) << bad;
}

}  // namespace
}  // namespace vx
