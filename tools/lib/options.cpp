/*
 * Sorts the command line into named values and bare words, then answers typed questions about
 * them. Parse runs first and stores options in argument order; a flag gets an empty value so that
 * Has can find it. Text picks the last value of a repeated name, All returns each of them, and
 * Integer and Number convert what Text gives. Failures come back as false with a message in error,
 * and a failed Parse keeps what it stored before the bad word.
 */
#include "options.h"

#include <cstdlib>

namespace vx::tools {

bool TOptions::Parse(int argc, char** argv, const std::set<std::string>& valued, const std::set<std::string>& flags,
                     std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "--" is too short to name an option and ends as an unknown one, as does a negative
    // number such as "-5".
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (arg == "-h") {
        values_.emplace("help", "");
        continue;
      }
      if (!arg.empty() && arg[0] == '-') {
        error = "unknown option \"" + arg + "\" (see --help)";
        return false;
      }
      positional_.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2), value;
    // The first '=' splits, so "--text=a=b" gives the name "text" and the value "a=b".
    const size_t equals = name.find('=');
    const bool hasValue = equals != std::string::npos;
    if (hasValue) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (flags.count(name)) {
      if (hasValue) {
        error = "option --" + name + " takes no value";
        return false;
      }
      values_.emplace(name, "");
    } else if (valued.count(name)) {
      if (!hasValue) {
        if (i + 1 >= argc) {
          error = "option --" + name + " needs a value";
          return false;
        }
        // The next word is taken whatever it looks like, even with leading dashes; advancing i
        // keeps the loop from reading it again.
        value = argv[++i];
      }
      values_.emplace(name, value);
    } else {
      error = "unknown option \"--" + name + "\" (see --help)";
      return false;
    }
  }
  return true;
}

std::string TOptions::Text(const std::string& name, const std::string& fallback) const {
  auto range = values_.equal_range(name);
  if (range.first == range.second) return fallback;
  // A multimap keeps equal names in insertion order, so the element before range.second is the
  // newest.
  return std::prev(range.second)->second;  // the last one given wins
}

std::vector<std::string> TOptions::All(const std::string& name) const {
  std::vector<std::string> all;
  auto range = values_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) all.push_back(it->second);
  return all;
}

bool TOptions::Integer(const std::string& name, int64_t fallback, int64_t low, int64_t high, int64_t& value,
                       std::string& error) const {
  if (!Has(name)) {
    // The fallback is not checked against low and high.
    value = fallback;
    return true;
  }
  const std::string text = Text(name);
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // The empty test is needed because strtoll reads "" as 0 with end at the terminator; "12x" stops
  // at the x.
  if (text.empty() || *end != '\0' || v < low || v > high) {
    error = "--" + name + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
            " (got \"" + text + "\")";
    return false;
  }
  value = v;
  return true;
}

bool TOptions::Number(const std::string& name, double fallback, double low, double high, double& value,
                      std::string& error) const {
  if (!Has(name)) {
    value = fallback;
    return true;
  }
  const std::string text = Text(name);
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Written as a negated range test so that NaN, which strtod accepts, is refused.
  if (text.empty() || *end != '\0' || !(v >= low && v <= high)) {
    error = "--" + name + " must be a number from " + std::to_string(low) + " to " + std::to_string(high) + " (got \"" +
            text + "\")";
    return false;
  }
  value = v;
  return true;
}

bool ParseIntegerList(const std::string& text, int64_t low, int64_t high, std::vector<int64_t>& values,
                      std::string& error) {
  values.clear();
  size_t start = 0;
  // With <= a trailing comma still yields one more, empty item: "1," sets start to 2, the size,
  // and is refused.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char* end = nullptr;
    long long v = std::strtoll(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || v < low || v > high) {
      error = "\"" + item + "\" is not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
      return false;
    }
    values.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace vx::tools
