// The pure parts of the in-session commands: the ban "by" texts with their caps, the administrators'
// kick message and the waits of the external commands. The handlers themselves are exercised against
// the running server (tests/commands).
#include <gtest/gtest.h>

#include "session/handlers/external_commands.h"
#include "session/handlers/kicks_bans.h"

namespace vx {
namespace {

TEST(BanTexts, AddressBanNamesTheBanner) {
  EXPECT_EQ(AddressBanBy("Boss", "boss"), "IP Ban Boss[LoginName: boss]");
  EXPECT_EQ(AddressBanBy("Anon", ""), "IP Ban Anon[LoginName: ]");
}

TEST(BanTexts, LengthsAreCappedAsTheTextGrows) {
  const std::string nick(40, 'n'), login(40, 'l');
  const std::string address = AddressBanBy(nick, login);
  EXPECT_EQ(address.substr(0, 36), "IP Ban " + nick.substr(0, 29));
  EXPECT_EQ(address.substr(36, 12), "[LoginName: ");
  EXPECT_EQ(address.size(), 78u);
  EXPECT_EQ(address.back(), ']');

  const std::string player = PlayerBanBy(nick, login, nick, login);
  EXPECT_EQ(player.size(), 150u);
  EXPECT_EQ(player.substr(0, 41), nick + "[");
  EXPECT_EQ(player.substr(70, 9), "] banned ");
  EXPECT_EQ(PlayerBanBy("Boss", "boss", "C", ""), "Boss[LoginName: boss] banned C[LoginName: ]");
}

TEST(KickText, ReasonOnlyWhenGiven) {
  EXPECT_EQ(KickedMessage("A", "Boss", "bye"), "Client \"A\" got kicked from Server by \"Boss\", reason \"bye\"");
  EXPECT_EQ(KickedMessage("A", "Boss", ""), "Client \"A\" got kicked from Server by \"Boss\"");
}

TEST(ExternalCommandWaits, TheAliveCheckWaitsLess) {
  EXPECT_EQ(ExternalCommandTimeout(ecCheckServerOK), 1500);
  for (uint8_t code : {ecMoveClientToChannel, ecKickPlayer, ecRemoveClient, ecNotifyChangedServerProperties,
                       ecSetUserPrivilege, ecSetChannel})
    EXPECT_EQ(ExternalCommandTimeout(code), 5000) << int(code);
}

}  // namespace
}  // namespace vx
