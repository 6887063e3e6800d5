// Start-up steps 8 and 9 (backend choice, tables, upgrades) and the upgrades of older databases.
#include "storage/storage_setup.h"

#include <gtest/gtest.h>

#include "platform/ini_file.h"
#include "storage/db_update.h"
#include "storage/server_store.h"
#include "support/storage_fixtures.h"

namespace vx {
namespace {

using namespace vx::testing;

const char* const kTables[] = {
    "vx2_servers", "vx2_server_privileges", "vx2_channels", "vx2_channel_privileges", "vx2_clients", "vx2_bans"};

class StorageSetupTest : public ::testing::Test {
 protected:
  // A copy of the statement files that a test may take files away from.
  std::string CopySqlDir(const std::vector<std::string>& without = {}) {
    fs::create_directory(dir / "sql");
    for (auto& entry : fs::directory_iterator(kSqlDir))
      fs::copy_file(entry.path(), dir.Path() / "sql" / entry.path().filename());
    for (auto& f : without) fs::remove(dir / ("sql/" + f));
    return dir / "sql/";
  }
  std::unique_ptr<TCustomStorage> OpenSetUp(std::string sqlDir, const std::string& dbName = "server.dbs") {
    bool mysql = true;
    auto storage = SetupStorage(dir / "server.ini", dir / dbName, sqlDir, mysql);
    EXPECT_FALSE(mysql);
    return storage;
  }
  // Turns a fresh database into one of an older schema by dropping columns.
  void DropColumns(const std::string& table, const std::vector<std::string>& columns) {
    TSQLiteStorage storage(dir / "server.dbs");
    for (auto& c : columns) {
      WriteFile(dir / "drop.sql", "ALTER TABLE " + table + " DROP COLUMN " + c + ";");
      ASSERT_TRUE(storage.ExecSQL(TStatement::FromPath(dir / "drop.sql"))) << c;
    }
  }
  void MakeOldDatabase(bool lacks1, bool lacks2, bool lacks3) {
    ASSERT_NE(OpenSetUp(kSqlDir), nullptr);
    if (lacks1)
      DropColumns("vx2_servers",
                  {"b_server_allow_codec_speex2150", "b_server_allow_codec_speex3950", "b_server_allow_codec_speex5950",
                   "b_server_allow_codec_speex8000", "b_server_allow_codec_speex11000"});
    if (lacks2)
      DropColumns("vx2_servers", {"b_server_allow_codec_speex15000", "b_server_allow_codec_speex18200",
                                  "b_server_allow_codec_speex24600"});
    if (lacks3) DropColumns("vx2_clients", {"dt_client_lastonline"});
    log.Clear();
  }
  int UpgradeLines(int n) {
    return log.Count("ALL,Info,db,\tUpgrading database script upgrade_" + std::to_string(n) + ".sql");
  }

