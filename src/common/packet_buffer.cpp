/*
 * Sits between the socket side and the session side of a UDP-style protocol. ReceiveDatagram
 * checks a datagram, matches it to a connection by player id and connection id, puts commands in
 * order and queues the result, which the session side collects through PollEvent or NextEvent
 * together with lost and closed connections found by a periodic scan. In the other direction
 * SendToPlayer fills queues per connection, and the sender takes datagrams out through a periodic
 * round over the connections and a ready list between rounds. One Lock covers the connections,
 * cursors and queues, while ReceiveEvent and SendEvent wake the two waiting sides. Each event is
 * reset under Lock before the state is looked at, so a signal that follows a change is not lost.
 */
#include "common/packet_buffer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace vx {

namespace {
constexpr int64_t RoundTimerMaxMs = 10000;

// A login request from the network: it names no connection yet.
bool IsLoginRequest(TPacket& packet) {
  // Both ids must be zero: a login request that already names a player or connection is handled
  // like other maintenance packets and needs an existing connection. The login counter relies on
  // this test giving the same answer when a packet is queued and when it is taken out.
  return packet.IsMaintenance() && packet.MaintenanceHeader().PacketType() == mtLoginRequest &&
         packet.GetPlayerID() == 0 && packet.GetConnectionID() == 0;
}
}  // namespace

// The clock is kept by address, so it must outlive the buffer. SenderNow and SessionNow are
// separate readings of it: each is taken once at the start of a step, under Lock, so one step
// compares all its timers with the same instant.
TCustomPacketBuffer::TCustomPacketBuffer(TBufferSide side, uint8_t flags, const TClock& clock)
    : clock_(&clock),
      flags_(flags),
      side_(side),
      ReceiveRate(true, clock),
      SendRate(true, clock),
      SendRoundTimer(clock),
      SenderNow(clock),
      ScanTimer(clock),
      SessionNow(clock) {}

TCustomPacketBuffer::~TCustomPacketBuffer() {
  // Stop comes before the guard: it waits for both stop marks, and MarkStopped needs Lock to set
  // them. After an earlier Stop or both marks, Terminating is already true and the wait is
  // skipped.
  if (!Terminating()) Stop();
  TLockGuard guard(Lock);
  Connections.Clear();
}

// ---------------------------------------------------------------- connections

void TCustomPacketBuffer::AddConnection(uint32_t playerID, uint32_t connectionID, const std::string& localIP,
                                        int32_t initialMaintenanceSeq, uint16_t peerPort, const std::string& peerIP) {
  // The connection is filled in completely before Lock is taken, so no other thread can meet it
  // half set up and the lock is held only for the insertion.
  auto connection = std::make_unique<TSingleConnection>(flags_, side_, playerID, connectionID, *clock_);
  connection->LocalIP = localIP;
  connection->MaintenanceSeq = initialMaintenanceSeq;
  connection->NextMaintenanceIn = static_cast<uint32_t>(initialMaintenanceSeq) + 2;
  connection->PeerPort = peerPort;
  connection->SetPeerIP(peerIP);
  TLockGuard guard(Lock);
  Connections.Add(std::move(connection), playerID);
}

void TCustomPacketBuffer::RemoveConnection(uint32_t playerID) {
  TLockGuard guard(Lock);
  int64_t index = Connections.IndexOf(playerID);
  if (index < 0) return;
  // Later connections move down one place. With SendCursor at 5, removing index 2 puts the entry
  // that was at 5 at 4, so the cursor must drop to 4 or one connection would miss its turn. When
  // the removed index equals the cursor, its successor slides into that place and the cursor
  // stays.
  Connections.Remove(playerID);
  // Keep the cursors on the connection they would have looked at next.
  if (static_cast<size_t>(index) < SendCursor) --SendCursor;
  if (static_cast<size_t>(index) < ScanCursor) --ScanCursor;
}

size_t TCustomPacketBuffer::ConnectionCount() {
  TLockGuard guard(Lock);
  return Connections.Count();
}

// Moves a connection to the ids the server assigned. The same object is stored under the new key,
// so its state, queues and sequence numbers carry on. An old id still on the ready list finds no
// connection and is dropped there; the periodic send round reaches the connection regardless.
void TCustomPacketBuffer::RekeyConnection(uint32_t oldPlayerID, uint32_t newPlayerID, uint32_t newConnectionID) {
  TLockGuard guard(Lock);
  int64_t index = Connections.IndexOf(oldPlayerID);
  if (index < 0) throw EHashList("Item nr " + HashKeyText(oldPlayerID) + " does not exist");
  // Both checks come before the removal, so a throw leaves the connection under its old id.
  // Keeping the same player id and changing only the connection id is allowed.
  if (newPlayerID != oldPlayerID && Connections.Contains(newPlayerID))
    throw EHashList("Item nr " + HashKeyText(newPlayerID) + " already exists");
  std::unique_ptr<TSingleConnection> connection = Connections.Remove(oldPlayerID);
  if (static_cast<size_t>(index) < SendCursor) --SendCursor;
  if (static_cast<size_t>(index) < ScanCursor) --ScanCursor;
  connection->PlayerID = newPlayerID;
  connection->ConnectionID = newConnectionID;
  Connections.Add(std::move(connection), newPlayerID);
}

