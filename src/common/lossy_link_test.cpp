// Two packet buffers, a server side and a client side, joined by an in-memory
// link that drops, duplicates, delays and reorders a share of the datagrams.
// Both are driven through their real scheduling steps on a manual clock, so
// minutes of protocol time run in milliseconds and every run is repeatable.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "common/packet_buffer.h"
#include "support/transport_helpers.h"

namespace vx {
namespace {

using testing::DrainEvents;
using testing::TEvent;

constexpr uint32_t ServerPlayer = 1;
constexpr uint32_t ServerConnection = 0xC0FFEE;

struct TLinkSettings {
  double Loss = 0;       // share of datagrams dropped
  double Duplicate = 0;  // share sent twice
  double Reorder = 0;    // share held back by an extra delay
  int64_t DelayMs = 10;  // one-way delay of every datagram
  int64_t ExtraDelayMs = 60;
};

class TLossyLink {
 public:
  TLossyLink(TManualClock& clock, uint32_t seed) : clock_(clock), rng_(seed) {}

 private:
  TManualClock& clock_;  // first: the buffers below are built on it

 public:
  TLinkSettings Settings;
  bool ClientSilent = false;  // the client's sender stops (the client vanished)
  std::vector<TEvent> ServerEvents, ClientEvents;
  uint64_t Dropped = 0, Duplicated = 0, Reordered = 0;

  TCustomPacketBuffer Server{bsServer, ServerBufferFlags, clock_};
  TCustomPacketBuffer Client{bsClient, cfResendCommands | cfKeepAlive, clock_};

  ~TLossyLink() {
    for (auto* b : {&Server, &Client}) {
      b->MarkStopped(1);
      b->MarkStopped(0);
    }
  }

  // Runs the protocol for ms milliseconds of clock time in steps of 5 ms.
  void Run(int64_t ms, const std::function<bool()>& done = nullptr) {
    for (int64_t t = 0; t < ms; t += 5) {
      Step();
      if (done && done()) return;
      clock_.AdvanceMs(5);
    }
  }

  // The login handshake of a client, through the link.
  void Login() {
    Client.AddConnection(0, 0, "", 1, 8767, "127.0.0.1");
    Client.SendToPlayer(NewMaintenancePacket(mtLoginRequest, 0, 0));
    Run(1000, [&] { return Take(ServerEvents, PacketEvent).size() > 0; });
    Server.AddConnection(ServerPlayer, ServerConnection, "127.0.0.1", 1, 5000, "10.0.0.2");
    auto reply = NewMaintenancePacket(mtLoginReply, 0, ServerPlayer);
    reply->WriteZeros(172 - 20);
    reply->WriteU32(ServerConnection);
    reply->WriteU32(ServerPlayer);
    Server.SendToPlayer(std::move(reply));
    std::vector<TEvent> replies;
    Run(1000, [&] { return !(replies = Take(ClientEvents, PacketEvent)).empty(); });
    ASSERT_FALSE(replies.empty());
    ASSERT_EQ(replies[0].Packet->MaintenanceHeader().PacketType(), mtLoginReply);
    replies[0].Packet->SetPosition(172);
    uint32_t connection = replies[0].Packet->ReadU32();
    uint32_t player = replies[0].Packet->ReadU32();
    Client.RekeyConnection(0, player, connection);
    Client.SendToPlayer(NewCommandPacket(5, connection, player));  // LoginStep3
    Run(2000, [&] { return !Take(ServerEvents, PacketEvent).empty(); });
    Server.SendToPlayer(NewCommandPacket(8, 0, ServerPlayer));  // LoginStep6
    Run(5000, [&] { return State(Server) == Connected && State(Client) == Connected; });
    ASSERT_EQ(State(Server), Connected);
    ASSERT_EQ(State(Client), Connected);
    Take(ClientEvents, PacketEvent);
  }

  static TConnectionState State(TCustomPacketBuffer& b) {
    TConnectionState s = Closed;
    b.GetConnectionState(ServerPlayer, s);
    return s;
  }

  // Removes and returns the events of one kind, keeping the others.
  static std::vector<TEvent> Take(std::vector<TEvent>& events, TPacketEventKind kind) {
    std::vector<TEvent> taken, kept;
    for (auto& e : events) (e.Kind == kind ? taken : kept).push_back(std::move(e));
    events = std::move(kept);
    return taken;
  }

 private:
  struct TInFlight {
    int64_t DueNs;
    uint64_t Order;
    bool ToClient;
    TPacketPtr Packet;
  };

