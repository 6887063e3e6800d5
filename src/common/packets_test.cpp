/*
 * Exercises the packet classes end to end: classification and checksums of datagrams, typed header
 * views, the byte layout on the wire, the memory stream beneath them and the field descriptors
 * used for message bodies. Raw and Sized build datagrams from plain bytes, while the other tests
 * go through the NewXxxPacket factories. Expected values are written out as literal bytes, sizes
 * and positions, so a change to an offset, to byte order or to stream growth shows up here.
 */
#include "common/packets.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/crc.h"

namespace vx {
namespace {

TPacketPtr Raw(std::vector<uint8_t> bytes) {
  auto p = std::make_unique<TPacket>();
  p->LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return p;
}

// A datagram of the given size starting with the class word; CRC made correct when fixCRC.
TPacketPtr Sized(uint16_t first, int32_t size, bool fixCRC) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
  // The filler starts after the two class bytes and is mostly non-zero, so the checksum field
  // starts out holding filler and has to be computed.
  for (int32_t i = 2; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  PutU16(bytes.data(), first);
  auto p = Raw(bytes);
  // UpdateCRC raises on a datagram too short for its class, so the class tests keep it away from
  // those. A maintenance datagram of 20 bytes reaches it and turns valid; one of 19 bytes stays as
  // it is.
  if (fixCRC && p->IsValid() == false && (p->IsCommand() || p->IsMaintenance())) p->UpdateCRC();
  return p;
}

TEST(PacketTest, ClassificationByFirstWordAndMinimumLength) {
  struct Case {
    uint16_t first;
    int32_t size;
    bool valid;
  } cases[] = {
      {pcCommand, 23, false},     {pcCommand, 24, true},     {pcAck, 15, false},      {pcAck, 16, true},
      {pcVoiceC2S, 15, false},    {pcVoiceC2S, 16, true},    {pcVoiceS2C, 21, false}, {pcVoiceS2C, 22, true},
      {pcMaintenance, 19, false}, {pcMaintenance, 20, true}, {0xBEF5, 100, false},    {0x0000, 30, false},
  };
  // Each known class is tried one byte below its minimum size and exactly at it; the last two rows
  // have unknown class words, which no length makes valid.
  for (const auto& c : cases) {
    auto p = Sized(c.first, c.size, true);
    EXPECT_EQ(p->IsValid(), c.valid) << std::hex << c.first << " size " << std::dec << c.size;
    if (!c.valid) {
      // An invalid packet refuses the id getters and both checksum calls with EPacket, so callers
      // must test IsValid first or be ready to catch.
      EXPECT_THROW(p->GetPlayerID(), EPacket);
      EXPECT_THROW(p->GetConnectionID(), EPacket);
      EXPECT_THROW(p->UpdateCRC(), EPacket);
      EXPECT_THROW(p->CheckCRC(), EPacket);
    }
  }
  auto empty = std::make_unique<TPacket>();
  EXPECT_FALSE(empty->IsValid());
  try {
    empty->GetPlayerID();
    FAIL();
  } catch (const EPacket& e) {
    EXPECT_STREQ(e.what(), "Invalid Packet");
    EXPECT_EQ(e.ClassName(), "EPacket");
  }
}

TEST(PacketTest, ChecksumCoversWholeDatagramAndCheckLeavesBytesUnchanged) {
  auto ping = NewMaintenancePacket(mtPing, 5, 6);
  ping->MaintenanceHeader().SetSequenceNr(9);
  ping->UpdateCRC();
  EXPECT_TRUE(ping->IsValid());
  uint32_t stored = ping->MaintenanceHeader().CRC();
  // The checksum is computed with its own field set to zero, so the field is cleared before
  // PacketCRC32 runs over the 20 bytes. The stored value goes back afterwards, because the clones
  // below must start from a valid ping.
  ping->MaintenanceHeader().SetCRC(0);
  EXPECT_EQ(stored, PacketCRC32(ping->Memory(), 20));
  ping->MaintenanceHeader().SetCRC(stored);

  // Any single wrong bit of the CRC field makes the ping invalid, and the check changes nothing.
  for (int bit = 0; bit < 32; ++bit) {
    auto copy = ping->Clone();
    copy->MaintenanceHeader().SetCRC(stored ^ (1u << bit));
    std::vector<uint8_t> before(copy->Memory(), copy->Memory() + copy->Size());
    EXPECT_FALSE(copy->IsValid());
    // The byte comparison catches a check that clears the field for its computation and does not
    // put it back.
    EXPECT_EQ(std::vector<uint8_t>(copy->Memory(), copy->Memory() + copy->Size()), before);
  }

  auto command = NewCommandPacket(42, 1, 2);
  command->WriteCString("payload");
  command->UpdateCRC();
  EXPECT_TRUE(command->CheckCRC());
  // WriteCString ends with a zero byte, so Size() - 2 is the last letter of the text, the d of
  // payload.
  command->Memory()[command->Size() - 2] ^= 1;  // payload is covered
  EXPECT_FALSE(command->CheckCRC());

  // Classes without a checksum: UpdateCRC changes nothing, CheckCRC is true.
  auto ack = NewAckPacket(1, 2, 3, 4);
  std::vector<uint8_t> before(ack->Memory(), ack->Memory() + ack->Size());
  ack->UpdateCRC();
  EXPECT_EQ(std::vector<uint8_t>(ack->Memory(), ack->Memory() + ack->Size()), before);
  EXPECT_TRUE(ack->CheckCRC());
}

TEST(PacketTest, HeaderViewsAssertTheirClass) {
  // An acknowledgement belongs to none of the four classes in the table, so one packet serves for
  // all the views; AckHeader itself needs a packet of another class, the command below.
  auto ack = NewAckPacket(0, 1, 2, 3);
  struct Case {
    std::function<void(TPacket&)> view;
    const char* message;
  } cases[] = {
      {[](TPacket& p) { p.CommandHeader(); }, "Udp packet is not a COMMAND packet"},
      {[](TPacket& p) { p.VoiceC2SHeader(); }, "Udp packet is not a VOICEC2S packet"},
      {[](TPacket& p) { p.VoiceS2CHeader(); }, "Udp packet is not a VOICES2C packet"},
      {[](TPacket& p) { p.MaintenanceHeader(); }, "Udp packet is not a MAINTENANCE packet"},
  };
  for (const auto& c : cases) {
    try {
      c.view(*ack);
      ADD_FAILURE() << c.message;
    } catch (const EAssertionFailed& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.Source(), "common\\Packets");
    }
  }
  auto command = NewCommandPacket(1, 2, 3);
  try {
    command->AckHeader();
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Udp packet is not a ACK packet");
  }
}

TEST(PacketTest, HeaderFieldsAreLittleEndianAtTheirOffsets) {
  // Every multi-byte argument has distinct bytes, so swapped fields or a reversed byte order
  // cannot match by chance. The connection id lands at offset 4, the speaker at 8 and the counter
  // at 12.
  auto v = NewVoiceS2CPacket(1, 2, 0x01020304, 0x05060708, 0x0A0B, 0x11223344, 0x5566);
  v->VoiceS2CHeader().SetVoiceCounter(0x7788);
  const uint8_t expected[22] = {0xF3, 0xBE, 1,    2,    0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06,
                                0x05, 0x88, 0x77, 0x0B, 0x0A, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55};
  // A fatal check, because the comparison after it reads 22 bytes.
  ASSERT_EQ(v->Size(), 22);
  EXPECT_EQ(0, std::memcmp(v->Memory(), expected, 22));
  EXPECT_EQ(v->GetPlayerID(), 0x05060708u);
  EXPECT_EQ(v->GetConnectionID(), 0x01020304u);

  auto c = NewCommandPacket(0xFC17, 7, 8);  // an error reply carries a negative code
  auto h = c->CommandHeader();
  // The header is a view on the packet's memory: what is set through h is read back from c below,
  // with the low byte first, so 0xA0B0C0D0 puts 0xD0 at offset 12.
  h.SetSequenceNr(0xA0B0C0D0);
  h.SetResendCount(3);
  h.SetFragmentsLeft(2);
  // 0xFC17 is 64535, and 64535 - 65536 = -1001 once it is read as signed.
  EXPECT_EQ(static_cast<int16_t>(h.PacketType()), -1001);
  EXPECT_EQ(c->Memory()[12], 0xD0);
  EXPECT_EQ(c->Memory()[16], 3);
  EXPECT_EQ(c->Memory()[18], 2);
}

TEST(PacketTest, ReadCStringEndOfDatagramRule) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t start;
    std::string text;
    int32_t endPosition;
  } cases[] = {
      {{'a', 'b', 0, 'c', 0}, 0, "ab", 3},        // terminator consumed
      {{'a', 'b', 'c', 'd', 0}, 0, "abcd", 4},    // terminator on the last byte stays unconsumed
      {{'a', 'b', 'c', 'd', 'e'}, 0, "abcd", 4},  // no terminator: the last character is lost
      {{'a', 'b', 'c', 'd', 'e'}, 4, "e", 5},     // a text starting on the last byte reads it
      {{'a', 'b', 'c', 'd', 0}, 4, "", 5},
      {{'a', 'b'}, 2, "", 2},  // at the end: nothing read
      {{0}, 0, "", 1},
  };
  // Reading stops at a terminator or on reaching the last byte, but a read that starts before the
  // end takes at least one byte. So abcd with its zero in last place leaves the position at 4, and
  // a second read from there takes the zero and gives an empty text.
  for (const auto& c : cases) {
    TPacketMemoryStream s;
    s.LoadFromBuffer(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    s.SetPosition(c.start);
    EXPECT_EQ(ReadCString(s), c.text);
    EXPECT_EQ(s.Position(), c.endPosition);
  }
  TPacketMemoryStream w;
  w.WriteCString("hi");
  w.WriteCString("");
  w.WriteCString("x");
  // Each text costs its length plus one terminator: 3 + 1 + 2 = 6.
  EXPECT_EQ(w.Size(), 6);
  const uint8_t expected[] = {'h', 'i', 0, 0, 'x', 0};
  EXPECT_EQ(0, std::memcmp(w.Memory(), expected, 6));
}

