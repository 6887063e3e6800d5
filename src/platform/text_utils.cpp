/*
 * Folds case, compares, trims, parses and splits byte strings without consulting the locale.
 * Comparison and case conversion go through Up and Low, which leave bytes outside the ASCII
 * letters unchanged, so UTF-8 sequences stay intact.
 */
#include "platform/text_utils.h"

#include <cctype>
#include <charconv>

namespace vx {

static char Up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
static char Low(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = Up(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = Low(c);
  return r;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Up(a[i]) != Up(b[i])) return false;
  return true;
}

bool StartsWithText(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

// The unsigned casts keep bytes from 128 up from being negative, and so counted as blanks, where
// char is signed.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

bool TryStrToInt(std::string_view s, long long& out) {
  std::string t = Trim(s);
  std::string_view v = t;
  // from_chars accepts a minus sign but no plus, so a leading plus is dropped first.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return false;
  long long r = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), r);
  // An out-of-range number or trailing text, as in 12x, fails and leaves out unchanged.
  if (ec != std::errc() || p != v.data() + v.size()) return false;
  out = r;
  return true;
}

// A final line feed adds no empty line, but one in the middle does: "a\n\nb\n" gives a, an empty
// line and b.
std::vector<std::string> SplitLines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    size_t end = nl == std::string_view::npos ? s.size() : nl;
    std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace vx
