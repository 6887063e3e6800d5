#include "common/packet_buffer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "support/storage_fixtures.h"
#include "support/transport_helpers.h"

namespace vx {
namespace {

using testing::Addressed;
using testing::DrainEvents;
using testing::DrainSend;
using testing::TEvent;
using testing::WireCommand;

constexpr uint32_t Player = 1;
constexpr uint32_t Conn = 0x1234;

template <typename F>
std::string ReceiveError(F f) {
  try {
    f();
  } catch (const ECustomPacketBuffer& e) {
    return e.what();
  }
  return "(nothing raised)";
}

class PacketBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    buffer = std::make_unique<TCustomPacketBuffer>(bsServer, ServerBufferFlags, clock);
    buffer->AddConnection(Player, Conn, "127.0.0.1", 1, 5000, "10.0.0.2");
  }
  void TearDown() override {
    buffer->MarkStopped(1);
    buffer->MarkStopped(0);
  }
  TSingleConnection& C() { return *buffer->FindConnection(Player); }
  void Receive(TPacketPtr p) { buffer->ReceiveDatagram(std::move(p)); }
  void ReceiveCommand(uint32_t seq, uint16_t resend = 0, uint16_t type = 300) {
    Receive(WireCommand(Conn, Player, seq, type, resend));
  }
  // The sequence numbers of the delivered commands, in order.
  std::vector<uint32_t> DeliveredSeqs() {
    std::vector<uint32_t> out;
    for (auto& e : DrainEvents(*buffer))
      if (e.Kind == PacketEvent && e.Packet->IsCommand()) out.push_back(e.Packet->CommandHeader().SequenceNr());
    return out;
  }
  // The ACKs that went out: (sequence number, echoed resend count).
  std::vector<std::pair<uint32_t, uint16_t>> SentAcks() {
    std::vector<std::pair<uint32_t, uint16_t>> out;
    for (auto& p : DrainSend(*buffer))
      if (p->IsAck()) out.emplace_back(p->AckHeader().SequenceNr(), p->AckHeader().PacketType());
    return out;
  }
  void MakeConnected() {
    TLockGuard g(buffer->TransportLock());
    C().State = Connected;
  }
  // Sends one command of the server and returns it as it went out.
  TPacketPtr SendOneCommand(uint16_t type, int32_t payload = 0) {
    auto p = NewCommandPacket(type, 0, Player);
    for (int32_t i = 0; i < payload; ++i) p->WriteU8(static_cast<uint8_t>(i));
    buffer->SendToPlayer(std::move(p));
    auto sent = DrainSend(*buffer);
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? nullptr : std::move(sent[0]);
  }

  TManualClock clock;
  std::unique_ptr<TCustomPacketBuffer> buffer;
};

TEST_F(PacketBufferTest, LoginRequestReachesSessionWithoutConnectionOthersForUnknownPlayersAreDropped) {
  EXPECT_EQ(ReceiveError([&] { Receive(Addressed(NewMaintenancePacket(mtLoginRequest, 0, 0))); }), "Invalid Packet");
  auto request = NewMaintenancePacket(mtLoginRequest, 0, 0);
  request->UpdateCRC();
  Receive(Addressed(std::move(request)));
  Receive(WireCommand(Conn, 77, 1, 300));  // unknown player: silently dropped
  auto events = DrainEvents(*buffer);
  ASSERT_EQ(events.size(), 1u);  // the first request had no CRC and was refused on arrival
  EXPECT_EQ(events[0].Kind, PacketEvent);
  EXPECT_EQ(events[0].PlayerID, 0u);
  EXPECT_TRUE(events[0].Packet->IsMaintenance());
  EXPECT_TRUE(DrainSend(*buffer).empty());
}

