/*
 * Implements a growable byte buffer with a signed read/write position and, on top of it, building,
 * classifying, checksumming and addressing datagrams. Growing and shrinking run through
 * SetCapacity, which chooses pool or system memory by capacity alone, so capacity_ must match the
 * block in data_. The New...Packet functions start from NewHeader, which stores the class word
 * before a typed header view is taken. Payload is then appended at the position, and UpdateCRC
 * must come last because it covers the whole datagram. For a received datagram, IsValid settles
 * class and checksum without raising.
 */
#include "common/packets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/block_pool.h"
#include "common/crc.h"

namespace vx {

namespace {
const char* const PacketsSource = "common\\Packets";
// Serves both as the rounding unit and as the mark of a pooled buffer, so the pool's blocks must
// hold at least this many bytes.
constexpr int32_t CapacityStep = 1024;
}  // namespace

namespace {

// Buffers of exactly one capacity step, the size of every datagram on the voice path, come from a
// pool: they are made on one thread and freed on another. Other sizes come from the system.
uint8_t* AllocateBuffer(int32_t capacity) {
  if (capacity == CapacityStep) return static_cast<uint8_t*>(DatagramBufferPool().Take());
  void* block = std::malloc(static_cast<size_t>(capacity));
  if (!block) throw EStreamError("Result=nil");
  return static_cast<uint8_t*>(block);
}

// The capacity passed must be the one the buffer was allocated with, since it alone decides where
// the block goes back. A stream without a buffer has capacity 0 and reaches std::free(nullptr),
// which does nothing.
void FreeBuffer(uint8_t* data, int32_t capacity) {
  if (capacity == CapacityStep)
    DatagramBufferPool().Give(data);
  else
    std::free(data);
}

}  // namespace

TPacketMemoryStream::~TPacketMemoryStream() { FreeBuffer(data_, capacity_); }

// Resizes the buffer and keeps the bytes that fit. Both allocation paths get the new block before
// giving up the old one, so a failed allocation leaves the stream as it was.
void TPacketMemoryStream::SetCapacity(int32_t newCapacity) {
  if (newCapacity < 0) newCapacity = 0;
  // A request equal to the current size is taken exactly: with size 100 and capacity 1024, asking
  // for 100 moves the bytes from the pooled buffer to a 100-byte system block.
  if (newCapacity > 0 && newCapacity != size_) {
    // Rounds up, so 1024 stays 1024 and 1025 becomes (1025 + 1023) / 1024 * 1024 = 2048. The sum
    // is 64-bit because it can pass the int32_t range for requests near the maximum.
    int64_t rounded = (static_cast<int64_t>(newCapacity) + CapacityStep - 1) / CapacityStep * CapacityStep;
    if (rounded > std::numeric_limits<int32_t>::max()) throw EStreamError("Result=nil");
    newCapacity = static_cast<int32_t>(rounded);
  }
  if (newCapacity == capacity_) return;
  if (newCapacity == 0) {
    FreeBuffer(data_, capacity_);
    data_ = nullptr;
  } else if (newCapacity != CapacityStep && capacity_ != CapacityStep) {
    // Only reached when neither block is pooled, since realloc may not be given a pool block. With
    // data_ still null it acts as malloc. The result goes to a separate pointer so that data_
    // survives a failure.
    void* grown = std::realloc(data_, static_cast<size_t>(newCapacity));
    if (!grown) throw EStreamError("Result=nil");
    data_ = static_cast<uint8_t*>(grown);
  } else {
    // One of the two blocks is pooled, so the bytes have to be moved by hand between the two
    // allocators.
    uint8_t* moved = AllocateBuffer(newCapacity);
    if (data_) std::memcpy(moved, data_, static_cast<size_t>(std::min(capacity_, newCapacity)));
    FreeBuffer(data_, capacity_);
    data_ = moved;
  }
  capacity_ = newCapacity;
  if (size_ > capacity_) size_ = capacity_;
}

void* TPacket::operator new(size_t size) {
  // A derived class of another size does not fit the pool's blocks and goes to the global
  // allocator. operator delete repeats the same size test so that each object returns to where it
  // came from.
  return size == sizeof(TPacket) ? PacketObjectPool(sizeof(TPacket)).Take() : ::operator new(size);
}

void TPacket::operator delete(void* object, size_t size) noexcept {
  if (size == sizeof(TPacket))
    PacketObjectPool(sizeof(TPacket)).Give(object);
  else
    ::operator delete(object);
}

// Growth adds zero bytes and shrinking cuts the tail. The capacity follows in both directions, so
// this can release memory and move the buffer, which invalidates header views.
void TPacketMemoryStream::SetSize(int32_t newSize) {
  if (newSize < 0) newSize = 0;
  int32_t oldPosition = position_;
  // Saved first because SetCapacity lowers size_ itself when the new capacity is smaller.
  int32_t oldSize = size_;
  SetCapacity(newSize);
  if (newSize > oldSize) std::memset(data_ + oldSize, 0, static_cast<size_t>(newSize - oldSize));
  size_ = newSize;
  if (oldPosition > newSize) position_ = newSize;
}

// Gives the buffer back, so Memory() is null until the stream grows again.
void TPacketMemoryStream::Clear() {
  SetCapacity(0);
  size_ = 0;
  position_ = 0;
}

int32_t TPacketMemoryStream::Read(void* buffer, int32_t count) {
  if (position_ < 0) throw EAssertionFailed("TPacketMemoryStream.Read: FPosition < 0", PacketsSource);
  if (count <= 0) return 0;
  // Negative when the position lies past the end, which reads as zero bytes rather than as an
  // error.
  int32_t available = size_ - position_;
  if (available <= 0) return 0;
  if (available > count) available = count;
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(available));
  position_ += available;
  return available;
}

