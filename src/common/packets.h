// Datagrams of the voice protocol.
//
// TPacketMemoryStream holds the bytes of one datagram with a read/write
// position; TPacket adds the peer address and the local address the datagram
// arrived on or must leave from. The five packet classes are told apart by the
// first 16-bit word and a minimum length; their headers are read and written
// in place through the small view classes below, and payload fields through
// ReadField/WriteField, both by the layouts of wire_format.h (all integers
// little-endian).
//
// A packet is owned by exactly one holder at a time (TPacketPtr); handing it
// to the transport passes ownership. A packet is not thread-safe; it is used
// by one thread at a time. Header views point into the packet's buffer and
// must not outlive it or a change of its size.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/wire_format.h"
#include "platform/log_file.h"

namespace vx {

// A failed assertion of the packet layer (a view used on the wrong class, a
// read or write at a negative position). Source names the unit that asserts.
class EAssertionFailed : public ENamedError {
 public:
  EAssertionFailed(const std::string& message, std::string source)
      : ENamedError("EAssertionFailed", message), source_(std::move(source)) {}
  const std::string& Source() const { return source_; }

 private:
  std::string source_;
};

// Stream errors: allocation failure ("Result=nil"), reading past the end.
class EStreamError : public ENamedError {
 public:
  explicit EStreamError(const std::string& message) : ENamedError("EStreamError", message) {}
};

// Operations on a datagram that belongs to no packet class ("Invalid Packet").
class EPacket : public ENamedError {
 public:
  explicit EPacket(const std::string& message) : ENamedError("EPacket", message) {}
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// Little-endian access to a byte buffer; the caller guarantees the range.
inline uint16_t GetU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t GetU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void PutU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

class TPacketMemoryStream {
 public:
  TPacketMemoryStream() = default;
  virtual ~TPacketMemoryStream();
  TPacketMemoryStream(const TPacketMemoryStream&) = delete;
  TPacketMemoryStream& operator=(const TPacketMemoryStream&) = delete;

  // Copies up to count bytes from the position; returns the number copied.
  int32_t Read(void* buffer, int32_t count);
  // Writes count bytes at the position, growing size and capacity as needed.
  int32_t Write(const void* buffer, int32_t count) {
    // Inline for the usual case, a write that fits without a gap: packets are built field by field.
    if (count > 0 && position_ >= 0 && position_ <= size_ && count <= capacity_ - position_) {
      std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
      position_ += count;
      if (position_ > size_) size_ = position_;
      return count;
    }
    return WriteGrowing(buffer, count);
  }
  int32_t Seek(int64_t offset, TSeekOrigin origin);
  // Reads exactly count bytes or raises EStreamError "Stream read error".
  void ReadBuffer(void* buffer, int32_t count);

  int32_t Size() const { return size_; }
  void SetSize(int32_t newSize);
  int32_t Position() const { return position_; }
  void SetPosition(int32_t position) { position_ = position; }
  int32_t Capacity() const { return capacity_; }
  // Values other than the current size are rounded up to a multiple of 1024; 0 frees the buffer.
  void SetCapacity(int32_t newCapacity);
  void Clear();
  // Replaces the contents with the source's bytes; position 0.
  void LoadFromStream(const TPacketMemoryStream& source);
  void LoadFromBuffer(const void* data, int32_t count);

  uint8_t* Memory() { return data_; }
  const uint8_t* Memory() const { return data_; }

  // Little-endian fields at the position.
  void WriteU8(uint8_t v) { Write(&v, 1); }
  void WriteU16(uint16_t v) { Write(&v, 2); }
  void WriteU32(uint32_t v) { Write(&v, 4); }
  void WriteI16(int16_t v) { Write(&v, 2); }
  void WriteI32(int32_t v) { Write(&v, 4); }
  void WriteZeros(int32_t count);
  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  int16_t ReadI16() { return static_cast<int16_t>(ReadU16()); }
  int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }

  // Zero-terminated text: appends the characters and one zero byte.
  void WriteCString(std::string_view text);
  // The text at the position, by the rule of the protocol: a zero byte ends
  // it; reading also stops once the position reaches the datagram's last byte
  // (so that byte is only read by a text that starts on it).
  std::string ReadCString();
  // Fixed text field of capacity n: a length byte, then n bytes (text cut to n, rest zero).
  void WriteShortString(std::string_view text, int32_t capacity);
  // Reads a fixed text field of capacity n (n + 1 bytes); the length byte is capped at n.
  std::string ReadShortString(int32_t capacity);

