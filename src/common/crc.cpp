/*
 * Folds eight input bytes at a time into the CRC through tables built at compile time, then
 * finishes the remaining bytes singly.
 */
#include "common/crc.h"

#include <array>
#include <cstring>

namespace vx {

namespace {

using TCRCTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr TCRCTables MakeTables() {
  TCRCTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  // t[s][i] is the effect of byte i followed by s zero bytes, hence each table extends the
  // previous one.
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr TCRCTables Tables = MakeTables();

}  // namespace

uint32_t PacketCRC32(const void* data, size_t length) {
  if (length > MaxCRCLength) return 0xFFFFFFFFu;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  // Slicing-by-8: the data words are read little-endian, which is the host order here.
  while (length >= 8) {
    uint32_t lo, hi;
    // memcpy permits data at any alignment.
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= crc;
    // The first byte has seven more behind it and so uses Tables[7]; the last uses Tables[0].
    crc = Tables[7][lo & 0xFF] ^ Tables[6][(lo >> 8) & 0xFF] ^ Tables[5][(lo >> 16) & 0xFF] ^ Tables[4][lo >> 24] ^
          Tables[3][hi & 0xFF] ^ Tables[2][(hi >> 8) & 0xFF] ^ Tables[1][(hi >> 16) & 0xFF] ^ Tables[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) crc = (crc >> 8) ^ Tables[0][(crc ^ *p++) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the CRC and the packet views assume a little-endian host");

}  // namespace vx