TEST_F(PacketBufferTest, ReceiveWindowOrdersAcknowledgesAndDropsOutsiders) {
  ReceiveCommand(17);  // NextCommandIn + 16: outside, no ACK
  ReceiveCommand(16);  // NextCommandIn + 15: acknowledged and held
  ReceiveCommand(3);
  ReceiveCommand(2);
  EXPECT_TRUE(DeliveredSeqs().empty());
  EXPECT_EQ(SentAcks(), (std::vector<std::pair<uint32_t, uint16_t>>{{16, 0}, {3, 0}, {2, 0}}));
  ReceiveCommand(1);  // closes the gap: 1, 2, 3 in one pass
  EXPECT_EQ(DeliveredSeqs(), (std::vector<uint32_t>{1, 2, 3}));
  ReceiveCommand(2, 3);   // a resend of a delivered command: acknowledged again with its count, not delivered
  ReceiveCommand(16, 1);  // a duplicate still waiting in the ring: acknowledged, held once
  EXPECT_TRUE(DeliveredSeqs().empty());
  EXPECT_EQ(SentAcks(), (std::vector<std::pair<uint32_t, uint16_t>>{{1, 0}, {2, 3}, {16, 1}}));
  for (uint32_t s = 4; s <= 15; ++s) ReceiveCommand(s);
  auto delivered = DeliveredSeqs();
  ASSERT_EQ(delivered.size(), 13u);
  EXPECT_EQ(delivered.back(), 16u);
  TLockGuard g(buffer->TransportLock());
  EXPECT_EQ(C().NextCommandIn, 17u);
}

TEST_F(PacketBufferTest, ReceiveErrorsDropTheDatagramAndKeepState) {
  auto bad = WireCommand(Conn, Player, 1, 300);
  bad->Memory()[bad->Size() - 1] ^= 0xFF;
  EXPECT_EQ(ReceiveError([&] { Receive(std::move(bad)); }), "Invalid Packet");
  EXPECT_EQ(ReceiveError([&] { Receive(Addressed(NewVoiceS2CPacket(0, 0, Conn, Player, 0, 2, 0))); }),
            "S2C recv on Server");
  EXPECT_EQ(ReceiveError([&] { Receive(WireCommand(Conn + 1, Player, 1, 300)); }), "wrong Connection + player combo");
  EXPECT_EQ(ReceiveError([&] { Receive(Addressed(NewVoiceC2SPacket(0, 0, Conn, Player, 0))); }),
            "Recv voice data during login");
  EXPECT_TRUE(DeliveredSeqs().empty());
  EXPECT_EQ(buffer->GetStatistics().PacketsReceived, 4u);

  buffer->SendToPlayer(NewCommandPacket(101, Conn, Player), true);  // close after it
  EXPECT_EQ(ReceiveError([&] { ReceiveCommand(1); }), "recv command while closing.");
  EXPECT_EQ(SentAcks().size(), 1u);  // the ACK was queued all the same
  {
    TLockGuard g(buffer->TransportLock());
    C().State = Closed;
  }
  EXPECT_EQ(ReceiveError([&] { ReceiveCommand(2); }), "recv data after close");
}

TEST_F(PacketBufferTest, FragmentsAt560And536Bytes) {
  auto whole = SendOneCommand(200, 560 - 24);
  EXPECT_EQ(whole->Size(), 560);
  EXPECT_EQ(whole->CommandHeader().FragmentsLeft(), 0);

  auto p = NewCommandPacket(200, 0, Player);
  for (int i = 0; i < 561 - 24; ++i) p->WriteU8(static_cast<uint8_t>(i));
  buffer->SendToPlayer(std::move(p));
  auto sent = DrainSend(*buffer);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]->Size(), 24 + 536);
  EXPECT_EQ(sent[1]->Size(), 24 + 1);
  EXPECT_EQ(sent[0]->CommandHeader().FragmentsLeft(), 1);
  EXPECT_EQ(sent[1]->CommandHeader().FragmentsLeft(), 0);
  EXPECT_EQ(sent[0]->CommandHeader().SequenceNr(), 2u);
  EXPECT_EQ(sent[1]->CommandHeader().SequenceNr(), 3u);
  EXPECT_EQ(sent[1]->Memory()[24], static_cast<uint8_t>(536));
  EXPECT_TRUE(sent[0]->IsValid() && sent[1]->IsValid());
  EXPECT_EQ(sent[0]->CommandHeader().ConnectionID(), Conn);
  EXPECT_EQ(sent[0]->PeerIP, "10.0.0.2");
  EXPECT_EQ(sent[0]->LocalIP, "127.0.0.1");
}

