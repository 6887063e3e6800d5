#include "storage/mysql_storage.h"

#include <mysql.h>

#include <cctype>
#include <mutex>
#include <optional>

#include "platform/ini_file.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "storage/storage_statistics.h"

namespace vx {

namespace {

constexpr char kSection[] = "DBEXPRESS";
constexpr char kErrorClass[] = "EDatabaseError";
// Written by the constructor when "Database" is empty; only keys that are missing are added, so a
// half-filled section keeps what the operator wrote.
constexpr std::pair<const char*, const char*> kTemplate[] = {
    {"Drivername", "mysql"},
    {"Database", ""},
    {"Hostname", ""},
    {"User_name", ""},
    {"Password", ""},
    {"GetDriverFunc", "getSQLDriverMYSQL"},
    {"LibraryName", "dbexpmysql.dll"},
    {"VendorLib", "libmysql.dll"},
};
// Strict: a value the column cannot hold is an error, never silently cut; backslash escapes stay on.
constexpr char kSessionSetup[] =
    "SET SESSION sql_mode = 'STRICT_ALL_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION'";
constexpr char kListTables[] =
    "SELECT table_name AS s_name FROM information_schema.tables "
    "WHERE table_schema = DATABASE() AND table_type = 'BASE TABLE'";

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsSpace(char c) { return static_cast<unsigned char>(c) <= ' '; }
// What the database server accepts after "--" to start a comment: a blank or any control character,
// DEL included; a marker behind it is never bound.
bool IsCommentBlank(char c) { return IsSpace(c) || c == '\x7f'; }

struct TStatementCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct TResultFreer {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

[[noreturn]] void UnknownColumn(const std::string& name) {
  LogFmt(lmtERROR, lmdAll, "SQL", "unknown field descriptor in header: %1", {name});
  throw EInvalidField("unknown field descriptor in header: " + name);
}

// The bound values of one statement, kept alive until it has run.
struct TParameterBuffers {
  std::vector<MYSQL_BIND> binds;
  std::vector<std::string> texts;
  std::vector<long long> integers;
  std::vector<signed char> tinies;
  std::vector<unsigned long> lengths;

  explicit TParameterBuffers(size_t n) : binds(n), texts(n), integers(n), tinies(n), lengths(n) {}

