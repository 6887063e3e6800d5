// The machine's own addresses, for the "Your Ip's" list of the console.
#pragma once

#include <string>
#include <vector>

namespace vx {

// The IPv4 addresses of the machine's interfaces as dotted texts, in
// interface order, loopback left out. Any thread.
std::vector<std::string> LocalAddresses();

}  // namespace vx
