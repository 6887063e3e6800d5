// The SQLite backend: all data in one SQLite 3 database file.
//
// The file is created when missing and opened in WAL journal mode with synchronous=NORMAL, so that a
// crash of the process or the machine cannot corrupt it; it is compacted ("VACUUM;") once when the
// storage is created. A statement file may hold several statements: ExecSQL runs them all, in order,
// inside one savepoint, so either all of them take effect or none does (files must therefore not hold
// their own BEGIN/COMMIT). A query's rows are those of its last statement that returns columns.
//
// Values read from a result: NULL reads as "" for "s_", 0 for "i_" and "dt_", and true for "b_".
//
// The compiled statements of a text are kept for its next run (at most kMaxCompiledTexts texts, the least
// recently run go first); each is reset and its values cleared when a run ends, however it ends, so no
// statement keeps a read open or carries a value into the next run. A schema change (an upgrade's CREATE
// or ALTER) makes SQLite compile a kept statement again before it runs. A statement of a file is compiled
// when a run first reaches it, after the statements before it have run (they may create its tables).
//
// Threads: used under the storage lock (storage.h); the connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "storage/storage.h"

struct sqlite3;

namespace vx {

// The compiled statements of one statement text (sqlite_storage.cpp).
struct TSQLiteCompiledText;

class TSQLiteStorage : public TCustomStorage {
 public:
  static constexpr size_t kMaxCompiledTexts = 128;  // the statement catalogue and the storage's own texts

  // Opens (creating when missing) the database file. On failure logs ERROR/All "SQL"
  // "Database initialization error: <reason>" and throws EInvalidField with the same text.
  explicit TSQLiteStorage(const std::string& databasePath);
  ~TSQLiteStorage() override;

  // Whether a table of that name exists, the name compared without regard to case.
  bool TableExists(const std::string& table) override;
  // Whether the table has a column of that name (without regard to case).
  bool FieldExists(const std::string& table, const std::string& column) override;
  // Rows inserted, changed or deleted through this connection since it opened (rolled back ones too):
  // an unchanged count proves that nothing was written, without running a statement.
  int64_t TotalChanges();

 protected:
  // Failures log "ExcecSQL Error: <reason> in query: <SQL>" and fail.
  TExecResult Execute(const std::string& sql, const TStatement& values) REQUIRES(this) override;
  // Failures log "OpenSQL Error: <reason> in query: <SQL>" and raise EInvalidField.
  std::unique_ptr<TStorageContainer> Query(const std::string& sql, const TStatement& values) REQUIRES(this) override;

 private:
  struct TConnectionCloser {
    void operator()(sqlite3* db) const;
  };
  // Runs every statement of sql; fills `rows` (when given) from the last statement with columns and
  // `result` with the changes and the generated id. Returns false with `error` set when a statement fails.
  bool Run(const std::string& sql, const TStatement& values, std::unique_ptr<TStorageContainer>* rows,
           TExecResult& result, std::string& error) REQUIRES(this);
  bool RunCompiled(sqlite3* db, const std::string& sql, TSQLiteCompiledText& compiled, const TStatement& values,
                   std::unique_ptr<TStorageContainer>* rows, TExecResult& result, std::string& error) REQUIRES(this);
  // The kept statements of sql, taken out of the cache for one run (a new, empty entry when there are none),
  // and given back after it.
  std::unique_ptr<TSQLiteCompiledText> TakeCompiled(const std::string& sql) REQUIRES(this);
  void KeepCompiled(const std::string& sql, std::unique_ptr<TSQLiteCompiledText> compiled) REQUIRES(this);

  std::unique_ptr<sqlite3, TConnectionCloser> Connection GUARDED_BY(this);
  std::unordered_map<std::string, std::unique_ptr<TSQLiteCompiledText>> compiled_ GUARDED_BY(this);  // by text
  uint64_t runs_ GUARDED_BY(this) = 0;  // the clock of the cache's least-recently-run order
};

}  // namespace vx