TEST_F(PacketBufferTest, ReassemblyStopsBeyond107200Bytes) {
  // 250 fragments announced; the assembly passes 107200 bytes with the 200th.
  uint32_t seq = 1;
  for (int i = 0; i < 250; ++i) {
    auto f = WireCommand(Conn, Player, seq++, 200, 0, FragmentPayload, static_cast<uint8_t>(249 - i));
    Receive(std::move(f));
    SentAcks();
  }
  auto events = DrainEvents(*buffer);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Packet->Size(), 24 + 200 * FragmentPayload);
  EXPECT_EQ(events[0].Packet->Position(), 0);
  EXPECT_EQ(events[0].Packet->CommandHeader().SequenceNr(), 1u);                         // the first fragment's header
  EXPECT_EQ(events[0].Packet->Memory()[24 + FragmentPayload], static_cast<uint8_t>(2));  // 2nd fragment's bytes
  // The remaining 50 fragments form a new assembly that ends with FragmentsLeft 0.
  EXPECT_EQ(events[1].Packet->Size(), 24 + 50 * FragmentPayload);
  EXPECT_EQ(events[1].Packet->CommandHeader().SequenceNr(), 201u);
  TLockGuard g(buffer->TransportLock());
  ASSERT_EQ(C().Reassembly, nullptr);
}

TEST_F(PacketBufferTest, AcknowledgementsResendsAndRoundTrip) {
  auto first = SendOneCommand(300);
  const uint32_t seq = first->CommandHeader().SequenceNr();
  clock.AdvanceMs(100);
  EXPECT_TRUE(DrainSend(*buffer).empty());  // exactly the time-out: not yet
  clock.AdvanceMs(1);
  EXPECT_TRUE(DrainSend(*buffer).empty());  // due, but the sender looks again only at its next round
  clock.AdvanceMs(50);
  auto resent = DrainSend(*buffer);
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0]->CommandHeader().ResendCount(), 1);
  EXPECT_EQ(resent[0]->CommandHeader().SequenceNr(), seq);
  EXPECT_TRUE(resent[0]->IsValid());

  // An ACK echoing resend count 2 adds 2 to the loss and gives no sample; an unknown one changes only counters.
  Receive(Addressed(NewAckPacket(2, Conn, Player, seq)));
  {
    TLockGuard g(buffer->TransportLock());
    EXPECT_EQ(C().PacketsLost, 2u);
    EXPECT_EQ(C().RttAverage, 50);
    EXPECT_EQ(C().WindowCount(), 0);
    EXPECT_EQ(C().PacketsReceived, 1u);
  }
  Receive(Addressed(NewAckPacket(0, Conn, Player, 999)));
  {
    TLockGuard g(buffer->TransportLock());
    EXPECT_EQ(C().PacketsLost, 2u);
    EXPECT_EQ(C().PacketsReceived, 2u);
    EXPECT_EQ(C().BytesReceived, 32u);
  }

  // An ACK of a first copy after 210 ms is a round-trip sample: average (15*50 + 210) / 16 = 60.
  auto second = SendOneCommand(301);
  clock.AdvanceMs(90);
  EXPECT_TRUE(DrainSend(*buffer).empty());
  clock.AdvanceMs(120);
  DrainSend(*buffer);  // a resend, but the ACK below echoes the first copy
  Receive(Addressed(NewAckPacket(0, Conn, Player, second->CommandHeader().SequenceNr())));
  TLockGuard g(buffer->TransportLock());
  EXPECT_EQ(C().RttAverage, 60);
  EXPECT_EQ(C().ResendTimeout, 100);  // round(60 * 1.5) = 90, at least 100
}

TEST_F(PacketBufferTest, WindowOfEightAndLoginStep6Ack) {
  for (int i = 0; i < 10; ++i) buffer->SendToPlayer(NewCommandPacket(i == 0 ? 8 : 300, 0, Player));
  auto sent = DrainSend(*buffer);
  EXPECT_EQ(sent.size(), 8u);
  Receive(Addressed(NewAckPacket(0, Conn, Player, 1)));  // acknowledges LoginStep6
  TConnectionState state;
  ASSERT_TRUE(buffer->GetConnectionState(Player, state));
  EXPECT_EQ(state, Connected);
  sent = DrainSend(*buffer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->CommandHeader().SequenceNr(), 9u);
}

