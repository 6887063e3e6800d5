// The first run (default server, generated accounts shown once on the console), a second start against
// the same database, and the superadmin password switch.
#include <gtest/gtest.h>

#include <regex>

#include "config/process_state.h"
#include "harness/voice_server.h"
#include "session/model/accounts.h"
#include "storage/sqlite_storage.h"
#include "test_client.h"

namespace vx::testing {
namespace {

std::string Match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

bool SuperAdminAccepts(const TServerProcess& server, const std::string& password) {
  TSQLiteStorage storage(server.File("server.dbs").string());
  storage.StatementDir = SqlDirectory();
  SqlDir = SqlDirectory();
  return DBValidLogin(storage, 0, "superadmin", password).has_value();
}

TEST(FirstRun, AccountsAreCreatedOnceAndTheirPasswordsOnlyShownOnTheConsole) {
  TServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady()) << server.Log();
  ASSERT_EQ(server.Stop(), 0);
  // Standard output is no terminal here (as under a service manager): the passwords go to a file that
  // only the server's user may read, and standard output names it.
  const auto file = server.File("first-run-passwords.txt");
  const std::string out = ReadFile(file);
  const std::string adminPw = Match(out, "Admin Password:  ([a-z0-9]{6})\n");
  const std::string superPw = Match(out, "SAdmin Password: ([a-z0-9]{6})\n");
  ASSERT_FALSE(adminPw.empty()) << out << server.Stdout();
  ASSERT_FALSE(superPw.empty()) << out;
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(server.Stdout().find("The first run's passwords are in " + file.string()), std::string::npos)
      << server.Stdout();
  EXPECT_EQ(server.Stdout().find(superPw), std::string::npos);
  std::string log = server.Log();
  EXPECT_NE(log.find("WARNING,Info,SERVER,\tDefault VirtualServer created"), std::string::npos) << log;
  EXPECT_NE(log.find("admin account info: username: admin password: (shown on the console)"), std::string::npos);
  EXPECT_NE(log.find("superadmin account info: username: superadmin password: (shown on the console)"),
            std::string::npos);
  EXPECT_EQ(log.find(adminPw), std::string::npos);
  EXPECT_EQ(log.find(superPw), std::string::npos);
  EXPECT_NE(log.find("Starting VirtualServer id:1 with port:8767"), std::string::npos);
  EXPECT_TRUE(SuperAdminAccepts(server, superPw));

  // Second start: the stored server runs (moved to a port of its own), nothing is created or shown.
  const int port = FreeUdpPort();
  SetServerPort(server.File("server.dbs").string(), 1, port);
  ASSERT_TRUE(server.StartAndWaitReady()) << server.Log();
  ASSERT_TRUE(server.WaitForLog("Started VirtualServer id:1 with port:" + std::to_string(port)));
  EXPECT_EQ(server.Stdout().find("Password"), std::string::npos) << server.Stdout();
  log = server.Log();
  const std::string second = log.substr(log.rfind("log started at"));
  EXPECT_EQ(second.find("account info"), std::string::npos);
  EXPECT_EQ(second.find("Default VirtualServer created"), std::string::npos);

  // The generated admin account logs in as server admin.
  TTestClient admin(static_cast<uint16_t>(port));
  ASSERT_EQ(admin.Login({.NickName = "Admin", .LoginName = "admin", .Password = adminPw, .Account = true}).Result, 1);
  ASSERT_FALSE(admin.Players().empty());
  EXPECT_EQ(admin.Players()[0].PlayerPrivileges, 1 | 4);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(FirstRun, SuperAdminPasswordSwitch) {
  TServerProcess server;
  TRunResult set = server.RunToEnd({"-superadmin-password=n3w-pass"});
  EXPECT_EQ(set.ExitCode, 0) << set.Stderr;
  EXPECT_NE(set.Stdout.find("has been set"), std::string::npos);
  EXPECT_EQ(set.Stdout.find("n3w-pass"), std::string::npos);
  EXPECT_TRUE(SuperAdminAccepts(server, "n3w-pass"));
  std::string log = server.Log();
  EXPECT_EQ(log.find("n3w-pass"), std::string::npos);
  EXPECT_EQ(log.find("VirtualServer"), std::string::npos);  // neither a first run nor a server start

  // Read from standard input (empty here): refused, the password stays.
  TRunResult empty = server.RunToEnd({"-superadmin-password"});
  EXPECT_NE(empty.ExitCode, 0);
  EXPECT_NE(empty.Stderr.find("superadmin password not set: the password is empty"), std::string::npos) << empty.Stderr;
  TRunResult tooLong = server.RunToEnd({"-SUPERADMIN-PASSWORD=" + std::string(30, 'x')});
  EXPECT_NE(tooLong.ExitCode, 0);
  EXPECT_TRUE(SuperAdminAccepts(server, "n3w-pass"));

  // Changing it again replaces it.
  EXPECT_EQ(server.RunToEnd({"-superadmin-password=second"}).ExitCode, 0);
  EXPECT_TRUE(SuperAdminAccepts(server, "second"));
  EXPECT_FALSE(SuperAdminAccepts(server, "n3w-pass"));

  // The first run that follows keeps the existing superadmin and says so.
  ASSERT_TRUE(server.StartAndWaitReady({"-nopwdialog"})) << server.Log();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.Stdout().find("Password"), std::string::npos);
  EXPECT_NE(server.Log().find("admin account info: username: admin password: (not shown: -nopwdialog was given)"),
            std::string::npos);
  EXPECT_TRUE(SuperAdminAccepts(server, "second"));
}

}  // namespace
}  // namespace vx::testing
