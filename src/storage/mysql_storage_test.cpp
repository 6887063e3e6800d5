// The storage contract on both backends (values, NULLs, statement files), and what only the MySQL
// backend does: statement splitting and parameter mapping, reconnecting, its settings.
#include "storage/mysql_storage.h"

#include <gtest/gtest.h>

#include "platform/ini_file.h"
#include "storage/ban_store.h"
#include "support/storage_fixtures.h"

namespace vx {
namespace {

using namespace vx::testing;

class StorageContractTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Exec("CREATE TABLE vx_t (i_n INT, s_v BLOB);"));
  }
  // A statement text of the test's own, read from a file as every statement is.
  TStatement File(const std::string& text) {
    WriteFile(dir / "test.sql", text);
    return TStatement::FromPath(dir / "test.sql");
  }
  bool Exec(const std::string& text) { return storage->ExecSQL(File(text)).Ok; }
  std::unique_ptr<TStorageContainer> Open(const std::string& text) { return storage->OpenSQL(File(text)); }
  std::vector<std::string> Values() {
    std::vector<std::string> out;
    auto rows = Open("SELECT s_v FROM vx_t ORDER BY i_n, s_v;");
    if (rows)
      for (rows->First(); !rows->Eof(); rows->Next()) out.push_back(rows->CurrentRow().GetString("s_v"));
    return out;
  }
};

TEST_P(StorageContractTest, ValuesComeBackExactlyAsBound) {
  const std::string longText(5000, 'x');
  const std::vector<std::string> values = {"O'Brien",
                                           "back\\slash \\' \\\\",
                                           "semi;colon",
                                           "\"double\" quotes, commas",
                                           ":iServerID",
                                           "emoji \xF0\x9F\x98\x80 and \xC3\xA9",
                                           longText,
                                           "",
                                           "not UTF-8: \xFF\xFE, cut \xC3"};
  for (size_t i = 0; i < values.size(); ++i) {
    TStatement insert = File("INSERT INTO vx_t (i_n, s_v) VALUES (:iN, :sValue);");
    insert.BindString(":sValue", values[i]);
    insert.BindInteger(":iN", static_cast<int64_t>(i));
    insert.BindInteger(":iServerID", 7);  // a name inside a value is never replaced
    ASSERT_TRUE(storage->ExecSQL(insert)) << i << log.Text();
  }
  EXPECT_EQ(Values(), values);

  // Texts from the network are bytes, stored as received: a ban naming a nickname that is not UTF-8.
  const std::string by = "Boss[LoginName: boss] banned \xE9v\xFFl[LoginName: ]";
  ASSERT_GT(TBanStore(*storage).AddBan(1, 0, "1.2.3.4", by), 0) << log.Text();
  {
    auto bans = storage->OpenSQL(TStatement("read_bans.sql").BindInteger(":iServerID", 1));
    ASSERT_NE(bans, nullptr);
    EXPECT_EQ(bans->CurrentRow().GetString("s_ban_by"), by);
  }
  EXPECT_FALSE(log.Contains("statement failed")) << log.Text();

  // Markers match without regard to case; inside quotes and comments they are left alone.
  auto row = storage->OpenSQL(File("SELECT ':sName' AS s_quoted, :SNAME AS s_bound -- :sName\n, /* :sName */ :iN AS "
                                   "i_n FROM vx_t WHERE i_n = 0;")
                                  .BindString(":sname", "x")
                                  .BindInteger(":in", 0));
  ASSERT_NE(row, nullptr) << log.Text();
  EXPECT_EQ(row->CurrentRow().GetString("s_quoted"), ":sName");
  EXPECT_EQ(row->CurrentRow().GetString("s_bound"), "x");

  // Date-times to the millisecond; booleans as -1 and 0.
  const TDateTime when = EncodeDateTime(2031, 12, 31, 23, 59, 58, 999);
  row = storage->OpenSQL(File("SELECT :dtWhen AS dt_when, :bYes AS b_yes, :bNo AS b_no, :bYes AS i_yes;")
                             .BindDateTime(":dtWhen", when)
                             .BindBoolean(":bYes", true)
                             .BindBoolean(":bNo", false));
  ASSERT_NE(row, nullptr) << log.Text();
  EXPECT_EQ(DateTimeToText(row->CurrentRow().GetDateTime("dt_when")), "31122031235958999");
  EXPECT_TRUE(row->CurrentRow().GetBoolean("b_yes"));
  EXPECT_FALSE(row->CurrentRow().GetBoolean("b_no"));
  EXPECT_EQ(row->CurrentRow().GetInteger("i_yes"), -1);
}

