/*
 * Runs one private MariaDB server for the test process and hands out databases on it. Get creates
 * it on first use: Install fills a new directory under /tmp, then Start launches the daemon and
 * returns once a root login over the Unix socket succeeds. Query opens a root connection of its
 * own over that socket for each call, so it needs a running server and keeps no session state. The
 * child is tracked through pid_, where -1 means none is running; Stop resets it, so stopping twice
 * does no harm.
 */
#include "support/mariadb_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/ini_file.h"

namespace vx::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Takes the first candidate that is executable: one with a slash as it stands, a bare name through
// PATH. The directory is kept in the result because SpawnWithOutput uses execv, which does not
// search PATH. Empty means nothing was found.
std::string FindProgram(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    if (c.find('/') != std::string::npos) {
      if (access(c.c_str(), X_OK) == 0) return c;
      continue;
    }
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/usr/sbin");
    for (std::string d; std::getline(dirs, d, ':');)
      if (access((d + "/" + c).c_str(), X_OK) == 0) return d + "/" + c;
  }
  return {};
}
std::string ServerProgram() { return FindProgram({"/usr/sbin/mariadbd", "/usr/sbin/mysqld", "mariadbd", "mysqld"}); }
std::string InstallProgram() { return FindProgram({"mariadb-install-db", "mysql_install_db"}); }

std::string UserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "root";
}

// Binding to port 0 makes the kernel choose a port, which getsockname then reads. The socket is
// closed before the daemon binds, so another process may take the port meanwhile; Start therefore
// retries with a new one.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct TConnection {
  MYSQL* m = mysql_init(nullptr);
  ~TConnection() { mysql_close(m); }
};

}  // namespace

TMariaDBTestServer* TMariaDBTestServer::Get() {
  static std::unique_ptr<TMariaDBTestServer> server;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a start that throws is not repeated by each later test; those get
    // the exception below at once.
    tried = true;
    if (!SkipReason().empty()) return nullptr;
    std::unique_ptr<TMariaDBTestServer> s(new TMariaDBTestServer);
    s->Install();
    s->Start();
    server = std::move(s);
  }
  if (!server) throw std::runtime_error("the MariaDB test server did not start before");
  return server.get();
}

std::string TMariaDBTestServer::SkipReason() {
  if (ServerProgram().empty() || InstallProgram().empty())
    return "MariaDB is not installed (mariadbd and mariadb-install-db, Debian package mariadb-server): "
           "the tests on MariaDB did not run";
  return {};
}

bool TMariaDBTestServer::Required() { return getenv("VX_REQUIRE_MARIADB") != nullptr; }

void TMariaDBTestServer::Install() {
  // mkdtemp replaces the X's in place, so this must be a writable array. The path has to stay
  // short, as the socket lies under it and a Unix socket address holds only about a hundred bytes.
  char tmpl[] = "/tmp/vxmariadbXXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary directory");
  dir_ = tmpl;
  socket_ = (dir_ / "mysqld.sock").string();
  fs::create_directory(dir_ / "tmp");
  // Rarely the bootstrap server crashes on a loaded machine; a second try on a clean directory does.
  for (int attempt = 0;; ++attempt) {
    std::error_code ec;
    fs::remove_all(dir_ / "data", ec);
    const pid_t pid = SpawnWithOutput(
        {InstallProgram(), "--no-defaults", "--datadir=" + (dir_ / "data").string(), "--user=" + UserName(),
         "--auth-root-authentication-method=normal", "--skip-test-db", "--tmpdir=" + (dir_ / "tmp").string(),
         "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=8M"},
        dir_ / "install.log");
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    // Attempts 0, 1 and 2 make three runs; the log is appended to, so the message shows the output
    // of all three.
    if (attempt == 2) throw std::runtime_error("mariadb-install-db failed:\n" + ReadText(dir_ / "install.log"));
  }
}

void TMariaDBTestServer::Start() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A restart first tries the port it had, which keeps INI files written with viaTcp valid; a
    // new port is chosen on the first start and after a failed attempt.
    if (port_ == 0 || attempt > 0) port_ = FreePort();
    pid_ = SpawnWithOutput(
        {ServerProgram(), "--no-defaults", "--user=" + UserName(), "--datadir=" + (dir_ / "data").string(),
         "--socket=" + socket_, "--port=" + std::to_string(port_), "--bind-address=127.0.0.1",
         "--tmpdir=" + (dir_ / "tmp").string(), "--innodb-flush-log-at-trx-commit=2",
         "--pid-file=" + (dir_ / "mysqld.pid").string(), "--log-error=" + (dir_ / "error.log").string(),
         "--skip-name-resolve", "--skip-log-bin", "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=8M",
         "--max-connections=100"},
        dir_ / "output.log");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // A child that has ended is reaped here, so its pid may be reused; pid_ is cleared to keep
      // Stop from signalling a stranger.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;  // ended: most likely the port was taken meanwhile
      }
      TConnection c;
      if (mysql_real_connect(c.m, nullptr, "root", "", nullptr, 0, socket_.c_str(), 0)) return;
      std::this_thread::sleep_for(50ms);
    }
    // Still running but unreachable after 60 s: it must go before the next attempt, as two servers
    // cannot share a data directory.
    if (pid_ > 0) Stop();
  }
  throw std::runtime_error("mariadbd did not start:\n" + ReadText(dir_ / "error.log"));
}

