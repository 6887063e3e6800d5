// The SQLite backend: opening, binding, reading typed results, failures and their log lines.
#include "storage/sqlite_storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/storage_fixtures.h"

namespace vx {
namespace {

using namespace vx::testing;

class SQLiteStorageTest : public StorageTest {
 protected:
  // A statement text given by the test itself, read from a file as every statement is.
  TStatement File(const std::string& text) {
    WriteFile(dir / "t.sql", text);
    return TStatement::FromPath(dir / "t.sql");
  }
  bool Exec(const std::string& text) { return storage->ExecSQL(File(text)).Ok; }
  std::unique_ptr<TStorageContainer> Open(const std::string& text) { return storage->OpenSQL(File(text)); }
};

TEST_F(SQLiteStorageTest, TextValuesStoreAndReadBackExactly) {
  ASSERT_TRUE(Exec("CREATE TABLE t (s_v TEXT);"));
  for (std::string value : {std::string("O'Brien"), std::string("a, \"b\" c"), std::string("x'); DROP TABLE t;--"),
                            std::string("tab\there"), std::string("line\r\nbreak"), std::string("\xc3\xa9t\xc3\xa9")}) {
    ASSERT_TRUE(Exec("DELETE FROM t;"));
    ASSERT_TRUE(storage->ExecSQL(File("INSERT INTO t (s_v) VALUES (:sName);").BindString(":sName", value)));
    // Looked up by the same value: the comparison sees the text, not SQL.
    auto rows = storage->OpenSQL(File("SELECT s_v FROM t WHERE s_v = :SNAME;").BindString("sname", value));
    ASSERT_NE(rows, nullptr) << value;
    ASSERT_EQ(rows->RowCount(), 1);
    EXPECT_EQ(rows->CurrentRow().GetString("s_v"), value);
  }
  EXPECT_TRUE(storage->TableExists("t"));
}

TEST_F(SQLiteStorageTest, TotalChangesCountsEveryWrittenRowAndNothingElse) {
  ASSERT_TRUE(Exec("CREATE TABLE t (i_v INTEGER);"));
  const int64_t start = storage->TotalChanges();
  ASSERT_NE(Open("SELECT COUNT(*) AS i_n FROM t;"), nullptr);
  EXPECT_EQ(storage->TotalChanges(), start);
  ASSERT_TRUE(Exec("INSERT INTO t (i_v) VALUES (1); INSERT INTO t (i_v) VALUES (2);"));
  EXPECT_EQ(storage->TotalChanges(), start + 2);
  ASSERT_TRUE(Exec("UPDATE t SET i_v = 3 WHERE i_v = 9;"));  // no row matches
  EXPECT_EQ(storage->TotalChanges(), start + 2);
  ASSERT_TRUE(Exec("DELETE FROM t;"));
  EXPECT_EQ(storage->TotalChanges(), start + 4);
}

TEST_F(SQLiteStorageTest, BindingRules) {
  ASSERT_TRUE(Exec("CREATE TABLE t (s_a TEXT, i_b INTEGER, s_c TEXT);"));
  WriteFile(dir / "insert.sql", "INSERT INTO t VALUES (:sName, :iServerID, :sNameLong);");
  const TStatement insert = TStatement::FromPath(dir / "insert.sql");
  // A value holding another parameter's name is not searched again.
  TStatement bound = insert;
  bound.BindString(":sName", "x :iServerID y");
  bound.BindInteger(":iServerID", 7);
  bound.BindString(":sNameLong", "long");  // a name that begins with another is its own parameter
  bound.BindInteger(":iNotThere", 1);      // not in the statement: nothing happens
  bound.BindInteger(":iserverid", 8);      // already bound: the first value stays
  ASSERT_TRUE(storage->ExecSQL(bound));
  auto rows = Open("SELECT s_a, i_b, s_c FROM t;");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->CurrentRow().GetString("s_a"), "x :iServerID y");
  EXPECT_EQ(rows->CurrentRow().GetInteger("i_b"), 7);
  EXPECT_EQ(rows->CurrentRow().GetString("s_c"), "long");

