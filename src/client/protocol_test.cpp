// Unit tests of the client's side of the protocol: the requests have the
// wire sizes and layouts, and the readers take the server's layouts apart.
#include "client/protocol.h"

#include <gtest/gtest.h>

namespace vx::client {
namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function with a result; after a failed read the test goes on with whatever c holds.
TCommand CommandOf(TPacketPtr packet) {
  TCommand c;
  EXPECT_TRUE(TCommand::FromPacket(*packet, c));
  return c;
}

TEST(ClientProtocol, BuildsRequestsOfTheWireSizes) {
  TLoginRequest login;
  login.NickName = "nick";
  login.Password = "pw";
  TPacketPtr request = BuildLoginRequest(login);
  // Ends the test on a wrong size, since the next lines read fixed offsets up to 150.
  ASSERT_EQ(request->Size(), 180);
  EXPECT_EQ(GetU16(request->Memory()), pcMaintenance);
  EXPECT_EQ(request->Memory()[89], 1);   // without account
  EXPECT_EQ(request->Memory()[150], 4);  // nickname length
  // Size sets the length of the request, which is 180 when left alone.
  login.Size = 179;
  EXPECT_EQ(BuildLoginRequest(login)->Size(), 179);
  login.Size = 200;
  EXPECT_EQ(BuildLoginRequest(login)->Size(), 200);

  TPacketPtr join = BuildJoin(TJoinRequest{"Lobby", "", "", 0, 1}, 7, 9);
  ASSERT_EQ(join->Size(), 120);
  EXPECT_EQ(join->Memory()[25], 1);  // the drop flag
  EXPECT_EQ(join->Memory()[26], 5);  // channel name length

  TPacketPtr text = BuildText(7, 9, ttChannel, 3, "hi");
  // 33 bytes come before the text (24 + 4 + 1 + 4), and "hi" takes one byte more than its letters.
  EXPECT_EQ(text->Size(), 33 + 3);
  EXPECT_EQ(GetU32(text->Memory() + 24), 9u);
  EXPECT_EQ(text->Memory()[28], ttChannel);
  EXPECT_EQ(GetU32(text->Memory() + 29), 3u);

  EXPECT_EQ(BuildCommand(300, 7, 9)->Size(), 24);
  EXPECT_EQ(BuildCommand(300, 7, 9, {1, 2, 3})->Size(), 27);
  const uint8_t voice[] = {1, 2, 3, 4};
  TPacketPtr frame = BuildVoice(7, 9, 1, voice, sizeof voice, 5, 6);
  ASSERT_EQ(frame->Size(), 20);
  EXPECT_EQ(frame->Memory()[2], 1);
  EXPECT_EQ(frame->Memory()[3], 5);
}

TEST(ClientProtocol, ReadsTheLoginReply) {
  TPacketPtr reply = NewMaintenancePacket(mtLoginReply, 0, 42);
  // A short string fills its length byte plus its capacity whatever the text: 30 bytes here, 256
  // for the last one. The sum is 20 of header + 60 + 8 + 12 + 2 + 66 + 12 + 256 = 436.
  reply->WriteShortString("Server", 29);
  reply->WriteShortString("Linux", 29);
  for (uint16_t v : {2, 0, 32, 60}) reply->WriteU16(v);
  reply->WriteI32(-6);
  reply->WriteU32(0x1FFF);
  reply->WriteI32(0);
  reply->WriteU16(1);
  // Each byte holds its own index, so the check of entry 65 below shows that the array is read
  // from its right start.
  for (int i = 0; i < 66; ++i) reply->WriteU8(static_cast<uint8_t>(i));
  reply->WriteI32(16);
  reply->WriteU32(77);
  reply->WriteU32(42);
  reply->WriteShortString("banned", 255);
  ASSERT_EQ(reply->Size(), 436);
  TLoginReply r;
  ASSERT_TRUE(ParseLoginReply(reply->Memory(), reply->Size(), r));
  EXPECT_EQ(r.Result, -6);
  EXPECT_EQ(r.HeaderPlayerID, 42u);
  EXPECT_EQ(r.PlayerID, 42u);
  EXPECT_EQ(r.ConnectionID, 77u);
  EXPECT_EQ(r.ServerName, "Server");
  EXPECT_EQ(r.Platform, "Linux");
  EXPECT_EQ(r.ServerVersion[3], 60);
  EXPECT_EQ(r.AllowedCodecs, 0x1FFFu);
  EXPECT_EQ(r.ServerType, 1);
  EXPECT_EQ(r.GroupPrivileges[65], 65);
  EXPECT_EQ(r.MaxUsers, 16);
  EXPECT_EQ(r.Text, "banned");
  EXPECT_EQ(r.Bytes.size(), 436u);
  // Too short, or not a login reply.
  EXPECT_FALSE(ParseLoginReply(reply->Memory(), 179, r));
  TPacketPtr ping = NewMaintenancePacket(mtPing, 0, 42);
  ping->WriteZeros(200);
  EXPECT_FALSE(ParseLoginReply(ping->Memory(), ping->Size(), r));
}

TEST(ClientProtocol, ReadsChannelAndPlayerLists) {
  TPacketPtr list = NewCommandPacket(tcChannelList, 1, 2);
  list->WriteU32(2);
  // An entry is 16 fixed bytes and three zero-terminated strings, so its length varies. The first
  // takes 16 + 8 + 6 + 1 = 31 bytes, and the checks on entry 1 hold only if the reader steps over
  // exactly those.
  for (int id : {1, 2}) {
    list->WriteI32(id);
    list->WriteU16(id == 1 ? chfDefault : chfUnregistered);
    list->WriteI16(-1);
    list->WriteI32(id == 1 ? -1 : 1);
    list->WriteI16(3);
    list->WriteU16(16);
    list->WriteCString(id == 1 ? "Default" : "Sub");
    list->WriteCString("topic");
    list->WriteCString("");
  }
  auto channels = CommandOf(std::move(list)).ChannelEntries();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[1].Id, 2);
  EXPECT_EQ(channels[1].Flags, chfUnregistered);
  EXPECT_EQ(channels[1].Codec, -1);
  EXPECT_EQ(channels[1].ParentId, 1);
  EXPECT_EQ(channels[1].Order, 3);
  EXPECT_EQ(channels[1].MaxUsers, 16);
  EXPECT_EQ(channels[1].Name, "Sub");
  EXPECT_EQ(channels[1].Topic, "topic");