void TCustomPacketBuffer::SetPlayerBandwidth(uint32_t playerID, int32_t value) {
  if (value < 0) return;
  TLockGuard guard(Lock);
  TSingleConnection* connection = Connections.Get(playerID);
  if (!connection) return;
  // The product is formed in 64 bits and then capped: 20,000,000 * 128 is 2,560,000,000, too large
  // for int32_t, and becomes 1,073,741,823.
  int64_t limit = std::min<int64_t>(static_cast<int64_t>(value) * 128, std::numeric_limits<int32_t>::max() / 2);
  connection->Limiter.SetLimit(static_cast<int32_t>(limit));
  // Drop mode was entered under the old limit, so the new limit starts without it.
  connection->VoiceDropMode = false;
}

// An unknown player yields a default TConnectionInfo, not an error; callers that must tell the
// difference can use GetConnectionState, which returns false.
TConnectionInfo TCustomPacketBuffer::GetConnectionInfo(uint32_t playerID) {
  TConnectionInfo info;
  TLockGuard guard(Lock);
  TSingleConnection* c = Connections.Get(playerID);
  if (!c) return info;
  info.ConnectionID = c->ConnectionID;
  info.Ping = static_cast<uint16_t>(c->RttAverage);
  if (c->PacketsReceived != 0) {
    double total = static_cast<double>(c->PacketsReceived) + static_cast<double>(c->PacketsLost);
    // Loss is given in hundredths of a percent of received plus lost: 100 received and 25 lost
    // give 25 * 10000 / 125 = 2000, which is 20 %. With nothing received the field keeps its
    // default.
    info.PacketLoss = static_cast<uint16_t>(std::llround(static_cast<double>(c->PacketsLost) * 10000.0 / total));
  }
  info.PeerPort = c->PeerPort;
  info.PeerIP = c->PeerIP;
  info.BytesReceived = static_cast<uint32_t>(c->BytesReceived);
  info.PacketsReceived = c->PacketsReceived;
  info.BytesSent = static_cast<uint32_t>(c->BytesSent);
  info.PacketsSent = c->PacketsSent;
  return info;
}

int32_t TCustomPacketBuffer::QueuedCommands(uint32_t playerID) {
  TLockGuard guard(Lock);
  TSingleConnection* c = Connections.Get(playerID);
  return c ? c->CommandQueue.Count() : 0;
}

bool TCustomPacketBuffer::GetConnectionState(uint32_t playerID, TConnectionState& state) {
  TLockGuard guard(Lock);
  TSingleConnection* c = Connections.Get(playerID);
  if (!c) return false;
  state = c->State;
  return true;
}

// Takes no lock itself; the receive path calls it with Lock held. The id goes on the list before
// the event is set, so a woken sender finds it.
void TCustomPacketBuffer::MarkReady(uint32_t playerID) {
  ReadyList.Push(playerID);
  SendEvent.SetEvent();
}

// ------------------------------------------------------------------- sending

void TCustomPacketBuffer::SendToPlayer(TPacketPtr packet, bool closeAfter) {
  TLockGuard guard(Lock);
  if (Enqueue(std::move(packet), closeAfter)) SendEvent.SetEvent();
}

void TCustomPacketBuffer::SendToPlayers(std::vector<TPacketPtr>& packets) {
  bool queued = false;
  TLockGuard guard(Lock);
  // Packets queued before a failing one stay queued, so the sender must still be woken for them.
  // The failing packet and those after it are discarded with the vector.
  try {
    for (TPacketPtr& packet : packets) queued |= Enqueue(std::move(packet), false);
  } catch (...) {
    packets.clear();
    if (queued) SendEvent.SetEvent();
    throw;
  }
  packets.clear();
  if (queued) SendEvent.SetEvent();
}

// Puts one packet on the queue for its kind; Lock must be held. The result says whether the sender
// has something new, and waking it is left to the caller so that a batch signals once. A refused
// packet is destroyed here.
bool TCustomPacketBuffer::Enqueue(TPacketPtr packet, bool closeAfter) {
  const uint32_t playerID = packet->GetPlayerID();
  TSingleConnection* connection = Connections.Get(playerID);
  if (!connection) return false;
  // Voice before the handshake ends and anything after a close are refused without telling the caller.
  if (packet->IsVoice() && connection->State != Connected) return false;
  if (connection->State >= Closing) return false;

  bool queued = false;
  // Only voice in this side's sending direction is accepted. Voice of the other direction, once
  // the connection is Connected, matches none of the branches and ends in the exception, as an ACK
  // passed in from outside does.
  const bool outgoingVoice = side_ == bsServer ? packet->IsVoiceS2C() : packet->IsVoiceC2S();
  if (packet->IsCommand()) {
    EnqueueCommand(*connection, std::move(packet));
    queued = true;
  } else if (outgoingVoice) {
    TSingleConnection& c = *connection;
    // A full queue refuses all voice. In drop mode a frame is also refused if it is from a speaker
    // other than VoiceDropSpeaker, or if more than twice the limit is already queued: with a Limit
    // of 8000, that is above 16000 bytes.
    bool drop = c.VoiceQueue.Count() >= MaxQueuedVoice ||
                (c.VoiceDropMode && (TSingleConnection::VoiceSpeaker(*packet) != c.VoiceDropSpeaker ||
                                     c.VoiceQueue.ByteSize() > 2 * static_cast<int64_t>(c.Limiter.Limit)));
    if (!drop) {
      c.VoiceQueue.Push(std::move(packet));
      queued = true;
    } else {
      VoiceDroppedQueueFull.fetch_add(1, std::memory_order_relaxed);
    }
  } else if (packet->IsMaintenance()) {
    connection->MaintenanceQueue.Push(std::move(packet));
    queued = true;
  } else {
    throw ECustomPacketBuffer("Invalid packet on buffer");
  }
  if (queued) ReadyList.Push(playerID);
  // Comes after the packet is queued, so a farewell still travels ahead of the close. It also runs
  // when the voice frame passed with it was dropped.
  if (closeAfter) connection->RequestClose();
  return queued;
}