TEST_F(PacketBufferTest, VoiceCountersLossAndWrapAround) {
  MakeConnected();
  auto voice = [&](uint16_t counter) {
    auto v = NewVoiceC2SPacket(0, 0, Conn, Player, 0);
    v->VoiceC2SHeader().SetVoiceCounter(counter);
    Receive(Addressed(std::move(v)));
  };
  voice(1);
  voice(5);  // 2, 3, 4 lost
  {
    TLockGuard g(buffer->TransportLock());
    EXPECT_EQ(C().PacketsLost, 3u);
    C().NextVoiceIn = 65534;
  }
  voice(3);  // wrap-around: the difference exceeds 10000, no loss
  {
    TLockGuard g(buffer->TransportLock());
    EXPECT_EQ(C().PacketsLost, 3u);
    EXPECT_EQ(C().NextVoiceIn, 4u);
    C().NextVoiceIn = 20;
  }
  voice(10);  // late: delivered, counters untouched
  {
    TLockGuard g(buffer->TransportLock());
    EXPECT_EQ(C().NextVoiceIn, 20u);
    EXPECT_EQ(C().PacketsLost, 3u);
  }
  EXPECT_EQ(DrainEvents(*buffer).size(), 4u);
  auto info = buffer->GetConnectionInfo(Player);
  EXPECT_EQ(info.ConnectionID, Conn);
  EXPECT_EQ(info.PacketsReceived, 4u);
  EXPECT_EQ(info.PacketLoss, 4286);  // 3 / 7 in hundredths of a percent
  EXPECT_EQ(buffer->GetConnectionInfo(99).ConnectionID, 0u);
}

TEST_F(PacketBufferTest, SendRefusalsAreSilent) {
  buffer->SendToPlayer(NewVoiceS2CPacket(0, 0, Conn, Player, 0, 5, 0));  // PreConnected: refused
  buffer->SendToPlayer(NewCommandPacket(300, 0, 99));                    // unknown player
  EXPECT_TRUE(DrainSend(*buffer).empty());
  EXPECT_THROW(buffer->SendToPlayer(NewAckPacket(0, Conn, Player, 1)), ECustomPacketBuffer);
  EXPECT_THROW(buffer->SendToPlayer(std::make_unique<TPacket>()), EPacket);
  MakeConnected();
  buffer->SendToPlayer(NewCommandPacket(101, 0, Player), true);
  buffer->SendToPlayer(NewCommandPacket(102, 0, Player));  // closing: refused
  auto sent = DrainSend(*buffer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->CommandHeader().PacketType(), 101);
}

