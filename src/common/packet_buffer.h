// The transport of one virtual server (or of one client): every connection,
// the queue of received datagrams for the session thread, and the scheduling
// of the sender.
//
// Threads: the socket read thread calls ReceiveDatagram; the session thread
// calls NextEvent, SendToPlayer, AddConnection, RemoveConnection,
// SetPlayerBandwidth; the sender thread calls NextPacketToSend;
// administration threads call SignalExternalCommand, GetConnectionInfo,
// GetStatistics and SendToPlayer. Every operation except GetStatistics takes
// the one transport lock (Lock) for its whole run and never takes another lock
// while holding it, except the rate counters' own locks (innermost) and the
// events' internal mutexes. No operation blocks while holding it.
//
// Ownership: the buffer owns its connections and every queued datagram. A
// datagram handed to SendToPlayer or ReceiveDatagram belongs to the buffer
// from the call on (also when the call raises); a datagram returned by
// NextEvent or NextPacketToSend belongs to the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/address_budget.h"
#include "common/bandwidth_calc.h"
#include "common/fifo_list.h"
#include "common/hash_list.h"
#include "common/packets.h"
#include "common/single_connection.h"
#include "common/time_tools.h"
#include "platform/mutex.h"
#include "platform/windows_event.h"

namespace vx {

// What the session thread is told, one event at a time.
enum TPacketEventKind : uint8_t {
  PacketEvent = 0,            // a received datagram, in delivery order
  ConnectionLostEvent = 1,    // login or idle time-out, or too many queued commands
  ConnectionClosedEvent = 2,  // the connection is Closed
  TerminateEvent = 3,         // the buffer is terminating
  ExternalCommandEvent = 4,   // an administration interface queued a command
};

// Connection figures for the player-info command and the administration interfaces.
struct TConnectionInfo {
  uint32_t ConnectionID = 0;  // 0: no such connection (nothing else filled)
  uint16_t Ping = 0;          // RttAverage, ms
  uint16_t PacketLoss = 0;    // hundredths of a percent
  uint16_t PeerPort = 0;
  std::string PeerIP;
  uint32_t BytesReceived = 0;  // low 32 bits
  uint32_t PacketsReceived = 0;
  uint32_t BytesSent = 0;  // low 32 bits
  uint32_t PacketsSent = 0;
};

struct TTransportStatistics {
  // 64-bit, as the server-info reply carries them: a busy server passes 2^32 datagrams within hours.
  uint64_t PacketsSent = 0;
  uint64_t PacketsReceived = 0;
  uint64_t BytesSent = 0;
  uint64_t BytesReceived = 0;
  float ReceiveRateSecond = 0, ReceiveRateMinute = 0;  // bytes per second
  float SendRateSecond = 0, SendRateMinute = 0;
  uint64_t VoiceRelayed = 0;           // voice datagrams sent to listeners
  uint64_t VoiceDroppedTooOld = 0;     // waited past the voice delay limit: dropped, never sent late
  uint64_t VoiceDroppedQueueFull = 0;  // refused by a full voice queue or a throttled connection
  uint64_t CommandResends = 0;
  uint64_t ConnectionsTimedOut = 0;  // lost to the login or idle time-out
};

class TCustomPacketBuffer {
 public:
  static constexpr int32_t ScanIntervalMs = 50;
  static constexpr int32_t MaxQueuedCommands = 512;  // more make the connection count as lost
  // Login requests from the network waiting for the session thread at most (server side): anybody can send
  // them from any address, and a flood must leave the queue, and the session thread's time, to the
  // datagrams of the players already in. More are dropped until the session takes some; clients send
  // theirs again.
  static constexpr int32_t MaxQueuedLoginRequests = 64;

  // A server-side buffer is created with flags 7 (ServerBufferFlags). The clock is the process's steady
  // clock except in tests.
  TCustomPacketBuffer(TBufferSide side, uint8_t flags, const TClock& clock = SteadyClock());
  // Stops the buffer first when it is not terminating (Stop), then frees every connection and datagram.
  ~TCustomPacketBuffer();
  TCustomPacketBuffer(const TCustomPacketBuffer&) = delete;
  TCustomPacketBuffer& operator=(const TCustomPacketBuffer&) = delete;