// Queues a command whole or cut into fragments that each repeat the original header. Zero in
// FragmentsLeft marks the last or only piece, so both header fields are overwritten whatever the
// caller left in them.
void TCustomPacketBuffer::EnqueueCommand(TSingleConnection& connection, TPacketPtr packet) {
  auto header = packet->CommandHeader();
  header.SetFragmentsLeft(0);
  header.SetReserved(0);
  if (packet->Size() <= MaxUnfragmentedCommand) {
    connection.CommandQueue.Push(std::move(packet));
    return;
  }
  const int32_t payload = packet->Size() - CommandHeaderSize;
  // Rounds up: a payload of two and a half times FragmentPayload gives 3 pieces, numbered 2, 1, 0
  // in FragmentsLeft, the last one half full. The largest allowed count, 256, starts at 255. The
  // check runs before the first Push, so an oversized command leaves nothing behind in the queue.
  const int32_t pieces = (payload + FragmentPayload - 1) / FragmentPayload;
  // FragmentsLeft is one byte: a message of more pieces cannot be described on the wire.
  if (pieces > 256) throw ECustomPacketBuffer("Invalid packet on buffer");
  const uint8_t* source = packet->Memory();
  for (int32_t i = 0; i < pieces; ++i) {
    const int32_t offset = i * FragmentPayload;
    const int32_t length = std::min(FragmentPayload, payload - offset);
    auto fragment = std::make_unique<TPacket>();
    fragment->SetCapacity(CommandHeaderSize + length);
    fragment->Write(source, CommandHeaderSize);
    fragment->Write(source + CommandHeaderSize + offset, length);
    fragment->CommandHeader().SetFragmentsLeft(static_cast<uint8_t>(pieces - 1 - i));
    connection.CommandQueue.Push(std::move(fragment));
  }
}

// ----------------------------------------------------------------- receiving

void TCustomPacketBuffer::ReceiveDatagram(TPacketPtr packet) {
  // What is worth a log line is written after the transport lock is released.
  std::string notice;
  // ReceiveLocked may fill the notice and then throw, as it does for a wrong connection id. The
  // notice is therefore logged on both paths, and the exception still reaches the caller.
  try {
    TLockGuard guard(Lock);
    ReceiveLocked(std::move(packet), notice);
  } catch (...) {
    if (!notice.empty()) Log(lmtWARNING, lmdImportant, "UDP", notice);
    throw;
  }
  if (!notice.empty()) Log(lmtWARNING, lmdImportant, "UDP", notice);
}

// Puts a packet back at the end of the received queue. It is dropped without notice while
// stopping, or when no more than ReceiveRingSize places are free, the same reserve that
// ReceiveCommand insists on.
void TCustomPacketBuffer::RequeueReceived(TPacketPtr packet) {
  TLockGuard guard(Lock);
  if (!packet || Terminating() || ReceivedQueue.Room() <= ReceiveRingSize) return;
  // A request coming back from its password check was let in before: it waits again, whatever the cap.
  const bool login = side_ == bsServer && IsLoginRequest(*packet);
  ReceivedQueue.Push(std::move(packet));
  // NextReceived took this request off the count when it handed it out, so it must be counted
  // again or the count would fall short at the next removal.
  if (login) ++QueuedLoginRequests;
  ReceiveEvent.SetEvent();
}

void TCustomPacketBuffer::CountWrongId(const TPacket& packet, std::string& notice) {
  if (side_ != bsServer) return;
  // The budget is kept per source address. Only the call that trips the block writes a notice;
  // later datagrams from that address are discarded early in ReceiveLocked and add no log lines.
  if (WrongIdBudget.SpendDistinct(packet.PeerIP, packet.GetConnectionID(), clock_->NowNs() / 1000000) ==
      TBudgetResult::JustBlocked)
    notice = "datagrams from " + packet.PeerIP + " ignored for " + std::to_string(WrongIdBlockMs / 1000) +
             " s: too many with unknown connection ids";
}

void TCustomPacketBuffer::FollowPeer(TSingleConnection& connection, const TPacket& packet, std::string& notice) {
  // Runs for every voice frame: in the usual case nothing moved and nothing is copied.
  if (connection.PeerIP != packet.PeerIP) {
    notice = "connection of player " + std::to_string(connection.PlayerID) + " moved from " + connection.PeerIP + ":" +
             std::to_string(connection.PeerPort) + " to " + packet.PeerIP + ":" + std::to_string(packet.PeerPort);
    connection.SetPeerIP(packet.PeerIP);
  }
  connection.PeerPort = packet.PeerPort;
  if (!packet.LocalIP.empty() && connection.LocalIP != packet.LocalIP) connection.LocalIP = packet.LocalIP;
}