TEST_F(PacketBufferTest, AFullSessionQueueAcknowledgesNothing) {
  // The session thread is behind: its queue holds all but the room a command (and the ring) needs.
  for (int i = 0; i < 5000; ++i) buffer->RequeueReceived(Addressed(NewMaintenancePacket(mtLoginRequest, 0, 0)));
  ReceiveCommand(1);
  ReceiveCommand(2);
  EXPECT_TRUE(SentAcks().empty());  // no ACK: the client sends them again
  auto events = DrainEvents(*buffer);
  EXPECT_EQ(events.size(), 4096u - 16u);
  for (auto& e : events) EXPECT_FALSE(e.Packet->IsCommand());
  // Once the queue drained, the resends are acknowledged and delivered in order; nothing was lost.
  ReceiveCommand(2, 1);
  ReceiveCommand(1, 1);
  EXPECT_EQ(SentAcks(), (std::vector<std::pair<uint32_t, uint16_t>>{{2, 1}, {1, 1}}));
  EXPECT_EQ(DeliveredSeqs(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(PacketBufferTest, AFloodOfLoginRequestsLeavesRoomForThePlayers) {
  MakeConnected();
  testing::LogCapture log;
  auto Request = [] {
    auto p = NewMaintenancePacket(mtLoginRequest, 0, 0);
    p->UpdateCRC();
    return Addressed(std::move(p));
  };
  for (int i = 0; i < 1000; ++i) Receive(Request());
  ReceiveCommand(1);
  Receive(Addressed(NewVoiceC2SPacket(0, 0, Conn, Player, 0)));
  auto events = DrainEvents(*buffer);
  size_t requests = 0, ofThePlayer = 0;
  for (auto& e : events) (e.PlayerID == 0 ? requests : ofThePlayer) += 1;
  EXPECT_EQ(requests, static_cast<size_t>(TCustomPacketBuffer::MaxQueuedLoginRequests));
  EXPECT_EQ(ofThePlayer, 2u);  // the player's command and voice got through
  EXPECT_EQ(log.Count("WARNING,Important,UDP,\tlogin requests dropped: 64 already wait for the session thread"), 1);
  // Taken by the session, they make room again; a request coming back from its password check is let in
  // whatever the count.
  for (int i = 0; i < 100; ++i) buffer->RequeueReceived(Request());
  Receive(Request());
  EXPECT_EQ(DrainEvents(*buffer).size(), 100u);
  Receive(Request());
  EXPECT_EQ(DrainEvents(*buffer).size(), 1u);
}

TEST_F(PacketBufferTest, SourcesThatKeepGuessingIdsAreIgnored) {
  // A stale peer repeating one old id, or naming no live player, is no guesser.
  for (uint32_t i = 0; i < 300; ++i) {
    EXPECT_EQ(ReceiveError([&] { Receive(Addressed(WireCommand(Conn + 1, Player, 1, 300), "10.0.0.7")); }),
              "wrong Connection + player combo");
    Receive(Addressed(WireCommand(Conn + 1 + i, Player + 1, 1, 300), "10.0.0.7"));
  }
  for (uint32_t i = 0; i < 101; ++i)
    ReceiveError([&] { Receive(Addressed(WireCommand(Conn + 1 + i, Player, 1, 300), "10.0.0.9")); });
  auto request = [](const std::string& from) {
    auto p = NewMaintenancePacket(mtLoginRequest, 0, 0);
    p->UpdateCRC();
    return Addressed(std::move(p), from);
  };
  Receive(request("10.0.0.9"));
  Receive(request("10.0.0.8"));
  Receive(request("10.0.0.7"));
  auto events = DrainEvents(*buffer);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Packet->PeerIP, "10.0.0.8");
  EXPECT_EQ(events[1].Packet->PeerIP, "10.0.0.7");
  // The block ends after a minute.
  clock.AdvanceMs(60001);
  Receive(request("10.0.0.9"));
  size_t requests = 0;
  for (auto& e : DrainEvents(*buffer)) requests += e.Kind == PacketEvent ? 1 : 0;
  EXPECT_EQ(requests, 1u);
}

TEST_F(PacketBufferTest, ClientAddressChangeIsFollowed) {
  // A stray ACK or ping from elsewhere does not move the connection.
  Receive(Addressed(NewAckPacket(0, Conn, Player, 1), "10.6.6.6", 7000));
  auto ping = NewMaintenancePacket(mtPing, Conn, Player);
  ping->UpdateCRC();
  Receive(Addressed(std::move(ping), "10.6.6.6", 7000));
  EXPECT_EQ(buffer->GetConnectionInfo(Player).PeerIP, "10.0.0.2");
  Receive(WireCommand(Conn, Player, 1, 300));
  auto moved = WireCommand(Conn, Player, 2, 300);
  moved->PeerPort = 6001;
  Receive(std::move(moved));
  auto acks = DrainSend(*buffer);
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[1]->PeerPort, 6001);
  EXPECT_EQ(buffer->GetConnectionInfo(Player).PeerPort, 6001);
  // A new address: replies go there, in text and in the parsed form the socket uses.
  Receive(Addressed(WireCommand(Conn, Player, 3, 300), "10.7.7.7", 6002));
  acks = DrainSend(*buffer);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0]->PeerIP, "10.7.7.7");
  EXPECT_EQ(acks[0]->PeerAddress, htonl(0x0A070707));
  EXPECT_EQ(acks[0]->PeerPort, 6002);
}