TEST_P(StorageContractTest, NullsReadPerBackend) {
  // An unbound parameter is NULL.
  auto row = Open("SELECT :sNothing AS s_v, :sNothing AS i_v, :sNothing AS dt_v, :sNothing AS b_v;");
  ASSERT_NE(row, nullptr) << log.Text();
  EXPECT_EQ(row->CurrentRow().GetString("s_v"), "");
  EXPECT_EQ(row->CurrentRow().GetInteger("i_v"), 0);
  EXPECT_EQ(row->CurrentRow().GetDateTime("dt_v"), 0);
  EXPECT_EQ(row->CurrentRow().GetBoolean("b_v"), !OnMariaDB());  // true on SQLite, false on MySQL
}

TEST_P(StorageContractTest, StatementFiles) {
  // Several statements, each ended by ";", run in order; a ";" inside a quoted value does not split.
  ASSERT_TRUE(Exec("INSERT INTO vx_t (i_n, s_v) VALUES (1, 'a;b');\nUPDATE vx_t SET s_v = 'c;d' WHERE i_n = 1;\n"));
  EXPECT_EQ(Values(), std::vector<std::string>{"c;d"});
  // Without the last ";" only what the ";" ended runs on MySQL; SQLite runs every statement.
  ASSERT_TRUE(Exec("INSERT INTO vx_t (i_n, s_v) VALUES (2, 'e');\nUPDATE vx_t SET s_v = 'f' WHERE i_n = 2"));
  EXPECT_EQ(Values(), (std::vector<std::string>{"c;d", OnMariaDB() ? "e" : "f"}));

  // The statements of a file take effect all or none.
  EXPECT_FALSE(Exec("INSERT INTO vx_t (i_n, s_v) VALUES (3, 'g');\nINSERT INTO vx_t_missing VALUES (1);"));
  EXPECT_EQ(Values().size(), 2u);

  // A missing file: nothing runs.
  const TStatement missing = TStatement::FromPath(dir / "missing.sql");
  EXPECT_FALSE(storage->StatementText(missing).has_value());
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tSQL file not found " + (dir / "missing.sql")), 1);
  EXPECT_FALSE(storage->ExecSQL(missing));
  EXPECT_EQ(storage->OpenSQL(missing), nullptr);
  EXPECT_EQ(Values().size(), 2u);

  // A column without a type prefix is an error on both backends.
  EXPECT_THROW(Open("SELECT s_v AS v FROM vx_t;"), EInvalidField);
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tunknown field descriptor in header: v"), 1);

  EXPECT_TRUE(storage->TableExists("VX_T"));
  EXPECT_FALSE(storage->TableExists("vx_t_missing"));
}

INSTANTIATE_TEST_SUITE_P(Backends, StorageContractTest, ::testing::Values(TBackend::SQLite, TBackend::MariaDB),
                         BackendName);

// ---- MySQL backend only ----

class MySQLStorageTest : public StorageContractTest {
 protected:
  TDBExpressStorage& MySQL() { return static_cast<TDBExpressStorage&>(*storage); }
};

