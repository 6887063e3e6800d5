// Shared by the storage unit tests: a temporary directory, a captured process log, and a fresh
// storage with the tables created from the statement files: SQLite (StorageTest), or either backend
// (BackendTest, parameterized; MariaDB through a throw-away server of the test process).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/log_file.h"
#include "storage/mysql_storage.h"
#include "storage/schema.h"
#include "storage/sqlite_storage.h"
#include "support/mariadb_test_server.h"
#include "support/test_files.h"

namespace vx::testing {

namespace fs = std::filesystem;

// Must end in "sqlite_sql/", since kMySqlDir below cuts the last 11 characters, that name and its
// slash: "data/sqlite_sql/" has 16, of which substr keeps 5, "data/". Without the final slash the
// result would be "datamysql_sql/". Being defined first in this header, it is also initialized
// before kMySqlDir.
inline const std::string kSqlDir = VX_TEST_SQL_DIR;
// The MySQL statements beside the SQLite ones ("data/sqlite_sql/" -> "data/mysql_sql/").
inline const std::string kMySqlDir = kSqlDir.substr(0, kSqlDir.size() - 11) + "mysql_sql/";

// The stored permissions of a server group row, in column order.
inline const std::vector<std::string> kStoredPermissions = {"AccessWebAdminServer",
                                                            "AccessTcpServer",
                                                            "AccessVoice",
                                                            "AdminRegisterPlayer",
                                                            "AdminSetServerPermissions",
                                                            "AdminAddServer",
                                                            "AdminDeleteServer",
                                                            "AdminEditServerIpPort",
                                                            "AdminEditServerWebpostUrl",
                                                            "AdminEditServerName",
                                                            "AdminEditServerWelcomeMessage",
                                                            "AdminEditServerPassword",
                                                            "AdminEditServerType",
                                                            "AdminEditServerAllodCodecs",
                                                            "AdminBanIp",
                                                            "AdminMovePlayer",
                                                            "AdminEditServerMaxUsers",
                                                            "AdminListDBUsers",
                                                            "AdminChangeOwnPassword",
                                                            "AdminChangeUserPassword",
                                                            "AdminListDBServers",
                                                            "AdminStartServer",
                                                            "AdminStopServer",
                                                            "ChannelJoinRegisterred",
                                                            "ChannelCreateRegisterred",
                                                            "ChannelCreateUnregisterred",
                                                            "ChannelCreateDefault",
                                                            "ChannelCreateSubchannels",
                                                            "ChannelCreateModerated",
                                                            "ChannelDelete",
                                                            "ChannelEditName",
                                                            "ChannelEditPassword",
                                                            "ChannelEditTopic",
                                                            "ChannelEditDescription",
                                                            "ChannelEditOrder",
                                                            "ChannelEditMaxUsers",
                                                            "ChannelEditCodec",
                                                            "ChannelJoinChannelWithoutPassword",
                                                            "PrivilegeGrantSA",
                                                            "PrivilegeGrantCA",
                                                            "PrivilegeGrantAutoOp",
                                                            "PrivilegeGrantOp",
                                                            "PrivilegeGrantAutoV",
                                                            "PrivilegeGrantV",
                                                            "PrivilegeGrantAllowRegistration",
                                                            "PrivilegeRevokeSA",
                                                            "PrivilegeRevokeCA",
                                                            "PrivilegeRevokeAutoOp",
                                                            "PrivilegeRevokeOp",
                                                            "PrivilegeRevokeAutoV",
                                                            "PrivilegeRevokeV",
                                                            "PrivilegeRevokeAllowRegistration",
                                                            "PrivilegeAdminPlayerRegister",
                                                            "PrivilegePlayerDelete",
                                                            "PrivilegeRegisterSelfByDefault",
                                                            "SendTextToAll",
                                                            "SendTextToOwnChannel",
                                                            "SendTextToAllChannel",
                                                            "SendTextToPlayer",
                                                            "KickPlayerFromServer",
                                                            "KickPlayerFromChannel",
                                                            "AllowChannelCommanderStatus"};

// Routes the process log to a file in its own directory for the test's lifetime.
class LogCapture {
 public:
  // LogFile belongs to the whole process, so one LogCapture may live at a time: a second would
  // replace the first's file, and the first to be destroyed would close the log for both.
  LogCapture() {
    LogFile = std::make_unique<TLogFile>(dir_ / "server.log");
    LogFile->OpenFile();
  }
  // The log is closed in the destructor body, before the member dir_ is destroyed.
  ~LogCapture() { LogFile.reset(); }
  std::string Text() const { return ReadFile(dir_ / "server.log"); }
  bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
  // Occurrences of the entry "<TYPE>,<Depth>,<category>,\t<message>" written as one line.
  int Count(const std::string& entry) const {
    // Skips the first 18 characters of a line and compares the rest with the whole entry, so
    // unlike Contains it does not count a longer message: an entry ending in "done" does not match
    // a line ending in "done twice". The size check comes first because compare throws when the
    // start lies past the end of the line. A message with a line break never matches, as lines are
    // taken one by one.
    int n = 0;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);)
      if (line.size() > 18 && line.compare(18, std::string::npos, entry) == 0) ++n;
    return n;
  }
  void Clear() {
    // The old file is closed before it is removed and a new one opened; a log left open would go
    // on writing to the deleted file, where Text could not read it. Afterwards the log holds
    // entries from this point on.
    LogFile.reset();
    fs::remove(dir_.Path() / "server.log");
    LogFile = std::make_unique<TLogFile>(dir_ / "server.log");
    LogFile->OpenFile();
  }

 private:
  TTempDir dir_;
};