TEST_F(PacketBufferTest, PingIsAnsweredWithPongOnlyWhenConnected) {
  auto ping = [&](uint32_t seq) {
    auto p = NewMaintenancePacket(mtPing, Conn, Player);
    p->MaintenanceHeader().SetSequenceNr(seq);
    p->UpdateCRC();
    Receive(Addressed(std::move(p)));
  };
  ping(3);
  EXPECT_TRUE(DrainSend(*buffer).empty());  // PreConnected
  MakeConnected();
  ping(6);  // 4 and 5 lost
  auto sent = DrainSend(*buffer);
  ASSERT_EQ(sent.size(), 1u);
  auto& pong = sent[0];
  EXPECT_EQ(pong->Size(), PongSize);
  EXPECT_TRUE(pong->IsValid());
  EXPECT_EQ(pong->MaintenanceHeader().PacketType(), mtPong);
  EXPECT_EQ(pong->MaintenanceHeader().ConnectionID(), Conn);
  EXPECT_EQ(pong->MaintenanceHeader().SequenceNr(), 2u);  // initial 1, plus one
  EXPECT_EQ(GetU32(pong->Memory() + 20), 6u);
  TLockGuard g(buffer->TransportLock());
  EXPECT_EQ(C().PacketsLost, 2u);
  EXPECT_EQ(C().NextMaintenanceIn, 7u);
}

TEST_F(PacketBufferTest, LoginReplyCarriesConnectionIdZeroAndLeavesBeforeAnyCommand) {
  auto reply = NewMaintenancePacket(mtLoginReply, 0, Player);
  reply->WriteZeros(436 - 20);
  buffer->SendToPlayer(std::move(reply));
  // A notice queued before the sender got to the reply: the client could not place it yet.
  buffer->SendToPlayer(NewCommandPacket(100, 0, Player));
  auto sent = DrainSend(*buffer);
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_TRUE(sent[0]->IsMaintenance());
  EXPECT_EQ(sent[0]->MaintenanceHeader().PacketType(), mtLoginReply);
  EXPECT_EQ(sent[0]->MaintenanceHeader().ConnectionID(), 0u);
  EXPECT_TRUE(sent[0]->IsValid());
  ASSERT_TRUE(sent[1]->IsCommand());
  EXPECT_EQ(sent[1]->CommandHeader().SequenceNr(), 1u);
}

TEST_F(PacketBufferTest, SessionEventsTimeOutsAndOrder) {
  // A datagram is handed out at once, between scans.
  auto events = DrainEvents(*buffer);
  EXPECT_TRUE(events.empty());
  ReceiveCommand(1);
  events = DrainEvents(*buffer);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].PlayerID, Player);

  // External commands go before waiting datagrams.
  ReceiveCommand(2);
  buffer->SignalExternalCommand();
  events = DrainEvents(*buffer);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Kind, ExternalCommandEvent);
  EXPECT_EQ(events[1].Kind, PacketEvent);

  // PreConnected and silent for 2 s: lost, reported on every scan.
  clock.AdvanceMs(1999);
  EXPECT_TRUE(DrainEvents(*buffer).empty());
  clock.AdvanceMs(60);
  events = DrainEvents(*buffer);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, ConnectionLostEvent);
  EXPECT_EQ(events[0].PlayerID, Player);
  clock.AdvanceMs(30);
  EXPECT_TRUE(DrainEvents(*buffer).empty());  // between scans
  clock.AdvanceMs(30);
  EXPECT_EQ(DrainEvents(*buffer).size(), 1u);  // the next scan reports it again

  // Connected: the idle limit is 30 s.
  MakeConnected();
  ReceiveCommand(3);
  DrainEvents(*buffer);
  clock.AdvanceMs(29990);
  EXPECT_TRUE(DrainEvents(*buffer).empty());
  clock.AdvanceMs(60);
  events = DrainEvents(*buffer);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, ConnectionLostEvent);
}

TEST_F(PacketBufferTest, TooManyQueuedCommandsCountAsLost) {
  for (int i = 0; i < 513; ++i) buffer->SendToPlayer(NewCommandPacket(300, 0, Player));
  clock.AdvanceMs(60);
  ReceiveCommand(1);  // keeps the login time-out away
  auto events = DrainEvents(*buffer);
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, ConnectionLostEvent);
}