TEST_P(MySQLStorageTest, RejectedStatementRaisesAfterOneReconnectAndRetry) {
  const unsigned long first = MySQL().ConnectionId();
  EXPECT_THROW(Open("SELECT s_v FROM vx_t_missing;"), EInvalidField);
  EXPECT_EQ(log.Count("WARNING,Important,SQL,\tstatement failed (Table '" + database.Name +
                      ".vx_t_missing' doesn't exist), reconnecting to the database and trying once more"),
            1)
      << log.Text();
  EXPECT_EQ(log.Count("WARNING,Important,SQL,\treconnected to the database " + database.Name), 1);
  EXPECT_TRUE(log.Contains("ERROR,All,SQL,\tOpenSQL Error: EDatabaseError.Table '" + database.Name +
                           ".vx_t_missing' doesn't exist in query: SELECT s_v FROM vx_t_missing;"))
      << log.Text();
  EXPECT_NE(MySQL().ConnectionId(), first);

  EXPECT_FALSE(Exec("INSERT INTO vx_t_missing VALUES (1);"));
  EXPECT_TRUE(log.Contains("ERROR,All,SQL,\tExecSQL Error: EDatabaseError."));
  EXPECT_FALSE(storage->FieldExists("vx_t", "s_v"));  // upgrades are for SQLite databases
}

TEST_P(MySQLStorageTest, LostConnectionHealsOnTheNextStatement) {
  ASSERT_TRUE(Exec("INSERT INTO vx_t (i_n, s_v) VALUES (1, 'before');"));
  mariadb->KillConnectionsOf(database);  // as a server's idle time-out or an operator's KILL does
  ASSERT_TRUE(Exec("INSERT INTO vx_t (i_n, s_v) VALUES (2, 'after kill');")) << log.Text();
  EXPECT_EQ(log.Count("WARNING,Important,SQL,\treconnected to the database " + database.Name), 1);

  mariadb->Restart();
  const TExecResult restarted =
      storage->ExecSQL(File("INSERT INTO vx_t (i_n, s_v) VALUES (3, :sV);").BindString(":sV", "after restart"));
  ASSERT_TRUE(restarted) << log.Text();
  EXPECT_EQ(restarted.InsertID, 0);  // the table has no generated id
  EXPECT_EQ(log.Count("WARNING,Important,SQL,\treconnected to the database " + database.Name), 2);
  EXPECT_EQ(Values(), (std::vector<std::string>{"before", "after kill", "after restart"}));
  EXPECT_FALSE(log.Contains("ERROR"));

  // The server gone for good: the statement fails after its retry, and works again once it is back.
  mariadb->Stop();
  EXPECT_FALSE(Exec("INSERT INTO vx_t (i_n, s_v) VALUES (4, 'lost');"));
  EXPECT_THROW(Open("SELECT s_v FROM vx_t;"), EInvalidField);
  mariadb->Start();
  EXPECT_EQ(Values().size(), 3u);
}

TEST_P(MySQLStorageTest, SettingsAndStart) {
  // Through TCP as "host:port".
  mariadb->WriteIni(dir / "tcp.ini", database, true);
  TDBExpressStorage tcp(dir / "tcp.ini");
  EXPECT_TRUE(tcp.TableExists("vx2_servers"));

  // A server that cannot be reached.
  TIniFile ini(dir / "bad.ini");
  ini.WriteString("DBEXPRESS", "Database", database.Name);
  ini.WriteString("DBEXPRESS", "Hostname", (dir / "no.sock"));
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_THROW(TDBExpressStorage bad(dir / "bad.ini"), EInvalidField);
  EXPECT_TRUE(log.Contains("ERROR,All,SQL,\tDatabase initialization error: EDatabaseError.")) << log.Text();

  // No database named: the template (keeping what is there), and every statement fails.
  TIniFile empty(dir / "empty.ini");
  empty.WriteString("DBEXPRESS", "Hostname", "db.example");
  ASSERT_TRUE(empty.UpdateFile());
  TDBExpressStorage unconfigured(dir / "empty.ini");
  EXPECT_EQ(log.Count("ERROR,All,SQL,\tDatabase configfile contains invalid data"), 1);
  EXPECT_EQ(TIniFile(dir / "empty.ini").ReadString("DBEXPRESS", "Hostname", ""), "db.example");
  EXPECT_EQ(TIniFile(dir / "empty.ini").ReadSection("DBEXPRESS").size(), 8u);
  EXPECT_FALSE(unconfigured.Connected());
  EXPECT_THROW(unconfigured.TableExists("vx2_servers"), EInvalidField);
  EXPECT_FALSE(unconfigured.ExecSQL(TStatement::FromText("SELECT 1 AS i_one;")));
}

