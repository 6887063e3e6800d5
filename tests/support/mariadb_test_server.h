// For tests only: a throw-away MariaDB server of the test process, started from the installed
// mariadbd in a fresh temporary data directory (mariadb-install-db), listening on a Unix socket in that
// directory and on a free port of 127.0.0.1. It is shut down and its directory removed when the
// process ends; the server gets SIGKILL should the test process die first.
//
// Tests call TMariaDBTestServer::Get() (through VX_MARIADB_OR_SKIP). Without a MariaDB server installed
// the test is skipped with a message, unless the environment variable VX_REQUIRE_MARIADB is set (as
// ./test.sh does): then it fails. Used from the test's main thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vx::testing {

class TMariaDBTestServer {
 public:
  // A database with a user of its own that may do anything in it.
  struct TDatabase {
    std::string Name;
    std::string User;
    std::string Password;
  };

  // The process's server, started on the first call; null when none is installed (SkipReason() says
  // why). Throws std::runtime_error when it is installed but does not start.
  static TMariaDBTestServer* Get();
  static std::string SkipReason();
  static bool Required();  // VX_REQUIRE_MARIADB is set

  ~TMariaDBTestServer();
  TMariaDBTestServer(const TMariaDBTestServer&) = delete;
  TMariaDBTestServer& operator=(const TMariaDBTestServer&) = delete;

  const std::string& Socket() const { return socket_; }
  int Port() const { return port_; }

  TDatabase CreateDatabase();
  void DropDatabase(const TDatabase& db);
  // Writes section "DBEXPRESS" of an INI file for the database: "Active"=1, the database, its user
  // and password, and "Hostname" = the socket path, or "127.0.0.1:<port>" with viaTcp.
  void WriteIni(const std::filesystem::path& iniPath, const TDatabase& db, bool viaTcp = false) const;

  // Runs statements as the server's root user; the rows' first column (NULL as ""). Throws on error.
  std::vector<std::string> Query(const std::string& sql, const std::string& database = "");
  // Ends every connection of the database's user (as a lost connection does).
  void KillConnectionsOf(const TDatabase& db);
  // Shuts the server down and starts it again on the same data, socket and port.
  void Restart();
  // Shuts the server down (Start brings it back).
  void Stop();
  void Start();

 private:
  TMariaDBTestServer() = default;
  void Install();

  std::filesystem::path dir_;
  std::string socket_;
  int port_ = 0;
  pid_t pid_ = -1;
  int databases_ = 0;
};

// Starts a program with its output appended to a file; the child dies with the test process. Its PATH
// holds the system's sbin and bin directories (the servers' helper scripts look for their tools there).
pid_t SpawnWithOutput(const std::vector<std::string>& args, const std::filesystem::path& output);

// Runs statements as root on the MariaDB server listening on that Unix socket; the rows' first column
// (NULL as ""). Throws std::runtime_error, prefixed with who, on an error.
std::vector<std::string> RootQuery(const std::string& socket, const std::string& sql, const std::string& database,
                                   const std::string& who);

}  // namespace vx::testing

// Sets `server` to the test server, or skips (fails when required) the current test without one.
#define VX_MARIADB_OR_SKIP(server)                                                                                \
  ::vx::testing::TMariaDBTestServer* server = ::vx::testing::TMariaDBTestServer::Get();                           \
  if (!server) {                                                                                                  \
    if (::vx::testing::TMariaDBTestServer::Required()) FAIL() << ::vx::testing::TMariaDBTestServer::SkipReason(); \
    GTEST_SKIP() << ::vx::testing::TMariaDBTestServer::SkipReason();                                              \
  }