  // --- connections (session thread) ---
  // A new connection in state PreConnected; an id already present raises EHashList "Item nr %d already exists".
  void AddConnection(uint32_t playerID, uint32_t connectionID, const std::string& localIP,
                     int32_t initialMaintenanceSeq, uint16_t peerPort, const std::string& peerIP) EXCLUDES(Lock);
  // Removes and frees the connection; an unknown id does nothing.
  void RemoveConnection(uint32_t playerID) EXCLUDES(Lock);
  size_t ConnectionCount() EXCLUDES(Lock);
  // Client side: gives the login connection (created under id 0) the ids of the server's login reply.
  void RekeyConnection(uint32_t oldPlayerID, uint32_t newPlayerID, uint32_t newConnectionID) EXCLUDES(Lock);
  // A negative value does nothing; otherwise limits the connection to value x 128 bytes/s (0 = no
  // limit) and leaves voice drop mode.
  void SetPlayerBandwidth(uint32_t playerID, int32_t value) EXCLUDES(Lock);
  TConnectionInfo GetConnectionInfo(uint32_t playerID) EXCLUDES(Lock);
  // Commands queued for the connection and not yet sent (0 without a connection).
  int32_t QueuedCommands(uint32_t playerID) EXCLUDES(Lock);
  // The state of a connection; false when there is none.
  bool GetConnectionState(uint32_t playerID, TConnectionState& state) EXCLUDES(Lock);

  // --- datagrams ---
  // Queues a finished datagram for the connection of its PlayerID (unknown: dropped). With closeAfter
  // the connection starts closing after it. Refusals of voice to a connection that is not Connected and
  // of anything to a closing one are silent; other errors (EPacket, ECustomPacketBuffer "Invalid packet
  // on buffer", EFIFOList) propagate. The datagram is always consumed.
  void SendToPlayer(TPacketPtr packet, bool closeAfter = false) EXCLUDES(Lock);
  // SendToPlayer (without close) for each datagram in order, in one hold of the lock and with one wake-up
  // of the sender. An error stops at the datagram that raised it: those before it stay queued, the rest
  // are freed. Leaves packets empty.
  void SendToPlayers(std::vector<TPacketPtr>& packets) EXCLUDES(Lock);
  // Puts a received datagram back at the end of the session's queue (a login request whose password
  // was verified elsewhere); dropped when the buffer terminates or the queue is full.
  void RequeueReceived(TPacketPtr packet) EXCLUDES(Lock);
  // Entry of the socket thread for every datagram; raises ECustomPacketBuffer/EPacket/EFIFOList on bad
  // input, after which the datagram is gone and only the receive counters have changed.
  void ReceiveDatagram(TPacketPtr packet) EXCLUDES(Lock);

  // --- session thread ---
  // Blocks until an event exists. The datagram (PacketEvent only) passes to the caller.
  void NextEvent(uint32_t& playerID, TPacketEventKind& kind, TPacketPtr& packet) EXCLUDES(Lock);
  // NextEvent that gives up after timeoutMs without an event (false); a negative timeout waits as long as
  // NextEvent.
  bool NextEventWithin(int32_t timeoutMs, uint32_t& playerID, TPacketEventKind& kind, TPacketPtr& packet)
      EXCLUDES(Lock);
  // Wakes a sender waiting in NextPacketsToSend, which has been asked to end: once the buffer is
  // terminating it returns at once instead of waiting for another scan. Any thread.
  void WakeSender() {
    senderReleased_.store(true);
    SendEvent.SetEvent();
  }
  // One step of NextEvent at the clock's current time, without waiting: true with an event, else
  // false and waitMs = how long NextEvent would wait before the next step.
  bool PollEvent(uint32_t& playerID, TPacketEventKind& kind, TPacketPtr& packet, int32_t& waitMs) EXCLUDES(Lock);
  // Administration threads: a command waits for the session thread (yields ExternalCommandEvent).
  void SignalExternalCommand() EXCLUDES(Lock);

