// TExpositionWriter: builds a metrics document in the text exposition format
// of version 0.0.4 (served with kExpositionContentType): per metric family a
// HELP and a TYPE line, then its samples, one a line, with escaped label
// values.
//
// Contract: the caller writes each family once and all its samples right
// after its Family call. Metric and label names are the program's own
// constants; an invalid one raises std::invalid_argument (a programming
// error, caught by the unit tests). Label values may hold any bytes; they are
// escaped. One writer per document, used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/metric_types.h"

namespace vx {

inline constexpr char kExpositionContentType[] = "text/plain; version=0.0.4; charset=utf-8";

enum class TMetricType { Counter, Gauge, Histogram };

// Label name and value pairs, in the order they are written.
using TMetricLabels = std::vector<std::pair<std::string, std::string>>;

// A label value with backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);
// A HELP text with backslash and line feed escaped.
std::string EscapeHelpText(std::string_view text);
// A sample value: shortest round-trip decimal, "NaN", "+Inf" or "-Inf".
std::string FormatMetricValue(double value);
bool ValidMetricName(std::string_view name);
bool ValidLabelName(std::string_view name);

class TExpositionWriter {
 public:
  // Starts a family: its HELP and TYPE lines.
  void Family(std::string_view name, TMetricType type, std::string_view help);
  // One sample of the current family; name is the family's (a histogram's parts are written by Histogram).
  void Sample(std::string_view name, const TMetricLabels& labels, double value);
  void Sample(std::string_view name, const TMetricLabels& labels, uint64_t value);
  void Sample(std::string_view name, const TMetricLabels& labels, int64_t value);
  // The _bucket (with "le"), _sum and _count samples of one histogram of the current family.
  void Histogram(std::string_view name, const TMetricLabels& labels, const TLatencyHistogram::TSnapshot& snapshot);

  const std::string& Text() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  void SampleText(std::string_view name, const TMetricLabels& labels, const std::string& value);
  std::string text_;
};

}  // namespace vx
