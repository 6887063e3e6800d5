// TShortString<N>: a text of fixed capacity N (kShortStringCapacity for names,
// nicknames, passwords and channel names; kLongTextCapacity for messages and
// addresses). Longer texts are cut to N bytes when assigned, so a record never
// holds more than its wire form can carry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text_utils.h"

namespace vx {

template <size_t N>
class TShortString {
 public:
  static constexpr size_t Capacity = N;

  TShortString() = default;
  TShortString(std::string_view s) : text_(s.substr(0, N)) {}
  TShortString(const char* s) : TShortString(std::string_view(s)) {}
  TShortString(const std::string& s) : TShortString(std::string_view(s)) {}
  TShortString& operator=(std::string_view s) {
    text_.assign(s.substr(0, N));
    return *this;
  }
  TShortString& operator=(const char* s) { return *this = std::string_view(s); }
  TShortString& operator=(const std::string& s) { return *this = std::string_view(s); }

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }
  operator std::string_view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }
  size_t size() const { return text_.size(); }
  void clear() { text_.clear(); }

  friend bool operator==(const TShortString& a, const TShortString& b) { return a.text_ == b.text_; }
  friend bool operator==(const TShortString& a, std::string_view b) { return a.text_ == b; }
  friend bool operator==(const TShortString& a, const std::string& b) { return a.text_ == b; }
  friend bool operator==(const TShortString& a, const char* b) { return a.text_ == b; }

 private:
  std::string text_;
};

using TShortString29 = TShortString<kShortStringCapacity>;
using TShortString255 = TShortString<kLongTextCapacity>;

}  // namespace vx
