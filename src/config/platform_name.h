// The platform name shown after the version number ("Linux"), decoded at run
// time from a stored text so that it is not a plain string in the binary.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

// Decodes hexadecimal digit pairs: an accumulator starts at key; each pair
// gives a byte b (0 when the pair is not hexadecimal), the output character is
// b XOR bits 8-15 of the accumulator, then b is added to the accumulator.
std::string DecodePlatformText(const std::string& hexPairs, uint16_t key);

// Sets PlatformName from the stored text.
void BuildPlatformName();

}  // namespace vx