  // A field of a layout (wire_format.h): the position moves to the field, then past it. Reading a field
  // that does not fit in the datagram raises EStreamError "Stream read error"; a text field that starts
  // past the end reads as "". Writing grows the datagram as Write does.
  template <typename T>
  T ReadField(TField<T> field) {
    position_ = field.Offset;
    T value;
    ReadBuffer(&value, sizeof value);
    return value;
  }
  std::string ReadField(TShortStringField field) {
    position_ = field.Offset;
    return ReadShortString(field.Capacity);
  }
  std::string ReadField(TCStringField field) {
    position_ = field.Offset;
    return ReadCString();
  }
  template <typename T>
  void WriteField(TField<T> field, std::type_identity_t<T> value) {
    position_ = field.Offset;
    Write(&value, sizeof value);
  }
  void WriteField(TShortStringField field, std::string_view text) {
    position_ = field.Offset;
    WriteShortString(text, field.Capacity);
  }
  void WriteField(TCStringField field, std::string_view text) {
    position_ = field.Offset;
    WriteCString(text);
  }

 private:
  // Write for the rest: a negative position, a gap after a seek past the end, or more room needed.
  int32_t WriteGrowing(const void* buffer, int32_t count);

  uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  int32_t position_ = 0;
  int32_t capacity_ = 0;
};

// Free-function forms used by the payload parsers.
inline std::string ReadCString(TPacketMemoryStream& stream) { return stream.ReadCString(); }

class TPacket;
using TPacketPtr = std::unique_ptr<TPacket>;

// Views of the five headers (wire_format.h). Each getter/setter reads or writes the field in place.
class TCommandHeader {
 public:
  explicit TCommandHeader(uint8_t* p) : p_(p) {}
  uint16_t PacketClass() const { return wire::command_header::PacketClass.Get(p_); }
  uint16_t PacketType() const { return wire::command_header::PacketType.Get(p_); }
  uint32_t ConnectionID() const { return wire::command_header::ConnectionID.Get(p_); }
  uint32_t PlayerID() const { return wire::command_header::PlayerID.Get(p_); }
  uint32_t SequenceNr() const { return wire::command_header::SequenceNr.Get(p_); }
  uint16_t ResendCount() const { return wire::command_header::ResendCount.Get(p_); }
  uint8_t FragmentsLeft() const { return wire::command_header::FragmentsLeft.Get(p_); }
  uint8_t Reserved() const { return wire::command_header::Reserved.Get(p_); }
  uint32_t CRC() const { return wire::command_header::CRC.Get(p_); }
  void SetPacketClass(uint16_t v) { wire::command_header::PacketClass.Put(p_, v); }
  void SetPacketType(uint16_t v) { wire::command_header::PacketType.Put(p_, v); }
  void SetConnectionID(uint32_t v) { wire::command_header::ConnectionID.Put(p_, v); }
  void SetPlayerID(uint32_t v) { wire::command_header::PlayerID.Put(p_, v); }
  void SetSequenceNr(uint32_t v) { wire::command_header::SequenceNr.Put(p_, v); }
  void SetResendCount(uint16_t v) { wire::command_header::ResendCount.Put(p_, v); }
  void SetFragmentsLeft(uint8_t v) { wire::command_header::FragmentsLeft.Put(p_, v); }
  void SetReserved(uint8_t v) { wire::command_header::Reserved.Put(p_, v); }
  void SetCRC(uint32_t v) { wire::command_header::CRC.Put(p_, v); }

