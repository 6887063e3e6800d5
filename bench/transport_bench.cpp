// Micro-benchmarks of the voice transport's hot paths: the CRC, receiving a
// datagram, queueing one for a player, and the sender's selection step, with
// 1, 100 and 1000 connections. They print figures; nothing here is a test.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/crc.h"
#include "common/packet_buffer.h"

namespace vx {
namespace {

void StopBuffer(TCustomPacketBuffer& b) {
  b.MarkStopped(1);
  b.MarkStopped(0);
}

void BM_PacketCRC32(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  for (auto _ : state) benchmark::DoNotOptimize(PacketCRC32(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PacketCRC32)->Arg(24)->Arg(560)->Arg(65521);

// Connected connections with player ids 1..n.
std::unique_ptr<TCustomPacketBuffer> ServerWith(int64_t n) {
  auto b = std::make_unique<TCustomPacketBuffer>(bsServer, ServerBufferFlags);
  for (uint32_t id = 1; id <= static_cast<uint32_t>(n); ++id) {
    b->AddConnection(id, id + 1000, "127.0.0.1", 1, static_cast<uint16_t>(10000 + id), "10.0.0.2");
    TLockGuard g(b->TransportLock());
    b->FindConnection(id)->State = Connected;
  }
  return b;
}

// A voice frame of a client (the common case of the socket thread), taken out again by the session step.
void BM_ReceiveDatagramVoice(benchmark::State& state) {
  auto b = ServerWith(state.range(0));
  uint32_t id = 1;
  uint16_t counter = 0;
  uint32_t player;
  TPacketEventKind kind;
  TPacketPtr out;
  int32_t wait;
  for (auto _ : state) {
    auto p = NewVoiceC2SPacket(0, 0, id + 1000, id, 0);
    p->VoiceC2SHeader().SetVoiceCounter(++counter);
    p->WriteZeros(60);
    p->SetPeer("10.0.0.2", static_cast<uint16_t>(10000 + id), "127.0.0.1");
    b->ReceiveDatagram(std::move(p));
    b->PollEvent(player, kind, out, wait);
    out.reset();
    if (++id > static_cast<uint32_t>(state.range(0))) id = 1;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  StopBuffer(*b);
}
BENCHMARK(BM_ReceiveDatagramVoice)->Arg(1)->Arg(100)->Arg(1000);

// A command of a client with its CRC check, ACK and in-order delivery.
void BM_ReceiveDatagramCommand(benchmark::State& state) {
  auto b = ServerWith(state.range(0));
  std::vector<uint32_t> seq(static_cast<size_t>(state.range(0)) + 1, 1);
  uint32_t id = 1;
  uint32_t player;
  TPacketEventKind kind;
  TPacketPtr out;
  int32_t wait;
  for (auto _ : state) {
    auto p = NewCommandPacket(300, id + 1000, id);
    p->WriteZeros(40);
    p->CommandHeader().SetSequenceNr(seq[id]++);
    p->UpdateCRC();
    p->SetPeer("10.0.0.2", static_cast<uint16_t>(10000 + id), "127.0.0.1");
    b->ReceiveDatagram(std::move(p));
    b->PollEvent(player, kind, out, wait);
    out.reset();
    out = b->PollPacketToSend(wait);  // the ACK
    out.reset();
    if (++id > static_cast<uint32_t>(state.range(0))) id = 1;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  StopBuffer(*b);
}
BENCHMARK(BM_ReceiveDatagramCommand)->Arg(1)->Arg(100)->Arg(1000);

// Relayed voice queued for listeners, then put on the wire by the sender's step.
void BM_SendToPlayerVoice(benchmark::State& state) {
  auto b = ServerWith(state.range(0));
  uint32_t id = 1;
  int32_t wait;
  for (auto _ : state) {
    auto p = NewVoiceS2CPacket(0, 0, 0, id, 0, 1, 5);
    p->WriteZeros(60);
    b->SendToPlayer(std::move(p));
    benchmark::DoNotOptimize(b->PollPacketToSend(wait));
    if (++id > static_cast<uint32_t>(state.range(0))) id = 1;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  StopBuffer(*b);
}
BENCHMARK(BM_SendToPlayerVoice)->Arg(1)->Arg(100)->Arg(1000);

// SendToPlayer alone (queueing), with the queues drained outside the timing.
void BM_SendToPlayerQueueOnly(benchmark::State& state) {
  auto b = ServerWith(state.range(0));
  uint32_t id = 1;
  int32_t wait;
  int64_t queued = 0;
  for (auto _ : state) {
    auto p = NewVoiceS2CPacket(0, 0, 0, id, 0, 1, 5);
    p->WriteZeros(60);
    b->SendToPlayer(std::move(p));
    if (++id > static_cast<uint32_t>(state.range(0))) id = 1;
    if (++queued == 16 * state.range(0)) {  // short queues, as a live server keeps them
      state.PauseTiming();
      while (b->PollPacketToSend(wait)) {
      }
      queued = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  StopBuffer(*b);
}
BENCHMARK(BM_SendToPlayerQueueOnly)->Arg(1)->Arg(100)->Arg(1000);

// The sender's selection step when every connection is idle: the cost of a 50 ms round's look at each.
void BM_SenderSelectionIdle(benchmark::State& state) {
  auto b = ServerWith(state.range(0));
  int32_t wait;
  for (auto _ : state) {
    // Each call after 50 ms runs a full round; in between it serves the (empty) ready list.
    benchmark::DoNotOptimize(b->PollPacketToSend(wait));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  StopBuffer(*b);
}
BENCHMARK(BM_SenderSelectionIdle)->Arg(1)->Arg(100)->Arg(1000);

// One full round over every connection (forced by a clock 50 ms ahead each time).
void BM_SenderFullRound(benchmark::State& state) {
  TManualClock clock;
  TCustomPacketBuffer b(bsServer, ServerBufferFlags, clock);
  for (uint32_t id = 1; id <= static_cast<uint32_t>(state.range(0)); ++id) {
    b.AddConnection(id, id + 1000, "127.0.0.1", 1, 10000, "10.0.0.2");
    TLockGuard g(b.TransportLock());
    b.FindConnection(id)->State = Connected;
  }
  int32_t wait;
  for (auto _ : state) {
    clock.AdvanceMs(51);
    benchmark::DoNotOptimize(b.PollPacketToSend(wait));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  StopBuffer(b);
}
BENCHMARK(BM_SenderFullRound)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace vx

BENCHMARK_MAIN();