  // A player list packet always has ten slots; only the first count carry meaning.
  TPacketPtr players = NewCommandPacket(tcPlayerList, 1, 2);
  players->WriteU32(2);
  for (uint32_t id : {5u, 6u}) {
    players->WriteU32(id);
    players->WriteI32(1);
    players->WriteU16(0x02);
    players->WriteU16(0x04);
    players->WriteU16(0x08);
    players->WriteShortString("p" + std::to_string(id), 29);
  }
  // Header and count take 28 bytes and a slot 4 + 4 + 2 + 2 + 2 + 30 = 44, so ten slots end at 28
  // + 440 = 468. Two are written, up to 116, and 352 zeros fill the other eight.
  players->WriteZeros(468 - players->Size());
  TCommand c = CommandOf(std::move(players));
  EXPECT_EQ(c.Code, tcPlayerList);
  auto entries = c.PlayerEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].PlayerID, 6u);
  EXPECT_EQ(entries[1].ChannelPrivileges, 0x02);
  EXPECT_EQ(entries[1].PlayerPrivileges, 0x04);
  EXPECT_EQ(entries[1].PlayerFlags, 0x08);
  EXPECT_EQ(entries[1].NickName, "p6");
  // A count beyond the ten slots reads no more than the slots.
  c.Bytes[24] = 50;
  EXPECT_EQ(c.PlayerEntries().size(), 10u);

  // The single entry has the fields of a list slot but follows the header at once, with no count.
  TPacketPtr entered = NewCommandPacket(tcPlayerEntered, 1, 2);
  entered->WriteU32(5);
  entered->WriteI32(-1);
  entered->WriteU16(0);
  entered->WriteU16(0x05);
  entered->WriteU16(0);
  entered->WriteShortString("bob", 29);
  TPlayerEntry e = CommandOf(std::move(entered)).EnteredEntry();
  EXPECT_EQ(e.PlayerID, 5u);
  EXPECT_EQ(e.ChannelID, -1);
  EXPECT_EQ(e.PlayerPrivileges, 0x05);
  EXPECT_EQ(e.NickName, "bob");
}

