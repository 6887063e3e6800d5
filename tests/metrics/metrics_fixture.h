// Helpers of the /metrics tests: a server with [Metrics] settings, reading
// samples out of a document, and running Prometheus's tools (promtool, and a
// Prometheus server in a temporary directory on a free loopback port).
//
// Prometheus's tools come from the Debian package prometheus. Without them the
// tests that need them are skipped with a message, unless the environment
// variable VX_REQUIRE_PROMETHEUS is set (as ./test.sh does): then they fail.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "harness/server_process.h"
#include "web_fixture.h"

namespace vx::testing {

// The web server of a TWebServer with /metrics switched on (before Start).
class TMetricsServer : public TWebServer {
 public:
  void EnableMetrics(const std::string& allowFrom = "127.0.0.1,::1", const std::string& token = "");
  // GET /metrics from 127.0.0.1 with the given Authorization header value (none when empty).
  THttpAnswer Scrape(const std::string& authorization = "");
};

// The value of the sample whose series (name and labels exactly as written) starts a line of the document.
std::optional<double> SampleValue(const std::string& document, const std::string& series);
// The series text of a per-server metric of this server: name{server_id="..",port=".."}.
std::string ServerSeries(TVoiceServer& server, const std::string& name, const std::string& moreLabels = "");

// The path of a tool of the prometheus package, or "" when it is missing.
std::string PrometheusTool(const std::string& name);
// Whether the tests must run (VX_REQUIRE_PROMETHEUS set).
bool PrometheusRequired();

// promtool check <what> on a file; the exit status and what it printed.
TRunResult Promtool(const std::vector<std::string>& args, const std::filesystem::path& input = {});

// A Prometheus server scraping one target every second, with its configuration and storage in a
// temporary directory and its web port on a free loopback port. The destructor stops it (SIGTERM, then
// SIGKILL) and removes the directory.
class TPrometheus {
 public:
  // target: "127.0.0.1:<port>"; token: sent as a Bearer token when not empty; ruleFile: loaded when given.
  TPrometheus(const std::string& target, const std::string& token, const std::string& ruleFile);
  ~TPrometheus();
  TPrometheus(const TPrometheus&) = delete;
  TPrometheus& operator=(const TPrometheus&) = delete;

  // Waits until the server answers /-/ready; false (with its log in Log()) when it ended or never did.
  bool WaitReady(std::chrono::milliseconds timeout = 60s);
  // The value of the first sample of an instant query over the HTTP API, or nothing without a result.
  std::optional<double> QueryValue(const std::string& promql);
  std::string Log() const;

 private:
  TTempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vx::testing