  // A statement carries only its own values (nothing of the run before); an unbound parameter is NULL.
  ASSERT_TRUE(storage->ExecSQL(insert));
  rows = Open("SELECT s_a, i_b FROM t WHERE s_a IS NULL;");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->CurrentRow().GetInteger("i_b"), 0);
}

TEST_F(SQLiteStorageTest, TypedValuesRoundTrip) {
  ASSERT_TRUE(Exec("CREATE TABLE t (b_t, b_f, i_n, dt_d, s_s);"));
  const TDateTime when = EncodeDateTime(2023, 12, 31, 23, 59, 59, 999);
  ASSERT_TRUE(storage->ExecSQL(File("INSERT INTO t VALUES (:bT, :bF, :iN, :dtD, :sS);")
                                   .BindBoolean(":bT", true)
                                   .BindBoolean(":bF", false)
                                   .BindInteger(":iN", -2147483647)
                                   .BindDateTime(":dtD", when)
                                   .BindString(":sS", "")));
  // Stored in their text forms: -1/0 for booleans, ddmmyyyyhhnnsszzz for date-times.
  auto raw = Open("SELECT CAST(b_t AS TEXT) AS s_bt, CAST(b_f AS TEXT) AS s_bf, dt_d AS s_d FROM t;");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->CurrentRow().GetString("s_bt"), "-1");
  EXPECT_EQ(raw->CurrentRow().GetString("s_bf"), "0");
  EXPECT_EQ(raw->CurrentRow().GetString("s_d"), "31122023235959999");
  auto rows = Open("SELECT b_t, b_f, i_n, dt_d, s_s FROM t;");
  ASSERT_NE(rows, nullptr);
  const TStorageRow& row = rows->CurrentRow();
  EXPECT_TRUE(row.GetBoolean("b_t"));
  EXPECT_FALSE(row.GetBoolean("b_f"));
  EXPECT_EQ(row.GetInteger("i_n"), -2147483647);
  EXPECT_EQ(DateTimeToText(row.GetDateTime("dt_d")), "31122023235959999");
  EXPECT_NEAR(row.GetDateTime("dt_d"), when, 0.5 / kMSecsPerDay);
  EXPECT_EQ(row.GetString("s_s"), "");
}

TEST_F(SQLiteStorageTest, NullValuesReadAsTheBackendSays) {
  ASSERT_TRUE(Exec("CREATE TABLE t (b_x, i_x, dt_x, s_x); INSERT INTO t VALUES (NULL, NULL, NULL, NULL);"));
  auto rows = Open("SELECT b_x, i_x, dt_x, s_x FROM t;");
  ASSERT_NE(rows, nullptr);
  EXPECT_TRUE(rows->CurrentRow().GetBoolean("b_x"));
  EXPECT_EQ(rows->CurrentRow().GetInteger("i_x"), 0);
  EXPECT_EQ(rows->CurrentRow().GetDateTime("dt_x"), 0);
  EXPECT_EQ(rows->CurrentRow().GetString("s_x"), "");
}

TEST_F(SQLiteStorageTest, QueryResults) {
  ASSERT_TRUE(
      Exec("CREATE TABLE t (i_n INTEGER, x_bad INTEGER, i_text TEXT);"
           "INSERT INTO t VALUES (1, 1, 'abc'); INSERT INTO t VALUES (2, 2, 'abc');"));
  EXPECT_EQ(Open("SELECT i_n FROM t WHERE i_n > 5;"), nullptr);  // no rows: none, not an empty container
  auto rows = Open("SELECT i_n FROM t ORDER BY i_n;");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->RowCount(), 2);
  EXPECT_EQ(rows->Current, 0);
  EXPECT_THROW(rows->CurrentRow().FieldByName("i_missing"), EInvalidField);

  log.Clear();
  EXPECT_THROW(Open("SELECT x_bad FROM t;"), EInvalidField);
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tunknown field descriptor in header: x_bad"), 1);
  EXPECT_THROW(Open("SELECT i_text FROM t;"), EConvertError);
  // The storage is usable after a raised error.
  EXPECT_NE(Open("SELECT i_n FROM t;"), nullptr);
}