  void Set(size_t k, const TBoundValue* value) {
    MYSQL_BIND& b = binds[k];
    b = MYSQL_BIND{};
    if (!value) {
      b.buffer_type = MYSQL_TYPE_NULL;
    } else if (auto* s = std::get_if<std::string>(value)) {
      SetText(k, *s);
    } else if (auto* dt = std::get_if<TDateTime>(value)) {
      SetText(k, DateTimeToText(*dt));
    } else if (auto* flag = std::get_if<bool>(value)) {
      tinies[k] = *flag ? -1 : 0;
      b.buffer_type = MYSQL_TYPE_TINY;
      b.buffer = &tinies[k];
    } else if (auto* i = std::get_if<int64_t>(value)) {
      integers[k] = *i;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &integers[k];
    }
  }
  void SetText(size_t k, std::string text) {
    texts[k] = std::move(text);
    lengths[k] = texts[k].size();
    binds[k].buffer_type = MYSQL_TYPE_STRING;
    binds[k].buffer = texts[k].data();
    binds[k].buffer_length = lengths[k];
    binds[k].length = &lengths[k];
  }
};

// Reads every row of the executed statement's result set into a new container.
bool FetchRows(MYSQL_STMT* stmt, MYSQL_RES* meta, std::unique_ptr<TStorageContainer>& out, std::string& error) {
  const unsigned columns = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  constexpr unsigned long kFirstBuffer = 256;  // longer values are fetched again at their full length
  std::vector<MYSQL_BIND> binds(columns);
  std::vector<std::vector<char>> buffers(columns, std::vector<char>(kFirstBuffer));
  std::vector<unsigned long> lengths(columns);
  std::vector<my_bool> nulls(columns), truncated(columns);
  for (unsigned c = 0; c < columns; ++c) {
    binds[c].buffer_type = MYSQL_TYPE_STRING;
    binds[c].buffer = buffers[c].data();
    binds[c].buffer_length = kFirstBuffer;
    binds[c].length = &lengths[c];
    binds[c].is_null = &nulls[c];
    binds[c].error = &truncated[c];
  }
  if (mysql_stmt_bind_result(stmt, binds.data()) || mysql_stmt_store_result(stmt)) {
    error = mysql_stmt_error(stmt);
    return false;
  }
  // Worked out at the first row, as a result without rows raises nothing.
  std::optional<TResultColumns> names;
  auto rows = std::make_unique<TStorageContainer>();
  for (;;) {
    const int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) {
      error = mysql_stmt_error(stmt);
      return false;
    }
    if (!names) {
      names.emplace();
      for (unsigned c = 0; c < columns; ++c) {
        const std::string_view name(fields[c].name, fields[c].name_length);
        if (!names->Add(name)) UnknownColumn(std::string(name));
      }
    }
    const TStorageRow& row = names->AddRow(*rows);
    for (unsigned c = 0; c < columns; ++c) {
      std::string text;
      if (!nulls[c]) {
        if (lengths[c] <= kFirstBuffer) {
          text.assign(buffers[c].data(), lengths[c]);
        } else {
          std::vector<char> whole(lengths[c]);
          MYSQL_BIND again = binds[c];
          again.buffer = whole.data();
          again.buffer_length = lengths[c];
          if (mysql_stmt_fetch_column(stmt, &again, c, 0)) {
            error = mysql_stmt_error(stmt);
            return false;
          }
          text.assign(whole.data(), lengths[c]);
        }
      }
      // An empty value reads as 0 for integers and as false for booleans on this backend.
      const TStorageFieldType type = names->Type(c);
      if (text.empty() && (type == TStorageFieldType::ftInteger || type == TStorageFieldType::ftBoolean))
        text = std::string("0");
      names->Field(row, c).SetAsString(text);
    }
  }
  out = std::move(rows);
  return true;
}

}  // namespace

std::vector<TMySQLStatement> PrepareStatements(const std::string& sql) {
  std::vector<TMySQLStatement> out;
  TMySQLStatement current;
  bool hasCode = false;  // the current statement holds more than blanks and comments
  bool ended = false;    // some ";" ended a statement
  const size_t n = sql.size();
  size_t i = 0;
  auto copyUpTo = [&](size_t end) {
    current.Text.append(sql, i, end - i);
    i = end;
  };
  while (i < n) {
    const char c = sql[i];
    const char next = i + 1 < n ? sql[i + 1] : '\0';
    if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == '\\' && c != '`') {
          j += 2;
        } else if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;  // a doubled quote stands for itself
          } else {
            ++j;
            break;
          }
        } else {
          ++j;
        }
      }
      hasCode = true;
      copyUpTo(std::min(j, n));
    } else if (c == '#' || (c == '-' && next == '-' && (i + 2 >= n || IsCommentBlank(sql[i + 2])))) {
      const size_t eol = sql.find('\n', i);
      copyUpTo(eol == std::string::npos ? n : eol);
    } else if (c == '/' && next == '*') {
      const size_t close = sql.find("*/", i + 2);
      copyUpTo(close == std::string::npos ? n : close + 2);
    } else if (c == ';') {
      if (hasCode) out.push_back(std::move(current));
      current = {};
      hasCode = false;
      ended = true;
      ++i;
    } else if (c == ':' && (std::isalpha(static_cast<unsigned char>(next)) || next == '_')) {
      size_t j = i + 1;
      while (j < n && IsIdentifierChar(sql[j])) ++j;
      current.Parameters.push_back(sql.substr(i, j - i));
      current.Text += '?';
      hasCode = true;
      i = j;
    } else {
      if (!IsSpace(c)) hasCode = true;
      current.Text += c;
      ++i;
    }
  }
  // With several statements every one ends with ";": text after the last one is not a statement.
  if (!ended && hasCode) out.push_back(std::move(current));
  return out;
}

TMySQLAddress ParseMySQLHostname(const std::string& hostname) {
  TMySQLAddress a;
  const std::string h = Trim(hostname);
  if (h.empty()) return a;
  if (h[0] == '/') {
    a.Socket = h;
    return a;
  }
  auto portOf = [](const std::string& text, unsigned& port) {
    if (text.empty() || text.size() > 5) return false;
    for (char ch : text)
      if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) return false;
    port = static_cast<unsigned>(value);
    return true;
  };
  if (h[0] == '[') {  // "[v6-address]" or "[v6-address]:port"
    const size_t close = h.find(']');
    if (close != std::string::npos) {
      a.Host = h.substr(1, close - 1);
      if (close + 1 < h.size() && h[close + 1] == ':') portOf(h.substr(close + 2), a.Port);
      return a;
    }
  }
  const size_t colon = h.find(':');
  if (colon != std::string::npos && h.find(':', colon + 1) == std::string::npos &&
      portOf(h.substr(colon + 1), a.Port)) {
    a.Host = h.substr(0, colon);
    return a;
  }
  a.Host = h;  // a host name, or a bare IPv6 address
  return a;
}

