// Command-line options of the tools: "--name=value", "--name value" and
// "--flag", checked against the list of names a tool knows, plus bare
// positional words.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vx::tools {

class TOptions {
 public:
  // valued: names that take a value; flags: names that take none. Returns false with a one-line error.
  bool Parse(int argc, char** argv, const std::set<std::string>& valued, const std::set<std::string>& flags,
             std::string& error);
  bool Has(const std::string& name) const { return values_.count(name) > 0; }
  std::string Text(const std::string& name, const std::string& fallback = {}) const;
  // Every value given for a name that may repeat, in order.
  std::vector<std::string> All(const std::string& name) const;
  // A whole number within [low, high]; false with an error naming the option otherwise.
  bool Integer(const std::string& name, int64_t fallback, int64_t low, int64_t high, int64_t& value,
               std::string& error) const;
  bool Number(const std::string& name, double fallback, double low, double high, double& value,
              std::string& error) const;
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  std::multimap<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// "1,2,4" as numbers within [low, high]; false with an error otherwise.
bool ParseIntegerList(const std::string& text, int64_t low, int64_t high, std::vector<int64_t>& values,
                      std::string& error);

}  // namespace vx::tools
