// The transport state of one peer: outgoing queues, the send window of
// unacknowledged commands with retransmission, the receive ring that puts
// commands back in order, fragment reassembly, voice counters, keep-alive
// time-outs, the orderly close and the send-rate limiter.
//
// A TSingleConnection is owned by its TCustomPacketBuffer and used only under
// the buffer's transport lock; it has no lock of its own. It never signals
// anything itself: operations that queue something report it to the buffer,
// which wakes the sender.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/bandwidth_calc.h"
#include "common/fifo_list.h"
#include "common/packets.h"
#include "common/time_tools.h"
#include "platform/log_file.h"

namespace vx {

class ECustomPacketBuffer : public ENamedError {
 public:
  explicit ECustomPacketBuffer(const std::string& message) : ENamedError("ECustomPacketBuffer", message) {}
};

enum TConnectionState : uint8_t {
  PreConnected = 0,
  Connected = 1,
  Closing = 2,
  ClosingPreConnected = 3,
  ClosingAwaitAcks = 4,
  Closed = 5,
};

// Which end of the protocol a buffer (and its connections) serves.
enum TBufferSide : uint8_t { bsClient = 0, bsServer = 1 };

// Flag bits of a buffer and its connections.
constexpr uint8_t cfResendCommands = 0x01;  // retransmit unacknowledged commands
constexpr uint8_t cfKeepAlive = 0x02;       // keep-alive and time-outs
constexpr uint8_t ServerBufferFlags = 7;

// Protocol constants of the reliable layer.
constexpr int32_t MaxUnfragmentedCommand = 560;  // bytes, header included
constexpr int32_t FragmentPayload = 536;         // payload bytes per fragment
constexpr int32_t MaxReassembly = 107200;        // an assembly is delivered once it grows beyond this
constexpr int32_t ReceiveRingSize = 16;
constexpr int32_t SendWindowSlots = 10;
constexpr int32_t DefaultWindowSize = 8;
constexpr int32_t MaxQueuedVoice = 1004;  // VoiceQueue maximum (1024) minus 20
constexpr int64_t TimerMaxMs = 120000;    // larger (or negative) timer readings restart the timer
constexpr int64_t PingIntervalMs = 1010;

class TSingleConnection {
 public:
  TSingleConnection(uint8_t flags, TBufferSide side, uint32_t playerID, uint32_t connectionID,
                    const TClock& clock = SteadyClock());

  // The next datagram this connection may send at now, or nullptr; wait = the limiter's wait (ms).
  TPacketPtr NextPacket(const TPerformanceTime& now, int32_t& wait);
  // Counts an arriving command and queues its ACK (unless outside the window). True when it is new.
  // ackQueued tells the caller to mark the connection ready.
  bool AcceptCommand(uint32_t sequenceNr, uint16_t resendCount, int32_t size, bool& ackQueued);
  // Processes an acknowledgement; true when it matched a window slot (the window has room).
  bool HandleAck(uint32_t sequenceNr, uint16_t resendEcho);
  // Statistics of a delivered datagram (and the client side's move to Connected on LoginStep6).
  void CountDelivered(const TPacket& packet);
  // Fragment reassembly: the command to deliver now, or nullptr while an assembly goes on.
  TPacketPtr Reassemble(TPacketPtr packet);
  void AddRttSample(int64_t ms);
  void EnterVoiceDrop(const TPerformanceTime& now);
  // True when Closed, after first closing a connection whose close has taken CloseTimeout or more.
  bool CloseTimedOut(const TPerformanceTime& now);
  // Milliseconds left before the connection counts as lost.
  int64_t IdleRemaining(const TPerformanceTime& now);
  // Starts an orderly close (the close-after flag of a send).
  void RequestClose();
  // Window slots holding a command.
  int32_t WindowCount() const { return windowCount_; }
  TPacket* WindowCommand(int32_t slot) const { return SendWindow[slot].Command.get(); }
  // The speaker a voice datagram carries (VOICES2C: SpeakerID, else PlayerID); 0 = none.
  static uint32_t VoiceSpeaker(TPacket& packet);
  void SetPeerIP(const std::string& ip);

  uint8_t Flags;
  uint32_t PlayerID;
  uint32_t ConnectionID;
  std::string PeerIP;  // set through SetPeerIP, which keeps PeerAddress in step
  // PeerIP parsed once (IPv4, network order; 0: not an address), so that no datagram needs a parse.
  uint32_t PeerAddress = 0;
  uint16_t PeerPort = 0;
  TConnectionState State = PreConnected;
  TBufferSide Side;
  int32_t WindowSize = DefaultWindowSize;
  TFIFOList AckQueue{16, 1024, 4};
  TFIFOList CommandQueue{16, 1024, 8};
  TFIFOList VoiceQueue{64, 1024, 32};
  TFIFOList MaintenanceQueue{32, 1024, 16};
  int32_t CommandSeq = 0;
  uint32_t VoiceSeq = 0;
  int32_t MaintenanceSeq = 0;
  uint32_t NextCommandIn = 1;
  uint32_t NextVoiceIn = 1;
  uint32_t NextMaintenanceIn = 0;
  std::array<TPacketPtr, ReceiveRingSize> ReceiveRing;
  int32_t ReceiveRingBase = 0;
  struct TWindowSlot {
    TPacketPtr Command;
    TPerformanceTime FirstSent;
    TPerformanceTime LastSent;
  };
  std::array<TWindowSlot, SendWindowSlots> SendWindow;
  int64_t ResendTimeout = 100;
  std::array<int64_t, 16> RttSamples{};
  int32_t RttIndex = 0;
  int64_t RttAverage = 50;
  TPerformanceTime LastReceive;
  TPerformanceTime LastSend;
  TPerformanceTime LastPing;
  TPerformanceTime CloseRequested;  // meaningful once a close was requested
  int64_t CloseTimeout = 10000;
  int64_t LoginTimeout = 2000;
  int64_t IdleTimeout = 30000;
  uint32_t PacketsSent = 0;
  uint64_t BytesSent = 0;
  uint32_t PacketsReceived = 0;
  uint64_t BytesReceived = 0;
  uint64_t PacketsLost = 0;
  TPacketPtr Reassembly;
  TClientBandWidthCalc Limiter;
  bool VoiceDropMode = false;
  uint32_t VoiceDropSpeaker = 0;
  TPerformanceTime VoiceDropSince;
  std::string LocalIP;

 private:
  // Age of a timer at now (ms); an invalid reading restarts the timer at now and counts as 0.
  static int64_t Age(TPerformanceTime& timer, const TPerformanceTime& now) { return timer.MsUntil(TimerMaxMs, now); }
  // Stamps a chosen datagram and charges it to the statistics and the limiter.
  TPacketPtr Finish(TPacketPtr packet, const TPerformanceTime& now);
  // Pops, numbers and stamps the next maintenance datagram.
  TPacketPtr NextMaintenance(const TPerformanceTime& now);

  int32_t windowCount_ = 0;
};

}  // namespace vx
