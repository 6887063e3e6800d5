// The real server on a MariaDB database ("Active"=1 in section "DBEXPRESS"): the first run, a second
// start, accounts logging in, a registered channel, a channel right and a ban surviving restarts, the database
// connection lost under the running server, and the superadmin password switch.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <regex>

#include "command_fixture.h"
#include "config/process_state.h"
#include "platform/ini_file.h"
#include "session/model/accounts.h"
#include "session/model/client_record.h"
#include "storage/mysql_storage.h"
#include "support/mariadb_test_server.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;
using vx::testing::TMariaDBTestServer;

// Returns the first capture group of the first match anywhere in the text, so the pattern needs a
// group. No match gives an empty string.
std::string Match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" occurs twice in
// "aaa".
int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// No rows give an empty string. The comma depends on the text so far, so empty rows at the front
// leave no trace: "" and "a" become "a".
std::string Joined(const std::vector<std::string>& rows) {
  std::string out;
  for (auto& r : rows) out += (out.empty() ? "" : ",") + r;
  return out;
}

// A server process whose server.ini points at a fresh MariaDB database.
class MariaDBServerTest : public ::testing::Test {
 protected:
  // Without a MariaDB server the macro skips the test before the pointer is set, and the null
  // pointer tells TearDown that there is no database to drop.
  void SetUp() override {
    VX_MARIADB_OR_SKIP(server);
    mariadb = server;
    db = mariadb->CreateDatabase();
    mariadb->WriteIni(process.File("server.ini"), db);
    // Sets the command limit far above what these tests send, so their quick series of commands
    // stay below it.
    process.SetIni("Spam", "max_commands", "100000");
  }
  // The process goes first, so that it no longer uses the database when that is dropped. Tests
  // that have stopped it themselves skip this step.
  void TearDown() override {
    if (process.Running()) process.Stop();
    if (mariadb) mariadb->DropDatabase(db);
  }
  std::vector<std::string> Query(const std::string& sql) { return mariadb->Query(sql, db.Name); }
  // Checks the password from the test process over a connection of its own, built from the same
  // server.ini, so the voice server need not be running. The superadmin is looked up under server
  // id 0. SqlDir is not local and keeps the MariaDB folder after the call.
  bool SuperAdminAccepts(const std::string& password) {
    TDBExpressStorage storage(process.File("server.ini"));
    storage.StatementDir = RuntimeDir() + "/mysql_sql/";
    SqlDir = storage.StatementDir;
    return DBValidLogin(storage, 0, "superadmin", password).has_value();
  }

  // Null until SetUp has found a server; the fixture uses the object but does not delete it.
  TMariaDBTestServer* mariadb = nullptr;
  TMariaDBTestServer::TDatabase db;
  TServerProcess process;
};

