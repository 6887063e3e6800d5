// The parameters of one web request (query string and form fields), bounded
// on entry. Used by one request thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx {

// Request parameters, by name without regard to case (the first of a repeated name wins). Bounded on
// entry: at most kMaxParams parameters, names cut to 64 and values to kMaxParamValue bytes.
class TWebParams {
 public:
  static constexpr size_t kMaxParams = 256;
  static constexpr size_t kMaxParamValue = 4096;
  void Add(std::string_view name, std::string_view value);
  // The value, or empty when missing.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace vx