TEST(PacketTest, StreamSizeCapacityAndPosition) {
  TPacketMemoryStream s;
  uint8_t bytes[1500] = {};
  s.Write(bytes, 10);
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(s.Capacity(), 1024);
  s.Write(bytes, 1100);
  // 10 + 1100 = 1110 bytes no longer fit in 1024, and the capacity becomes 2048.
  EXPECT_EQ(s.Capacity(), 2048);
  s.SetCapacity(s.Size());  // equal to the size: used unchanged
  EXPECT_EQ(s.Capacity(), 1110);
  s.SetSize(5);  // below the position: position moves to the end
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Capacity(), 1024);
  EXPECT_EQ(s.Seek(-2, soEnd), 3);
  EXPECT_EQ(s.Seek(1, soCurrent), 4);
  uint8_t out[8];
  // From position 4 of 5 one byte is left. Read returns a short count, then 0, and does not raise.
  EXPECT_EQ(s.Read(out, 8), 1);
  EXPECT_EQ(s.Read(out, 8), 0);
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);

  // SetPosition accepts a negative value; the error comes only when the stream is next read or
  // written.
  s.SetPosition(-1);
  try {
    s.Read(out, 1);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "TPacketMemoryStream.Read: FPosition < 0");
  }
  try {
    s.Write(out, 1);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "TPacketMemoryStream.Write: FPosition < 0");
  }

  // Writing after a seek past the end leaves zeros in the gap.
  TPacketMemoryStream g;
  g.Seek(4, soBeginning);
  g.WriteU8(9);
  EXPECT_EQ(g.Size(), 5);
  EXPECT_EQ(g.Memory()[0], 0);
  EXPECT_EQ(g.Memory()[4], 9);
  g.SetPosition(2);
  // Typed reads are all or nothing, unlike Read: ReadU32 needs four bytes and raises.
  EXPECT_THROW(g.ReadU32(), EStreamError);  // three bytes left
}

