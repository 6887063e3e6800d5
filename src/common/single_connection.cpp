/*
 * Chooses what one peer is sent next and tracks what it has confirmed. NextPacket yields one
 * datagram per call in a fixed order: acknowledgements, a server's login reply, overdue commands,
 * new commands, a ping, voice, then other maintenance. The receiving methods feed that choice:
 * AcceptCommand queues acknowledgements, and HandleAck frees window slots and corrects the resend
 * timeout. State links both directions, since sending the last command or receiving the last
 * acknowledgement moves a close forward.
 */
#include "common/single_connection.h"

#include <algorithm>
#include <cmath>

#include "platform/udp_server.h"

namespace vx {

TSingleConnection::TSingleConnection(uint8_t flags, TBufferSide side, uint32_t playerID, uint32_t connectionID,
                                     const TClock& clock)
    : Flags(flags),
      PlayerID(playerID),
      ConnectionID(connectionID),
      Side(side),
      LastReceive(clock),
      LastSend(clock),
      LastPing(clock),
      CloseRequested(clock),
      Limiter(clock),
      VoiceDropSince(clock) {
  // The array builds its slots without a clock argument, so their timers are replaced by ones on
  // the connection's clock, which the other timers use too.
  for (auto& slot : SendWindow) {
    slot.FirstSent = TPerformanceTime(clock);
    slot.LastSent = TPerformanceTime(clock);
  }
  // Sixteen samples of 50 ms give an average of 50, and the call derives the resend timeout: 75,
  // raised to the minimum of 100.
  RttSamples.fill(50);
  AddRttSample(50);
}

uint32_t TSingleConnection::VoiceSpeaker(TPacket& packet) {
  if (packet.IsVoiceS2C()) return packet.VoiceS2CHeader().SpeakerID();
  return packet.GetPlayerID();
}

void TSingleConnection::SetPeerIP(const std::string& ip) {
  PeerIP = ip;
  in_addr address{};
  // The text is kept even if it does not parse; a zero address then marks it as unusable.
  PeerAddress = ParseIPv4(ip, address) ? address.s_addr : 0;
}

// Every datagram NextPacket returns passes through here. Header fields must be final before the
// call, since the checksum is taken first. Assigning LastSend also puts off the next ping.
TPacketPtr TSingleConnection::Finish(TPacketPtr packet, const TPerformanceTime& now) {
  packet->UpdateCRC();
  packet->PeerIP = PeerIP;
  packet->PeerAddress = PeerAddress;
  packet->PeerPort = PeerPort;
  packet->LocalIP = LocalIP;
  LastSend.Assign(now);
  ++PacketsSent;
  BytesSent += static_cast<uint64_t>(packet->Size());
  if (packet->IsCommand())
    Limiter.AddCommandBytes(packet->Size(), &now);
  else
    Limiter.AddBytes(packet->Size(), &now);
  return packet;
}

// The wait is taken before anything is charged, and an acknowledgement can be returned even when
// it is above zero. Acknowledgements are still charged in Finish, so they delay what follows.
TPacketPtr TSingleConnection::NextPacket(const TPerformanceTime& now, int32_t& wait) {
  wait = Limiter.WaitTime(&now);

  // Acknowledgements ignore the limiter: holding them back would only cause resends.
  if (!AckQueue.Empty()) return Finish(AckQueue.Pop(), now);

  if (wait > 0) {
    // When more voice bytes are waiting than the limit, only the speaker of the oldest datagram is
    // kept. VoiceDropSpeaker must be set before EnterVoiceDrop, which filters the queue by it.
    if (!VoiceDropMode && VoiceQueue.ByteSize() > Limiter.Limit) {
      TPacket* oldest = VoiceQueue.Peek();
      uint32_t speaker = oldest ? VoiceSpeaker(*oldest) : 0;
      if (speaker != 0) {
        VoiceDropSpeaker = speaker;
        EnterVoiceDrop(now);
      }
    }
    return nullptr;
  }

  // Drop mode ends only once both queues are empty and over 1000 ms have passed since it began or
  // last sent voice.
  if (VoiceDropMode && CommandQueue.Empty() && VoiceQueue.Empty() && Age(VoiceDropSince, now) > 1000)
    VoiceDropMode = false;

  // Under a limit with voice waiting, commands go at most every second tick.
  const bool commandMayGo = VoiceQueue.Empty() || Limiter.CommandMayGo();

  // The login reply goes before any command: the client learns its ids from it, and a command that
  // overtakes it (a notice about another player, queued before the sender got to the reply) would find
  // no connection there, be dropped, and hold up everything behind it until it is sent again.
  if (Side == bsServer && State == PreConnected && !MaintenanceQueue.Empty()) return NextMaintenance(now);

  if ((Flags & cfResendCommands) && windowCount_ > 0) {
    for (int32_t i = 0; i < windowCount_; ++i) {
      TWindowSlot& slot = SendWindow[i];
      // Slots are in sending order, so the oldest overdue command goes first, one per call. At a
      // timeout of 100 an age of 100 still waits and 101 is sent again. If commands must pause,
      // the loop ends and voice gets its turn.
      if (Age(slot.LastSent, now) > ResendTimeout) {
        if (!commandMayGo) break;
        auto header = slot.Command->CommandHeader();
        // The count is raised in the stored command, so it grows with each resend. The peer echoes
        // it in its acknowledgement, where HandleAck reads it.
        header.SetResendCount(static_cast<uint16_t>(header.ResendCount() + 1));
        slot.LastSent.Assign(now);
        return Finish(slot.Command->Clone(), now);
      }
    }
  }

  // A command gets its number only on entering the window, the first one 1, which is where the
  // receiver's NextCommandIn starts. The slot keeps the original and a clone is sent, since it may
  // be needed again. WindowSize must not exceed SendWindowSlots, the size of the array.
  if (windowCount_ < WindowSize && !CommandQueue.Empty() && commandMayGo) {
    TWindowSlot& slot = SendWindow[windowCount_++];
    slot.Command = CommandQueue.Pop();
    ++CommandSeq;
    auto header = slot.Command->CommandHeader();
    header.SetSequenceNr(static_cast<uint32_t>(CommandSeq));
    header.SetConnectionID(ConnectionID);
    header.SetResendCount(0);
    slot.FirstSent.Assign(now);
    slot.LastSent.Assign(now);
    // The last queued command is now in the window, so the close only has to wait for
    // acknowledgements; HandleAck finishes it.
    if (State == Closing && CommandQueue.Empty()) State = ClosingAwaitAcks;
    return Finish(slot.Command->Clone(), now);
  }

  // A server never pings; it relies on its clients' pings to keep LastReceive fresh.
  if (Side == bsClient && (Flags & cfKeepAlive) && State == Connected &&
      (Age(LastSend, now) >= PingIntervalMs ||
       (Age(LastReceive, now) >= PingIntervalMs && Age(LastPing, now) >= PingIntervalMs))) {
    ++MaintenanceSeq;
    TPacketPtr ping = NewMaintenancePacket(mtPing, ConnectionID, PlayerID);
    ping->MaintenanceHeader().SetSequenceNr(static_cast<uint32_t>(MaintenanceSeq));
    // Spaces the pings while the peer is silent but our own traffic keeps LastSend recent; without
    // it each call would produce another one.
    LastPing.Assign(now);
    return Finish(std::move(ping), now);
  }

  if (!VoiceQueue.Empty()) {
    if (VoiceDropMode) VoiceDropSince.Assign(now);
    TPacketPtr voice = VoiceQueue.Pop();
    // The counter has 16 bits on the wire, so 65535 is followed by 0.
    VoiceSeq = (VoiceSeq + 1) % 65536;
    // Both voice classes share the fields of the client's voice header.
    TVoiceC2SHeader header(voice->Memory());
    header.SetConnectionID(ConnectionID);
    header.SetVoiceCounter(static_cast<uint16_t>(VoiceSeq));
    return Finish(std::move(voice), now);
  }

  if (!MaintenanceQueue.Empty()) return NextMaintenance(now);
  return nullptr;
}

// The queue must not be empty. Numbers come from the same counter as the pings.
TPacketPtr TSingleConnection::NextMaintenance(const TPerformanceTime& now) {
  TPacketPtr maintenance = MaintenanceQueue.Pop();
  ++MaintenanceSeq;
  auto header = maintenance->MaintenanceHeader();
  header.SetSequenceNr(static_cast<uint32_t>(MaintenanceSeq));
  // The client learns its connection id from the reply's body; the header carries 0.
  header.SetConnectionID(Side == bsServer && header.PacketType() == mtLoginReply ? 0 : ConnectionID);
  // A close before login completes needs no acknowledgement: it is done once this datagram goes
  // out with no command queued.
  if (State == ClosingPreConnected && CommandQueue.Empty()) State = Closed;
  return Finish(std::move(maintenance), now);
}

bool TSingleConnection::AcceptCommand(uint32_t sequenceNr, uint16_t resendCount, int32_t size, bool& ackQueued) {
  ++PacketsReceived;
  BytesReceived += static_cast<uint64_t>(size);
  ackQueued = false;
  // Widened to 64 bits so that the sum cannot wrap. With NextCommandIn at 5, numbers up to 20 are
  // taken; 21 gets no acknowledgement, so the peer's copy stays unconfirmed.
  if (static_cast<uint64_t>(sequenceNr) >= static_cast<uint64_t>(NextCommandIn) + ReceiveRingSize) return false;
  // Queued before the duplicate test, because a command that arrives again may mean the first
  // acknowledgement was lost.
  AckQueue.Push(NewAckPacket(resendCount, ConnectionID, PlayerID, sequenceNr));
  ackQueued = true;
  // A filled ring slot means the command is already held. With base 14 and NextCommandIn 5, number
  // 8 maps to (14 + 3) % 16 = 1. Nothing is stored here.
  if (sequenceNr >= NextCommandIn &&
      ReceiveRing[(static_cast<uint32_t>(ReceiveRingBase) + (sequenceNr - NextCommandIn)) % ReceiveRingSize])
    return false;
  return true;
}

bool TSingleConnection::HandleAck(uint32_t sequenceNr, uint16_t resendEcho) {
  ++PacketsReceived;
  BytesReceived += AckHeaderSize;
  int32_t slot = -1;
  for (int32_t i = 0; i < std::min(WindowSize, windowCount_); ++i) {
    if (SendWindow[i].Command->CommandHeader().SequenceNr() == sequenceNr) {
      slot = i;
      break;
    }
  }
  // A repeated or late acknowledgement matches no slot; it is counted as received but changes
  // nothing else.
  if (slot < 0) return false;

  // Only an acknowledgement of the first copy measures the round trip unambiguously.
  if (resendEcho > 0) {
    // The echo tells how many resends preceded the confirmed copy, so an echo of 2 adds two
    // losses.
    PacketsLost += resendEcho;
  } else {
    int64_t ms = SendWindow[slot].FirstSent.ElapsedMs(TimerMaxMs, true);
    if (ms > 0) AddRttSample(ms);
  }
  // Must come before the shift below, which overwrites this slot.
  if (Side == bsServer && State == PreConnected && SendWindow[slot].Command->CommandHeader().PacketType() == 8)
    State = Connected;

  // Closing the gap keeps the used slots contiguous and in sending order, as the resend loop
  // expects. If the last slot was confirmed nothing moves, and the reset frees its command.
  for (int32_t i = slot; i + 1 < windowCount_; ++i) SendWindow[i] = std::move(SendWindow[i + 1]);
  --windowCount_;
  SendWindow[windowCount_].Command.reset();

  if (State == ClosingAwaitAcks && windowCount_ == 0) State = Closed;
  return true;
}

void TSingleConnection::CountDelivered(const TPacket& packet) {
  ++PacketsReceived;
  BytesReceived += static_cast<uint64_t>(packet.Size());
  // The client is connected when the login step arrives, whereas the server waits in HandleAck for
  // a command to be acknowledged.
  if (Side == bsClient && State == PreConnected && packet.IsCommand() &&
      wire::command_header::PacketType.Get(packet.Memory()) == kLoginStep6Code)
    State = Connected;
}

// Commands must arrive here in sequence, as fragments carry no position. The first fragment is
// kept whole with its header, later ones add only their payload, and other classes pass through
// even during an assembly.
TPacketPtr TSingleConnection::Reassemble(TPacketPtr packet) {
  if (!packet->IsCommand()) return packet;
  if (!Reassembly) {
    if (packet->CommandHeader().FragmentsLeft() == 0) return packet;
    Reassembly = std::move(packet);
    return nullptr;
  }
  // Copied out because the packet is released before the value is tested.
  uint8_t fragmentsLeft = packet->CommandHeader().FragmentsLeft();
  Reassembly->Seek(0, soEnd);
  Reassembly->Write(packet->Memory() + CommandHeaderSize, packet->Size() - CommandHeaderSize);
  packet.reset();
  // With 536 payload bytes per fragment, 199 fragments make 106688 bytes and the assembly goes on;
  // the 200th makes 107224 and it is delivered even if more are announced.
  if (fragmentsLeft > 0 && Reassembly->Size() <= MaxReassembly) return nullptr;
  TPacketPtr assembled = std::move(Reassembly);
  assembled->SetPosition(0);
  return assembled;
}

void TSingleConnection::AddRttSample(int64_t ms) {
  RttSamples[RttIndex] = ms;
  RttIndex = (RttIndex + 1) % static_cast<int32_t>(RttSamples.size());
  int64_t sum = 0;
  for (int64_t s : RttSamples) sum += s;
  // The divisor must match the size of RttSamples. Fifteen samples of 50 and one of 210 sum to
  // 960: the average is 60 and the timeout 90, raised to 100. Sixteen of 200 give a timeout of
  // 300.
  RttAverage = std::llround(static_cast<double>(sum) / 16.0);
  ResendTimeout = std::max<int64_t>(std::llround(static_cast<double>(sum) / 16.0 * 1.5), 100);
}

void TSingleConnection::EnterVoiceDrop(const TPerformanceTime& now) {
  VoiceDropMode = true;
  VoiceDropSince.Assign(now);
  // The count is taken once, as kept datagrams return to the back of the same queue. One full turn
  // preserves their order and frees those of other speakers.
  for (int32_t n = VoiceQueue.Count(); n > 0; --n) {
    TPacketPtr voice = VoiceQueue.Pop();
    if (VoiceSpeaker(*voice) == VoiceDropSpeaker) VoiceQueue.Push(std::move(voice));
  }
}

void TSingleConnection::RequestClose() {
  // Only the state changes here; NextPacket goes on sending what is queued. Before login the close
  // skips the wait for acknowledgements.
  State = State != PreConnected ? Closing : ClosingPreConnected;
  CloseRequested.Start();
}

bool TSingleConnection::CloseTimedOut(const TPerformanceTime& now) {
  if ((Flags & cfKeepAlive) && (State == Closing || State == ClosingPreConnected || State == ClosingAwaitAcks) &&
      Age(CloseRequested, now) >= CloseTimeout)
    State = Closed;
  return State == Closed;
}

int64_t TSingleConnection::IdleRemaining(const TPerformanceTime& now) {
  // A fixed positive value, so such a connection does not count as lost by silence; CloseTimedOut
  // can still end a wait for acknowledgements when keep-alive is on.
  if (!(Flags & cfKeepAlive) || State == ClosingAwaitAcks) return 1000;
  int64_t limit = 0;
  switch (State) {
    case PreConnected:
    case ClosingPreConnected:
      limit = LoginTimeout;
      break;
    case Connected:
    case Closing:
      limit = IdleTimeout;
      break;
    default:
      limit = 0;
  }
  // A connected peer last heard 12000 ms ago has 30000 - 12000 = 18000 left. In the Closed state
  // the limit is 0, so the result is 0.
  return std::max<int64_t>(0, limit - Age(LastReceive, now));
}

}  // namespace vx