  void Step() {
    Transmit(Server, true);
    if (!ClientSilent) Transmit(Client, false);
    Arrive();
    for (auto& e : DrainEvents(Server)) ServerEvents.push_back(std::move(e));
    for (auto& e : DrainEvents(Client)) ClientEvents.push_back(std::move(e));
  }

  void Transmit(TCustomPacketBuffer& from, bool toClient) {
    int32_t wait = 0;
    while (TPacketPtr p = from.PollPacketToSend(wait)) {
      if (Chance(Settings.Loss)) {
        ++Dropped;
        continue;
      }
      if (Chance(Settings.Duplicate)) {
        ++Duplicated;
        Queue(p->Clone(), toClient);
      }
      Queue(std::move(p), toClient);
    }
  }

  void Queue(TPacketPtr p, bool toClient) {
    int64_t delay = Settings.DelayMs;
    if (Chance(Settings.Reorder)) {
      ++Reordered;
      delay += static_cast<int64_t>(rng_() % static_cast<uint32_t>(Settings.ExtraDelayMs + 1));
    }
    inFlight_.push_back({clock_.NowNs() + delay * 1000000, order_++, toClient, std::move(p)});
  }

  void Arrive() {
    std::stable_sort(inFlight_.begin(), inFlight_.end(), [](const TInFlight& a, const TInFlight& b) {
      return a.DueNs != b.DueNs ? a.DueNs < b.DueNs : a.Order < b.Order;
    });
    size_t n = 0;
    while (n < inFlight_.size() && inFlight_[n].DueNs <= clock_.NowNs()) ++n;
    for (size_t i = 0; i < n; ++i) {
      auto& f = inFlight_[i];
      f.Packet->SetPeer(f.ToClient ? "127.0.0.1" : "10.0.0.2", f.ToClient ? 8767 : 5000, "127.0.0.1");
      try {
        (f.ToClient ? Client : Server).ReceiveDatagram(std::move(f.Packet));
      } catch (const std::exception&) {
        // What the socket read handler does: drop it.
      }
    }
    inFlight_.erase(inFlight_.begin(), inFlight_.begin() + static_cast<ptrdiff_t>(n));
  }

  bool Chance(double share) { return std::uniform_real_distribution<double>(0, 1)(rng_) < share; }