TEST_F(PacketBufferTest, CloseCompletesOnTheLastAckOrTimesOut) {
  MakeConnected();
  buffer->SendToPlayer(NewCommandPacket(101, 0, Player), true);
  TConnectionState state;
  buffer->GetConnectionState(Player, state);
  EXPECT_EQ(state, Closing);
  auto sent = DrainSend(*buffer);
  ASSERT_EQ(sent.size(), 1u);
  buffer->GetConnectionState(Player, state);
  EXPECT_EQ(state, ClosingAwaitAcks);
  Receive(Addressed(NewAckPacket(0, Conn, Player, sent[0]->CommandHeader().SequenceNr())));
  buffer->GetConnectionState(Player, state);
  EXPECT_EQ(state, Closed);
  clock.AdvanceMs(60);
  auto events = DrainEvents(*buffer);
  ASSERT_GE(events.size(), 1u);
  for (auto& e : events) EXPECT_EQ(e.Kind, ConnectionClosedEvent);
  buffer->SendToPlayer(NewCommandPacket(300, 0, Player));
  EXPECT_TRUE(DrainSend(*buffer).empty());  // Closed connections are skipped
  buffer->RemoveConnection(Player);
  EXPECT_EQ(buffer->ConnectionCount(), 0u);
  buffer->RemoveConnection(Player);  // unknown: nothing

  // A close that never completes (no ACK) times out after 10 s.
  buffer->AddConnection(2, 7, "127.0.0.1", 1, 5001, "10.0.0.3");
  buffer->SendToPlayer(NewCommandPacket(101, 0, 2), true);
  for (int i = 0; i < 99; ++i) {
    clock.AdvanceMs(100);
    for (auto& e : DrainEvents(*buffer)) EXPECT_NE(e.Kind, ConnectionClosedEvent);
    DrainSend(*buffer);
  }
  clock.AdvanceMs(200);
  events = DrainEvents(*buffer);
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, ConnectionClosedEvent);
  EXPECT_EQ(events[0].PlayerID, 2u);
}

TEST_F(PacketBufferTest, CloseBeforeLoginEndsWithTheMaintenanceReply) {
  auto reply = NewMaintenancePacket(mtLoginReply, 0, Player);
  buffer->SendToPlayer(std::move(reply), true);
  TConnectionState state;
  buffer->GetConnectionState(Player, state);
  EXPECT_EQ(state, ClosingPreConnected);
  EXPECT_EQ(DrainSend(*buffer).size(), 1u);
  buffer->GetConnectionState(Player, state);
  EXPECT_EQ(state, Closed);
}

TEST_F(PacketBufferTest, VoiceDropModeKeepsOneSpeakerWhileThrottled) {
  MakeConnected();
  buffer->SetPlayerBandwidth(Player, 10);  // 1280 bytes/s, 321 per tick
  auto voice = [&](uint32_t speaker) {
    auto v = NewVoiceS2CPacket(0, 0, 0, Player, 0, speaker, 0);
    v->WriteZeros(100);
    buffer->SendToPlayer(std::move(v));
  };
  for (int i = 0; i < 20; ++i) voice(i % 2 ? 7 : 8);
  auto sent = DrainSend(*buffer);
  EXPECT_EQ(sent.size(), 3u);  // 3 x 122 bytes cross the 321-byte allowance
  TLockGuard g(buffer->TransportLock());
  EXPECT_TRUE(C().VoiceDropMode);
  // The oldest waiting frame was speaker 7's (frames 0..2 went out, frame 3 is speaker 7).
  EXPECT_EQ(C().VoiceDropSpeaker, 7u);
  EXPECT_EQ(C().VoiceQueue.Count(), 9);  // frames 3, 5, ..., 19
}

