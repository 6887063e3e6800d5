// Text helpers shared by every subsystem. Texts are byte strings; case folding
// touches ASCII letters only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx {

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
bool StartsWithText(std::string_view s, std::string_view prefix);  // case-insensitive
std::string Trim(std::string_view s);                              // blanks and control characters
// Parses a whole decimal integer (optional sign, surrounding blanks allowed).
bool TryStrToInt(std::string_view s, long long& out);
std::vector<std::string> SplitLines(std::string_view s);  // LF or CRLF
// Capacities of the fixed-capacity short strings: the short one holds a name (player, nickname,
// account, password, channel, server) or a short text (a reason, a refusal); the long one a message, an
// address or a link. A short string is a length byte and that many bytes, wherever it is kept: in a
// datagram, a record, a form or the configuration.
constexpr size_t kShortStringCapacity = 29;
constexpr size_t kLongTextCapacity = 255;
// Cuts to at most n bytes, as the fixed-capacity short strings do.
inline std::string Cut(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

}  // namespace vx
