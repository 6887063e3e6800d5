// The MySQL/MariaDB backend: the data in a database of a MySQL or MariaDB server, reached with
// MariaDB Connector/C.
//
// Connection settings come from section "DBEXPRESS" of the configuration file: "Database",
// "Hostname", "User_name", "Password". "Hostname" is a host name or address ("localhost" or empty:
// the server's default Unix socket), optionally with ":port" ("db.example:3307", "[::1]:3307"), or the
// path of a Unix socket ("/run/mysqld/mysqld.sock"). "Drivername", "GetDriverFunc", "LibraryName" and
// "VendorLib" are kept in the file and not used. With "Database" empty the constructor writes the
// template of the section and leaves the storage unconnected: every statement then fails and the
// start-up ends.
//
// Statements: a statement file may hold several statements, each ended by ";" (text after the last
// ";" is not run; a file without ";" is one statement). Quoted strings and comments are skipped when
// looking for ";" and for parameters. Parameters ":name" become the server's positional markers and
// their values are bound, never written into the SQL text. The statements of one file run in one
// transaction, so either all of them take effect or none does.
//
// A failed run is retried once on a fresh connection (a lost connection heals by itself); only the
// second failure counts: ExecSQL logs it and returns false; OpenSQL, TableExists raise EInvalidField.
//
// Values read from a result: NULL reads as "" for "s_", 0 for "i_" and "dt_", and false for "b_".
// Column names are never cut (the server keeps names of up to 64 characters). The statement files of
// data/mysql_sql keep texts in binary columns, so every byte string is stored exactly as received.
// The session runs in strict mode: a value a column cannot hold fails the statement, never cut silently.
//
// Threads: used under the storage lock (storage.h); the connection is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/storage.h"

struct st_mysql;

namespace vx {

// Errors reported by the database server or the client library.
class EDatabaseError : public ENamedError {
 public:
  explicit EDatabaseError(const std::string& message) : ENamedError("EDatabaseError", message) {}
};

// One statement of a statement file, ready for the server: parameters replaced by "?" in order.
struct TMySQLStatement {
  std::string Text;                     // without the ending ";"
  std::vector<std::string> Parameters;  // the name of each "?" in order, with its ":"
};
// Splits a statement file's text into its statements (blank ones dropped) and maps the parameters.
std::vector<TMySQLStatement> PrepareStatements(const std::string& sql);

// Where "Hostname" points.
struct TMySQLAddress {
  std::string Host;    // empty: the local server
  unsigned Port = 0;   // 0: the default port
  std::string Socket;  // a Unix socket path, or empty
};
TMySQLAddress ParseMySQLHostname(const std::string& hostname);

class TDBExpressStorage : public TCustomStorage {
 public:
  // Reads section "DBEXPRESS" of the configuration file and connects. Throws EInvalidField (after
  // logging) when the file cannot be read ("Database configfile initialization error: ...") or the
  // server cannot be reached ("Database initialization error: ...").
  explicit TDBExpressStorage(const std::string& iniPath);
  ~TDBExpressStorage() override;

  // Whether the database holds a table of that name (without regard to case). Throws on failure.
  bool TableExists(const std::string& table) override;
  // Always false: the upgrades of older databases run on SQLite only.
  bool FieldExists(const std::string& table, const std::string& column) override { return false; }
  // Whether a connection is open (it may still have been dropped by the server).
  bool Connected() const {
    TStorageLock guard(*this);
    return Connection != nullptr;
  }
  // The server's id for the current connection (CONNECTION_ID()); 0 when not connected.
  unsigned long ConnectionId() const;

 protected:
  // Failures (after the retry) log "ExecSQL Error: EDatabaseError.<reason> in query: <SQL>" and fail.
  TExecResult Execute(const std::string& sql, const TStatement& values) REQUIRES(this) override;
  // Failures (after the retry) log "OpenSQL Error: ..." and raise EInvalidField.
  std::unique_ptr<TStorageContainer> Query(const std::string& sql, const TStatement& values) REQUIRES(this) override;

 private:
  struct TConnectionCloser {
    void operator()(st_mysql* m) const;
  };
  // Opens a new connection; false with `error` set when the server cannot be reached.
  bool Connect(std::string& error) REQUIRES(this);
  // Runs the statements once (in a transaction when there are several) with the statement's values;
  // rows of the last one that returns a result set go to `rows` when given, the changes and the generated
  // id to `result`.
  bool RunOnce(const std::vector<TMySQLStatement>& statements, const TStatement& values,
               std::unique_ptr<TStorageContainer>* rows, TExecResult& result, std::string& error) REQUIRES(this);
  // RunOnce on the statements of sql, and once more on a fresh connection when it failed.
  bool Run(const std::string& sql, const TStatement& values, std::unique_ptr<TStorageContainer>* rows,
           TExecResult& result, std::string& error) REQUIRES(this);

  bool configured_ = false;
  std::string database_, user_, password_;
  TMySQLAddress address_;
  std::unique_ptr<st_mysql, TConnectionCloser> Connection GUARDED_BY(this);
};

}  // namespace vx