void TDBExpressStorage::TConnectionCloser::operator()(st_mysql* m) const { mysql_close(m); }

TDBExpressStorage::TDBExpressStorage(const std::string& iniPath) : TCustomStorage(iniPath) {
  try {
    std::lock_guard guard(IniWriteLock());
    TIniFile ini(iniPath);
    if (!ini.Loaded()) throw EInvalidField("unable to read " + iniPath);
    database_ = Trim(ini.ReadString(kSection, "Database", ""));
    if (database_.empty()) {
      for (const auto& [key, value] : kTemplate)
        if (!ini.ValueExists(kSection, key)) ini.WriteString(kSection, key, value);
      if (!ini.UpdateFile()) throw EInvalidField("unable to write " + iniPath);
      Log(lmtERROR, lmdAll, "SQL", "Database configfile contains invalid data");
      return;  // unconnected: every statement fails and the start-up ends
    }
    address_ = ParseMySQLHostname(ini.ReadString(kSection, "Hostname", ""));
    user_ = ini.ReadString(kSection, "User_name", "");
    password_ = ini.ReadString(kSection, "Password", "");
  } catch (const std::exception& e) {
    const std::string cls = ExceptionClassName(e);
    LogFmt(lmtERROR, lmdAll, "SQL", "Database configfile initialization error: %1.%2", {cls, e.what()});
    throw EInvalidField("Database configfile initialization error: " + cls + "." + e.what());
  }
  configured_ = true;
  std::string error;
  TStorageLock guard(*this);  // nobody else can see the object yet; Connect expects the lock
  if (!Connect(error)) {
    LogFmt(lmtERROR, lmdAll, "SQL", "Database initialization error: %1.%2", {kErrorClass, error});
    throw EInvalidField(std::string("Database initialization error: ") + kErrorClass + "." + error);
  }
}

TDBExpressStorage::~TDBExpressStorage() { Connection.reset(); }

unsigned long TDBExpressStorage::ConnectionId() const {
  TStorageLock guard(*this);
  return Connection ? mysql_thread_id(Connection.get()) : 0;
}

