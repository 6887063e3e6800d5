#include "metrics/exposition.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace vx {

namespace {

bool NameChar(char c, bool first, bool colon) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
  return letter || (!first && c >= '0' && c <= '9');
}

bool ValidName(std::string_view name, bool colon) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (!NameChar(name[i], i == 0, colon)) return false;
  return true;
}

// Backslash and line feed escaped, and the double quote too when quotes is set.
std::string Escape(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '\\' || (quotes && c == '"')) out += '\\';
      out += c;
    }
  }
  return out;
}

const char* TypeName(TMetricType type) {
  switch (type) {
    case TMetricType::Counter:
      return "counter";
    case TMetricType::Gauge:
      return "gauge";
    case TMetricType::Histogram:
      return "histogram";
  }
  return "untyped";
}

}  // namespace

bool ValidMetricName(std::string_view name) { return ValidName(name, true); }

// Names starting with "__" are reserved for the scraper's own use.
bool ValidLabelName(std::string_view name) { return ValidName(name, false) && name.substr(0, 2) != "__"; }

std::string EscapeLabelValue(std::string_view value) { return Escape(value, true); }

std::string EscapeHelpText(std::string_view text) { return Escape(text, false); }

std::string FormatMetricValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  // Plain decimals in the usual range ("0.0005", not "5e-04"); exponents only far outside it.
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e15);
  auto [end, ec] = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                         : std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : "NaN";
}

void TExpositionWriter::Family(std::string_view name, TMetricType type, std::string_view help) {
  if (!ValidMetricName(name)) throw std::invalid_argument("invalid metric name: " + std::string(name));
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  text_ += EscapeHelpText(help);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += TypeName(type);
  text_ += '\n';
}

void TExpositionWriter::SampleText(std::string_view name, const TMetricLabels& labels, const std::string& value) {
  if (!ValidMetricName(name)) throw std::invalid_argument("invalid metric name: " + std::string(name));
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    bool first = true;
    for (const auto& [label, labelValue] : labels) {
      if (!ValidLabelName(label)) throw std::invalid_argument("invalid label name: " + label);
      if (!first) text_ += ',';
      first = false;
      text_ += label;
      text_ += "=\"";
      text_ += EscapeLabelValue(labelValue);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
  text_ += value;
  text_ += '\n';
}

void TExpositionWriter::Sample(std::string_view name, const TMetricLabels& labels, double value) {
  SampleText(name, labels, FormatMetricValue(value));
}

void TExpositionWriter::Sample(std::string_view name, const TMetricLabels& labels, uint64_t value) {
  SampleText(name, labels, std::to_string(value));
}

void TExpositionWriter::Sample(std::string_view name, const TMetricLabels& labels, int64_t value) {
  SampleText(name, labels, std::to_string(value));
}

void TExpositionWriter::Histogram(std::string_view name, const TMetricLabels& labels,
                                  const TLatencyHistogram::TSnapshot& snapshot) {
  const std::string base(name);
  TMetricLabels withLe = labels;
  withLe.emplace_back("le", "");
  for (size_t i = 0; i < TLatencyHistogram::kBounds.size(); ++i) {
    withLe.back().second = FormatMetricValue(TLatencyHistogram::kBounds[i]);
    SampleText(base + "_bucket", withLe, std::to_string(snapshot.Cumulative[i]));
  }
  withLe.back().second = "+Inf";
  SampleText(base + "_bucket", withLe, std::to_string(snapshot.Count));
  SampleText(base + "_sum", labels, FormatMetricValue(snapshot.SumSeconds));
  SampleText(base + "_count", labels, std::to_string(snapshot.Count));
}

}  // namespace vx