int32_t TPacketMemoryStream::WriteGrowing(const void* buffer, int32_t count) {
  if (position_ < 0) throw EAssertionFailed("TPacketMemoryStream.Write: FPosition < 0", PacketsSource);
  if (count <= 0) return 0;
  // Computed in 64 bits, as position plus count can exceed int32_t.
  int64_t end = static_cast<int64_t>(position_) + count;
  if (end > std::numeric_limits<int32_t>::max()) throw EStreamError("Result=nil");
  if (end > size_) {
    // Grows only when the room is missing, so a write never shrinks the buffer. At position 1020
    // with capacity 1024, writing 10 bytes ends at 1030 and raises the capacity to 2048.
    if (end > capacity_) SetCapacity(static_cast<int32_t>(end));
    // A write after a seek past the end leaves no stale bytes in the gap.
    if (position_ > size_) std::memset(data_ + size_, 0, static_cast<size_t>(position_ - size_));
    size_ = static_cast<int32_t>(end);
  }
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
  position_ = static_cast<int32_t>(end);
  return count;
}

// The target is clamped to int32_t but not to the contents. Seek(-5, soBeginning) succeeds and
// leaves -5, and a later Read raises; a position past the end is filled with zeros by the next
// write.
int32_t TPacketMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
  int64_t target = base + offset;
  if (target > std::numeric_limits<int32_t>::max()) target = std::numeric_limits<int32_t>::max();
  if (target < std::numeric_limits<int32_t>::min()) target = std::numeric_limits<int32_t>::min();
  position_ = static_cast<int32_t>(target);
  return position_;
}

