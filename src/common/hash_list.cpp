/*
 * Formats keys as signed numbers: 0xFFFFFFFF gives "-1".
 */
#include "common/hash_list.h"

namespace vx {

std::string HashKeyText(uint32_t key) { return std::to_string(static_cast<int32_t>(key)); }

}  // namespace vx