// Does the work of ReceiveDatagram with Lock held. Totals are raised before any check, so refused
// datagrams count as traffic too. Returning drops a datagram quietly, while throwing reports it to
// the caller.
void TCustomPacketBuffer::ReceiveLocked(TPacketPtr packet, std::string& notice) {
  const int32_t size = packet->Size();
  PacketsReceived.fetch_add(1, std::memory_order_relaxed);
  BytesReceived.fetch_add(static_cast<uint64_t>(size), std::memory_order_relaxed);
  ReceiveRate.AddBytes(size);

  // A source that kept guessing connection ids is not listened to until its block ends.
  if (!WrongIdBudget.Empty() && WrongIdBudget.IsBlocked(packet->PeerIP, clock_->NowNs() / 1000000)) return;
  if (!packet->IsValid()) throw ECustomPacketBuffer("Invalid Packet");
  if (side_ == bsServer && packet->IsVoiceS2C()) throw ECustomPacketBuffer("S2C recv on Server");
  if (side_ == bsClient && packet->IsVoiceC2S()) throw ECustomPacketBuffer("C2S recv on Client");

  const uint32_t playerID = packet->GetPlayerID();
  const uint32_t connectionID = packet->GetConnectionID();
  // Only voice gets an arrival time, and only while a delay limit is set. Zero means no time,
  // which TooOld treats as never late, so commands and maintenance packets cannot be skipped for
  // age.
  if (packet->IsVoice() && voiceDelayLimitNs_.load(std::memory_order_relaxed) > 0) packet->ReceivedNs = clock_->NowNs();
  if (packet->IsMaintenance()) {
    const uint16_t type = packet->MaintenanceHeader().PacketType();
    // A login request has no connection yet; a login reply names ids the client does not know yet.
    if (side_ == bsServer && IsLoginRequest(*packet)) {
      // The cap bounds how much of the received queue login requests can fill before the session
      // thread takes them. The notice appears once per overload, because LoginRequestsCapped stays
      // set until a request is admitted again.
      if (QueuedLoginRequests >= MaxQueuedLoginRequests) {
        if (!LoginRequestsCapped)
          notice = "login requests dropped: " + std::to_string(MaxQueuedLoginRequests) +
                   " already wait for the session thread";
        LoginRequestsCapped = true;
        return;
      }
      LoginRequestsCapped = false;
      ReceivedQueue.Push(std::move(packet));
      ++QueuedLoginRequests;
      ReceiveEvent.SetEvent();
      return;
    }
    if (side_ == bsClient && type == mtLoginReply) {
      ReceivedQueue.Push(std::move(packet));
      ReceiveEvent.SetEvent();
      return;
    }
  }

  TSingleConnection* connection = Connections.Get(playerID);
  if (!connection) return;  // a stale peer (its connection is gone) takes over nothing
  // The player id alone is not enough: both ids must match before the datagram may change the
  // connection or restart its idle timer below.
  if (connectionID != connection->ConnectionID) {
    CountWrongId(*packet, notice);
    throw ECustomPacketBuffer("wrong Connection + player combo");
  }
  if (connection->State == Closed) throw ECustomPacketBuffer("recv data after close");
  connection->LastReceive.Start();

  // Replies follow the client to a new address or port (NAT rebinding), but only from a datagram that
  // moves the connection on: a new command or voice frame in sequence. A stray ACK or ping from a
  // forged source must not point the connection, and its traffic, at somebody else.
  bool delivered = false;
  if (packet->IsAck()) {
    auto header = packet->AckHeader();
    // When HandleAck reports something to do, the connection goes on the ready list and need not
    // wait for the next periodic round.
    if (connection->HandleAck(header.SequenceNr(), header.PacketType())) MarkReady(playerID);
  } else if (packet->IsCommand()) {
    ReceiveCommand(*connection, std::move(packet), delivered, notice);
  } else if (packet->IsVoice()) {
    if (connection->State == PreConnected) throw ECustomPacketBuffer("Recv voice data during login");
    const uint32_t c = wire::voice_c2s_header::VoiceCounter.Get(packet->Memory());
    const uint32_t e = connection->NextVoiceIn;
    // A late or duplicate frame is delivered without touching the counters; a small counter while the
    // expected one is near the top is a wrap-around, not a late frame.
    if (!(c < e && (e <= 64535 || c >= 16))) {
      // Loss is the gap in front of the frame: expecting 10 and getting 15 adds 5. At a
      // wrap-around, expecting 65530 and getting 3, the difference is -65527, outside the accepted
      // range, so nothing is added and the next expected counter becomes 4. A leap of 10000 or
      // more is likewise followed without being counted as loss.
      const int64_t d = static_cast<int64_t>(c) - static_cast<int64_t>(e);
      if (d > -10000 && d < 10000) connection->PacketsLost += static_cast<uint64_t>(std::max<int64_t>(d, 0));
      connection->NextVoiceIn = (c + 1) % 65536;
      FollowPeer(*connection, *packet, notice);
    }
    Deliver(*connection, std::move(packet), delivered);
  } else if (packet->IsMaintenance()) {
    ReceiveMaintenance(*connection, std::move(packet));
  }
  // One signal covers the whole datagram, even if a command that filled a gap released several
  // others.
  if (delivered) ReceiveEvent.SetEvent();
}