void TPacketMemoryStream::ReadBuffer(void* buffer, int32_t count) {
  // On a short read the bytes that were available have already been copied and the position has
  // moved to the end before this raises.
  if (count > 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TPacketMemoryStream::LoadFromStream(const TPacketMemoryStream& source) {
  LoadFromBuffer(source.data_, source.size_);
}

void TPacketMemoryStream::LoadFromBuffer(const void* data, int32_t count) {
  if (count < 0) count = 0;
  position_ = 0;
  // May move data_, so the copy below must follow it. With a count of 0 the source pointer is not
  // touched.
  SetSize(count);
  if (count > 0) std::memcpy(data_, data, static_cast<size_t>(count));
}

void TPacketMemoryStream::WriteZeros(int32_t count) {
  if (count <= 0) return;
  int32_t start = position_;
  if (start < 0) throw EAssertionFailed("TPacketMemoryStream.Write: FPosition < 0", PacketsSource);
  int64_t end = static_cast<int64_t>(start) + count;
  if (end > std::numeric_limits<int32_t>::max()) throw EStreamError("Result=nil");
  // Also zeroes any gap between the old end and start. The memset below is still needed for bytes
  // that already existed in the range.
  if (end > size_) SetSize(static_cast<int32_t>(end));  // new bytes are zeroed
  std::memset(data_ + start, 0, static_cast<size_t>(count));
  position_ = static_cast<int32_t>(end);
}

uint8_t TPacketMemoryStream::ReadU8() {
  uint8_t v;
  ReadBuffer(&v, 1);
  return v;
}

uint16_t TPacketMemoryStream::ReadU16() {
  uint16_t v;
  ReadBuffer(&v, 2);
  return v;
}

uint32_t TPacketMemoryStream::ReadU32() {
  uint32_t v;
  ReadBuffer(&v, 4);
  return v;
}

// A zero byte inside the text is written as it is, and ReadCString would end the text there.
void TPacketMemoryStream::WriteCString(std::string_view text) {
  if (!text.empty()) Write(text.data(), static_cast<int32_t>(text.size()));
  WriteU8(0);
}

std::string TPacketMemoryStream::ReadCString() {
  std::string text;
  if (position_ < 0) throw EAssertionFailed("TPacketMemoryStream.Read: FPosition < 0", PacketsSource);
  if (position_ >= size_) return text;
  for (;;) {
    uint8_t c = data_[position_++];
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
    // For the 3 bytes "ab" plus zero, reading from 0 stops here at position 2 with the terminator
    // unread. For "abc" without a terminator the result is "ab", and a second call starting on the
    // last byte returns "c".
    if (position_ >= size_ - 1) break;
  }
  return text;
}

// Takes capacity + 1 bytes whatever the text, so the fields after it keep their offsets. With
// capacity 3, "hello" becomes 3, h, e, l; "hi" becomes 2, h, i, 0.
void TPacketMemoryStream::WriteShortString(std::string_view text, int32_t capacity) {
  if (capacity < 0) capacity = 0;
  if (capacity > 255) capacity = 255;
  int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), static_cast<size_t>(capacity)));
  WriteU8(static_cast<uint8_t>(length));
  if (length > 0) Write(text.data(), length);
  WriteZeros(capacity - length);
}

std::string TPacketMemoryStream::ReadShortString(int32_t capacity) {
  // A short string holds at most 255 characters: its length is one byte.
  capacity = std::clamp(capacity, 0, 255);
  uint8_t buffer[256];
  // Reads the whole field, padding included, so the position ends on the next field. The largest
  // case, 1 + 255 bytes, exactly fills the buffer.
  ReadBuffer(buffer, capacity + 1);
  // The length byte comes from the datagram and may exceed the field: with capacity 29, a stored
  // 200 yields 29 characters.
  int32_t length = std::min<int32_t>(buffer[0], capacity);
  return std::string(reinterpret_cast<const char*>(buffer + 1), static_cast<size_t>(length));
}

void TPacket::SetPeer(std::string peerIP, uint16_t peerPort, std::string localIP) {
  PeerIP = std::move(peerIP);
  // The parsed form belonged to the previous PeerIP, so it is reset to "not parsed".
  PeerAddress = 0;
  PeerPort = peerPort;
  LocalIP = std::move(localIP);
}