TEST(PacketTest, ShortStringsAndCopies) {
  TPacket p;
  p.WriteShortString("nickname", 29);
  p.WriteShortString(std::string(40, 'x'), 29);  // cut to the capacity
  // A short string takes one length byte plus its full capacity whatever the text's length, so two
  // of capacity 29 make 2 * 30 = 60 bytes.
  EXPECT_EQ(p.Size(), 60);
  p.SetPosition(0);
  EXPECT_EQ(p.ReadShortString(29), "nickname");
  EXPECT_EQ(p.ReadShortString(29), std::string(29, 'x'));
  EXPECT_THROW(p.ReadShortString(29), EStreamError);

  p.SetPeer("10.1.2.3", 4567, "127.0.0.1");
  TPacket copy;
  copy.CopyPacket(p);
  EXPECT_EQ(copy.Size(), p.Size());
  // The source has been read through by now, yet the copy starts at its beginning.
  EXPECT_EQ(copy.Position(), 0);
  EXPECT_EQ(copy.PeerIP, "10.1.2.3");
  EXPECT_EQ(copy.PeerPort, 4567);
  EXPECT_EQ(copy.LocalIP, "127.0.0.1");
  EXPECT_EQ(0, std::memcmp(copy.Memory(), p.Memory(), static_cast<size_t>(p.Size())));
}

