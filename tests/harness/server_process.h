// Integration-test harness: runs the real voxmere-server binary in a fresh
// temporary directory and observes it from outside (files, log lines, exit
// code, standard output).
//
// Each TServerProcess owns its directory and its child process; the
// destructor kills a child that still runs (SIGKILL) and removes the
// directory (kept when the environment variable VX_KEEP_TEST_DIRS is set).
// Used from one test thread. Every wait has a generous time-out and polls, so
// tests stay robust on a loaded machine.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace vx::testing {

using namespace std::chrono_literals;

// The built server binary and the directory beside it that holds the data
// directories (sqlite_sql, httpdocs, tcpquerydocs, ...).
std::string ServerBinary();
std::string RuntimeDir();

// Runs the binary to its end (for -version, -help, failing starts).
struct TRunResult {
  int ExitCode = -1;  // the exit status, 128 + signal when killed by one, -1 on time-out
  std::string Stdout;
  std::string Stderr;
};
TRunResult RunServerToEnd(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                          std::chrono::milliseconds timeout = 60s, const std::string& binary = ServerBinary());

class TServerProcess {
 public:
  enum class TLayout {
    // The built binary, with -INI=, -DB=, -LOG=, -BADNAMES= naming files in Dir()
    // and -SQL=, -HTTPDOCS=, -TCPQUERYDOCS= naming the data beside the build.
    Switches,
    // A copy of the binary in Dir() with links to the data directories beside
    // it, started without path switches: the server uses its default paths.
    Copied,
  };
  struct TOptions {
    TLayout Layout = TLayout::Switches;
    // Write loopback-only, offline settings into Dir()/server.ini before the
    // start: "BoundToIp1"=127.0.0.1, "ExternalIPDectection"=0, "WebPost"
    // "Enabled"=0, free ports for "HTTPServer Port" and "TCPQueryPort", and a login-reply ration large
    // enough for many test clients on one address ("Spam" "login_replies").
    // Turn off only to test a truly empty directory: the server may then use
    // its fixed default ports and reach out to the network.
    bool SafeDefaults = true;
    // The program to run; empty: voxmere-server (ServerBinary()).
    std::string Binary;
  };

  TServerProcess();
  explicit TServerProcess(TOptions options);
  ~TServerProcess();
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  const std::filesystem::path& Dir() const { return dir_.Path(); }
  std::filesystem::path File(const std::string& name) const { return Dir() / name; }
  // The binary that Start runs (the copy in Dir() for TLayout::Copied).
  const std::string& Binary() const { return binary_; }
  int HttpPort() const { return httpPort_; }    // 0 without SafeDefaults
  int QueryPort() const { return queryPort_; }  // 0 without SafeDefaults

  // Sets one key of Dir()/server.ini (creating it); call before Start.
  void SetIni(const std::string& section, const std::string& key, const std::string& value);
  // The path switches of the layout (empty for TLayout::Copied).
  std::vector<std::string> LayoutArgs() const;

  // Starts the server with the layout's switches followed by extraArgs;
  // standard output and error go to Dir()/stdout.txt and Dir()/stderr.txt.
  void Start(const std::vector<std::string>& extraArgs = {});
  // Runs the layout's binary and switches plus extraArgs to its end.
  TRunResult RunToEnd(const std::vector<std::string>& extraArgs, std::chrono::milliseconds timeout = 60s);

  // True once the log file holds text (anywhere); false on time-out or when
  // the process ended without writing it.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = 60s);
  // Start, then wait for "Server init finished"; false when it never came.
  bool StartAndWaitReady(const std::vector<std::string>& extraArgs = {});

  void Signal(int sig);
  // Sends sig (unless 0) and waits for the end; returns the exit status as
  // TRunResult::ExitCode does. On time-out the process is killed and -1 returned.
  int Stop(int sig = SIGTERM, std::chrono::milliseconds timeout = 60s);
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  bool Running();
  pid_t Pid() const { return pid_; }

  std::filesystem::path LogPath() const;  // server.log of the layout
  std::string Log() const { return ReadFile(LogPath()); }
  std::string Stdout() const { return ReadFile(File("stdout.txt")); }
  std::string Stderr() const { return ReadFile(File("stderr.txt")); }

 private:
  TOptions options_;
  TTempDir dir_;
  std::string binary_;
  int httpPort_ = 0;
  int queryPort_ = 0;
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

}  // namespace vx::testing