TEST_F(MariaDBServerTest, FirstRunRestartsAccountsChannelsBansAndLostConnections) {
  // First run: the six tables, the default server and the two accounts, all in MariaDB.
  ASSERT_TRUE(process.StartAndWaitReady()) << process.Log();
  ASSERT_EQ(process.Stop(), 0);
  std::string log = process.Log();
  // Exactly one line for each table: zero would mean a table was missed, two that it was created
  // again.
  for (const char* table :
       {"vx2_servers", "vx2_server_privileges", "vx2_channels", "vx2_channel_privileges", "vx2_clients", "vx2_bans"})
    EXPECT_EQ(CountOf(log, std::string(",WARNING,Info,SQL,\tcreated table ") + table + "\n"), 1) << table << log;
  EXPECT_NE(log.find("Default VirtualServer created"), std::string::npos);
  EXPECT_EQ(log.find("Upgrading"), std::string::npos);
  // No SQLite file may appear, which shows that the server did not fall back to its other storage.
  EXPECT_FALSE(fs::exists(process.File("server.dbs")));
  const std::string shown = ReadFile(process.File("first-run-passwords.txt"));
  // The search matches anywhere, and "SAdmin Password: " contains "Admin Password: ". The second
  // blank in this pattern keeps it from picking up the superadmin's line.
  const std::string adminPw = Match(shown, "Admin Password:  ([a-z0-9]{6})\n");
  const std::string superPw = Match(shown, "SAdmin Password: ([a-z0-9]{6})\n");
  ASSERT_FALSE(adminPw.empty()) << process.Stdout();
  EXPECT_EQ(Joined(Query("SELECT s_client_name FROM vx2_clients ORDER BY i_client_id")), "admin,superadmin");
  EXPECT_EQ(Joined(Query("SELECT count(*) FROM vx2_server_privileges")), "6");
  EXPECT_TRUE(SuperAdminAccepts(superPw));

  // Second start on a port of its own: nothing created, the admin logs in.
  const int port = FreeUdpPort();
  // Needs no WHERE because the first run left a single server row. The server is stopped, so the
  // next start reads the new port.
  Query("UPDATE vx2_servers SET i_server_udpport = " + std::to_string(port));
  {
    // Adds the account directly while the server is down. The inner scope closes this connection
    // before the second start.
    TDBExpressStorage storage(process.File("server.ini"));
    storage.StatementDir = SqlDir = RuntimeDir() + "/mysql_sql/";
    TClientPtr reggie = NewClient();
    reggie->LoginName = "reggie";
    reggie->Password = "pw";
    ASSERT_EQ(DBAddUser(storage, 1, reggie.get()), 0);
  }
  // With the old log gone, the searches below for "created table" and the default server concern
  // the second start alone.
  fs::remove(process.LogPath());
  ASSERT_TRUE(process.StartAndWaitReady()) << process.Log();
  ASSERT_TRUE(process.WaitForLog("Started VirtualServer id:1 with port:" + std::to_string(port))) << process.Log();
  EXPECT_EQ(process.Log().find("created table"), std::string::npos);
  EXPECT_EQ(process.Log().find("Default VirtualServer created"), std::string::npos);
  {
    TTestClient admin(static_cast<uint16_t>(port));
    ASSERT_EQ(admin.Login({.NickName = "Admin", .LoginName = "admin", .Password = adminPw, .Account = true}).Result, 1);
    // The admin is the first to log in since this start, so entry 0 of his list is himself.
    ASSERT_FALSE(admin.Players().empty());
    EXPECT_EQ(admin.Players()[0].PlayerPrivileges, 1 | 4);
    TTestClient wrong(static_cast<uint16_t>(port));
    auto refused = wrong.SendLogin({.NickName = "W", .LoginName = "admin", .Password = "nope", .Account = true});
    ASSERT_TRUE(refused.has_value());
    EXPECT_LT(refused->Result, 0);

    // The result is the id of the new channel, used below to move Reggie into it. The limit of 40
    // and the topic are compared again after the third start.
    const int32_t kept = CreateChannel(admin, "Kept", 0x08, -1, "", 5, 40, 3, "kept topic", "kept description");
    ASSERT_GT(kept, 0);
    // A channel right for a registered account.
    TTestClient reggie(static_cast<uint16_t>(port));
    ASSERT_EQ(reggie.Login({.NickName = "Reggie", .LoginName = "reggie", .Password = "pw", .Account = true}).Result, 1);
    // Reggie must be in the channel first: the next command names the player and no channel.
    EXPECT_EQ(Switch(reggie, kept), 0);
    EXPECT_EQ(Command(admin, 306, TPayload().U32(reggie.PlayerID()).U8(0).U8(0)), 0);
    // The server's database session dies (an operator's KILL, an idle time-out): the next write heals it.
    mariadb->KillConnectionsOf(db);
    // This ban is the first write after the kill. Result 0 means the command itself succeeded over
    // the new connection and was not lost with the old one.
    EXPECT_EQ(Command(admin, 324, TPayload().U16(0).CString("10.1.2.3")), 0);
    EXPECT_TRUE(process.WaitForLog("WARNING,Important,SQL,\treconnected to the database " + db.Name));
    // The database server restarts under the running voice server.
    mariadb->Restart();
    ASSERT_GT(CreateChannel(admin, "AfterRestart", 0x08), 0);
    // One reconnect for the killed session and one for the restart; a higher count would mean that
    // a working connection was given up.
    EXPECT_EQ(CountOf(process.Log(), "reconnected to the database " + db.Name), 2) << process.Log();
  }
  // Read straight from the database while the voice server still runs, so the rows must have been
  // written at once and not at the stop.
  EXPECT_EQ(Joined(Query("SELECT s_ban_ip FROM vx2_bans")), "10.1.2.3");
  EXPECT_EQ(Joined(Query("SELECT s_channel_name FROM vx2_channels ORDER BY i_channel_id")),
            "Default,Kept,AfterRestart");
  // A non-empty date shows that the admin's login was recorded.
  EXPECT_FALSE(Query("SELECT dt_client_lastonline FROM vx2_clients WHERE s_client_name = 'admin'")[0].empty());
  ASSERT_EQ(process.Stop(), 0);
  // Both lost connections were healed, so they may leave warnings in the log but no errors.
  EXPECT_EQ(process.Log().find(",ERROR,"), std::string::npos) << process.Log();

  // Third start: the channel and the ban are still there.
  fs::remove(process.LogPath());
  ASSERT_TRUE(process.StartAndWaitReady()) << process.Log();
  ASSERT_TRUE(process.WaitForLog("Started VirtualServer id:1 with port:" + std::to_string(port)));
  TTestClient guest(static_cast<uint16_t>(port));
  ASSERT_EQ(guest.Login({.NickName = "Guest"}).Result, 1);
  auto kept = guest.ChannelByName("Kept");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->Topic, "kept topic");
  EXPECT_EQ(kept->MaxUsers, 40);
  EXPECT_TRUE(guest.ChannelByName("AfterRestart").has_value());
  TTestClient reggie(static_cast<uint16_t>(port));
  // He enters "Kept" directly because the right belongs to that channel; in another one the check
  // below would say nothing about it.
  ASSERT_EQ(
      reggie
          .Login({.NickName = "Reggie", .LoginName = "reggie", .Password = "pw", .Account = true}, {.Channel = "Kept"})
          .Result,
      1);
  // The guest and Reggie; the admin logs in further down. The loop then picks Reggie by his id, so
  // the order of the list does not matter.
  ASSERT_EQ(reggie.Players().size(), 2u);
  for (auto& p : reggie.Players()) {
    if (p.PlayerID == reggie.PlayerID()) {
      EXPECT_EQ(p.ChannelPrivileges & 0x01, 0x01);  // channel admin
    }
  }
  // The ban list is for those who may ban.
  TTestClient admin(static_cast<uint16_t>(port));
  ASSERT_EQ(admin.Login({.NickName = "Admin", .LoginName = "admin", .Password = adminPw, .Account = true}).Result, 1);
  admin.SendCommand(410);
  // The answer arrives on its own after the request, so one packet 411 is awaited before back()
  // reads it.
  ASSERT_TRUE(WaitCount(admin, 411, 1));
  EXPECT_EQ(admin.Commands(411).back().U32(24), 1u);
  // The count of bans takes the four bytes from 24, so the address of the first ban starts at 24 +
  // 4 = 28.
  size_t offset = 28;
  EXPECT_EQ(admin.Commands(411).back().CString(offset), "10.1.2.3");
  ASSERT_EQ(process.Stop(), 0);

  // The superadmin password switch works on MariaDB too.
  EXPECT_EQ(process.RunToEnd({"-superadmin-password=n3w-pass"}).ExitCode, 0);
  EXPECT_TRUE(SuperAdminAccepts("n3w-pass"));
  // The old password must fail as well, which shows that the switch replaced it.
  EXPECT_FALSE(SuperAdminAccepts(superPw));
}

