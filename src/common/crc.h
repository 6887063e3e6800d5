// CRC-32 of the voice protocol: the ISO-HDLC / zlib CRC (reflected polynomial
// 0xEDB88320, initial value 0xFFFFFFFF, result inverted), computed eight bytes
// at a time from precomputed tables. Thread-safe; no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

// The largest range PacketCRC32 processes; longer ranges yield 0xFFFFFFFF.
constexpr size_t MaxCRCLength = 65521;

// CRC-32 of length bytes at data. An empty range gives 0.
uint32_t PacketCRC32(const void* data, size_t length);

}  // namespace vx
