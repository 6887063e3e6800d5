/*
 * Decodes a stored hex string into PlatformName, which BuildPlatformName must set before other
 * code reads it.
 */
#include "config/platform_name.h"

#include "config/process_state.h"

namespace vx {

namespace {
const char kStoredPlatform[] = "1633342F22";
constexpr uint16_t kPlatformKey = 0x5A3C;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// Each byte is XORed with bits 8 to 15 of a running sum that starts at key and grows by the
// encoded byte, so order matters. A pair with a non-hex digit counts as 0; an odd last digit is
// dropped.
std::string DecodePlatformText(const std::string& hexPairs, uint16_t key) {
  std::string out;
  uint32_t acc = key;
  for (size_t i = 0; i + 1 < hexPairs.size(); i += 2) {
    int hi = HexDigit(hexPairs[i]), lo = HexDigit(hexPairs[i + 1]);
    uint8_t b = (hi < 0 || lo < 0) ? 0 : uint8_t(hi * 16 + lo);
    out += char(b ^ uint8_t((acc >> 8) & 0xFF));
    acc += b;
  }
  return out;
}

void BuildPlatformName() { PlatformName = DecodePlatformText(kStoredPlatform, kPlatformKey); }

}  // namespace vx