void TMariaDBTestServer::Stop() {
  // Also guards kill: a pid of -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  pid_ = -1;
}

void TMariaDBTestServer::Restart() {
  Stop();
  Start();
}

TMariaDBTestServer::~TMariaDBTestServer() {
  Stop();
  std::error_code ec;
  if (!dir_.empty() && !getenv("VX_KEEP_TEST_DIRS")) fs::remove_all(dir_, ec);
}

pid_t SpawnWithOutput(const std::vector<std::string>& args, const fs::path& output) {
  // Taken before the fork for the check below: PR_SET_PDEATHSIG does not fire for a parent that
  // died before the call, and such a child sees another parent pid and exits.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and static destructors copied
  // from the test process, which are the parent's to run.
  _exit(127);
}

std::vector<std::string> RootQuery(const std::string& socket, const std::string& sql, const std::string& database,
                                   const std::string& who) {
  TConnection c;
  if (!mysql_real_connect(c.m, nullptr, "root", "", database.empty() ? nullptr : database.c_str(), 0, socket.c_str(),
                          CLIENT_MULTI_STATEMENTS))
    throw std::runtime_error(who + ": " + mysql_error(c.m));
  // Reports an error of the first statement only; an error in a later one ends the loop below
  // through mysql_next_result, and the mysql_errno check then raises it.
  if (mysql_query(c.m, sql.c_str())) throw std::runtime_error(who + ": " + mysql_error(c.m) + " in " + sql);
  std::vector<std::string> out;
  do {
    if (MYSQL_RES* r = mysql_store_result(c.m)) {
      while (MYSQL_ROW row = mysql_fetch_row(r)) out.push_back(row[0] ? row[0] : "");
      mysql_free_result(r);
    }
  } while (mysql_next_result(c.m) == 0);
  if (mysql_errno(c.m)) throw std::runtime_error(who + ": " + mysql_error(c.m));
  return out;
}

std::vector<std::string> TMariaDBTestServer::Query(const std::string& sql, const std::string& database) {
  return RootQuery(socket_, sql, database, "MariaDB test server");
}

TMariaDBTestServer::TDatabase TMariaDBTestServer::CreateDatabase() {
  std::mt19937_64 random(std::random_device{}());
  TDatabase db;
  // The process id and the counter keep names apart between parallel test processes and within
  // one: process 4711 gets vx_4711_1, then vx_4711_2.
  db.Name = "vx_" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
  db.User = db.Name;
  db.Password = "pw" + std::to_string(random());
  std::string sql = "CREATE DATABASE " + db.Name + " CHARACTER SET utf8mb4;";
  for (const char* host : {"localhost", "127.0.0.1"})
    sql += "CREATE USER '" + db.User + "'@'" + host + "' IDENTIFIED BY '" + db.Password + "';GRANT ALL ON " + db.Name +
           ".* TO '" + db.User + "'@'" + host + "';";
  Query(sql);
  return db;
}

void TMariaDBTestServer::DropDatabase(const TDatabase& db) {
  Query("DROP DATABASE IF EXISTS " + db.Name + ";DROP USER IF EXISTS '" + db.User + "'@'localhost', '" + db.User +
        "'@'127.0.0.1';");
}

void TMariaDBTestServer::WriteIni(const fs::path& iniPath, const TDatabase& db, bool viaTcp) const {
  TIniFile ini(iniPath.string());
  ini.WriteString("DBEXPRESS", "Active", "1");
  ini.WriteString("DBEXPRESS", "Database", db.Name);
  ini.WriteString("DBEXPRESS", "Hostname", viaTcp ? "127.0.0.1:" + std::to_string(port_) : socket_);
  ini.WriteString("DBEXPRESS", "User_name", db.User);
  ini.WriteString("DBEXPRESS", "Password", db.Password);
  if (!ini.UpdateFile()) throw std::runtime_error("cannot write " + iniPath.string());
}

void TMariaDBTestServer::KillConnectionsOf(const TDatabase& db) {
  // Query logs in as root, so its own connection is not in the list.
  for (const auto& id : Query("SELECT id FROM information_schema.processlist WHERE user = '" + db.User + "'"))
    Query("KILL CONNECTION " + id);
}

}  // namespace vx::testing
