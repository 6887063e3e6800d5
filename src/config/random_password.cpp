#include "config/random_password.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace vx {

std::string RandomPassword(size_t length) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz1234567890";
  constexpr unsigned kCount = sizeof kChars - 1;  // 36
  // Bytes at or above 252 (= 7 * 36) are dropped so that every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kCount;
  std::string out;
  out.reserve(length);
  unsigned char buf[64];
  while (out.size() < length) {
    ssize_t n = getrandom(buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    for (ssize_t i = 0; i < n && out.size() < length; ++i)
      if (buf[i] < kLimit) out += kChars[buf[i] % kCount];
  }
  return out;
}

}  // namespace vx