void TCustomPacketBuffer::ReceiveCommand(TSingleConnection& connection, TPacketPtr packet, bool& delivered,
                                         std::string& notice) {
  auto header = packet->CommandHeader();
  const uint32_t sequenceNr = header.SequenceNr();
  // A command is acknowledged only once it has a place to stay: the ring, and then the session's queue.
  // Accepting one may deliver the whole ring, so that much room must be free; otherwise no ACK goes out
  // and the peer sends it again later.
  if (sequenceNr >= connection.NextCommandIn && ReceivedQueue.Room() <= ReceiveRingSize) {
    if (!ReceiveQueueFull) notice = "received-datagram queue full: commands are not acknowledged until it drains";
    ReceiveQueueFull = true;
    return;
  }
  ReceiveQueueFull = false;
  bool ackQueued = false;
  const bool isNew = connection.AcceptCommand(sequenceNr, header.ResendCount(), packet->Size(), ackQueued);
  // Done before the return for duplicates, since a repeated command usually means that the earlier
  // ACK did not arrive.
  if (ackQueued) MarkReady(connection.PlayerID);
  if (!isNew) return;
  if (connection.State >= Closing) throw ECustomPacketBuffer("recv command while closing.");
  if (sequenceNr < connection.NextCommandIn) return;  // already delivered: the ACK was all it needed
  FollowPeer(connection, *packet, notice);

  // ReceiveRingBase is the slot of NextCommandIn, and later numbers follow it around the ring. A
  // number ReceiveRingSize or more ahead would wrap onto another command's slot, so this relies on
  // AcceptCommand not reporting such a number as new.
  const uint32_t slot =
      (static_cast<uint32_t>(connection.ReceiveRingBase) + (sequenceNr - connection.NextCommandIn)) % ReceiveRingSize;
  connection.ReceiveRing[slot] = std::move(packet);
  // Hands over the unbroken run at the base. If 6 and 7 are waiting and 5 arrives, all three are
  // delivered and NextCommandIn becomes 8; a gap ends the loop. The base and NextCommandIn must
  // advance together, because the slot calculation depends on both.
  while (connection.ReceiveRing[connection.ReceiveRingBase]) {
    TPacketPtr next = std::move(connection.ReceiveRing[connection.ReceiveRingBase]);
    ++connection.NextCommandIn;
    connection.ReceiveRingBase = (connection.ReceiveRingBase + 1) % ReceiveRingSize;
    Deliver(connection, std::move(next), delivered);
  }
}

void TCustomPacketBuffer::ReceiveMaintenance(TSingleConnection& connection, TPacketPtr packet) {
  auto header = packet->MaintenanceHeader();
  // Copied out first because the ping's memory is cleared below to build the pong, which has to
  // quote this number.
  const uint32_t sequenceNr = header.SequenceNr();
  if (sequenceNr >= connection.NextMaintenanceIn) {
    // Skipped numbers count as lost: expecting 3 and receiving 5 adds 2 and makes 6 the next. A
    // lower number arriving late changes nothing and takes no loss back.
    connection.PacketsLost += sequenceNr - connection.NextMaintenanceIn;
    connection.NextMaintenanceIn = sequenceNr + 1;
  }
  const uint16_t type = header.PacketType();
  if (type == mtPing && connection.State == Connected) {
    // The ping becomes its own pong; the sender fills ConnectionID, SequenceNr and CRC.
    packet->SetSize(PongSize);
    std::memset(packet->Memory(), 0, PongSize);
    TMaintenanceHeader pong(packet->Memory());
    pong.SetPacketClass(pcMaintenance);
    pong.SetPacketType(mtPong);
    pong.SetPlayerID(connection.PlayerID);
    wire::pong::PingSequenceNr.Put(packet->Memory(), sequenceNr);
    packet->SetPosition(PongSize);
    connection.MaintenanceQueue.Push(std::move(packet));
    MarkReady(connection.PlayerID);
  } else if (type == mtPong && connection.State == Connected && packet->Size() >= PongSize &&
             wire::pong::PingSequenceNr.Get(packet->Memory()) == static_cast<uint32_t>(connection.MaintenanceSeq)) {
    // Only a pong that quotes the current MaintenanceSeq is timed, since an answer to an earlier
    // ping would be measured against the wrong start. A negative elapsed value gives no sample.
    int64_t ms = connection.LastPing.ElapsedMs(PingIntervalMs, false);
    if (ms >= 0) connection.AddRttSample(ms);
  }
}

// Counting comes first because Reassemble takes the packet over. It returns null while fragments
// are missing, so one delivery adds at most one entry to the queue; the room check in
// ReceiveCommand depends on that.
void TCustomPacketBuffer::Deliver(TSingleConnection& connection, TPacketPtr packet, bool& delivered) {
  connection.CountDelivered(*packet);
  TPacketPtr out = connection.Reassemble(std::move(packet));
  delivered = true;
  if (out) ReceivedQueue.Push(std::move(out));
}

// ------------------------------------------------------------- session events

void TCustomPacketBuffer::StartScan() {
  ScanCursor = 0;
  ScanDone = false;
  ScanTimer.Assign(SessionNow);
}