TEST_F(PacketBufferTest, LateVoiceIsDroppedAndCountedNotSentLate) {
  MakeConnected();
  buffer->SetVoiceDelayLimit(200);
  auto incoming = [&](uint16_t counter) {
    auto v = NewVoiceC2SPacket(0, 0, Conn, Player, 0);
    v->VoiceC2SHeader().SetVoiceCounter(counter);
    Receive(Addressed(std::move(v)));
  };
  // The session thread falls behind: what waited past the limit never reaches it, what is fresh does.
  incoming(1);
  incoming(2);
  clock.AdvanceMs(150);
  incoming(3);
  clock.AdvanceMs(100);
  auto events = DrainEvents(*buffer);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Packet->VoiceC2SHeader().VoiceCounter(), 3);
  EXPECT_EQ(buffer->GetStatistics().VoiceDroppedTooOld, 2u);

  // A relayed copy keeps the age of its original: the sender drops it once it is too old.
  auto copy = [&](int64_t receivedNs) {
    auto v = NewVoiceS2CPacket(0, 0, 0, Player, 0, 7, 0);
    v->ReceivedNs = receivedNs;
    buffer->SendToPlayer(std::move(v));
  };
  const int64_t now = clock.NowNs();
  copy(now - 300 * 1000000LL);  // arrived 300 ms ago
  copy(now - 10 * 1000000LL);
  copy(0);  // not stamped: never counts as old
  auto sent = DrainSend(*buffer);
  EXPECT_EQ(sent.size(), 2u);
  auto s = buffer->GetStatistics();
  EXPECT_EQ(s.VoiceDroppedTooOld, 3u);
  EXPECT_EQ(s.VoiceRelayed, 2u);

  // 0 switches the limit off: even old frames go out.
  buffer->SetVoiceDelayLimit(0);
  copy(now - 5000 * 1000000LL);
  EXPECT_EQ(DrainSend(*buffer).size(), 1u);
  EXPECT_EQ(buffer->GetStatistics().VoiceDroppedTooOld, 3u);
}

TEST_F(PacketBufferTest, StopMarksTerminateBothThreadsOutputs) {
  buffer->MarkStopped(1);
  EXPECT_FALSE(buffer->Terminating());
  buffer->MarkStopped(0);
  EXPECT_TRUE(buffer->Terminating());
  TEvent e;
  int32_t wait = 0;
  ASSERT_TRUE(buffer->PollEvent(e.PlayerID, e.Kind, e.Packet, wait));
  EXPECT_EQ(e.Kind, TerminateEvent);
  uint32_t id;
  TPacketEventKind kind;
  TPacketPtr packet;
  buffer->NextEvent(id, kind, packet);
  EXPECT_EQ(kind, TerminateEvent);
  EXPECT_EQ(buffer->NextPacketToSend(-1), nullptr);  // nothing queued: returns instead of waiting
  // What is still queued for a connection goes out while terminating (farewell notices).
  buffer->SendToPlayer(NewCommandPacket(101, 0, Player), true);
  auto farewell = buffer->NextPacketToSend(-1);
  ASSERT_NE(farewell, nullptr);
  EXPECT_EQ(farewell->CommandHeader().PacketType(), 101);
}

TEST_F(PacketBufferTest, StatisticsCountBothDirections) {
  ReceiveCommand(1);
  DrainSend(*buffer);
  auto s = buffer->GetStatistics();
  EXPECT_EQ(s.PacketsReceived, 1u);
  EXPECT_EQ(s.BytesReceived, 24u);
  EXPECT_EQ(s.PacketsSent, 1u);
  EXPECT_EQ(s.BytesSent, 16u);
  clock.AdvanceMs(250);
  s = buffer->GetStatistics();
  EXPECT_FLOAT_EQ(s.ReceiveRateSecond, 24 * 4);
  EXPECT_FLOAT_EQ(s.SendRateSecond, 16 * 4);
}

TEST_F(PacketBufferTest, StatisticsCountResendsFullVoiceQueuesAndTimeOuts) {
  MakeConnected();
  SendOneCommand(300);
  clock.AdvanceMs(150);  // past the resend time-out without an ACK
  ASSERT_EQ(DrainSend(*buffer).size(), 1u);
  for (int32_t i = 0; i < MaxQueuedVoice + 5; ++i) buffer->SendToPlayer(NewVoiceS2CPacket(0, 0, 0, Player, 0, 7, 0));
  auto s = buffer->GetStatistics();
  EXPECT_EQ(s.CommandResends, 1u);
  EXPECT_EQ(s.VoiceDroppedQueueFull, 5u);
  EXPECT_EQ(s.ConnectionsTimedOut, 0u);
  clock.AdvanceMs(31000);  // silent past the idle time-out
  auto events = DrainEvents(*buffer);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].Kind, ConnectionLostEvent);
  EXPECT_EQ(buffer->GetStatistics().ConnectionsTimedOut, 1u);
}

}  // namespace
}  // namespace vx