  TTempDir dir;
  LogCapture log;
};

TEST_F(StorageSetupTest, FirstStartCreatesTheTablesSecondCreatesNone) {
  auto storage = OpenSetUp(kSqlDir);
  ASSERT_NE(storage, nullptr);
  EXPECT_TRUE(fs::exists(dir / "server.dbs"));
  EXPECT_FALSE(storage->TimingEnabled);
  EXPECT_EQ(storage->StatementDir, kSqlDir);
  std::string text = log.Text();
  size_t last = 0;
  for (const char* table : kTables) {
    EXPECT_EQ(log.Count(std::string("WARNING,Info,SQL,\tcreated table ") + table), 1) << table;
    size_t at = text.find(std::string("created table ") + table + "\n");
    EXPECT_GT(at, last) << table << " out of order";
    last = at;
    EXPECT_TRUE(storage->TableExists(table));
  }
  EXPECT_FALSE(log.Contains("Upgrading"));
  storage.reset();

  log.Clear();
  storage = OpenSetUp(kSqlDir);
  ASSERT_NE(storage, nullptr);
  EXPECT_FALSE(log.Contains("created table"));
  EXPECT_FALSE(log.Contains("Upgrading"));
  EXPECT_FALSE(log.Contains("ERROR,All,SQL,")) << log.Text();
  EXPECT_FALSE(log.Contains("SERVER")) << log.Text();
}

TEST_F(StorageSetupTest, MySQLChoiceFailsWithoutTouchingTheSQLiteFile) {
  TIniFile ini(dir / "server.ini");
  ini.WriteString("DBEXPRESS", "Active", "1");
  ini.WriteString("DBEXPRESS", "sqldir", "/opt/mysql_sql/");
  ASSERT_TRUE(ini.UpdateFile());
  std::string sqlDir = kSqlDir;
  bool mysql = false;
  EXPECT_EQ(SetupStorage(dir / "server.ini", dir / "server.dbs", sqlDir, mysql), nullptr);
  EXPECT_TRUE(mysql);
  EXPECT_EQ(sqlDir, "/opt/mysql_sql/");
  EXPECT_FALSE(fs::exists(dir / "server.dbs"));
  // Without a database name the section gets its template and the start ends.
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tDatabase configfile contains invalid data"), 1) << log.Text();
  const std::vector<std::pair<std::string, std::string>> kTemplate = {{"Drivername", "mysql"},
                                                                      {"Database", ""},
                                                                      {"Hostname", ""},
                                                                      {"User_name", ""},
                                                                      {"Password", ""},
                                                                      {"GetDriverFunc", "getSQLDriverMYSQL"},
                                                                      {"LibraryName", "dbexpmysql.dll"},
                                                                      {"VendorLib", "libmysql.dll"}};
  TIniFile written(dir / "server.ini");
  for (auto& [key, value] : kTemplate) {
    EXPECT_TRUE(written.ValueExists("DBEXPRESS", key)) << key;
    EXPECT_EQ(written.ReadString("DBEXPRESS", key, "?"), value) << key;
  }
  EXPECT_EQ(written.ReadString("DBEXPRESS", "sqldir", ""), "/opt/mysql_sql/");
  EXPECT_EQ(log.Count("ERROR,All,SERVER,\tStart_Server: unable to open database"), 1);
  EXPECT_FALSE(log.Contains("Upgrading"));

  // Only exactly "1" chooses it.
  for (const char* value : {"0", "01", "yes", ""}) {
    ini.WriteString("DBEXPRESS", "Active", value);
    ASSERT_TRUE(ini.UpdateFile());
    sqlDir = kSqlDir;
    EXPECT_NE(SetupStorage(dir / "server.ini", dir / "server.dbs", sqlDir, mysql), nullptr) << value;
    EXPECT_FALSE(mysql);
    EXPECT_EQ(sqlDir, kSqlDir);
  }
}

TEST_F(StorageSetupTest, FailuresEndTheStartWithTheirLogLines) {
  EXPECT_EQ(OpenSetUp(kSqlDir, "missing/server.dbs"), nullptr);
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tDatabase initialization error: unable to open database file"), 1);
  EXPECT_EQ(log.Count("ERROR,All,SERVER,\tStart_Server: unable to open database"), 1);

  log.Clear();
  const std::string sqlDir = CopySqlDir({"create_clients.sql"});
  EXPECT_EQ(OpenSetUp(sqlDir), nullptr);
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tSQL file not found " + sqlDir + "create_clients.sql"), 1);
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tunable to create table"), 1);
  EXPECT_EQ(log.Count("ERROR,All,SERVER,\tStart_Server: unable to create tables"), 1);
  EXPECT_EQ(log.Count("WARNING,Info,SQL,\tcreated table vx2_channel_privileges"), 1);
  EXPECT_EQ(log.Count("WARNING,Info,SQL,\tcreated table vx2_bans"), 0);  // stopped at the first failure
}

TEST_F(StorageSetupTest, UpgradesRunForEachMissingMarkerColumn) {
  struct Case {
    bool lacks1, lacks2, lacks3;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lacks1 << c.lacks2 << c.lacks3);
    for (const char* f : {"server.dbs", "server.dbs-wal", "server.dbs-shm"}) fs::remove(dir / f);
    MakeOldDatabase(c.lacks1, c.lacks2, c.lacks3);
    TSQLiteStorage storage(dir / "server.dbs");
    EXPECT_TRUE(UpgradeDatabase(storage, kSqlDir));
    EXPECT_EQ(UpgradeLines(1), c.lacks1 ? 1 : 0);
    EXPECT_EQ(UpgradeLines(2), c.lacks2 ? 1 : 0);
    EXPECT_EQ(UpgradeLines(3), c.lacks3 ? 1 : 0);
    EXPECT_EQ(log.Count("ALL,Info,db,\tUpgrading successfully"), c.lacks1 + c.lacks2 + c.lacks3);
    // The upgraded database serves the current statements again.
    storage.StatementDir = kSqlDir;
    const int64_t server = TServerStore(storage).AddServer(8767);
    auto row = TServerStore(storage).ReadServer(static_cast<int32_t>(server));
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE(row->AllowCodec[6]);  // speex3950
    EXPECT_TRUE(storage.FieldExists("vx2_clients", "dt_client_lastonline"));
    // Each upgrade runs once per database.
    log.Clear();
    EXPECT_TRUE(UpgradeDatabase(storage, kSqlDir));
    EXPECT_FALSE(log.Contains("Upgrading"));
  }
}

TEST_F(StorageSetupTest, UpgradeResultIsThatOfTheLastUpgradeRun) {
  // Upgrade 1 fails, 2 and 3 succeed: the start goes on.
  MakeOldDatabase(true, true, true);
  std::string sqlDir = CopySqlDir({"upgrade_1.sql"});
  auto storage = OpenSetUp(sqlDir);
  EXPECT_NE(storage, nullptr);
  EXPECT_EQ(log.Count("ERROR,All,db,\tUpgrading failed!"), 1);
  EXPECT_EQ(log.Count("ALL,Info,db,\tUpgrading successfully"), 2);
  const std::string text = log.Text();
  EXPECT_LT(text.find("upgrade_1.sql"), text.find("upgrade_2.sql"));
  EXPECT_LT(text.find("upgrade_2.sql"), text.find("upgrade_3.sql"));
  storage.reset();

  // The last upgrade to run fails: the start stops.
  fs::remove_all(dir / "sql");
  fs::remove(dir / "server.dbs");
  MakeOldDatabase(false, false, true);
  sqlDir = CopySqlDir({"upgrade_3.sql"});
  EXPECT_EQ(OpenSetUp(sqlDir), nullptr);
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tSQL file not found " + sqlDir + "upgrade_3.sql"), 1);
  EXPECT_EQ(log.Count("ERROR,All,db,\tUpgrading failed!"), 1);
}

}  // namespace
}  // namespace vx