 private:
  uint8_t* p_;
};

class TAckHeader {
 public:
  explicit TAckHeader(uint8_t* p) : p_(p) {}
  uint16_t PacketClass() const { return wire::ack_header::PacketClass.Get(p_); }
  // The acknowledged copy's ResendCount.
  uint16_t PacketType() const { return wire::ack_header::PacketType.Get(p_); }
  uint32_t ConnectionID() const { return wire::ack_header::ConnectionID.Get(p_); }
  uint32_t PlayerID() const { return wire::ack_header::PlayerID.Get(p_); }
  uint32_t SequenceNr() const { return wire::ack_header::SequenceNr.Get(p_); }
  void SetPacketClass(uint16_t v) { wire::ack_header::PacketClass.Put(p_, v); }
  void SetPacketType(uint16_t v) { wire::ack_header::PacketType.Put(p_, v); }
  void SetConnectionID(uint32_t v) { wire::ack_header::ConnectionID.Put(p_, v); }
  void SetPlayerID(uint32_t v) { wire::ack_header::PlayerID.Put(p_, v); }
  void SetSequenceNr(uint32_t v) { wire::ack_header::SequenceNr.Put(p_, v); }

 private:
  uint8_t* p_;
};

class TVoiceC2SHeader {
 public:
  explicit TVoiceC2SHeader(uint8_t* p) : p_(p) {}
  uint16_t PacketClass() const { return wire::voice_c2s_header::PacketClass.Get(p_); }
  uint8_t VoiceTarget() const { return wire::voice_c2s_header::VoiceTarget.Get(p_); }
  uint8_t VoiceAttr() const { return wire::voice_c2s_header::VoiceAttr.Get(p_); }
  uint32_t ConnectionID() const { return wire::voice_c2s_header::ConnectionID.Get(p_); }
  uint32_t PlayerID() const { return wire::voice_c2s_header::PlayerID.Get(p_); }
  uint16_t VoiceCounter() const { return wire::voice_c2s_header::VoiceCounter.Get(p_); }
  uint16_t VoiceExtra() const { return wire::voice_c2s_header::VoiceExtra.Get(p_); }
  void SetPacketClass(uint16_t v) { wire::voice_c2s_header::PacketClass.Put(p_, v); }
  void SetVoiceTarget(uint8_t v) { wire::voice_c2s_header::VoiceTarget.Put(p_, v); }
  void SetVoiceAttr(uint8_t v) { wire::voice_c2s_header::VoiceAttr.Put(p_, v); }
  void SetConnectionID(uint32_t v) { wire::voice_c2s_header::ConnectionID.Put(p_, v); }
  void SetPlayerID(uint32_t v) { wire::voice_c2s_header::PlayerID.Put(p_, v); }
  void SetVoiceCounter(uint16_t v) { wire::voice_c2s_header::VoiceCounter.Put(p_, v); }
  void SetVoiceExtra(uint16_t v) { wire::voice_c2s_header::VoiceExtra.Put(p_, v); }

 protected:
  uint8_t* p_;
};

// The relayed copy: the client's 16-byte voice header followed by the speaker's id and counter.
class TVoiceS2CHeader : public TVoiceC2SHeader {
 public:
  using TVoiceC2SHeader::TVoiceC2SHeader;
  uint32_t SpeakerID() const { return wire::voice_s2c_header::SpeakerID.Get(p_); }
  uint16_t SpeakerCounter() const { return wire::voice_s2c_header::SpeakerCounter.Get(p_); }
  void SetSpeakerID(uint32_t v) { wire::voice_s2c_header::SpeakerID.Put(p_, v); }
  void SetSpeakerCounter(uint16_t v) { wire::voice_s2c_header::SpeakerCounter.Put(p_, v); }
};

class TMaintenanceHeader {
 public:
  explicit TMaintenanceHeader(uint8_t* p) : p_(p) {}
  uint16_t PacketClass() const { return wire::maintenance_header::PacketClass.Get(p_); }
  uint16_t PacketType() const { return wire::maintenance_header::PacketType.Get(p_); }
  uint32_t ConnectionID() const { return wire::maintenance_header::ConnectionID.Get(p_); }
  uint32_t PlayerID() const { return wire::maintenance_header::PlayerID.Get(p_); }
  uint32_t SequenceNr() const { return wire::maintenance_header::SequenceNr.Get(p_); }
  uint32_t CRC() const { return wire::maintenance_header::CRC.Get(p_); }
  void SetPacketClass(uint16_t v) { wire::maintenance_header::PacketClass.Put(p_, v); }
  void SetPacketType(uint16_t v) { wire::maintenance_header::PacketType.Put(p_, v); }
  void SetConnectionID(uint32_t v) { wire::maintenance_header::ConnectionID.Put(p_, v); }
  void SetPlayerID(uint32_t v) { wire::maintenance_header::PlayerID.Put(p_, v); }
  void SetSequenceNr(uint32_t v) { wire::maintenance_header::SequenceNr.Put(p_, v); }
  void SetCRC(uint32_t v) { wire::maintenance_header::CRC.Put(p_, v); }