// The layouts' fields read and write where the header says, with the stream's rules for short datagrams.
TEST(PacketTest, LayoutFieldsReadAndWriteInPlace) {
  namespace L = wire::player_left;
  TPacketPtr p = NewCommandPacket(ncPlayerLeftScope, 1, 2);
  p->WriteField(L::PlayerID, 0x01020304u);
  p->WriteField(L::Reason, kLeftKicked);
  p->WriteField(L::Value, 7u);
  p->WriteField(L::Text, std::string(40, 'r'));  // cut to the field's capacity
  ASSERT_EQ(p->Size(), L::Size);
  EXPECT_EQ(p->Memory()[24], 0x04);
  EXPECT_EQ(p->Memory()[27], 0x01);
  EXPECT_EQ(GetU16(p->Memory() + 28), kLeftKicked);
  EXPECT_EQ(p->Memory()[34], 29);
  // ReadField goes by the field's offset, so no rewind is needed after the writes. The body starts
  // at 24, right after the command header.
  EXPECT_EQ(p->ReadField(L::PlayerID), 0x01020304u);
  EXPECT_EQ(p->ReadField(L::Reason), kLeftKicked);
  EXPECT_EQ(p->ReadField(L::Value), 7u);
  EXPECT_EQ(p->ReadField(L::Text), std::string(29, 'r'));
  EXPECT_EQ(L::Reason.Get(p->Memory()), kLeftKicked);

  // A field past the end raises, a text that starts past it is empty; a write there grows the datagram.
  TPacketPtr shortOne = NewCommandPacket(ccPlayerKick, 1, 2);
  // Two body bytes make a datagram of 26, too short for the four-byte player id at the start of
  // the kick layout.
  shortOne->WriteU16(5);
  EXPECT_THROW(shortOne->ReadField(wire::player_kick::PlayerID), EStreamError);
  EXPECT_THROW(shortOne->ReadField(wire::player_kick::Reason), EStreamError);
  EXPECT_EQ(shortOne->ReadField(wire::send_text::Text), "");
  shortOne->WriteField(wire::send_text::Text, "hi");
  EXPECT_EQ(shortOne->Size(), wire::send_text::Text.Offset + 3);
  EXPECT_EQ(shortOne->ReadField(wire::send_text::Text), "hi");

  // Entries of a list are placed by At.
  EXPECT_EQ(wire::player_entry::NickName.At(wire::player_list::Entries).Offset, 28 + 14);
  EXPECT_EQ(wire::channel_entry::Name.At(wire::channel_created::Entry).Offset, 44);
}

}  // namespace
}  // namespace vx
