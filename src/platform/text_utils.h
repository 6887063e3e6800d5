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
// Cuts to at most n bytes, as the fixed-capacity short strings do.
inline std::string Cut(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

}  // namespace vx
