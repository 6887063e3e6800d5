/*
 * Switches the server's /metrics page on through its ini settings, fetches it over HTTP, finds
 * single samples in the text and runs Prometheus's own programs against it. ServerSeries builds
 * the exact text that SampleValue looks for, so both depend on the label order of the document. A
 * TPrometheus writes its configuration in the constructor but starts the process in WaitReady,
 * which also sets the port that QueryValue asks; a query therefore has to come after WaitReady.
 */
#include "metrics_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

namespace vx::testing {

namespace fs = std::filesystem;

void TMetricsServer::EnableMetrics(const std::string& allowFrom, const std::string& token) {
  Process().SetIni("Metrics", "Enabled", "1");
  Process().SetIni("Metrics", "AllowFrom", allowFrom);
  Process().SetIni("Metrics", "Token", token);
}

THttpAnswer TMetricsServer::Scrape(const std::string& authorization) {
  TWebClient web(HttpPort());
  httplib::Headers headers;
  if (!authorization.empty()) headers.emplace("Authorization", authorization);
  return web.Get("/metrics", headers);
}

std::optional<double> SampleValue(const std::string& document, const std::string& series) {
  std::istringstream lines(document);
  std::string line;
  // The series has to be followed by a space, so asking for voxmere_channels does not match
  // voxmere_channels{...}. For "voxmere_virtual_servers 1" the number is read from behind that
  // space, giving 1. The first match wins.
  while (std::getline(lines, line))
    if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 && line[series.size()] == ' ')
      return std::stod(line.substr(series.size() + 1));
  return std::nullopt;
}

// With server 1 on port 5000 and the extra label reason="muted" this gives
// name{server_id="1",port="5000",reason="muted"}.
std::string ServerSeries(TVoiceServer& server, const std::string& name, const std::string& moreLabels) {
  return name + "{server_id=\"" + std::to_string(server.ServerID()) + "\",port=\"" + std::to_string(server.Port()) +
         "\"" + (moreLabels.empty() ? "" : "," + moreLabels) + "}";
}

std::string PrometheusTool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    const std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Being set is enough: an empty value or 0 counts too.
bool PrometheusRequired() { return getenv("VX_REQUIRE_PROMETHEUS") != nullptr; }

TRunResult Promtool(const std::vector<std::string>& args, const fs::path& input) {
  // promtool reads a metrics document from standard input; a shell gives it the file.
  std::string command = "exec \"$0\"";
  // For {"check", "metrics"} this builds exec "$0" "$1" "$2". The arguments reach the shell as
  // positional parameters, so it does not split or expand them, and exec makes promtool's exit
  // status the shell's.
  for (size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
  if (!input.empty()) command += " < '" + input.string() + "'";
  std::vector<std::string> shellArgs = {"-c", command, PrometheusTool("promtool")};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return RunServerToEnd(shellArgs, fs::temp_directory_path(), 60s, "/bin/sh");
}

// ------------------------------------------------------------------ TPrometheus

namespace {

// Starts the program in its own process group (stopped as a whole), dying with the test process, with
// standard output and error appended to logFile.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& logFile) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // O_CLOEXEC closes this descriptor at execv, while the copies made by dup2 do not inherit the
  // flag and stay open as output and error.
  const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) throw std::runtime_error("cannot open " + logFile.string());
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    dup2(log, 1);
    dup2(log, 2);
    execv(argv[0], argv.data());
    // _exit keeps a child whose execv failed from running the test process's exit handlers and
    // flushing its copied buffers.
    _exit(127);
  }
  close(log);
  if (pid < 0) throw std::runtime_error("cannot start " + args[0]);
  setpgid(pid, pid);  // also from here, so that a kill of the group never races the child's own call
  return pid;
}

// Also reaps the child, so true comes back once; waitpid gives 0 while it still runs and -1 after
// it was reaped.
bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

TPrometheus::TPrometheus(const std::string& target, const std::string& token, const std::string& ruleFile) {
  std::string config =
      "global:\n"
      "  scrape_interval: 1s\n"
      "  evaluation_interval: 1s\n";
  // The order follows the nesting of the YAML: rule_files is a top-level key and goes before
  // scrape_configs, while authorization is indented into the job.
  if (!ruleFile.empty()) config += "rule_files:\n  - '" + ruleFile + "'\n";
  config +=
      "scrape_configs:\n"
      "  - job_name: voxmere\n"
      "    scrape_interval: 1s\n"
      "    scrape_timeout: 1s\n";
  if (!token.empty()) config += "    authorization:\n      credentials: '" + token + "'\n";
  config += "    static_configs:\n      - targets: ['" + target + "']\n";
  WriteFile(dir_.Path() / "prometheus.yml", config);
}

TPrometheus::~TPrometheus() {
  // With pid_ at -1, kill(-pid_) would address process 1.
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  // 200 pauses of 50 ms leave the process about 10 seconds to end by itself before SIGKILL.
  for (int i = 0; i < 200 && !Exited(pid_); ++i) std::this_thread::sleep_for(50ms);
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool TPrometheus::WaitReady(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The free port may be taken by someone else before Prometheus binds it: then another one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreeTcpPort();
    pid_ = Spawn({PrometheusTool("prometheus"), "--config.file=" + (dir_.Path() / "prometheus.yml").string(),
                  "--storage.tsdb.path=" + (dir_.Path() / "data").string(),
                  "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"},
                 dir_.Path() / "prometheus.log");
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto answer = client.Get("/-/ready"); answer && answer->status == 200) return true;
      if (Exited(pid_)) break;
      std::this_thread::sleep_for(100ms);
    }
    if (!Exited(pid_)) return false;  // running but never ready
    pid_ = -1;
    if (Log().find("address already in use") == std::string::npos) return false;
  }
  return false;
}

std::optional<double> TPrometheus::QueryValue(const std::string& promql) {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  auto answer = client.Get("/api/v1/query", httplib::Params{{"query", promql}}, httplib::Headers{});
  if (!answer || answer->status != 200) return std::nullopt;
  // Takes "2" from "value":[1700000000.5,"2"]; an empty result list has no such pair and gives
  // nullopt.
  static const std::regex kValue("\"value\":\\[[^,\\]]+,\"([^\"]+)\"\\]");
  std::smatch match;
  if (!std::regex_search(answer->body, match, kValue)) return std::nullopt;
  return std::stod(match[1].str());
}

std::string TPrometheus::Log() const { return ReadFile(dir_.Path() / "prometheus.log"); }

}  // namespace vx::testing
