/*
 * Take looks in the calling thread's cache first, then moves up to kBatch blocks over from the
 * shared list, and only then asks malloc. Give fills the same cache and spills one batch when it
 * reaches 2 * kBatch. Spills, slot changes and ending threads all return blocks through TakeBack,
 * and lock_ covers just the shared list.
 */
#include "common/block_pool.h"

#include <array>
#include <cstdlib>
#include <new>

namespace vx {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

// A thread's own blocks of each pool; given back to the pools when the thread ends.
struct TThreadCaches {
  std::array<std::vector<void*>, TBlockPool::kMaxPools> Blocks;
  // Null until a pool first uses the slot.
  std::array<TBlockPool*, TBlockPool::kMaxPools> Owners{};
  ~TThreadCaches() {
    for (size_t i = 0; i < Blocks.size(); ++i)
      if (Owners[i]) Owners[i]->TakeBack(Blocks[i]);
  }
};

TThreadCaches& Caches() {
  thread_local TThreadCaches caches;
  return caches;
}

void* SystemBlock(size_t size) {
  void* block = std::malloc(size);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

bool TBlockPool::Pooling() { return kPooling; }

TBlockPool::TBlockPool(size_t blockSize, size_t index) : size_(blockSize), index_(index) {}

std::vector<void*>& TBlockPool::Cache() {
  TThreadCaches& caches = Caches();
  // A slot that served another pool before (tests make pools of their own) returns its blocks first.
  if (caches.Owners[index_] != this) {
    // TakeBack leaves the vector empty, so this pool cannot hand out blocks of the former owner's
    // size.
    if (caches.Owners[index_]) caches.Owners[index_]->TakeBack(caches.Blocks[index_]);
    caches.Owners[index_] = this;
  }
  return caches.Blocks[index_];
}

void* TBlockPool::Take() {
  if (!kPooling) return SystemBlock(size_);
  std::vector<void*>& mine = Cache();
  if (mine.empty()) {
    TLockGuard guard(lock_);
    const size_t n = std::min(kBatch, shared_.size());
    // Copied before the shared list shrinks: if the insert throws, the blocks are still listed
    // there.
    mine.insert(mine.end(), shared_.end() - static_cast<std::ptrdiff_t>(n), shared_.end());
    shared_.resize(shared_.size() - n);
  }
  if (mine.empty()) return SystemBlock(size_);
  void* block = mine.back();
  mine.pop_back();
  return block;
}

void TBlockPool::Give(void* block) noexcept {
  if (!block) return;
  if (!kPooling) {
    std::free(block);
    return;
  }
  std::vector<void*>& mine = Cache();
  try {
    mine.push_back(block);
  } catch (...) {
    std::free(block);
    return;
  }
  if (mine.size() < 2 * kBatch) return;
  // Keep one batch; the other goes to the shared list for the threads that take.
  std::vector<void*> spill(mine.end() - static_cast<std::ptrdiff_t>(kBatch), mine.end());
  mine.resize(mine.size() - kBatch);
  TakeBack(spill);
}

void TBlockPool::TakeBack(std::vector<void*>& blocks) noexcept {
  {
    TLockGuard guard(lock_);
    // With 65530 blocks shared, a batch of 64 adds 6 and the other 58 are freed below, outside the
    // lock.
    while (!blocks.empty() && shared_.size() < kMaxShared) {
      try {
        shared_.push_back(blocks.back());
      } catch (...) {
        break;
      }
      // Popped only after the push succeeded, so a block whose push failed is still freed below.
      blocks.pop_back();
    }
  }
  for (void* block : blocks) std::free(block);
  blocks.clear();
}

TBlockPool& DatagramBufferPool() {
  static TBlockPool pool(1024, 0);
  return pool;
}

TBlockPool& PacketObjectPool(size_t objectSize) {
  // The first call fixes the size; later calls get the same pool whatever they pass.
  static TBlockPool pool(objectSize, 1);
  return pool;
}

}  // namespace vx
