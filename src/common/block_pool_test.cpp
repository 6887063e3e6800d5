#include "common/block_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "common/packets.h"

namespace vx {
namespace {

TEST(BlockPool, BlocksFreedOnOneThreadServeTakesOnAnother) {
  static TBlockPool pool(256, 0);  // pools live as long as the threads' caches (static storage)
  std::vector<void*> made;
  std::thread maker([&] {
    for (size_t i = 0; i < 4 * TBlockPool::kBatch; ++i) made.push_back(pool.Take());
  });
  maker.join();
  std::set<void*> given(made.begin(), made.end());
  ASSERT_EQ(given.size(), made.size());
  // The sender's side: frees them all, then ends (its cache goes back to the pool).
  std::thread freer([&] {
    for (void* block : made) {
      std::memset(block, 0xAB, 256);  // every byte is ours to write
      pool.Give(block);
    }
  });
  freer.join();
  size_t reused = 0;
  std::vector<void*> again;
  for (size_t i = 0; i < made.size(); ++i) {
    again.push_back(pool.Take());
    reused += given.count(again.back());
  }
  // Under AddressSanitizer every block comes from the system, so only the exchange itself is checked.
  if (TBlockPool::Pooling()) {
    EXPECT_EQ(reused, made.size());
  }
  for (void* block : again) pool.Give(block);
}

TEST(BlockPool, DatagramBuffersKeepTheirBytesAcrossCapacityChanges) {
  TPacketMemoryStream stream;
  std::vector<uint8_t> bytes(3000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  stream.Write(bytes.data(), 100);
  EXPECT_EQ(stream.Capacity(), 1024);
  stream.Write(bytes.data() + 100, 2900);  // grows out of the pooled size
  EXPECT_EQ(stream.Capacity(), 3072);
  EXPECT_EQ(std::memcmp(stream.Memory(), bytes.data(), 3000), 0);
  stream.SetSize(500);
  stream.SetCapacity(600);  // back into a pooled buffer
  EXPECT_EQ(stream.Capacity(), 1024);
  EXPECT_EQ(std::memcmp(stream.Memory(), bytes.data(), 500), 0);
  stream.SetCapacity(0);
  EXPECT_EQ(stream.Memory(), nullptr);
  auto packet = std::make_unique<TPacket>();  // a pooled object with a pooled buffer
  packet->Write(bytes.data(), 60);
  EXPECT_EQ(std::memcmp(packet->Memory(), bytes.data(), 60), 0);
}

}  // namespace
}  // namespace vx