  std::mt19937 rng_;
  std::vector<TInFlight> inFlight_;
  uint64_t order_ = 0;
};

// A command carrying its number; every tenth is large enough to travel in fragments.
TPacketPtr NumberedCommand(uint32_t connection, uint32_t player, uint32_t number) {
  auto p = NewCommandPacket(400, connection, player);
  p->WriteU32(number);
  int32_t extra = number % 10 == 0 ? 3000 + static_cast<int32_t>(number) : static_cast<int32_t>(number % 50);
  for (int32_t i = 0; i < extra; ++i) p->WriteU8(static_cast<uint8_t>(number * 31 + i));
  return p;
}

// Checks that the delivered commands are 0..count-1 in order, each intact.
void ExpectExactlyOnceInOrder(std::vector<TEvent> events, uint32_t count) {
  std::vector<uint32_t> numbers;
  for (auto& e : events) {
    ASSERT_TRUE(e.Packet->IsCommand());
    if (e.Packet->CommandHeader().PacketType() != 400) continue;
    e.Packet->SetPosition(24);
    uint32_t number = e.Packet->ReadU32();
    int32_t extra = number % 10 == 0 ? 3000 + static_cast<int32_t>(number) : static_cast<int32_t>(number % 50);
    ASSERT_EQ(e.Packet->Size(), 28 + extra) << "command " << number;
    for (int32_t i = 0; i < extra; ++i)
      ASSERT_EQ(e.Packet->Memory()[28 + i], static_cast<uint8_t>(number * 31 + i)) << "command " << number;
    numbers.push_back(number);
  }
  ASSERT_EQ(numbers.size(), count);
  for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(numbers[i], i);
}

class LossyLinkTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  TManualClock clock;
};

TEST_P(LossyLinkTest, CommandsArriveExactlyOnceInOrderUnderTwentyPercentLoss) {
  TLossyLink link(clock, GetParam());
  link.Login();
  link.Settings = {0.20, 0.10, 0.25, 10, 60};
  constexpr uint32_t Count = 300;
  for (uint32_t i = 0; i < Count; ++i) {
    link.Server.SendToPlayer(NumberedCommand(ServerConnection, ServerPlayer, i));
    link.Client.SendToPlayer(NumberedCommand(ServerConnection, ServerPlayer, i));
  }
  // Voice flows beside the commands, best effort.
  for (uint16_t i = 0; i < 200; ++i) {
    auto v = NewVoiceC2SPacket(0, 0, ServerConnection, ServerPlayer, 0);
    v->WriteZeros(30);
    link.Client.SendToPlayer(std::move(v));
  }
  auto countCommands = [](std::vector<TEvent>& events) {
    size_t n = 0;
    for (auto& e : events) n += e.Kind == PacketEvent && e.Packet->IsCommand();
    return n;
  };
  link.Run(600000,
           [&] { return countCommands(link.ServerEvents) >= Count && countCommands(link.ClientEvents) >= Count; });
  link.Run(2000);  // late duplicates and resends must not deliver anything twice

  EXPECT_GT(link.Dropped, 100u);
  EXPECT_GT(link.Duplicated, 50u);
  auto serverPackets = TLossyLink::Take(link.ServerEvents, PacketEvent);
  std::vector<TEvent> serverCommands, voice;
  for (auto& e : serverPackets) (e.Packet->IsCommand() ? serverCommands : voice).push_back(std::move(e));
  ExpectExactlyOnceInOrder(std::move(serverCommands), Count);
  ExpectExactlyOnceInOrder(TLossyLink::Take(link.ClientEvents, PacketEvent), Count);
  EXPECT_GT(voice.size(), 100u);
  EXPECT_LE(voice.size(), 200u + link.Duplicated);
  for (auto& e : link.ServerEvents) EXPECT_NE(e.Kind, ConnectionLostEvent);

  // Both sides measured the link and report loss.
  auto info = link.Server.GetConnectionInfo(ServerPlayer);
  EXPECT_GT(info.PacketLoss, 0);
  EXPECT_GE(info.Ping, 10);
}

TEST_P(LossyLinkTest, KeepAliveHoldsAnIdleConnectionAndSilenceLosesIt) {
  TLossyLink link(clock, GetParam());
  link.Login();
  link.Settings = {0.20, 0.05, 0.2, 10, 60};
  link.Run(60000);  // a minute without traffic: the client's pings keep it alive
  for (auto& e : link.ServerEvents) EXPECT_NE(e.Kind, ConnectionLostEvent);
  EXPECT_EQ(TLossyLink::State(link.Server), Connected);

  link.ClientSilent = true;
  link.Run(40000, [&] { return !TLossyLink::Take(link.ServerEvents, ConnectionLostEvent).empty(); });
  int64_t lastReceiveNs;
  {
    TLockGuard g(link.Server.TransportLock());
    lastReceiveNs = link.Server.FindConnection(ServerPlayer)->LastReceive.MarkNs();
  }
  // Reported by the first scan after 30 s without a datagram (scans run every 50 ms).
  int64_t silentMs = (clock.NowNs() - lastReceiveNs) / 1000000;
  EXPECT_GE(silentMs, 30000);
  EXPECT_LE(silentMs, 30060);
}

TEST_P(LossyLinkTest, LoginTimesOutAfterTwoSeconds) {
  TLossyLink link(clock, GetParam());
  link.Server.AddConnection(5, 9, "127.0.0.1", 1, 5000, "10.0.0.2");
  int64_t start = clock.NowNs();
  std::vector<TEvent> lost;
  link.Run(5000, [&] { return !(lost = TLossyLink::Take(link.ServerEvents, ConnectionLostEvent)).empty(); });
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].PlayerID, 5u);
  int64_t elapsedMs = (clock.NowNs() - start) / 1000000;
  EXPECT_GE(elapsedMs, 2000);
  EXPECT_LE(elapsedMs, 2060);
}

TEST_P(LossyLinkTest, CloseCompletesUnderLoss) {
  TLossyLink link(clock, GetParam());
  link.Login();
  link.Settings = {0.20, 0.05, 0.2, 10, 60};
  for (uint32_t i = 0; i < 20; ++i) link.Server.SendToPlayer(NumberedCommand(ServerConnection, ServerPlayer, i));
  link.Server.SendToPlayer(NumberedCommand(ServerConnection, ServerPlayer, 20), true);  // the farewell
  std::vector<TEvent> closed;
  link.Run(20000, [&] { return !(closed = TLossyLink::Take(link.ServerEvents, ConnectionClosedEvent)).empty(); });
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed[0].PlayerID, ServerPlayer);
  EXPECT_EQ(TLossyLink::State(link.Server), Closed);
  link.Run(1000);
  ExpectExactlyOnceInOrder(TLossyLink::Take(link.ClientEvents, PacketEvent), 21);
  link.Server.RemoveConnection(ServerPlayer);
  EXPECT_EQ(link.Server.ConnectionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LossyLinkTest, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace vx
