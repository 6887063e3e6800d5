#include "session/loop/error_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/packet_buffer.h"
#include "session/model/client_record.h"
#include "session/model/result_codes.h"

namespace vx {
namespace {

TEST(ErrorPacket, Layout) {
  TPacketPtr p = BuildErrorPacket(rcInsufficientPermission, 0xABCDEF, 12, 201, 7);
  ASSERT_EQ(p->Size(), ErrorPacketSize);
  const uint8_t* m = p->Memory();
  EXPECT_EQ(GetU16(m), 0xBEF0);
  EXPECT_EQ(GetU16(m + 2), 0xFC0F);  // -1009 as 16-bit two's complement
  EXPECT_EQ(GetU32(m + 4), 0xABCDEFu);
  EXPECT_EQ(GetU32(m + 8), 12u);
  for (int i = 12; i < 24; ++i) EXPECT_EQ(m[i], 0) << i;
  EXPECT_EQ(GetU16(m + 24), 201);
  EXPECT_EQ(GetU32(m + 26), 7u);
  EXPECT_EQ(static_cast<int16_t>(p->CommandHeader().PacketType()), -1009);
}

TEST(ErrorPacket, GoesOutWithTheConnectionsNextSequenceNumber) {
  TManualClock clock;
  TCustomPacketBuffer buffer(bsServer, ServerBufferFlags, clock);
  TClientPtr client = NewClient();
  client->PlayerID = 3;
  client->ConnectionID = 0x4321;
  buffer.AddConnection(client->PlayerID, client->ConnectionID, "127.0.0.1", 1, 5000, "127.0.0.2");

  buffer.SendToPlayer(NewCommandPacket(100, client->ConnectionID, client->PlayerID));
  CMD_sc_ErrorPacket(buffer, *client, rcChannelIdNotFound, 201, 7, 1);
  std::vector<TPacketPtr> sent;
  int32_t wait = 0;
  while (TPacketPtr p = buffer.PollPacketToSend(wait)) sent.push_back(std::move(p));
  ASSERT_EQ(sent.size(), 2u);
  TCommandHeader first = sent[0]->CommandHeader();
  TCommandHeader reply = sent[1]->CommandHeader();
  EXPECT_EQ(static_cast<int16_t>(reply.PacketType()), rcChannelIdNotFound);
  EXPECT_EQ(reply.SequenceNr(), first.SequenceNr() + 1);
  EXPECT_EQ(GetU16(sent[1]->Memory() + 24), 201);
  EXPECT_EQ(GetU32(sent[1]->Memory() + 26), 7u);
  EXPECT_TRUE(sent[1]->CheckCRC());
  buffer.MarkStopped(1);
  buffer.MarkStopped(0);
}

}  // namespace
}  // namespace vx
