// The few datagrams the reference relay (bench/reference_relay.cpp) knows.
// It stands for what the machine allows, so it has no protocol beyond these:
// a member joins a group with a JOIN datagram (answered by an echo of it), and
// every other datagram from a member is copied unchanged to the other members
// of its group.
#pragma once

#include <cstdint>
#include <cstring>

namespace vx::tools {

constexpr uint32_t kRelayJoinMagic = 0x4E4F4A52;   // "RJON"
constexpr uint32_t kRelayLeaveMagic = 0x56454C52;  // "RLEV"
constexpr size_t kRelayControlSize = 12;           // magic, group, token (all u32, little-endian)

struct TRelayControl {
  uint32_t Magic = 0;
  uint32_t Group = 0;
  uint32_t Token = 0;
};

inline void WriteRelayControl(const TRelayControl& c, uint8_t* out) {
  std::memcpy(out, &c.Magic, 4);
  std::memcpy(out + 4, &c.Group, 4);
  std::memcpy(out + 8, &c.Token, 4);
}

// True for a JOIN or LEAVE datagram.
inline bool ReadRelayControl(const uint8_t* data, size_t size, TRelayControl& c) {
  if (size != kRelayControlSize) return false;
  std::memcpy(&c.Magic, data, 4);
  std::memcpy(&c.Group, data + 4, 4);
  std::memcpy(&c.Token, data + 8, 4);
  return c.Magic == kRelayJoinMagic || c.Magic == kRelayLeaveMagic;
}

}  // namespace vx::tools
