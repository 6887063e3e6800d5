// First-in first-out rings of the transport.
//
// TFIFOList queues owned datagrams and keeps the byte total of what it holds;
// TFIFOList_Playerid queues player ids, each at most once. Both grow in steps
// up to a maximum and never shrink. Not thread-safe: the owner's lock guards them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/packets.h"
#include "platform/log_file.h"

namespace vx {

class EFIFOList : public ENamedError {
 public:
  explicit EFIFOList(const std::string& message) : ENamedError("EFIFOList", message) {}
};

// Checks the creation limits shared by both rings; raises EFIFOList.
void CheckFIFOLimits(int64_t startItems, int64_t maxItems, int64_t growBy);

// Ring storage shared by both lists.
template <typename T>
class TFIFORing {
 public:
  TFIFORing(int64_t startItems, int64_t maxItems, int64_t growBy) {
    CheckFIFOLimits(startItems, maxItems, growBy);
    try {
      items_.resize(static_cast<size_t>(startItems));
    } catch (const std::bad_alloc&) {
      throw EFIFOList("Can't allocate needed memory");
    }
    growBy_ = static_cast<int32_t>(growBy);
    maxItems_ = static_cast<int32_t>(maxItems);
  }
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
  // How many more items fit before a push raises.
  int32_t Room() const { return maxItems_ - count_; }
  bool Empty() const { return count_ == 0; }
  // The oldest item (Count() > 0).
  T& Front() { return items_[readIndex_]; }
  // i-th item from the oldest (0 <= i < Count()).
  T& At(int32_t i) { return items_[(readIndex_ + i) % items_.size()]; }
  void PushBack(T&& item) {
    if (count_ == Capacity()) Grow();
    items_[writeIndex_] = std::move(item);
    writeIndex_ = (writeIndex_ + 1) % Capacity();
    ++count_;
  }
  T PopFront() {
    T item = std::move(items_[readIndex_]);
    items_[readIndex_] = T{};
    readIndex_ = (readIndex_ + 1) % Capacity();
    --count_;
    return item;
  }

 private:
  void Grow() {
    int32_t capacity = Capacity();
    if (capacity >= maxItems_ || growBy_ == 0)
      throw EFIFOList("TFIFOList max items reached( " + std::to_string(capacity) + ", " + std::to_string(growBy_) +
                      ", " + std::to_string(maxItems_) + ")");
    int32_t newCapacity = std::min(capacity + growBy_, maxItems_);
    std::vector<T> grown(static_cast<size_t>(newCapacity));
    for (int32_t i = 0; i < count_; ++i) grown[i] = std::move(items_[(readIndex_ + i) % capacity]);
    items_ = std::move(grown);
    readIndex_ = 0;
    writeIndex_ = count_ % newCapacity;
  }

  std::vector<T> items_;
  int32_t growBy_ = 0;
  int32_t maxItems_ = 0;
  int32_t count_ = 0;
  int32_t writeIndex_ = 0;
  int32_t readIndex_ = 0;
};

class TFIFOList {
 public:
  TFIFOList(int64_t startItems, int64_t maxItems, int64_t growBy) : ring_(startItems, maxItems, growBy) {}

  // Queues the datagram (nullptr: nothing). Raises "TFIFOList max items reached( ...)" when full at the
  // maximum; the datagram is then released.
  void Push(TPacketPtr packet);
  // The oldest datagram, or nullptr when empty.
  TPacketPtr Pop();
  // The oldest datagram without taking it, or nullptr.
  TPacket* Peek() { return ring_.Empty() ? nullptr : ring_.Front().get(); }
  int32_t Count() const { return ring_.Count(); }
  bool Empty() const { return ring_.Empty(); }
  int32_t Capacity() const { return ring_.Capacity(); }
  int32_t Room() const { return ring_.Room(); }
  // Total size in bytes of the queued datagrams.
  int64_t ByteSize() const { return byteSize_; }

 private:
  TFIFORing<TPacketPtr> ring_;
  int64_t byteSize_ = 0;
};

class TFIFOList_Playerid {
 public:
  TFIFOList_Playerid(int64_t startItems, int64_t maxItems, int64_t growBy) : ring_(startItems, maxItems, growBy) {}

  // Queues id unless it is already queued.
  void Push(uint32_t id);
  // Takes the oldest id; false when empty.
  bool Pop(uint32_t& id);
  // The oldest id, left queued; false when empty.
  bool Peek(uint32_t& id);
  // Queues the oldest id again at the back: Pop then Push without touching the set.
  void MoveFrontToBack();
  int32_t Count() const { return ring_.Count(); }
  bool Empty() const { return ring_.Empty(); }
  bool Contains(uint32_t id) const { return queued_.count(id) != 0; }

 private:
  TFIFORing<uint32_t> ring_;
  std::unordered_set<uint32_t> queued_;  // the ids in ring_, so that Push is O(1)
  // Nodes of queued_ taken out by Pop, for the next Push: a connection is often served as soon as it is
  // queued, and a fresh node would cost an allocation and a free per datagram.
  std::vector<std::unordered_set<uint32_t>::node_type> spare_;
};

}  // namespace vx