INSTANTIATE_TEST_SUITE_P(Backends, MySQLStorageTest, ::testing::Values(TBackend::MariaDB), BackendName);

TEST(MySQLStatements, SplitsAndMapsParameters) {
  struct Case {
    std::string sql;
    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> parameters;
  } cases[] = {
      {"SELECT :iA, :sB", {"SELECT ?, ?"}, {{":iA", ":sB"}}},
      {"INSERT INTO t VALUES (:iA);\r\nUPDATE t SET a = :iA;\r\n",
       {"INSERT INTO t VALUES (?)", "\r\nUPDATE t SET a = ?"},
       {{":iA"}, {":iA"}}},
      {"INSERT INTO t VALUES (1); UPDATE t SET a = 2", {"INSERT INTO t VALUES (1)"}, {{}}},
      {"SELECT 'a;b:iX', \"c;:d\", `e;f` FROM t WHERE x = :iX;",
       {"SELECT 'a;b:iX', \"c;:d\", `e;f` FROM t WHERE x = ?"},
       {{":iX"}}},
      {"SELECT 'it''s;', 'back\\';:s' FROM t;", {"SELECT 'it''s;', 'back\\';:s' FROM t"}, {{}}},
      {"-- a comment; with :sName\nSELECT 1 # more; :sName\n/* ; :s */;",
       {"-- a comment; with :sName\nSELECT 1 # more; :sName\n/* ; :s */"},
       {{}}},
      {"-- only a comment;\n;  ;\n", {}, {}},
      {"SELECT a:=1, 2 FROM t WHERE b = :b_1x;", {"SELECT a:=1, 2 FROM t WHERE b = ?"}, {{":b_1x"}}},
      // The server starts a comment at "--" before any control character, DEL as well as tab: a marker
      // behind it is not bound (the server would find fewer markers than values).
      {"SELECT 1 --\x7f :sName\n;", {"SELECT 1 --\x7f :sName\n"}, {{}}},
      {"SELECT 1 --\x01:sName\n, :i;", {"SELECT 1 --\x01:sName\n, ?"}, {{":i"}}},
      {"SELECT 1 --:i;", {"SELECT 1 --?"}, {{":i"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto statements = PrepareStatements(c.sql);
    ASSERT_EQ(statements.size(), c.texts.size());
    for (size_t i = 0; i < statements.size(); ++i) {
      EXPECT_EQ(statements[i].Text, c.texts[i]);
      EXPECT_EQ(statements[i].Parameters, c.parameters[i]);
    }
  }
}

TEST(MySQLStatements, Hostnames) {
  struct Case {
    std::string hostname, host;
    unsigned port;
    std::string socket;
  } cases[] = {
      {"", "", 0, ""},
      {"localhost", "localhost", 0, ""},
      {" db.example ", "db.example", 0, ""},
      {"db.example:3307", "db.example", 3307, ""},
      {"10.0.0.1:0", "10.0.0.1:0", 0, ""},
      {"db:99999", "db:99999", 0, ""},
      {"/run/mysqld/mysqld.sock", "", 0, "/run/mysqld/mysqld.sock"},
      {"[::1]:3308", "::1", 3308, ""},
      {"[::1]", "::1", 0, ""},
      {"::1", "::1", 0, ""},
  };
  for (auto& c : cases) {
    const TMySQLAddress a = ParseMySQLHostname(c.hostname);
    EXPECT_EQ(a.Host, c.host) << c.hostname;
    EXPECT_EQ(a.Port, c.port) << c.hostname;
    EXPECT_EQ(a.Socket, c.socket) << c.hostname;
  }
}

}  // namespace
}  // namespace vx