TEST_F(SQLiteStorageTest, StoredNumbersReadAsTheTextOfThemWouldRead) {
  // Integers are read as numbers, not through their text: the outcome must be the text path's.
  ASSERT_TRUE(
      Exec("CREATE TABLE n (b_v, i_v, s_v); INSERT INTO n VALUES (2, -7, 12); INSERT INTO n VALUES (0, 0, 0);"
           "INSERT INTO n VALUES (256, 2147483647, -1);"));
  auto rows = Open("SELECT i_v, b_v, s_v FROM n ORDER BY rowid;");
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->RowCount(), 3);
  const struct {
    bool Boolean;
    int32_t Integer;
    const char* Text;
  } expected[] = {{true, -7, "12"}, {false, 0, "0"}, {true, 2147483647, "-1"}};  // 256: any non-zero is true
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TStorageRow& row = *rows->Rows[i];
    EXPECT_EQ(row.GetBoolean("B_V"), expected[i].Boolean) << i;
    EXPECT_EQ(row.GetInteger("i_v"), expected[i].Integer) << i;
    EXPECT_EQ(row.GetString("s_v"), expected[i].Text) << i;
    // Fields sorted by name whatever the select's order, as FieldByName expects.
    ASSERT_EQ(row.FieldCount(), 3u);
    EXPECT_EQ(row.Fields[0]->Name, "b_v");
    EXPECT_EQ(row.Fields[2]->Name, "s_v");
  }
  // Beyond 32 bits an integer column refuses the value, as its text would be refused.
  ASSERT_TRUE(Exec("INSERT INTO n VALUES (1, 2147483648, '');"));
  EXPECT_THROW(Open("SELECT i_v FROM n WHERE s_v = '';"), EConvertError);
}

TEST_F(SQLiteStorageTest, FailuresAreLoggedAndReported) {
  log.Clear();
  const std::string bad = "SELECT x FROM nowhere;";
  EXPECT_FALSE(Exec(bad));
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tExcecSQL Error: no such table: nowhere in query: " + bad), 1);
  // A failed query raises: an error must never read as "no rows".
  EXPECT_THROW(Open(bad), EInvalidField);
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tOpenSQL Error: no such table: nowhere in query: " + bad), 1);

  // A missing file runs nothing, and nothing of the statement run before.
  ASSERT_TRUE(Exec("CREATE TABLE t (i_n INTEGER); INSERT INTO t VALUES (1);"));
  WriteFile(dir / "t.sql", "INSERT INTO t VALUES (2);");
  const TStatement missing = TStatement::FromPath(dir / "missing.sql");
  EXPECT_FALSE(storage->StatementText(missing).has_value());
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tSQL file not found " + dir / "missing.sql"), 1);
  EXPECT_FALSE(storage->ExecSQL(missing));
  EXPECT_EQ(storage->OpenSQL(missing), nullptr);
  EXPECT_FALSE(storage->StatementText(TStatement::FromPath(dir.Path().string())));  // a directory is no statement file
  auto rows = Open("SELECT count(*) AS i_n FROM t;");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->CurrentRow().GetInteger("i_n"), 1);
}

TEST_F(SQLiteStorageTest, StatementFileRunsAllOrNothing) {
  ASSERT_TRUE(Exec("CREATE TABLE t (i_n INTEGER UNIQUE);\r\n-- a comment\r\nINSERT INTO t VALUES (1);\n"));
  EXPECT_FALSE(Exec("INSERT INTO t VALUES (2); INSERT INTO t VALUES (1);"));  // the second violates UNIQUE
  auto rows = Open("SELECT count(*) AS i_n FROM t;");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->CurrentRow().GetInteger("i_n"), 1);
  const TExecResult two = storage->ExecSQL(File("INSERT INTO t VALUES (2); INSERT INTO t VALUES (3);"));
  EXPECT_TRUE(two);
  EXPECT_EQ(two.RowsAffected, 2);
  EXPECT_EQ(two.InsertID, 3);
  EXPECT_EQ(storage->ExecSQL(File("UPDATE t SET i_n = i_n;")).InsertID, 0);  // no insert: no id of an earlier one
  rows = Open("SELECT count(*) AS i_n FROM t;");
  EXPECT_EQ(rows->CurrentRow().GetInteger("i_n"), 3);
  // A file holding only a comment runs nothing and succeeds; a blank statement fails.
  EXPECT_TRUE(Exec("-- nothing to do\n"));
  EXPECT_FALSE(storage->ExecSQL(TStatement::FromText("")));
}

