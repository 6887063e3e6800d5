#include "storage/sqlite_storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "storage/storage_statistics.h"

namespace vx {

namespace {

struct TStatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using TPrepared = std::unique_ptr<sqlite3_stmt, TStatementFinalizer>;

bool IsBlank(const char* p, const char* end) {
  for (; p < end; ++p)
    if (static_cast<unsigned char>(*p) > ' ') return false;
  return true;
}

// Makes the statements of one ExecSQL/OpenSQL all-or-nothing when there are several of them.
class TSavepoint {
 public:
  explicit TSavepoint(sqlite3* db) : db_(db) {}
  ~TSavepoint() {
    if (active_) {
      sqlite3_exec(db_, "ROLLBACK TO vx_statement_file", nullptr, nullptr, nullptr);
      sqlite3_exec(db_, "RELEASE vx_statement_file", nullptr, nullptr, nullptr);
    }
  }
  bool Begin() {
    return active_ = sqlite3_exec(db_, "SAVEPOINT vx_statement_file", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  bool Release() {
    if (!active_) return true;
    active_ = false;
    return sqlite3_exec(db_, "RELEASE vx_statement_file", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_;
  bool active_ = false;
};

[[noreturn]] void UnknownColumn(std::string_view name) {
  LogFmt(lmtERROR, lmdAll, "SQL", "unknown field descriptor in header: %1", {std::string(name)});
  throw EInvalidField("unknown field descriptor in header: " + std::string(name));
}

std::string_view ColumnName(sqlite3_stmt* stmt, int column) {
  const char* name = sqlite3_column_name(stmt, column);
  return name ? name : "";
}

// The columns of the statement's result, once for all its rows.
TResultColumns ResultColumns(sqlite3_stmt* stmt) {
  TResultColumns columns;
  const int count = sqlite3_column_count(stmt);
  for (int i = 0; i < count; ++i)
    if (!columns.Add(ColumnName(stmt, i))) UnknownColumn(ColumnName(stmt, i));
  return columns;
}

bool SameColumns(sqlite3_stmt* stmt, const TResultColumns& columns) {
  const int count = sqlite3_column_count(stmt);
  if (count < 0 || static_cast<size_t>(count) != columns.Count()) return false;
  for (int i = 0; i < count; ++i)
    if (ColumnName(stmt, i) != columns.Name(static_cast<size_t>(i))) return false;
  return true;
}

void AddRowFrom(sqlite3_stmt* stmt, TResultColumns& columns, TStorageContainer& out) {
  const TStorageRow& row = columns.AddRow(out);
  for (size_t i = 0; i < columns.Count(); ++i) {
    const int column = static_cast<int>(i);
    const int stored = sqlite3_column_type(stmt, column);
    TCustomStorageField& field = columns.Field(row, i);
    if (stored == SQLITE_INTEGER) {
      // Read as a number: no text to make and parse again. A value beyond 32 bits takes the text path,
      // which refuses it.
      const sqlite3_int64 value = sqlite3_column_int64(stmt, column);
      if (columns.Type(i) == TStorageFieldType::ftBoolean) {
        field.SetAsBoolean(value != 0);
        continue;
      }
      if (columns.Type(i) == TStorageFieldType::ftInteger && value >= INT32_MIN && value <= INT32_MAX) {
        field.SetAsInteger(static_cast<int32_t>(value));
        continue;
      }
    }
    std::string_view text;
    if (stored == SQLITE_NULL) {
      // An empty value reads as 0 for integers and as true for booleans on this backend.
      if (columns.Type(i) == TStorageFieldType::ftInteger) text = "0";
      if (columns.Type(i) == TStorageFieldType::ftBoolean) text = "-1";
    } else {
      // The text stays valid until the next step; the field copies what it keeps.
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      if (bytes) text = std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
    }
    field.SetAsString(text);
  }
}

void BindValue(sqlite3_stmt* stmt, int index, const TBoundValue& value) {
  if (auto* s = std::get_if<std::string>(&value)) {
    sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (auto* b = std::get_if<bool>(&value)) {
    sqlite3_bind_int64(stmt, index, *b ? -1 : 0);
  } else if (auto* dt = std::get_if<TDateTime>(&value)) {
    std::string text = DateTimeToText(*dt);
    sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (auto* i = std::get_if<int64_t>(&value)) {
    sqlite3_bind_int64(stmt, index, *i);
  }
}

}  // namespace

void TSQLiteStorage::TConnectionCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

TSQLiteStorage::TSQLiteStorage(const std::string& databasePath) : TCustomStorage(databasePath) {
  // The database holds account data: a new file is readable by its owner only. An existing file keeps
  // the mode the operator gave it.
  // (":memory:" and "file:" names are not files.)
  const bool isFile = databasePath != ":memory:" && !databasePath.starts_with("file:");
  if (const int fd = isFile ? ::open(databasePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1; fd >= 0)
    ::close(fd);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(databasePath.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Connection.reset(raw);
  std::string reason;
  if (rc != SQLITE_OK) {
    reason = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
  } else {
    sqlite3_extended_result_codes(raw, 0);
    sqlite3_busy_timeout(raw, 5000);  // another process (a backup, the sqlite3 shell) may read the file
    // A file that is not an SQLite 3 database opens without complaint; reading its schema tells.
    if (sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
      reason = sqlite3_errmsg(raw);
  }
  if (!reason.empty()) {
    Connection.reset();
    LogFmt(lmtERROR, lmdAll, "SQL", "Database initialization error: %1", {reason});
    throw EInvalidField("Database initialization error: " + reason);
  }
  // WAL with synchronous=NORMAL: fast, and a crash never corrupts the file.
  for (const char* pragma : {"PRAGMA journal_mode = WAL;", "PRAGMA synchronous = NORMAL;", "VACUUM;"})
    ExecSQL(TStatement::FromText(pragma));
}

TSQLiteStorage::~TSQLiteStorage() {
  compiled_.clear();  // every statement finalised before the connection closes
  Connection.reset();
}

int64_t TSQLiteStorage::TotalChanges() {
  TStorageLock guard(*this);
  return Connection ? sqlite3_total_changes64(Connection.get()) : -1;
}

struct TSQLiteCompiledText {
  std::vector<TPrepared> Statements;  // those compiled so far, in the text's order
  // The result columns each statement gave when it last returned rows (checked against it at every use: a
  // schema change recompiles a statement, and "SELECT *" may then name other columns).
  std::vector<std::optional<TResultColumns>> Columns;
  size_t CompiledUpTo = 0;            // offset of the text not compiled yet
  bool Whole = false;                 // every statement of the text is compiled
  uint64_t LastRun = 0;
};

namespace {

// Statement `index` of the text, compiling the text up to it where no run has yet (the statements before
// it have run by then); null past the last statement. False with `error` set when it does not compile.
bool CompiledStatement(sqlite3* db, const std::string& sql, TSQLiteCompiledText& compiled, size_t index,
                       sqlite3_stmt*& out, std::string& error) {
  const char* const begin = sql.c_str();
  const char* const end = begin + sql.size();
  while (compiled.Statements.size() <= index && !compiled.Whole) {
    const char* next = begin + compiled.CompiledUpTo;
    if (IsBlank(next, end)) {
      compiled.Whole = true;
      break;
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &raw, &tail) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      return false;
    }
    compiled.CompiledUpTo = static_cast<size_t>(tail - begin);
    if (raw) compiled.Statements.emplace_back(raw);  // null: only a comment or a lone ";"
  }
  out = index < compiled.Statements.size() ? compiled.Statements[index].get() : nullptr;
  return true;
}

// Whether the text holds more after statement `index` (compiled or not yet).
bool MoreAfter(const std::string& sql, const TSQLiteCompiledText& compiled, size_t index) {
  if (index + 1 < compiled.Statements.size()) return true;
  return !compiled.Whole && !IsBlank(sql.c_str() + compiled.CompiledUpTo, sql.c_str() + sql.size());
}

// Resets the statements of a run when it ends, however it ends (before its savepoint is rolled back): none
// keeps a read open, and none carries a value into the next run.
class TResetAfterRun {
 public:
  explicit TResetAfterRun(TSQLiteCompiledText& compiled) : compiled_(compiled) {}
  ~TResetAfterRun() {
    for (const TPrepared& stmt : compiled_.Statements) {
      sqlite3_reset(stmt.get());
      sqlite3_clear_bindings(stmt.get());
    }
  }
  TResetAfterRun(const TResetAfterRun&) = delete;
  TResetAfterRun& operator=(const TResetAfterRun&) = delete;

 private:
  TSQLiteCompiledText& compiled_;
};

void BindValues(sqlite3_stmt* stmt, const TStatement& values) {
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    if (!name) continue;
    if (const TBoundValue* value = values.Find(name)) BindValue(stmt, i, *value);
  }
}

}  // namespace

std::unique_ptr<TSQLiteCompiledText> TSQLiteStorage::TakeCompiled(const std::string& sql) {
  // The entry stays, empty while its statements are out: giving them back then costs no allocation.
  const auto kept = compiled_.find(sql);
  if (kept == compiled_.end() || !kept->second) return std::make_unique<TSQLiteCompiledText>();
  return std::move(kept->second);
}

void TSQLiteStorage::KeepCompiled(const std::string& sql, std::unique_ptr<TSQLiteCompiledText> compiled) {
  compiled->LastRun = ++runs_;
  const auto kept = compiled_.find(sql);
  if (kept != compiled_.end()) {
    kept->second = std::move(compiled);  // a nested run of the same text may have given its own back first
    return;
  }
  compiled_.emplace(sql, std::move(compiled));
  if (compiled_.size() <= kMaxCompiledTexts) return;
  auto oldest = compiled_.end();
  for (auto it = compiled_.begin(); it != compiled_.end(); ++it)
    if (it->second && (oldest == compiled_.end() || it->second->LastRun < oldest->second->LastRun)) oldest = it;
  if (oldest != compiled_.end()) compiled_.erase(oldest);
}

bool TSQLiteStorage::Run(const std::string& sql, const TStatement& values, std::unique_ptr<TStorageContainer>* rows,
                         TExecResult& result, std::string& error) {
  sqlite3* db = Connection.get();
  if (!db) {
    error = "database not open";
    return false;
  }
  // Taken out for the run: a statement of the cache is never used by two runs at once. A run that raises
  // (a column without a known prefix) drops its statements with it.
  std::unique_ptr<TSQLiteCompiledText> compiled = TakeCompiled(sql);
  const bool ok = RunCompiled(db, sql, *compiled, values, rows, result, error);
  KeepCompiled(sql, std::move(compiled));
  return ok;
}

bool TSQLiteStorage::RunCompiled(sqlite3* db, const std::string& sql, TSQLiteCompiledText& compiled,
                                 const TStatement& values, std::unique_ptr<TStorageContainer>* rows,
                                 TExecResult& result, std::string& error) {
  // So that a run without an insert reports no generated id rather than an earlier one.
  sqlite3_set_last_insert_rowid(db, 0);
  TSavepoint savepoint(db);
  const TResetAfterRun reset(compiled);
  for (size_t index = 0;; ++index) {
    sqlite3_stmt* stmt = nullptr;
    if (!CompiledStatement(db, sql, compiled, index, stmt, error)) return false;
    if (!stmt) break;
    if (index == 0 && MoreAfter(sql, compiled, index) && !savepoint.Begin()) {
      error = sqlite3_errmsg(db);
      return false;
    }
    BindValues(stmt, values);
    const bool hasColumns = sqlite3_column_count(stmt) > 0;
    if (rows && hasColumns) rows->reset();
    int rc;
    if (compiled.Columns.size() <= index) compiled.Columns.resize(index + 1);
    std::optional<TResultColumns>& columns = compiled.Columns[index];
    bool columnsChecked = false;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (!rows) continue;
      if (!*rows) *rows = std::make_unique<TStorageContainer>();
      if (!columnsChecked) {
        if (!columns || !SameColumns(stmt, *columns)) {
          columns.reset();  // a column without a known prefix raises, and nothing stale stays
          columns = ResultColumns(stmt);
        }
        columnsChecked = true;
      }
      AddRowFrom(stmt, *columns, **rows);
    }
    if (rc != SQLITE_DONE) {
      error = sqlite3_errmsg(db);
      return false;
    }
    if (!hasColumns) result.RowsAffected += sqlite3_changes(db);
  }
  if (!savepoint.Release()) {
    error = sqlite3_errmsg(db);
    return false;
  }
  result.InsertID = sqlite3_last_insert_rowid(db);
  result.Ok = true;
  return true;
}

TExecResult TSQLiteStorage::Execute(const std::string& sql, const TStatement& values) {
  if (sql.empty()) return {};
  TStatementMeter meter;
  const TDateTime start = StartTiming();
  std::string error;
  TExecResult result;
  if (!Run(sql, values, nullptr, result, error)) {
    LogFmt(lmtERROR, lmdAll, "SQL", "ExcecSQL Error: %1 in query: %2", {error, sql});
    return {};
  }
  StopTiming(start, sql);
  meter.Succeeded();
  return result;
}

std::unique_ptr<TStorageContainer> TSQLiteStorage::Query(const std::string& sql, const TStatement& values) {
  if (sql.empty()) return nullptr;
  TStatementMeter meter;
  const TDateTime start = StartTiming();
  std::string error;
  TExecResult result;
  std::unique_ptr<TStorageContainer> rows;
  if (!Run(sql, values, &rows, result, error)) {
    LogFmt(lmtERROR, lmdAll, "SQL", "OpenSQL Error: %1 in query: %2", {error, sql});
    // An error must never read as an empty result: a failed ban read would lift every ban.
    throw EInvalidField("OpenSQL Error: " + error + " in query: " + sql);
  }
  StopTiming(start, sql);
  meter.Succeeded();
  if (rows) rows->First();
  return rows;
}

bool TSQLiteStorage::TableExists(const std::string& table) {
  TStorageLock guard(*this);
  if (!Connection) return false;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(Connection.get(), "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &raw, nullptr) !=
      SQLITE_OK)
    return false;
  TPrepared stmt(raw);
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    if (name && SameText(name, table)) return true;
  }
  return false;
}

bool TSQLiteStorage::FieldExists(const std::string& table, const std::string& column) {
  TStorageLock guard(*this);
  if (!Connection) return false;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(Connection.get(), "SELECT name FROM pragma_table_info(?1)", -1, &raw, nullptr) != SQLITE_OK)
    return false;
  TPrepared stmt(raw);
  sqlite3_bind_text64(stmt.get(), 1, table.data(), table.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    if (name && SameText(name, column)) return true;
  }
  return false;
}

}  // namespace vx