// A fresh database with every table, in a temporary directory.
class StorageTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so tests may rely on the tables. A
  // derived fixture with a SetUp of its own must call this one first.
  void SetUp() override {
    storage = std::make_unique<TSQLiteStorage>(dir / "server.dbs");
    storage->StatementDir = kSqlDir;
    ASSERT_TRUE(CreateTables(storage.get(), kSqlDir));
  }
  // Members are destroyed in reverse order: the storage first, then the log, then the directory
  // that holds the database file. The log also exists before SetUp runs, so it is in place while
  // the tables are created.
  TTempDir dir;
  LogCapture log;
  std::unique_ptr<TSQLiteStorage> storage;
};

enum class TBackend { SQLite, MariaDB };
// The result becomes part of the test's name, where GoogleTest takes letters, digits and
// underscores but no spaces or dashes. A value added to TBackend would be shown as MariaDB until
// it gets a case here.
inline std::string BackendName(const ::testing::TestParamInfo<TBackend>& info) {
  return info.param == TBackend::SQLite ? "SQLite" : "MariaDB";
}

// A fresh database with every table on the backend of the parameter; sqlDir holds its statements.
class BackendTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    if (GetParam() == TBackend::MariaDB) {
      // Declares server and returns from SetUp when there is none, marking the test skipped or
      // failed, so the body does not run. TearDown still does, and finds mariadb null.
      VX_MARIADB_OR_SKIP(server);
      mariadb = server;
      database = server->CreateDatabase();
      // viaTcp is left at its default, so these tests connect through the Unix socket. The file is
      // written before the storage that is given its path.
      server->WriteIni(dir / "server.ini", database);
      storage = std::make_unique<TDBExpressStorage>(dir / "server.ini");
      sqlDir = kMySqlDir;
    } else {
      storage = std::make_unique<TSQLiteStorage>(dir / "server.dbs");
      sqlDir = kSqlDir;
    }
    storage->StatementDir = sqlDir;
    storage->TimingEnabled = false;  // a server's DDL may take longer than the threshold
    ASSERT_TRUE(CreateTables(storage.get(), sqlDir));
  }
  void TearDown() override {
    // The storage goes first: a connection still open could hold locks on the tables and make DROP
    // DATABASE wait. On SQLite there is nothing to drop, as the database file lies in dir.
    storage.reset();
    if (mariadb) mariadb->DropDatabase(database);
  }
  bool OnMariaDB() const { return GetParam() == TBackend::MariaDB; }
  TTempDir dir;
  LogCapture log;
  // Not owned, as the server outlives the single test; null on SQLite and after a skip, which
  // tells TearDown that no database was made.
  TMariaDBTestServer* mariadb = nullptr;
  TMariaDBTestServer::TDatabase database;
  std::unique_ptr<TCustomStorage> storage;
  std::string sqlDir;
};

}  // namespace vx::testing
