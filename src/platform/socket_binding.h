// One address/port pair a listening socket binds to. An empty IP means every
// local address. The list for a listening server comes from BindAddresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx {

struct TSocketBinding {
  std::string IP;  // dotted IPv4 text, or empty for all local addresses
  uint16_t Port = 0;
};
using TSocketBindings = std::vector<TSocketBinding>;

}  // namespace vx
