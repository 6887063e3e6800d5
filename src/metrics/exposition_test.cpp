#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vx {
namespace {

using namespace std::chrono_literals;

TEST(Exposition, EscapesLabelValuesAndHelp) {
  struct Case {
    std::string In, Label, Help;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a\\b", "a\\\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeLabelValue(c.In), c.Label) << c.In;
    EXPECT_EQ(EscapeHelpText(c.In), c.Help) << c.In;
  }
}

TEST(Exposition, FormatsValues) {
  EXPECT_EQ(FormatMetricValue(0), "0");
  EXPECT_EQ(FormatMetricValue(0.25), "0.25");
  EXPECT_EQ(FormatMetricValue(1e21), "1e+21");
  EXPECT_EQ(FormatMetricValue(-3.5), "-3.5");
  EXPECT_EQ(FormatMetricValue(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatMetricValue(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(FormatMetricValue(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(Exposition, ChecksNames) {
  for (const char* good : {"voxmere_up", "a:b_c1", "_x"}) EXPECT_TRUE(ValidMetricName(good)) << good;
  for (const char* bad : {"", "1abc", "with space", "dash-ed", "utf\xc3\xa4"})
    EXPECT_FALSE(ValidMetricName(bad)) << bad;
  EXPECT_TRUE(ValidLabelName("server_id"));
  EXPECT_FALSE(ValidLabelName("a:b"));
  EXPECT_FALSE(ValidLabelName("__name"));
  TExpositionWriter w;
  EXPECT_THROW(w.Family("bad name", TMetricType::Gauge, "x"), std::invalid_argument);
  EXPECT_THROW(w.Sample("ok", {{"bad-label", "v"}}, uint64_t{1}), std::invalid_argument);
}

TEST(Exposition, WritesFamiliesAndSamples) {
  TExpositionWriter w;
  w.Family("voxmere_logins_total", TMetricType::Counter, "Logins.\nBy result.");
  w.Sample("voxmere_logins_total", {{"server_id", "1"}, {"result", "a\"b"}}, uint64_t{18446744073709551615u});
  w.Family("voxmere_uptime_seconds", TMetricType::Gauge, "Up.");
  w.Sample("voxmere_uptime_seconds", {}, 1.5);
  w.Sample("voxmere_uptime_seconds", {}, int64_t{-2});
  EXPECT_EQ(w.Text(),
            "# HELP voxmere_logins_total Logins.\\nBy result.\n"
            "# TYPE voxmere_logins_total counter\n"
            "voxmere_logins_total{server_id=\"1\",result=\"a\\\"b\"} 18446744073709551615\n"
            "# HELP voxmere_uptime_seconds Up.\n"
            "# TYPE voxmere_uptime_seconds gauge\n"
            "voxmere_uptime_seconds 1.5\n"
            "voxmere_uptime_seconds -2\n");
}

TEST(Exposition, HistogramBucketsAreCumulativeWithBoundsInclusive) {
  TLatencyHistogram h;
  h.Observe(0ns);
  h.Observe(500us);  // exactly on the first bound: counted there
  h.Observe(501us);
  h.Observe(3s);
  h.Observe(1h);    // beyond the last bound: only in +Inf
  h.Observe(-5ns);  // a clock step backwards counts as 0
  const auto s = h.Snapshot();
  EXPECT_EQ(s.Count, 6u);
  EXPECT_EQ(s.Cumulative[0], 3u);      // le 0.0005
  EXPECT_EQ(s.Cumulative[1], 4u);      // le 0.001
  EXPECT_EQ(s.Cumulative[11], 4u);     // le 2.5
  EXPECT_EQ(s.Cumulative[12], 5u);     // le 5
  EXPECT_EQ(s.Cumulative.back(), 5u);  // le 10
  EXPECT_NEAR(s.SumSeconds, 3600 + 3 + 0.001001, 1e-9);

  TExpositionWriter w;
  w.Family("t_seconds", TMetricType::Histogram, "T.");
  w.Histogram("t_seconds", {{"k", "v"}}, s);
  const std::string& text = w.Text();
  EXPECT_NE(text.find("t_seconds_bucket{k=\"v\",le=\"0.0005\"} 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("t_seconds_bucket{k=\"v\",le=\"10\"} 5\n"), std::string::npos);
  EXPECT_NE(text.find("t_seconds_bucket{k=\"v\",le=\"+Inf\"} 6\n"), std::string::npos);
  EXPECT_NE(text.find("t_seconds_count{k=\"v\"} 6\n"), std::string::npos);
  EXPECT_NE(text.find("t_seconds_sum{k=\"v\"} 3603.001001\n"), std::string::npos);
}

TEST(Exposition, CountersAddUpAcrossThreads) {
  TMetricCounter counter;
  TLatencyHistogram histogram;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        counter.Add();
        histogram.Observe(1ms);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.Value(), 40000u);
  EXPECT_EQ(histogram.Snapshot().Count, 40000u);
  EXPECT_EQ(histogram.Snapshot().Cumulative[1], 40000u);
}

}  // namespace
}  // namespace vx