void TPacket::CopyPacket(const TPacket& source) {
  LoadFromStream(source);
  PeerIP = source.PeerIP;
  PeerAddress = source.PeerAddress;
  PeerPort = source.PeerPort;
  LocalIP = source.LocalIP;
  ReceivedNs = source.ReceivedNs;
  SetPosition(0);
}

TPacketPtr TPacket::Clone() const {
  auto copy = std::make_unique<TPacket>();
  copy->CopyPacket(*this);
  return copy;
}

// The class check includes the minimum length, so the fields of the returned view lie inside the
// datagram. The other header accessors work the same way.
TCommandHeader TPacket::CommandHeader() {
  if (!IsCommand()) throw EAssertionFailed("Udp packet is not a COMMAND packet", PacketsSource);
  return TCommandHeader(Memory());
}

TAckHeader TPacket::AckHeader() {
  if (!IsAck()) throw EAssertionFailed("Udp packet is not a ACK packet", PacketsSource);
  return TAckHeader(Memory());
}

TVoiceC2SHeader TPacket::VoiceC2SHeader() {
  if (!IsVoiceC2S()) throw EAssertionFailed("Udp packet is not a VOICEC2S packet", PacketsSource);
  return TVoiceC2SHeader(Memory());
}

TVoiceS2CHeader TPacket::VoiceS2CHeader() {
  if (!IsVoiceS2C()) throw EAssertionFailed("Udp packet is not a VOICES2C packet", PacketsSource);
  return TVoiceS2CHeader(Memory());
}

TMaintenanceHeader TPacket::MaintenanceHeader() {
  if (!IsMaintenance()) throw EAssertionFailed("Udp packet is not a MAINTENANCE packet", PacketsSource);
  return TMaintenanceHeader(Memory());
}

namespace {
// Offset of the CRC field of a checksummed class, 0 for a class without one, -1 for no class. One look
// at the first word: the sender asks this of every datagram.
int32_t CRCOffset(const TPacket& p) {
  const int32_t size = p.Size();
  switch (p.FirstWord()) {
    case pcCommand:
      return size >= CommandHeaderSize ? wire::command_header::CRC.Offset : -1;
    case pcMaintenance:
      return size >= MaintenanceHeaderSize ? wire::maintenance_header::CRC.Offset : -1;
    case pcAck:
      return size >= AckHeaderSize ? 0 : -1;
    case pcVoiceC2S:
      return size >= VoiceC2SHeaderSize ? 0 : -1;
    case pcVoiceS2C:
      return size >= VoiceS2CHeaderSize ? 0 : -1;
    default:
      return -1;
  }
}
}  // namespace

uint32_t TPacket::GetPlayerID() const {
  // One layout serves all five classes because the ids are read through any_header; offset 0
  // passes too, as classes without a CRC also carry ids.
  if (CRCOffset(*this) >= 0) return wire::any_header::PlayerID.Get(Memory());
  throw EPacket("Invalid Packet");
}

uint32_t TPacket::GetConnectionID() const {
  if (CRCOffset(*this) >= 0) return wire::any_header::ConnectionID.Get(Memory());
  throw EPacket("Invalid Packet");
}

void TPacket::UpdateCRC() {
  int32_t offset = CRCOffset(*this);
  if (offset < 0) throw EPacket("Invalid Packet");
  if (offset == 0) return;
  // The CRC is computed over the datagram with its own field at zero, and CheckCRC does the same.
  // Any later change to header or payload requires another call.
  PutU32(Memory() + offset, 0);
  PutU32(Memory() + offset, PacketCRC32(Memory(), static_cast<size_t>(Size())));
}

bool TPacket::CheckCRC() {
  int32_t offset = CRCOffset(*this);
  if (offset < 0) throw EPacket("Invalid Packet");
  if (offset == 0) return true;
  uint32_t stored = GetU32(Memory() + offset);
  // The buffer is altered for the duration of the computation and then restored, which is why this
  // method is not const and must not run while another thread reads the packet.
  PutU32(Memory() + offset, 0);
  uint32_t computed = PacketCRC32(Memory(), static_cast<size_t>(Size()));
  PutU32(Memory() + offset, stored);
  return stored == computed;
}