bool TCustomPacketBuffer::NextReceived(uint32_t& playerID, TPacketEventKind& kind, TPacketPtr& packet) {
  TPacketPtr next = ReceivedQueue.Pop();
  // A session thread that fell behind skips the voice it can no longer relay in time.
  while (next && TooOld(*next, SessionNow.MarkNs())) {
    VoiceDroppedTooOld.fetch_add(1, std::memory_order_relaxed);
    next = ReceivedQueue.Pop();
  }
  if (!next) return false;
  // Keeps the count in step with the queue. The skipping loop above needs no such line, as only
  // voice carries an arrival time and can be skipped.
  if (side_ == bsServer && IsLoginRequest(*next)) --QueuedLoginRequests;
  playerID = next->GetPlayerID();
  kind = PacketEvent;
  packet = std::move(next);
  return true;
}

// Looks for connections to report, one event per call; the cursor has already moved on, so the
// next call continues behind the reported connection. Received packets are handed out only after
// the last connection was checked, which lets a due close or loss go ahead of them.
bool TCustomPacketBuffer::Scan(uint32_t& playerID, TPacketEventKind& kind, TPacketPtr& packet) {
  while (ScanCursor < Connections.Count()) {
    TSingleConnection* c = Connections.At(ScanCursor++);
    if (c->CloseTimedOut(SessionNow)) {
      playerID = c->PlayerID;
      kind = ConnectionClosedEvent;
      return true;
    }
    const bool idle = c->IdleRemaining(SessionNow) == 0;
    // Besides silence, too many unsent commands also count as a lost connection, but only silence
    // raises the timeout counter.
    if (idle || c->CommandQueue.Count() > MaxQueuedCommands) {
      if (idle) ConnectionsTimedOut.fetch_add(1, std::memory_order_relaxed);
      playerID = c->PlayerID;
      kind = ConnectionLostEvent;
      return true;
    }
  }
  ScanDone = true;
  return NextReceived(playerID, kind, packet);
}

// Finds the next event in a fixed order: termination, an external command, the scan, then received
// packets. When it returns false, waitMs tells how long the caller may sleep before the next scan
// is due.
bool TCustomPacketBuffer::EventStep(uint32_t& playerID, TPacketEventKind& kind, TPacketPtr& packet, int32_t& waitMs) {
  ReceiveEvent.ResetEvent();
  if (Terminating()) {
    playerID = 0;
    kind = TerminateEvent;
    return true;
  }
  if (ExternalPending) {
    ExternalPending = false;
    playerID = 0;
    kind = ExternalCommandEvent;
    return true;
  }
  if (ScanDone) {
    int64_t t = ScanTimer.MsUntil(RoundTimerMaxMs, SessionNow);
    // With exactly ScanIntervalMs elapsed the wait is 0 and the scan is still not started; it
    // starts at one millisecond more. The 2 ms that the waiting callers add carry them past this
    // point.
    if (t < ScanIntervalMs + 1) {
      waitMs = static_cast<int32_t>(ScanIntervalMs - t);
      return NextReceived(playerID, kind, packet);
    }
    StartScan();
  }
  if (Scan(playerID, kind, packet)) return true;
  int64_t t = ScanTimer.MsUntil(RoundTimerMaxMs, SessionNow);
  waitMs = static_cast<int32_t>(std::max<int64_t>(0, ScanIntervalMs - t));
  // The scan itself used up the interval, so the next one starts at once instead of returning a
  // zero wait.
  if (waitMs == 0) {
    StartScan();
    waitMs = ScanIntervalMs;
    return Scan(playerID, kind, packet);
  }
  return false;
}

bool TCustomPacketBuffer::PollEvent(uint32_t& playerID, TPacketEventKind& kind, TPacketPtr& packet, int32_t& waitMs) {
  TLockGuard guard(Lock);
  SessionNow.Start();
  waitMs = ScanIntervalMs;
  return EventStep(playerID, kind, packet, waitMs);
}

void TCustomPacketBuffer::NextEvent(uint32_t& playerID, TPacketEventKind& kind, TPacketPtr& packet) {
  NextEventWithin(-1, playerID, kind, packet);
}

bool TCustomPacketBuffer::NextEventWithin(int32_t timeoutMs, uint32_t& playerID, TPacketEventKind& kind,
                                          TPacketPtr& packet) {
  using std::chrono::steady_clock;
  // The deadline uses the real steady clock, not the buffer's own clock, so a timeout ends the
  // wait even if that clock stands still. A negative timeout waits without limit, and zero still
  // polls once.
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    int32_t waitMs = 0;
    if (PollEvent(playerID, kind, packet, waitMs)) return true;
    int64_t wait = std::max(waitMs, 0) + 2;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) return false;
      wait = std::min<int64_t>(wait, left);
    }
    ReceiveEvent.WaitFor(static_cast<int32_t>(wait));
  }
}

void TCustomPacketBuffer::SignalExternalCommand() {
  TLockGuard guard(Lock);
  ExternalPending = true;
  ReceiveEvent.SetEvent();
}

// ------------------------------------------------------------------- sender

void TCustomPacketBuffer::StartSendRound() {
  SendCursor = 0;
  SendRoundDone = false;
  SendRoundTimer.Assign(SenderNow);
}