// Every row of the six tables of an SQLite file, NULL read as empty.
std::string DumpSQLite(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string out;
  // Read-only, so a missing file is not created and the dump cannot alter what it compares. If
  // opening fails, the result is an empty string.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    for (const char* table : {"vx2_servers", "vx2_server_privileges", "vx2_channels", "vx2_channel_privileges",
                              "vx2_clients", "vx2_bans"}) {
      out += std::string(table) + ":\n";
      // Sorting by the first column makes the dump independent of the order in which rows were
      // inserted. The callback is a plain C function pointer and cannot capture, so the text
      // reaches it through the void pointer.
      sqlite3_exec(
          db, (std::string("SELECT * FROM ") + table + " ORDER BY 1").c_str(),
          [](void* text, int n, char** values, char** names) {
            auto& s = *static_cast<std::string*>(text);
            // A ban row starts like "i_ban_id=1|". With the column names in the text, two files
            // differ even when they merely name or order their columns differently.
            for (int i = 0; i < n; ++i) s += std::string(names[i]) + "=" + (values[i] ? values[i] : "") + "|";
            s += "\n";
            return 0;
          },
          &out, nullptr);
    }
  }
  sqlite3_close(db);
  return out;
}

// An operator's SQLite data moved into MariaDB and back out again, unchanged.
TEST_F(MariaDBServerTest, ImportFromSQLiteAndExportBack) {
  // This server has its own process and SQLite file; the fixture's process is the one set up for
  // MariaDB.
  TVoiceServer old({.Name = "Old Server", .Welcome = "hello"});
  old.AddAccount("boss", "pw", true);
  old.AddChannel("Kept", "door");
  old.AddBan("10.1.2.3", 0);
  ASSERT_TRUE(old.Start()) << old.Log();  // as the old server leaves it, last logins included
  {
    TTestClient boss(old.Port());
    ASSERT_EQ(boss.Login({.NickName = "Boss", .LoginName = "boss", .Password = "pw", .Account = true}).Result, 1);
  }
  // Stopped before the import, so the file no longer changes while it is copied and the port is
  // free for the imported server, which uses the same one.
  ASSERT_EQ(old.Stop(), 0);
  const fs::path oldFile = old.Process().File("server.dbs");

  // The fixture's server has not run yet, so this run also has to create the tables in the empty
  // database.
  TRunResult imported = process.RunToEnd({"-import-db=" + oldFile.string()});
  ASSERT_EQ(imported.ExitCode, 0) << imported.Stderr << process.Log();
  EXPECT_NE(imported.Stdout.find("database imported from " + oldFile.string()), std::string::npos) << imported.Stdout;
  // A single name shows that the import did not add a default server beside the imported one.
  EXPECT_EQ(Joined(Query("SELECT s_server_name FROM vx2_servers")), "Old Server");
  // Importing twice would merge: refused.
  TRunResult again = process.RunToEnd({"-import-db=" + oldFile.string()});
  EXPECT_NE(again.ExitCode, 0);
  EXPECT_NE(again.Stderr.find("database not copied: the table vx2_servers of the target database is not empty"),
            std::string::npos)
      << again.Stderr;

  const fs::path back = process.File("back.dbs");
  TRunResult exported = process.RunToEnd({"-export-db=" + back.string()});
  ASSERT_EQ(exported.ExitCode, 0) << exported.Stderr << process.Log();
  // Every column is compared, ids included, so rows that refer to each other by id still match
  // after both copies.
  EXPECT_EQ(DumpSQLite(back), DumpSQLite(oldFile));
  // Two dumps of unreadable files would be equal too; finding the account proves that there was
  // data to compare.
  EXPECT_NE(DumpSQLite(back).find("s_client_name=boss|"), std::string::npos);
  EXPECT_NE(process.RunToEnd({"-export-db=" + back.string()}).ExitCode, 0);  // never overwritten

  // The server runs on the imported data: the account, its channel and the ban.
  ASSERT_TRUE(process.StartAndWaitReady()) << process.Log();
  // The id and port come from the old server because the import keeps both.
  ASSERT_TRUE(process.WaitForLog("Started VirtualServer id:" + std::to_string(old.ServerID()) +
                                 " with port:" + std::to_string(old.Port())))
      << process.Log();
  TTestClient boss(old.Port());
  // The old password still works, so the stored form of it survived the copy.
  ASSERT_EQ(boss.Login({.NickName = "Boss", .LoginName = "boss", .Password = "pw", .Account = true}).Result, 1);
  EXPECT_TRUE(boss.ChannelByName("Kept").has_value());
  EXPECT_EQ(Joined(Query("SELECT s_ban_ip FROM vx2_bans")), "10.1.2.3");
}