TEST(ClientProtocol, ReadsRelayedVoice) {
  TPacketPtr relayed = NewVoiceS2CPacket(1, 2, 7, 9, 0x1234, 5, 600);
  // The builder takes no such counter, so it is set in the header. It differs from the speaker's
  // 600, so a mix-up of the two would show.
  relayed->VoiceS2CHeader().SetVoiceCounter(33);
  relayed->WriteU8(0xAB);
  TVoiceFrame f;
  ASSERT_TRUE(TVoiceFrame::FromPacket(*relayed, f));
  EXPECT_EQ(f.Target, 1);
  EXPECT_EQ(f.Attr, 2);
  EXPECT_EQ(f.Extra, 0x1234);
  EXPECT_EQ(f.SpeakerID, 5u);
  EXPECT_EQ(f.SpeakerCounter, 600);
  EXPECT_EQ(f.Counter, 33);
  EXPECT_EQ(f.Data, std::vector<uint8_t>{0xAB});
  TCommand c;
  EXPECT_FALSE(TCommand::FromPacket(*relayed, c));
  EXPECT_FALSE(TVoiceFrame::FromPacket(*NewCommandPacket(tcPlayerQuit, 7, 9), f));
}

TEST(ClientProtocol, ReadersStayInsideTheDatagram) {
  TCommand c;
  c.Bytes = {0x03, 'a', 'b', 'c', 'd', 0, 'e'};
  // Bytes 4 to 7 are asked for and the last index is 6: the result is 0, not a value made of the
  // three bytes present.
  EXPECT_EQ(c.U32(4), 0u);
  EXPECT_EQ(c.U8(7), 0);
  EXPECT_EQ(c.ShortString(0), "abc");
  c.Bytes[0] = 200;  // a length past the end reads to the end
  // The explicit length keeps the inner zero in the expected string; without it the literal would
  // end at "abcd".
  EXPECT_EQ(c.ShortString(0), std::string("abcd\0e", 6));
  size_t offset = 1;
  EXPECT_EQ(c.CString(offset), "abcd");
  // The offset moves past the closing zero: 1 + 4 + 1 = 6.
  EXPECT_EQ(offset, 6u);
  EXPECT_EQ(c.CString(offset), "e");
  // No zero follows "e", so the offset stops at the size, 7, and a further read gives an empty
  // string.
  EXPECT_EQ(offset, 7u);
  EXPECT_EQ(c.CString(offset), "");
}

TEST(ClientProtocol, LayoutFieldsStayInsideTheDatagramAndTheirCapacity) {
  TCommand c;
  c.Bytes = {0x03, 'a', 'b', 'c', 'd', 0, 'e'};
  // Offset 3 is the last at which four bytes fit into the seven.
  EXPECT_EQ(c.Field(TField<uint32_t>{3}), GetU32(c.Bytes.data() + 3));
  EXPECT_EQ(c.Field(TField<uint32_t>{4}), 0u);   // one byte short
  EXPECT_EQ(c.Field(TField<uint32_t>{-1}), 0u);  // before the start
  EXPECT_EQ(c.Field(TShortStringField{-1, 29}), "");
  EXPECT_EQ(c.Field(TShortStringField{0, 2}), "ab");  // the capacity caps the length byte
  c.Bytes[0] = 200;
  EXPECT_EQ(c.Field(TShortStringField{0, 29}), std::string("abcd\0e", 6));  // and so does the end
  EXPECT_EQ(c.Field(TCStringField{1}), "abcd");
  EXPECT_EQ(c.Field(TCStringField{6}), "e");
  EXPECT_EQ(c.Field(TCStringField{7}), "");

  // A notification built by the layout reads back by it.
  TPacketPtr left = NewCommandPacket(tcPlayerLeft, 1, 2);
  left->WriteField(wire::player_left::PlayerID, 9u);
  left->WriteField(wire::player_left::Text, "bye");
  TCommand notice = CommandOf(std::move(left));
  EXPECT_EQ(notice.Field(wire::player_left::PlayerID), 9u);
  EXPECT_EQ(notice.Field(wire::player_left::Text), "bye");
  // Checks the raw offset too: writing and reading by one layout would agree even if its offset
  // were wrong.
  EXPECT_EQ(notice.U32(24), 9u);
}

}  // namespace
}  // namespace vx::client
