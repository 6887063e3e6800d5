/*
 * Both lists store their items in a ring and keep a second record beside it: a byte total, or the
 * set of queued ids. Each Push changes the ring first, since a full ring raises. The second record
 * then still matches what is queued.
 */
#include "common/fifo_list.h"

namespace vx {

void CheckFIFOLimits(int64_t startItems, int64_t maxItems, int64_t growBy) {
  // The order decides the message: start 10 with maximum -1 reports this one, not the negative
  // parameter.
  if (maxItems < startItems) throw EFIFOList("StartItems if more than MaxItems");
  if (maxItems > 100000)
    throw EFIFOList(std::to_string(maxItems) + " Items is to much. A FifoList can contain 100.000 items");
  if (growBy > 10000)
    throw EFIFOList(std::to_string(growBy) + " Items is to much. A FifoList can grow with 10.000 items at a time max");
  if (startItems < 0 || maxItems < 0 || growBy < 0) throw EFIFOList("Negative parameter is not allowed");
}

void TFIFOList::Push(TPacketPtr packet) {
  if (!packet) return;
  // Read before the move empties packet.
  int32_t size = packet->Size();
  ring_.PushBack(std::move(packet));
  byteSize_ += size;
}

TPacketPtr TFIFOList::Pop() {
  if (ring_.Empty()) return nullptr;
  TPacketPtr packet = ring_.PopFront();
  byteSize_ -= packet->Size();
  return packet;
}

void TFIFOList_Playerid::Push(uint32_t id) {
  if (queued_.count(id)) return;
  // Room for every node there will be, so that Pop can keep the new one without allocating.
  if (spare_.empty()) spare_.reserve(queued_.size() + 1);
  ring_.PushBack(uint32_t{id});
  if (spare_.empty()) {
    queued_.insert(id);
    return;
  }
  auto node = std::move(spare_.back());
  spare_.pop_back();
  node.value() = id;
  queued_.insert(std::move(node));
}

bool TFIFOList_Playerid::Pop(uint32_t& id) {
  if (ring_.Empty()) return false;
  id = ring_.PopFront();
  // extract unlinks the node without freeing it, so a later Push can reuse it.
  if (auto node = queued_.extract(id)) spare_.push_back(std::move(node));
  return true;
}

bool TFIFOList_Playerid::Peek(uint32_t& id) {
  if (ring_.Empty()) return false;
  id = ring_.Front();
  return true;
}

void TFIFOList_Playerid::MoveFrontToBack() {
  // The pop frees a slot before the push, so even a full ring need not grow.
  if (!ring_.Empty()) ring_.PushBack(ring_.PopFront());
}

}  // namespace vx