// Gives each connection one turn per round and returns at the first datagram; the next call
// resumes at the following connection. Advancing the cursor before NextPacket also means that a
// connection that throws is not retried within the same round.
TPacketPtr TCustomPacketBuffer::SendRound() {
  while (SendCursor < Connections.Count()) {
    TSingleConnection* c = Connections.At(SendCursor++);
    if (c->State == Closed) continue;
    DropLateVoice(*c);
    int32_t wait = 0;
    TPacketPtr packet = c->NextPacket(SenderNow, wait);
    if (packet) {
      // The connection may have more to send, so it is also served from the ready list once the
      // round is over.
      ReadyList.Push(c->PlayerID);
      return packet;
    }
  }
  SendRoundDone = true;
  return nullptr;
}

TPacketPtr TCustomPacketBuffer::ServeReadyList() {
  // A connection that yields a datagram goes to the back of the list; one that yields nothing (or fails)
  // leaves it. Moving the id instead of taking and queueing it again spares the set of queued ids a
  // removal and an insertion per datagram.
  uint32_t playerID = 0;
  while (ReadyList.Peek(playerID)) {
    TSingleConnection* c = Connections.Get(playerID);
    TPacketPtr packet;
    if (c && c->State != Closed) {
      try {
        DropLateVoice(*c);
        int32_t wait = 0;
        packet = c->NextPacket(SenderNow, wait);
      } catch (...) {
        // Without this the id would stay at the front, and a connection that keeps throwing would
        // block those behind it.
        ReadyList.Pop(playerID);
        throw;
      }
    }
    if (packet) {
      ReadyList.MoveFrontToBack();
      return packet;
    }
    ReadyList.Pop(playerID);
  }
  return nullptr;
}

// An unfinished round always continues first. Once it is done, the ready list is served until the
// interval has passed and a new round begins, so connections whose timers need attention are
// visited even if nobody marked them ready.
TPacketPtr TCustomPacketBuffer::SendStep(int32_t& waitMs) {
  if (SendRoundDone) {
    int64_t t = SendRoundTimer.MsUntil(RoundTimerMaxMs, SenderNow);
    if (t < ScanIntervalMs + 1) {
      waitMs = static_cast<int32_t>(ScanIntervalMs - t);
      return ServeReadyList();
    }
    StartSendRound();
  }
  if (TPacketPtr packet = SendRound()) {
    waitMs = 0;
    return packet;
  }
  int64_t t = SendRoundTimer.MsUntil(RoundTimerMaxMs, SenderNow);
  waitMs = static_cast<int32_t>(std::max<int64_t>(0, ScanIntervalMs - t));
  if (waitMs == 0) {
    StartSendRound();
    waitMs = ScanIntervalMs;
    if (TPacketPtr packet = SendRound()) return packet;
  }
  return ServeReadyList();
}

bool TCustomPacketBuffer::TooOld(const TPacket& packet, int64_t nowNs) const {
  const int64_t limit = voiceDelayLimitNs_.load(std::memory_order_relaxed);
  // With a limit of 200 ms a frame that arrived 250 ms ago is too old, and one at exactly 200 ms
  // is not. A limit of zero switches the check off.
  return limit > 0 && packet.ReceivedNs != 0 && nowNs - packet.ReceivedNs > limit;
}

void TCustomPacketBuffer::DropLateVoice(TSingleConnection& connection) {
  // Frames queue in arrival order: only the head can have waited longest.
  while (TPacket* head = connection.VoiceQueue.Peek()) {
    if (!TooOld(*head, SenderNow.MarkNs())) break;
    connection.VoiceQueue.Pop();
    VoiceDroppedTooOld.fetch_add(1, std::memory_order_relaxed);
  }
}

void TCustomPacketBuffer::TSentTally::Add(TPacket& packet) {
  if (packet.IsVoiceS2C())
    ++Voice;
  else if (packet.IsCommand() && packet.CommandHeader().ResendCount() != 0)
    ++Resends;
  ++Packets;
  Bytes += static_cast<uint64_t>(packet.Size());
}

void TCustomPacketBuffer::CountSent(const TSentTally& tally) {
  if (tally.Packets == 0) return;
  if (tally.Voice) VoiceRelayed.fetch_add(tally.Voice, std::memory_order_relaxed);
  if (tally.Resends) CommandResends.fetch_add(tally.Resends, std::memory_order_relaxed);
  PacketsSent.fetch_add(tally.Packets, std::memory_order_relaxed);
  BytesSent.fetch_add(tally.Bytes, std::memory_order_relaxed);
  // AddBytes takes a 32-bit count, so a larger batch is capped for the rate only; the total above
  // gets the full number.
  const uint64_t bytes = std::min<uint64_t>(tally.Bytes, std::numeric_limits<int32_t>::max());
  SendRate.AddBytes(static_cast<int32_t>(bytes), &SenderNow);
}

void TCustomPacketBuffer::StartSending() {
  // Whatever signalled the sender so far is seen by the steps that follow; nobody can signal while
  // Lock is held, so once per hold is enough.
  SendEvent.ResetEvent();
  SenderNow.Start();
}

TPacketPtr TCustomPacketBuffer::TakeNextToSend(int32_t& waitMs, TSentTally& tally) {
  waitMs = ScanIntervalMs;
  TPacketPtr packet = SendStep(waitMs);
  if (packet) tally.Add(*packet);
  return packet;
}