  // --- sender thread ---
  // Blocks until a datagram may be sent (returned, owned by the caller) or the timeout (ms; -1 = none)
  // runs out. Once the buffer terminates it no longer waits for new work: it hands out what the
  // connections still have to send (the farewell notices of a stopping server) and otherwise returns
  // nullptr after at most one scheduling interval.
  TPacketPtr NextPacketToSend(int32_t timeoutMs) EXCLUDES(Lock);
  // NextPacketToSend for up to max datagrams at once: waits as it does for the first, then takes what
  // further steps yield without waiting, all in one hold of the lock and in the order single calls would
  // hand them out. Appends them to out and returns how many (0: time-out, or terminating with nothing left).
  size_t NextPacketsToSend(int32_t timeoutMs, std::vector<TPacketPtr>& out, size_t max) EXCLUDES(Lock);
  // One step of NextPacketToSend at the clock's current time, without waiting.
  TPacketPtr PollPacketToSend(int32_t& waitMs) EXCLUDES(Lock);

  // --- stop ---
  // Records a stop mark; once marks 0 and 1 are both in, the buffer is terminating.
  void MarkStopped(int32_t mark) EXCLUDES(Lock);
  // Sets terminating, wakes both threads, then waits up to 2000 ms for the stop marks.
  void Stop() EXCLUDES(Lock);
  bool Terminating() const { return terminating_.load(std::memory_order_acquire); }

  // Voice older than this (ms since it arrived) is dropped instead of being handed to the session or
  // sent: for live voice a late frame is as useless as a lost one, and a queue of them only makes the
  // next ones late too. 0 (the default) keeps every frame. Any thread.
  void SetVoiceDelayLimit(int32_t ms);

  // Traffic figures; takes no transport lock. Without rates (left 0) it takes no lock at all: the rate
  // counters' locks are taken per datagram by the socket and sender threads.
  TTransportStatistics GetStatistics(bool withRates = true);

  // --- inspection (tests, tools) ---
  // The transport lock; FindConnection needs it held.
  TMutex& TransportLock() RETURN_CAPABILITY(Lock) { return Lock; }
  TSingleConnection* FindConnection(uint32_t playerID) REQUIRES(Lock) { return Connections.Get(playerID); }
  TBufferSide Side() const { return side_; }
  const TClock& Clock() const { return *clock_; }

 private:
  // The step of NextEvent / NextPacketToSend; the caller holds Lock and has sampled the now timer.
  bool EventStep(uint32_t& playerID, TPacketEventKind& kind, TPacketPtr& packet, int32_t& waitMs) REQUIRES(Lock);
  bool Scan(uint32_t& playerID, TPacketEventKind& kind, TPacketPtr& packet) REQUIRES(Lock);
  bool NextReceived(uint32_t& playerID, TPacketEventKind& kind, TPacketPtr& packet) REQUIRES(Lock);
  void StartScan() REQUIRES(Lock);
  TPacketPtr SendStep(int32_t& waitMs) REQUIRES(Lock);
  TPacketPtr SendRound() REQUIRES(Lock);
  TPacketPtr ServeReadyList() REQUIRES(Lock);
  void StartSendRound() REQUIRES(Lock);
  // What a batch of the sender handed out.
  struct TSentTally {
    uint32_t Packets = 0;
    uint64_t Bytes = 0;
    uint64_t Voice = 0;
    uint64_t Resends = 0;
    void Add(TPacket& packet);
  };
  void CountSent(const TSentTally& tally) REQUIRES(Lock);
  bool TooOld(const TPacket& packet, int64_t nowNs) const;
  // Drops the voice at the head of the connection's queue that waited too long (sender; Lock held).
  void DropLateVoice(TSingleConnection& connection) REQUIRES(Lock);
  // Begins a hold of Lock by the sender: clears the sender's signal and samples SenderNow.
  void StartSending() REQUIRES(Lock);
  // One step of the sender at SenderNow, adding what it hands out to the tally; Lock held.
  TPacketPtr TakeNextToSend(int32_t& waitMs, TSentTally& tally) REQUIRES(Lock);
  // Up to max steps of the sender under one hold of Lock and one clock reading; waitMs is that of the
  // first step.
  size_t PollPacketsToSend(std::vector<TPacketPtr>& out, size_t max, int32_t& waitMs) EXCLUDES(Lock);
  // Marks a connection as having something to send and wakes the sender.
  void MarkReady(uint32_t playerID) REQUIRES(Lock);
  // The queueing of SendToPlayer without the wake-up; true when the datagram was queued.
  bool Enqueue(TPacketPtr packet, bool closeAfter) REQUIRES(Lock);
  void Deliver(TSingleConnection& connection, TPacketPtr packet, bool& delivered) REQUIRES(Lock);
  void ReceiveLocked(TPacketPtr packet, std::string& notice) REQUIRES(Lock);
  void ReceiveCommand(TSingleConnection& connection, TPacketPtr packet, bool& delivered, std::string& notice)
      REQUIRES(Lock);
  // Counts a datagram that names a connection with the wrong connection id against its source (server
  // side): different ids tried for a live player are guesses; one stale id repeated is not.
  void CountWrongId(const TPacket& packet, std::string& notice) REQUIRES(Lock);
  // Sends the connection's replies to where this datagram came from; a new IP address is noted.
  void FollowPeer(TSingleConnection& connection, const TPacket& packet, std::string& notice) REQUIRES(Lock);
  void ReceiveMaintenance(TSingleConnection& connection, TPacketPtr packet) REQUIRES(Lock);
  void EnqueueCommand(TSingleConnection& connection, TPacketPtr packet) REQUIRES(Lock);