// Files the storage has read and kept (they had not changed for a while) are read again once they change,
// whatever the change: a rewrite to the same size with the old modification time, a file renamed over
// it, its removal.
TEST_F(SQLiteStorageTest, KeptStatementFilesAreReadAgainWhenChanged) {
  ASSERT_TRUE(Exec("CREATE TABLE t (i_n INTEGER);"));
  const std::string rewritten = dir / "rewritten.sql", replaced = dir / "replaced.sql", removed = dir / "removed.sql";
  for (const std::string& path : {rewritten, replaced, removed}) WriteFile(path, "INSERT INTO t VALUES (1);");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // long enough unchanged to be kept
  auto column = [&](const std::string& name) {
    return Open("SELECT count(*) AS i_n, sum(i_n) AS i_sum FROM t;")->CurrentRow().GetInteger(name);
  };
  for (const std::string& path : {rewritten, replaced, removed})
    ASSERT_TRUE(storage->ExecSQL(TStatement::FromPath(path))) << path;
  ASSERT_EQ(column("i_sum"), 3);

  struct stat before {};
  ASSERT_EQ(stat(rewritten.c_str(), &before), 0);
  WriteFile(rewritten, "INSERT INTO t VALUES (5);");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, rewritten.c_str(), times, 0), 0);
  WriteFile(dir / "new.sql", "INSERT INTO t VALUES (7);");
  fs::rename(dir / "new.sql", replaced);
  fs::remove(removed);
  EXPECT_TRUE(storage->ExecSQL(TStatement::FromPath(rewritten)));
  EXPECT_TRUE(storage->ExecSQL(TStatement::FromPath(replaced)));
  log.Clear();
  EXPECT_FALSE(storage->ExecSQL(TStatement::FromPath(removed)));
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tSQL file not found " + removed), 1);
  EXPECT_EQ(column("i_n"), 5);
  EXPECT_EQ(column("i_sum"), 3 + 5 + 7);
}

// A statement text's compiled statements are kept between runs: a schema change since the last run, a
// failed run or a run that raised half-way through its rows must not show in the next run.
TEST_F(SQLiteStorageTest, KeptStatementsFollowSchemaChangesAndFailures) {
  const TStatement all = TStatement::FromText("SELECT * FROM t;");
  ASSERT_TRUE(Exec("CREATE TABLE t (i_a INTEGER); INSERT INTO t VALUES (1);"));
  ASSERT_EQ(storage->OpenSQL(all)->CurrentRow().FieldCount(), 1u);
  ASSERT_TRUE(Exec("ALTER TABLE t ADD COLUMN s_b TEXT DEFAULT 'x';"));
  auto rows = storage->OpenSQL(all);
  ASSERT_EQ(rows->CurrentRow().FieldCount(), 2u);
  EXPECT_EQ(rows->CurrentRow().GetString("s_b"), "x");
  ASSERT_TRUE(Exec("DROP TABLE t; CREATE TABLE t (s_c TEXT); INSERT INTO t VALUES ('y');"));
  rows = storage->OpenSQL(all);
  ASSERT_EQ(rows->CurrentRow().FieldCount(), 1u);
  EXPECT_EQ(rows->CurrentRow().GetString("s_c"), "y");
  ASSERT_TRUE(Exec("DROP TABLE t;"));
  EXPECT_THROW(storage->OpenSQL(all), EInvalidField);
  ASSERT_TRUE(Exec("CREATE TABLE t (i_n INTEGER UNIQUE);"));
  EXPECT_EQ(storage->OpenSQL(all), nullptr);

  const std::string insert = "INSERT INTO t VALUES (:iN);";
  ASSERT_TRUE(storage->ExecSQL(TStatement::FromText(insert).BindInteger(":iN", 1)));
  EXPECT_FALSE(storage->ExecSQL(TStatement::FromText(insert).BindInteger(":iN", 1)));  // UNIQUE
  EXPECT_TRUE(storage->ExecSQL(TStatement::FromText(insert).BindInteger(":iN", 2)));
  // A column without a known prefix raises while the rows are read, with the statement half-way through.
  const TStatement odd = TStatement::FromText("SELECT i_n, i_n AS x_n FROM t;");
  EXPECT_THROW(storage->OpenSQL(odd), EInvalidField);
  EXPECT_THROW(storage->OpenSQL(odd), EInvalidField);
  // Nothing is left reading: VACUUM refuses while a statement runs, and a table being read cannot go.
  EXPECT_TRUE(Exec("VACUUM;"));
  EXPECT_EQ(storage->OpenSQL(all)->RowCount(), 2);
  EXPECT_TRUE(Exec("DROP TABLE t;"));
}

