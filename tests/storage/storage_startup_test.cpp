// The database as the started server leaves it: tables created on the first start only, missing
// statement files and older databases at start-up.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>

#include "harness/server_process.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

// Counts overlapping matches too, as the search resumes one character after each hit: "aa" occurs
// twice in "aaa".
int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs statements of the test's own against a database file the server is not running on.
std::set<std::string> Query(const fs::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  std::set<std::string> out;
  if (sqlite3_open(db.c_str(), &handle) == SQLITE_OK) {
    // The result code is dropped, so a failed statement looks like one without rows; callers check
    // the outcome with a query or a comparison of their own.
    sqlite3_exec(
        handle, sql.c_str(),
        [](void* set, int, char** values, char**) {
          // Keeps the first column only, NULL as "", and the set merges equal values. Returning 0
          // lets sqlite3_exec go on; any other value would abort it.
          static_cast<std::set<std::string>*>(set)->insert(values[0] ? values[0] : "");
          return 0;
        },
        &out, nullptr);
  }
  sqlite3_close(handle);
  return out;
}

// In the order the server is expected to create them; the first test compares log positions along
// this list.
const char* const kTables[] = {
    "vx2_servers", "vx2_server_privileges", "vx2_channels", "vx2_channel_privileges", "vx2_clients", "vx2_bans"};

TEST(StorageStartup, FirstStartCreatesTheSixTablesSecondStartNone) {
  TServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady()) << server.Log();
  std::string log = server.Log();
  size_t last = 0;
  for (const char* table : kTables) {
    const std::string line = std::string(",WARNING,Info,SQL,\tcreated table ") + table + "\n";
    EXPECT_EQ(CountOf(log, line), 1) << table << "\n" << log;
    // A missing line gives npos, the largest size_t, and passes here; the count above reports it,
    // and the next table then fails as out of order.
    EXPECT_GT(log.find(line), last) << table << " out of order";
    last = log.find(line);
  }
  EXPECT_EQ(server.Stop(), 0);

  auto tables = Query(server.File("server.dbs"), "SELECT name FROM sqlite_master WHERE type = 'table'");
  for (const char* table : kTables) EXPECT_EQ(tables.count(table), 1u) << table;
  // WAL mode is stored in the database file, so this new connection sees what the server set.
  EXPECT_EQ(Query(server.File("server.dbs"), "PRAGMA journal_mode"), std::set<std::string>{"wal"});

  // With the first start's log still there, its "created table" lines could be found again below.
  fs::remove(server.LogPath());
  ASSERT_TRUE(server.StartAndWaitReady()) << server.Log();
  log = server.Log();
  EXPECT_EQ(log.find("created table"), std::string::npos) << log;
  EXPECT_EQ(log.find("Upgrading"), std::string::npos) << log;
  EXPECT_EQ(server.Stop(), 0);
}

TEST(StorageStartup, MissingCreateFileEndsTheStart) {
  TServerProcess server;
  const fs::path sql = server.File("sql");
  fs::create_directory(sql);
  // Copies every statement file but one, so the failure can be put down to create_bans.sql alone.
  for (auto& entry : fs::directory_iterator(RuntimeDir() + "/sqlite_sql"))
    if (entry.path().filename() != "create_bans.sql") fs::copy_file(entry.path(), sql / entry.path().filename());
  server.Start({"-SQL=" + sql.string() + "/"});
  auto code = server.WaitExit(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  const std::string log = server.Log();
  EXPECT_NE(log.find(",ERROR,All,SQL,\tSQL file not found " + sql.string() + "/create_bans.sql\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(",ERROR,All,SERVER,\tStart_Server: unable to create tables\n"), std::string::npos) << log;
  EXPECT_NE(log.find(",ERROR,All,GENERAL,\tcritical error, shutdown initiated\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Server init finished"), std::string::npos);
}

TEST(StorageStartup, OlderDatabaseIsUpgradedOnce) {
  TServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady()) << server.Log();
  EXPECT_EQ(server.Stop(), 0);
  // As an older version left it: accounts without their last login.
  Query(server.File("server.dbs"), "ALTER TABLE vx2_clients DROP COLUMN dt_client_lastonline");
  // Query hides errors, so this makes sure the column is really gone; otherwise the upgrade below
  // would have nothing to do.
  ASSERT_EQ(Query(server.File("server.dbs"), "SELECT name FROM pragma_table_info('vx2_clients')")
                .count("dt_client_lastonline"),
            0u);

  fs::remove(server.LogPath());
  ASSERT_TRUE(server.StartAndWaitReady()) << server.Log();
  std::string log = server.Log();
  EXPECT_EQ(CountOf(log, ",ALL,Info,db,\tUpgrading database script upgrade_3.sql\n"), 1) << log;
  EXPECT_EQ(CountOf(log, ",ALL,Info,db,\tUpgrading successfully\n"), 1) << log;
  EXPECT_EQ(CountOf(log, "upgrade_1.sql"), 0);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(Query(server.File("server.dbs"), "SELECT name FROM pragma_table_info('vx2_clients')")
                .count("dt_client_lastonline"),
            1u);

  // A third start on the upgraded file, with a new log, shows that the upgrade is not repeated.
  fs::remove(server.LogPath());
  ASSERT_TRUE(server.StartAndWaitReady()) << server.Log();
  EXPECT_EQ(server.Log().find("Upgrading"), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace vx::testing