bool TDBExpressStorage::Connect(std::string& error) {
  Connection.reset();
  if (!configured_) {
    error = "no database configured (key \"Database\" of section \"DBEXPRESS\" is empty)";
    return false;
  }
  static std::once_flag libraryInit;  // the client library's global set-up is not thread-safe
  std::call_once(libraryInit, [] { mysql_library_init(0, nullptr, nullptr); });
  std::unique_ptr<st_mysql, TConnectionCloser> m(mysql_init(nullptr));
  if (!m) {
    error = "out of memory";
    return false;
  }
  // Bounded waits: a server that stops answering must not hold the storage lock for ever.
  unsigned int connectTimeout = 10, ioTimeout = 60;
  my_bool noAutoReconnect = 0;  // reconnecting is ours, so that a session's state is never half lost
  mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_optionsv(m.get(), MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_optionsv(m.get(), MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  mysql_optionsv(m.get(), MYSQL_OPT_RECONNECT, &noAutoReconnect);
  mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(m.get(), MYSQL_INIT_COMMAND, kSessionSetup);
  if (!mysql_real_connect(m.get(), address_.Host.empty() ? nullptr : address_.Host.c_str(), user_.c_str(),
                          password_.c_str(), database_.c_str(), address_.Port,
                          address_.Socket.empty() ? nullptr : address_.Socket.c_str(), 0)) {
    error = mysql_error(m.get());
    return false;
  }
  Connection = std::move(m);
  return true;
}

bool TDBExpressStorage::RunOnce(const std::vector<TMySQLStatement>& statements, const TStatement& values,
                                std::unique_ptr<TStorageContainer>* rows, TExecResult& outcome, std::string& error) {
  if (!Connection && !Connect(error)) return false;
  MYSQL* m = Connection.get();
  const bool transaction = statements.size() > 1;
  if (transaction && mysql_query(m, "START TRANSACTION")) {
    error = mysql_error(m);
    return false;
  }
  int64_t changes = 0;
  int64_t insertId = 0;
  std::unique_ptr<TStorageContainer> result;
  auto runOne = [&](const TMySQLStatement& s) {
    std::unique_ptr<MYSQL_STMT, TStatementCloser> stmt(mysql_stmt_init(m));
    if (!stmt) {
      error = mysql_error(m);
      return false;
    }
    TParameterBuffers params(s.Parameters.size());
    for (size_t k = 0; k < s.Parameters.size(); ++k) params.Set(k, values.Find(s.Parameters[k]));
    if (mysql_stmt_prepare(stmt.get(), s.Text.data(), s.Text.size()) ||
        (!s.Parameters.empty() && mysql_stmt_bind_param(stmt.get(), params.binds.data())) ||
        mysql_stmt_execute(stmt.get())) {
      error = mysql_stmt_error(stmt.get());
      return false;
    }
    std::unique_ptr<MYSQL_RES, TResultFreer> meta(mysql_stmt_result_metadata(stmt.get()));
    if (meta) return FetchRows(stmt.get(), meta.get(), result, error);
    const auto affected = mysql_stmt_affected_rows(stmt.get());
    if (affected != static_cast<my_ulonglong>(-1)) changes += static_cast<int64_t>(affected);
    if (const auto id = mysql_stmt_insert_id(stmt.get())) insertId = static_cast<int64_t>(id);
    return true;
  };
  bool ok = true;
  try {
    for (const auto& s : statements)
      if (!(ok = runOne(s))) break;
    if (ok && transaction && mysql_query(m, "COMMIT")) {
      error = mysql_error(m);
      ok = false;
    }
  } catch (...) {
    if (transaction) mysql_query(m, "ROLLBACK");
    throw;
  }
  if (!ok) {
    if (transaction) mysql_query(m, "ROLLBACK");
    return false;
  }
  outcome.Ok = true;
  outcome.RowsAffected = changes;
  outcome.InsertID = insertId;
  if (rows) *rows = std::move(result);
  return true;
}

bool TDBExpressStorage::Run(const std::string& sql, const TStatement& values, std::unique_ptr<TStorageContainer>* rows,
                            TExecResult& result, std::string& error) {
  const std::vector<TMySQLStatement> statements = PrepareStatements(sql);
  result = {};
  TDateTime start = StartTiming();
  if (RunOnce(statements, values, rows, result, error)) {
    StopTiming(start, sql);
    return true;
  }
  // The connection may have been lost (a restarted or failed-over server, an idle time-out): one more
  // try on a fresh one. A statement the server rejects fails the same way twice.
  LogFmt(lmtWARNING, lmdImportant, "SQL", "statement failed (%1), reconnecting to the database and trying once more",
         {error});
  std::string second;
  if (Connect(second)) LogFmt(lmtWARNING, lmdImportant, "SQL", "reconnected to the database %1", {database_});
  start = StartTiming();
  if (Connection && RunOnce(statements, values, rows, result, second)) {
    StopTiming(start, sql);
    return true;
  }
  error = second;
  return false;
}

TExecResult TDBExpressStorage::Execute(const std::string& sql, const TStatement& values) {
  if (sql.empty()) return {};
  TStatementMeter meter;
  std::string error;
  TExecResult result;
  if (!Run(sql, values, nullptr, result, error)) {
    LogFmt(lmtERROR, lmdAll, "SQL", "ExecSQL Error: %1.%2 in query: %3", {kErrorClass, error, sql});
    return {};
  }
  meter.Succeeded();
  return result;
}

std::unique_ptr<TStorageContainer> TDBExpressStorage::Query(const std::string& sql, const TStatement& values) {
  if (Trim(sql).empty()) return nullptr;
  TStatementMeter meter;
  std::string error;
  TExecResult result;
  std::unique_ptr<TStorageContainer> rows;
  if (!Run(sql, values, &rows, result, error)) {
    LogFmt(lmtERROR, lmdAll, "SQL", "OpenSQL Error: %1.%2 in query: %3", {kErrorClass, error, sql});
    throw EInvalidField(std::string("OpenSQL Error: ") + kErrorClass + "." + error + " in query: " + sql);
  }
  meter.Succeeded();
  if (!rows || rows->RowCount() == 0) return nullptr;
  rows->First();
  return rows;
}

bool TDBExpressStorage::TableExists(const std::string& table) {
  TStorageLock guard(*this);
  std::string error;
  TExecResult result;
  std::unique_ptr<TStorageContainer> rows;
  if (!Run(kListTables, TStatement::FromText(kListTables), &rows, result, error)) {
    LogFmt(lmtERROR, lmdAll, "SQL", "TableExists Error: %1.%2 in query: %3", {kErrorClass, error, kListTables});
    throw EInvalidField(std::string("TableExists Error: ") + kErrorClass + "." + error + " in query: " + kListTables);
  }
  if (rows)
    for (rows->First(); !rows->Eof(); rows->Next())
      if (SameText(rows->CurrentRow().GetString("s_name"), table)) return true;
  return false;
}

}  // namespace vx