// More texts than are kept: the least recently run make room, and every text still runs as itself.
TEST_F(SQLiteStorageTest, TextsBeyondTheKeptOnesRunAsThemselves) {
  const int texts = static_cast<int>(TSQLiteStorage::kMaxCompiledTexts) * 2;
  auto value = [&](int i) {
    return storage->OpenSQL(TStatement::FromText("SELECT " + std::to_string(i) + " AS i_n;"))
        ->CurrentRow()
        .GetInteger("i_n");
  };
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < texts; ++i) ASSERT_EQ(value(i), i);
}

TEST_F(SQLiteStorageTest, SchemaQueries) {
  EXPECT_TRUE(storage->TableExists("VX2_Servers"));
  EXPECT_FALSE(storage->TableExists("vx2_server"));  // a prefix of a table is not that table
  EXPECT_FALSE(storage->TableExists("nothing"));
  EXPECT_TRUE(storage->FieldExists("vx2_clients", "DT_CLIENT_LASTONLINE"));
  EXPECT_FALSE(storage->FieldExists("vx2_clients", "dt_nothing"));
  EXPECT_FALSE(storage->FieldExists("no_table", "i_x"));
  EXPECT_FALSE(storage->FieldExists("vx2_clients; DROP TABLE vx2_bans", "i_client_id"));
  EXPECT_TRUE(storage->TableExists("vx2_bans"));
}

TEST_F(SQLiteStorageTest, SlowStatementsAreTimedWhileEnabled) {
  ASSERT_TRUE(Exec("CREATE TABLE t (i_n INTEGER);"));
  const std::string slow =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000)\n"
      "SELECT count(*) AS i_n FROM c;";
  storage->TimingThreshold = 0;
  storage->TimingEnabled = false;
  log.Clear();
  ASSERT_NE(Open(slow), nullptr);
  EXPECT_FALSE(log.Contains("SQL-TIME"));
  storage->TimingEnabled = true;
  ASSERT_NE(Open(slow), nullptr);
  EXPECT_TRUE(log.Contains("ERROR,All,SQL-TIME,\tQueryTime: "));
  EXPECT_TRUE(
      log.Contains(" ms, SQL: WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
                   "300000)  SELECT count(*) AS i_n FROM c;"));  // CR and LF become blanks
}

TEST(SQLiteStorageOpen, CreatesTheFileAndUsesWAL) {
  TTempDir dir;
  {
    TSQLiteStorage storage(dir / "new.dbs");
    EXPECT_TRUE(fs::exists(dir / "new.dbs"));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(std::string(dir / "new.dbs").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST(SQLiteStorageOpen, UnusableFilesFailWithTheReason) {
  TTempDir dir;
  LogCapture log;
  struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir / "no/such/dir/server.dbs", "unable to open database file"},
      {dir / "garbage.dbs", "file is not a database"},
  };
  WriteFile(dir / "garbage.dbs", std::string(4096, 'x'));
  for (auto& c : cases) {
    try {
      TSQLiteStorage storage(c.path);
      ADD_FAILURE() << c.path;
    } catch (const EInvalidField& e) {
      EXPECT_EQ(std::string(e.what()), "Database initialization error: " + c.reason);
    }
    EXPECT_EQ(log.Count("ERROR,All,SQL,\tDatabase initialization error: " + c.reason), 1) << c.path;
  }
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(SQLiteStorageTest, LockIsRecursiveAndReleasedOnErrors) {
  {
    TStorageLock outer(*storage);
    TStorageLock inner(*storage);  // an operation run inside another's sequence
  }
  try {
    TStorageLock guard(*storage);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  bool taken = false;
  std::thread other([&] {
    TStorageLock guard(*storage);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace vx