// Needs no MariaDB server and hence not the fixture: the start ends while the settings are still
// incomplete.
TEST(MariaDBSettings, MissingDatabaseNameWritesTheTemplateAndEndsTheStart) {
  TServerProcess process;
  process.SetIni("DBEXPRESS", "Active", "1");
  // Run without arguments, the process would normally keep serving; it ends here because the start
  // fails.
  TRunResult run = process.RunToEnd({});
  EXPECT_NE(run.ExitCode, 0);
  const std::string log = process.Log();
  // The three messages follow the failure upwards: the settings are refused, the database stays
  // closed, the process shuts down.
  EXPECT_NE(log.find(",ERROR,All,SQL,\tDatabase configfile contains invalid data\n"), std::string::npos) << log;
  EXPECT_NE(log.find(",ERROR,All,SERVER,\tStart_Server: unable to open database\n"), std::string::npos) << log;
  EXPECT_NE(log.find(",ERROR,All,GENERAL,\tcritical error, shutdown initiated\n"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(process.File("server.dbs")));
  // Opened after the process has ended, so it shows what the failed start wrote. The empty
  // defaults make a missing key fail the comparisons.
  TIniFile ini(process.File("server.ini").string());
  EXPECT_EQ(ini.ReadString("DBEXPRESS", "Drivername", ""), "mysql");
  EXPECT_EQ(ini.ReadString("DBEXPRESS", "GetDriverFunc", ""), "getSQLDriverMYSQL");
  EXPECT_EQ(ini.ReadString("DBEXPRESS", "LibraryName", ""), "dbexpmysql.dll");
  EXPECT_EQ(ini.ReadString("DBEXPRESS", "VendorLib", ""), "libmysql.dll");
  // The operator has to fill in these four, so their presence is checked and not their value.
  for (const char* key : {"Database", "Hostname", "User_name", "Password"})
    EXPECT_TRUE(ini.ValueExists("DBEXPRESS", key)) << key;
}

}  // namespace
}  // namespace vx::testing