bool TPacket::IsValid() {
  int32_t offset = CRCOffset(*this);
  // Returning here keeps CheckCRC from raising on a datagram without a class.
  if (offset < 0) return false;
  return offset == 0 || CheckCRC();
}

namespace {
// Leaves the position after the header so that payload writes append. Header fields the callers do
// not set stay zero.
TPacketPtr NewHeader(int32_t size, uint16_t packetClass) {
  auto p = std::make_unique<TPacket>();
  p->SetSize(size);  // zeroed
  // Must precede the typed accessors, which raise unless the class word matches.
  wire::any_header::PacketClass.Put(p->Memory(), packetClass);
  p->SetPosition(size);
  return p;
}
}  // namespace

// Sequence number, resend count, fragments left and CRC stay zero for the caller to fill in.
TPacketPtr NewCommandPacket(uint16_t packetType, uint32_t connectionID, uint32_t playerID) {
  auto p = NewHeader(CommandHeaderSize, pcCommand);
  auto h = p->CommandHeader();
  h.SetPacketType(packetType);
  h.SetConnectionID(connectionID);
  h.SetPlayerID(playerID);
  return p;
}

// Sequence number and CRC stay zero; the CRC has to be set with UpdateCRC once the payload is
// complete.
TPacketPtr NewMaintenancePacket(uint16_t packetType, uint32_t connectionID, uint32_t playerID) {
  auto p = NewHeader(MaintenanceHeaderSize, pcMaintenance);
  auto h = p->MaintenanceHeader();
  h.SetPacketType(packetType);
  h.SetConnectionID(connectionID);
  h.SetPlayerID(playerID);
  return p;
}

TPacketPtr NewAckPacket(uint16_t resendCount, uint32_t connectionID, uint32_t playerID, uint32_t sequenceNr) {
  auto p = NewHeader(AckHeaderSize, pcAck);
  auto h = p->AckHeader();
  // In this class the packet type field carries the resend count of the copy being acknowledged.
  h.SetPacketType(resendCount);
  h.SetConnectionID(connectionID);
  h.SetPlayerID(playerID);
  h.SetSequenceNr(sequenceNr);
  return p;
}

// The voice counter stays zero and is left to the caller.
TPacketPtr NewVoiceC2SPacket(uint8_t voiceTarget, uint8_t voiceAttr, uint32_t connectionID, uint32_t playerID,
                             uint16_t voiceExtra) {
  auto p = NewHeader(VoiceC2SHeaderSize, pcVoiceC2S);
  auto h = p->VoiceC2SHeader();
  h.SetVoiceTarget(voiceTarget);
  h.SetVoiceAttr(voiceAttr);
  h.SetConnectionID(connectionID);
  h.SetPlayerID(playerID);
  h.SetVoiceExtra(voiceExtra);
  return p;
}

// Sets the speaker's counter, while the voice counter inherited from the client header stays zero.
TPacketPtr NewVoiceS2CPacket(uint8_t voiceTarget, uint8_t voiceAttr, uint32_t connectionID, uint32_t playerID,
                             uint16_t voiceExtra, uint32_t speakerID, uint16_t speakerCounter) {
  auto p = NewHeader(VoiceS2CHeaderSize, pcVoiceS2C);
  auto h = p->VoiceS2CHeader();
  h.SetVoiceTarget(voiceTarget);
  h.SetVoiceAttr(voiceAttr);
  h.SetConnectionID(connectionID);
  h.SetPlayerID(playerID);
  h.SetVoiceExtra(voiceExtra);
  h.SetSpeakerID(speakerID);
  h.SetSpeakerCounter(speakerCounter);
  return p;
}

}  // namespace vx