TPacketPtr TCustomPacketBuffer::PollPacketToSend(int32_t& waitMs) {
  TLockGuard guard(Lock);
  StartSending();
  TSentTally tally;
  TPacketPtr packet = TakeNextToSend(waitMs, tally);
  CountSent(tally);
  return packet;
}

// Appends up to max datagrams to out without clearing it and returns how many were added.
size_t TCustomPacketBuffer::PollPacketsToSend(std::vector<TPacketPtr>& out, size_t max, int32_t& waitMs) {
  TLockGuard guard(Lock);
  // One clock reading for the batch: its steps run within microseconds under one hold of the lock. The
  // counters are shared with the statistics readers and the rate counter has its own lock: a batch is
  // counted once, not per datagram.
  StartSending();
  TSentTally tally;
  for (bool first = true; tally.Packets < max; first = false) {
    int32_t stepWait = 0;
    TPacketPtr packet = TakeNextToSend(stepWait, tally);
    // Only the first step's wait is reported: it matters when nothing was taken, and then the
    // first step was also the last.
    if (first) waitMs = stepWait;
    if (!packet) break;
    out.push_back(std::move(packet));
  }
  CountSent(tally);
  return tally.Packets;
}

TPacketPtr TCustomPacketBuffer::NextPacketToSend(int32_t timeoutMs) {
  std::vector<TPacketPtr> out;
  if (NextPacketsToSend(timeoutMs, out, 1) == 0) return nullptr;
  return std::move(out.front());
}

size_t TCustomPacketBuffer::NextPacketsToSend(int32_t timeoutMs, std::vector<TPacketPtr>& out, size_t max) {
  // Without this, a zero max would take nothing on each pass, and with a negative timeout the loop
  // would go on until termination.
  if (max == 0) return 0;
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  bool waitedWhileTerminating = false;
  for (;;) {
    int32_t waitMs = 0;
    if (size_t taken = PollPacketsToSend(out, max, waitMs)) return taken;
    // Terminating: what is still queued goes out (farewell notices), but no new work is awaited; once the
    // sender is asked to end, not even one more scan.
    if (Terminating()) {
      // The first empty poll while terminating still allows one wait and one more poll, for a
      // farewell that a timer holds back; the second empty poll ends the sender.
      if (waitedWhileTerminating || senderReleased_.load()) return 0;
      waitedWhileTerminating = true;
    }
    waitMs = std::max(waitMs, 0);
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) return 0;
      waitMs = static_cast<int32_t>(std::min<int64_t>(waitMs, left));
    }
    SendEvent.WaitFor(waitMs + 2);
  }
}

// ---------------------------------------------------------------------- stop

void TCustomPacketBuffer::MarkStopped(int32_t mark) {
  TLockGuard guard(Lock);
  // A set, so a side that reports twice does not stand in for the other. Marks 0 and 1 must both
  // be present before the buffer counts as stopped.
  StopMarks.insert(mark);
  if (StopMarks.count(0) && StopMarks.count(1)) {
    terminating_.store(true, std::memory_order_release);
    StoppedEvent.SetEvent();
    // Wake both threads now rather than at their next look.
    ReceiveEvent.SetEvent();
    SendEvent.SetEvent();
  }
}

void TCustomPacketBuffer::Stop() {
  {
    // The flag is set under Lock and the events after it. A thread in the middle of a step either
    // sees the flag or has already reset its event, and the signal below then wakes it.
    TLockGuard guard(Lock);
    terminating_.store(true, std::memory_order_release);
  }
  ReceiveEvent.SetEvent();
  SendEvent.SetEvent();
  // Waits at most 2000 ms for both stop marks and then returns either way. The caller must not
  // hold Lock here, because MarkStopped needs it from the other threads.
  StoppedEvent.WaitFor(2000);
}

void TCustomPacketBuffer::SetVoiceDelayLimit(int32_t ms) {
  // Negative values become zero, which turns the limit off. The value is atomic because it is set
  // here without Lock while the other threads read it.
  voiceDelayLimitNs_.store(static_cast<int64_t>(std::max(ms, 0)) * 1000000, std::memory_order_relaxed);
}

// Reads without Lock, so the fields may come from slightly different moments. Without rates it
// returns early and leaves the two rate counters alone.
TTransportStatistics TCustomPacketBuffer::GetStatistics(bool withRates) {
  TTransportStatistics s;
  s.PacketsSent = PacketsSent.load(std::memory_order_relaxed);
  s.PacketsReceived = PacketsReceived.load(std::memory_order_relaxed);
  s.BytesSent = BytesSent.load(std::memory_order_relaxed);
  s.BytesReceived = BytesReceived.load(std::memory_order_relaxed);
  s.VoiceRelayed = VoiceRelayed.load(std::memory_order_relaxed);
  s.VoiceDroppedTooOld = VoiceDroppedTooOld.load(std::memory_order_relaxed);
  s.VoiceDroppedQueueFull = VoiceDroppedQueueFull.load(std::memory_order_relaxed);
  s.CommandResends = CommandResends.load(std::memory_order_relaxed);
  s.ConnectionsTimedOut = ConnectionsTimedOut.load(std::memory_order_relaxed);
  if (!withRates) return s;
  ReceiveRate.GetRates(s.ReceiveRateSecond, s.ReceiveRateMinute);
  SendRate.GetRates(s.SendRateSecond, s.SendRateMinute);
  return s;
}

}  // namespace vx
