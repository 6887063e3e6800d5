// Recycled memory blocks of one size for the datagrams of the voice path.
//
// A relay makes every datagram on one thread (the session thread) and frees
// it on another (the sender), the pattern the system allocator handles worst:
// each block then travels through the allocator's shared bins under its lock.
// A TBlockPool keeps freed blocks for reuse instead: each thread has a small
// cache of its own, and blocks move between the caches and one shared list in
// batches, so most takes and gives touch no lock at all. What the pool keeps
// is bounded; beyond that, blocks go back to the system.
//
// Any thread. Under AddressSanitizer the pools hand every request to the
// system allocator, so that use after free is still caught.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/mutex.h"

namespace vx {

class TBlockPool {
 public:
  // index: the pool's slot in each thread's caches (0 <= index < kMaxPools). A pool must outlive every
  // thread that used it: keep pools in static storage.
  TBlockPool(size_t blockSize, size_t index);
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;

  static constexpr size_t kMaxPools = 2;
  static constexpr size_t kBatch = 64;             // blocks moved between a cache and the shared list at once
  static constexpr size_t kMaxShared = 64 * 1024;  // blocks kept in the shared list at most

  // A block of BlockSize() bytes (uninitialised); raises std::bad_alloc when memory is exhausted.
  void* Take();
  // Returns a block that Take handed out.
  void Give(void* block) noexcept;
  size_t BlockSize() const { return size_; }
  // False under AddressSanitizer: every block then comes from the system and goes back to it.
  static bool Pooling();

  // Called by a thread's cache when the thread ends.
  void TakeBack(std::vector<void*>& blocks) noexcept;

 private:
  // This thread's cache of the pool.
  std::vector<void*>& Cache();

  const size_t size_;
  const size_t index_;
  TMutex lock_;
  std::vector<void*> shared_ GUARDED_BY(lock_);
};

// The pools of the datagram path: 1024-byte datagram buffers, and TPacket objects.
TBlockPool& DatagramBufferPool();
TBlockPool& PacketObjectPool(size_t objectSize);

}  // namespace vx
