// Generated passwords for the first-run accounts.
#pragma once

#include <string>

namespace vx {

// length characters, each drawn uniformly from "abcdefghijklmnopqrstuvwxyz1234567890"
// using the kernel's cryptographic random source (getrandom). Any thread.
std::string RandomPassword(size_t length);

}  // namespace vx
