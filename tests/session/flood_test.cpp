// Flood control: a player who sends too many commands too fast is dropped and his address banned for
// 5 minutes; server admins are never counted.
#include <gtest/gtest.h>

#include <regex>

#include "harness/voice_server.h"
#include "test_client.h"

namespace vx::testing {
namespace {

TEST(Flood, FlooderIsDroppedAndBannedServerAdminIsNot) {
  TVoiceServer server;
  server.AddAccount("boss", "bosspw", true);
  ASSERT_TRUE(server.Start()) << server.Log();

  TTestClient admin(server.Port()), flooder(server.Port());
  ASSERT_EQ(admin.Login({.NickName = "Boss", .LoginName = "boss", .Password = "bosspw", .Account = true}).Result, 1);
  ASSERT_EQ(flooder.Login({.NickName = "Spammer"}).Result, 1);
  // The login's own LoginStep3 counted as a command; let its window pass.
  std::this_thread::sleep_for(3s);

  // Ten commands in a row pass; an unknown code is ignored without a reply, but counts.
  for (int i = 0; i < 10; ++i) flooder.SendCommand(202);
  ASSERT_TRUE(flooder.WaitAllAcknowledged());
  EXPECT_TRUE(flooder.Commands(101).empty());
  flooder.SendCommand(202);  // the eleventh
  // A command right behind it comes from a player already dropped: it is not carried out.
  const uint32_t to = admin.PlayerID();
  std::vector<uint8_t> text = {0, 0, 0, 0, 2};  // sender id (the server puts in the real one), to a player
  for (int shift = 0; shift < 32; shift += 8) text.push_back(static_cast<uint8_t>(to >> shift));
  for (char c : std::string("after the drop")) text.push_back(static_cast<uint8_t>(c));
  text.push_back(0);
  flooder.SendCommand(430, text);
  auto own = flooder.WaitForLeft(flooder.PlayerID());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->U16(28), 2);
  EXPECT_EQ(own->ShortString(34), "Excess flood");
  auto seen = admin.WaitForLeft(flooder.PlayerID());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->U16(28), 2);
  auto notice = admin.WaitForCommand(130);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->U32(24), 255u);
  EXPECT_EQ(notice->U8(28), 2);
  EXPECT_EQ(notice->ShortString(29), "SERVER");
  size_t offset = 59;
  EXPECT_EQ(notice->CString(offset),
            "Client \"Spammer\" got banned from Server for 5 minutes, reason \"Excess flood\"");
  // Everything the flooder sent has reached the server; a round trip of the admin's proves it was handled.
  ASSERT_TRUE(flooder.WaitAllAcknowledged());
  admin.SendCommand(405);
  ASSERT_TRUE(admin.WaitForCommand(406).has_value());
  for (auto& c : admin.Commands(130)) EXPECT_NE(c.U32(24), flooder.PlayerID()) << "a dropped player's text was relayed";

  // A server admin may send as fast as he likes.
  for (int i = 0; i < 30; ++i) admin.SendCommand(202);
  ASSERT_TRUE(admin.WaitAllAcknowledged());
  EXPECT_FALSE(admin.WaitForLeft(admin.PlayerID(), 500ms).has_value());

  // The address is banned for five minutes.
  TTestClient again(server.Port());
  auto reply = again.SendLogin({.NickName = "Again"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Result, -6);
  EXPECT_TRUE(std::regex_match(reply->Text, std::regex("You have been timebanned from this server, you may connect "
                                                       "in 00:0[45]:[0-5][0-9]")))
      << reply->Text;
}

}  // namespace
}  // namespace vx::testing
