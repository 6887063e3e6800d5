#include "common/crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace vx {
namespace {

TEST(PacketCRC32Test, AgreesWithZlibOnRandomInputs) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 500; ++round) {
    size_t length = rng() % 3000;
    std::vector<uint8_t> data(length + 8);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // Also start at odd offsets so that unaligned reads are covered.
    size_t offset = rng() % 8;
    uint32_t expected = static_cast<uint32_t>(crc32(0L, data.data() + offset, static_cast<uInt>(length)));
    ASSERT_EQ(PacketCRC32(data.data() + offset, length), expected) << "length " << length;
  }
}

TEST(PacketCRC32Test, KnownValuesAndLimits) {
  EXPECT_EQ(PacketCRC32(nullptr, 0), 0u);  // the CRC of an empty range
  EXPECT_EQ(PacketCRC32("123456789", 9), 0xCBF43926u);
  std::vector<uint8_t> big(MaxCRCLength + 1, 0x55);
  EXPECT_EQ(PacketCRC32(big.data(), big.size()), 0xFFFFFFFFu);  // too long: not processed
  EXPECT_EQ(PacketCRC32(big.data(), MaxCRCLength),
            static_cast<uint32_t>(crc32(0L, big.data(), static_cast<uInt>(MaxCRCLength))));
}

}  // namespace
}  // namespace vx