 private:
  uint8_t* p_;
};

class TPacket : public TPacketMemoryStream {
 public:
  std::string PeerIP;     // remote address (dotted text)
  uint16_t PeerPort = 0;  // remote UDP port
  std::string LocalIP;    // local address it arrived on / must leave from
  // Outgoing: PeerIP as its connection keeps it parsed (IPv4, network order); 0: not parsed.
  uint32_t PeerAddress = 0;
  // Voice: when the server's transport took the frame in (its clock, ns); relayed copies keep the
  // original's, so the sender can tell how long a copy has waited. 0 = not stamped.
  int64_t ReceivedNs = 0;

  // Datagram objects are recycled (common/block_pool.h): the relay makes them on one thread and frees
  // them on another.
  static void* operator new(size_t size);
  static void operator delete(void* object, size_t size) noexcept;

  void SetPeer(std::string peerIP, uint16_t peerPort, std::string localIP);
  // Loads the source's bytes and addressing; position 0.
  void CopyPacket(const TPacket& source);
  // A new packet holding a copy of this one (CopyPacket).
  TPacketPtr Clone() const;

  uint16_t FirstWord() const {
    return Size() >= wire::any_header::PacketClass.End() ? wire::any_header::PacketClass.Get(Memory()) : 0;
  }
  bool IsCommand() const { return Size() >= CommandHeaderSize && FirstWord() == pcCommand; }
  bool IsAck() const { return Size() >= AckHeaderSize && FirstWord() == pcAck; }
  bool IsVoiceC2S() const { return Size() >= VoiceC2SHeaderSize && FirstWord() == pcVoiceC2S; }
  bool IsVoiceS2C() const { return Size() >= VoiceS2CHeaderSize && FirstWord() == pcVoiceS2C; }
  bool IsMaintenance() const { return Size() >= MaintenanceHeaderSize && FirstWord() == pcMaintenance; }
  bool IsVoice() const { return IsVoiceC2S() || IsVoiceS2C(); }

  // Header views; each raises EAssertionFailed when the datagram is not of that class.
  TCommandHeader CommandHeader();
  TAckHeader AckHeader();
  TVoiceC2SHeader VoiceC2SHeader();
  TVoiceS2CHeader VoiceS2CHeader();
  TMaintenanceHeader MaintenanceHeader();

  // The PlayerID / ConnectionID of any valid class; EPacket "Invalid Packet" otherwise.
  uint32_t GetPlayerID() const;
  uint32_t GetConnectionID() const;
  // COMMAND and MAINTENANCE: store the CRC-32 of the datagram (CRC field zero). Others: nothing.
  void UpdateCRC();
  // COMMAND and MAINTENANCE: whether the stored CRC matches; the bytes are left unchanged. Others: true.
  bool CheckCRC();
  // Belongs to a class and, for COMMAND and MAINTENANCE, has a correct CRC. Never raises.
  bool IsValid();
};

// New datagrams with a zeroed header of the class, ids filled in, position at the end of the header.
TPacketPtr NewCommandPacket(uint16_t packetType, uint32_t connectionID, uint32_t playerID);
TPacketPtr NewMaintenancePacket(uint16_t packetType, uint32_t connectionID, uint32_t playerID);
TPacketPtr NewAckPacket(uint16_t resendCount, uint32_t connectionID, uint32_t playerID, uint32_t sequenceNr);
TPacketPtr NewVoiceC2SPacket(uint8_t voiceTarget, uint8_t voiceAttr, uint32_t connectionID, uint32_t playerID,
                             uint16_t voiceExtra);
TPacketPtr NewVoiceS2CPacket(uint8_t voiceTarget, uint8_t voiceAttr, uint32_t connectionID, uint32_t playerID,
                             uint16_t voiceExtra, uint32_t speakerID, uint16_t speakerCounter);

}  // namespace vx
