#include "config/platform_name.h"

#include <gtest/gtest.h>

#include "config/process_state.h"

namespace vx {
namespace {

TEST(PlatformName, DecodesToLinux) {
  BuildPlatformName();
  EXPECT_EQ(PlatformName, "Linux");
}

TEST(PlatformName, DecodingRules) {
  // Key 0: the first byte passes unchanged; later ones are XORed with bits 8-15 of the running sum.
  EXPECT_EQ(DecodePlatformText("41", 0), "A");
  EXPECT_EQ(DecodePlatformText("4142", 0x0100), (std::string{char(0x41 ^ 0x01), char(0x42 ^ 0x01)}));
  // 0xFF + 0x01 carries into bit 8, changing the mask of the third byte.
  EXPECT_EQ(DecodePlatformText("FF0141", 0), (std::string{char(0xFF), char(0x01), char(0x41 ^ 0x01)}));
  // A pair that is not hexadecimal gives byte 0.
  EXPECT_EQ(DecodePlatformText("zz41", 0x2000), (std::string{char(0x20), char(0x41 ^ 0x20)}));
  EXPECT_EQ(DecodePlatformText("", 0x1234), "");
}

}  // namespace
}  // namespace vx