  const TClock* clock_;
  const uint8_t flags_;
  const TBufferSide side_;

  TMutex Lock;  // the transport lock; guards the members marked GUARDED_BY(Lock)
  TFIFOList ReceivedQueue GUARDED_BY(Lock){512, 4096, 512};
  bool ReceiveQueueFull GUARDED_BY(Lock) = false;     // noticed (and logged) once until it drains
  int32_t QueuedLoginRequests GUARDED_BY(Lock) = 0;   // of ReceivedQueue (server side)
  bool LoginRequestsCapped GUARDED_BY(Lock) = false;  // noticed (and logged) once until one is taken again
  // Guessed connection ids per source: 100 different ones in 10 s and the source is ignored for a minute.
  static constexpr int64_t WrongIdBlockMs = 60000;
  TAddressBudget WrongIdBudget GUARDED_BY(Lock){100, 10000, WrongIdBlockMs};
  TMultiList<TSingleConnection> Connections GUARDED_BY(Lock){1024};  // ordered list + hash by PlayerID
  TWindowsEvent ReceiveEvent;
  TWindowsEvent SendEvent;
  TWindowsEvent StoppedEvent;
  std::set<int32_t> StopMarks GUARDED_BY(Lock);
  std::atomic<bool> terminating_{false};  // written under Lock, read anywhere
  // Set by WakeSender and read after the send event is reset, so that a wake between the reset and the
  // wait is not lost (the sender would then sleep a whole scan interval).
  std::atomic<bool> senderReleased_{false};

  // Statistics: written under Lock, read by GetStatistics without it.
  std::atomic<uint64_t> PacketsSent{0};
  std::atomic<uint64_t> BytesSent{0};
  std::atomic<uint64_t> PacketsReceived{0};
  std::atomic<uint64_t> BytesReceived{0};
  std::atomic<uint64_t> VoiceRelayed{0};
  std::atomic<uint64_t> VoiceDroppedTooOld{0};
  std::atomic<uint64_t> VoiceDroppedQueueFull{0};
  std::atomic<uint64_t> CommandResends{0};
  std::atomic<uint64_t> ConnectionsTimedOut{0};
  std::atomic<int64_t> voiceDelayLimitNs_{0};
  TBandWidthCalc ReceiveRate;  // own lock
  TBandWidthCalc SendRate;     // own lock

  size_t SendCursor GUARDED_BY(Lock) = 0;
  bool SendRoundDone GUARDED_BY(Lock) = false;
  TPerformanceTime SendRoundTimer GUARDED_BY(Lock);
  TPerformanceTime SenderNow GUARDED_BY(Lock);
  size_t ScanCursor GUARDED_BY(Lock) = 0;
  bool ScanDone GUARDED_BY(Lock) = false;
  TPerformanceTime ScanTimer GUARDED_BY(Lock);
  TPerformanceTime SessionNow GUARDED_BY(Lock);
  bool ExternalPending GUARDED_BY(Lock) = false;
  TFIFOList_Playerid ReadyList GUARDED_BY(Lock){256, 100000, 256};
};

}  // namespace vx
