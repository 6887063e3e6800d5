// The storage interface: named statement files run against the process's one database.
//
// Every SQL text lives in a file "<statement>.sql" of the statement directory (SqlDir). A caller runs
// a statement with the calling pattern below, always under the storage lock, because the storage holds
// one current statement and its bound values:
//
//   TStorageLock guard(storage);                  // Lock(); Unlock() on every way out
//   storage.LoadSQL(sqlDir + "read_bans.sql");
//   storage.BindInteger(":iServerID", serverId);  // one bind per parameter
//   auto bans = storage.OpenSQL();                // or ExecSQL() / GetLastInsertID()
//
// Values are handed to the database's own parameter mechanism; they never become SQL text. A parameter
// ":name" of the statement takes the value bound under that name, compared without regard to case.
// Binding a name the statement does not hold does nothing; the first value bound to a name is the one
// used (the statement as loaded is what is searched, so a second bind of the same name finds nothing);
// a parameter that is not bound is NULL. LoadSQL forgets every bound value, so a statement run inside
// another caller's sequence (the lock is recursive) leaves the outer caller nothing to bind afterwards.
//
// Result sets: OpenSQL returns a container with at least one row, owned by the caller, or null when the
// query returned no rows; a failed query raises EInvalidField, so that no caller takes an error for an
// empty table. Columns are typed by the prefix of their name (storage_fields.h).
//
// Threads: any thread may use the storage while it holds Lock(); the lock is recursive. The process-wide
// object is `Storage`, created by the start-up (storage_setup.h) and released at shutdown on the main
// thread while no other thread uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/date_time.h"
#include "storage/storage_fields.h"

namespace vx {

class TStorageContainer;

// One result row: its fields, kept sorted by name and found without regard to case.
class TStorageRow {
 public:
  explicit TStorageRow(TStorageContainer* container) : Container(container) {}

  // Adds the field under its name (a second field of the same name is kept after the first).
  void AddField(std::unique_ptr<TCustomStorageField> field);
  // The field, or null when the row has no column of that name.
  TCustomStorageField* FindField(std::string_view name) const;
  // The field; throws EInvalidField "field <name> not found".
  TCustomStorageField& FieldByName(std::string_view name) const;
  size_t FieldCount() const { return Fields.size(); }

  // Short forms of FieldByName(name).GetAs...().
  std::string GetString(std::string_view name) const { return FieldByName(name).GetAsString(); }
  int32_t GetInteger(std::string_view name) const { return FieldByName(name).GetAsInteger(); }
  bool GetBoolean(std::string_view name) const { return FieldByName(name).GetAsBoolean(); }
  TDateTime GetDateTime(std::string_view name) const { return FieldByName(name).GetAsDateTime(); }

  std::vector<std::unique_ptr<TCustomStorageField>> Fields;  // owned, sorted by lower-cased name
  TStorageContainer* Container;                              // the owning container, not owned
};

// FieldByName as a free operation taking the row.
TCustomStorageField& FieldByName(const TStorageRow& row, std::string_view name);

// The result of one query: its rows in order and a cursor.
class TStorageContainer {
 public:
  // A new empty row appended to Rows; Current becomes 0.
  TStorageRow& AddRow();
  void First() { Current = 0; }
  bool Eof() const { return Current < 0 || static_cast<size_t>(Current) >= Rows.size(); }
  void Next() { ++Current; }
  TStorageRow& CurrentRow() const { return *Rows.at(static_cast<size_t>(Current)); }
  int RowCount() const { return static_cast<int>(Rows.size()); }

  int Current = -1;
  std::vector<std::unique_ptr<TStorageRow>> Rows;  // owned
};

// A value given to one of the Bind operations.
using TBoundValue = std::variant<std::string, bool, TDateTime, int64_t>;

class TCustomStorage {
 public:
  // target: the database file (SQLite) or the configuration file (MySQL).
  explicit TCustomStorage(std::string target);
  virtual ~TCustomStorage();
  TCustomStorage(const TCustomStorage&) = delete;
  TCustomStorage& operator=(const TCustomStorage&) = delete;

  // Kept for the slot layout; the process never calls them.
  virtual std::string GetString(const std::string& name) { return {}; }
  virtual bool GetBoolean(const std::string& name) { return false; }
  virtual TDateTime GetDateTime(const std::string& name) { return 0; }
  virtual int32_t GetInteger(const std::string& name) { return 0; }

  // Bind a value to the parameter ":name" (the leading ":" may be left out).
  virtual void BindString(const std::string& name, const std::string& value);
  virtual void BindBoolean(const std::string& name, bool value);
  virtual void BindDateTime(const std::string& name, TDateTime value);
  virtual void BindInteger(const std::string& name, int64_t value);

  virtual bool TableExists(const std::string& table) = 0;
  virtual bool FieldExists(const std::string& table, const std::string& column) = 0;
  // Runs every statement of SQL; true on success. Empty SQL fails.
  virtual bool ExecSQL() = 0;
  // Runs the query; a container with at least one row, or null (no rows, empty SQL). Throws EInvalidField
  // when the query fails, for a column without a known prefix and for a value its column's type cannot read.
  virtual std::unique_ptr<TStorageContainer> OpenSQL() = 0;
  // Loads the statement file; on failure logs "SQL file not found <path>", empties SQL and returns false.
  virtual bool LoadSQL(const std::string& path);
  // Identifier of the last row inserted on this storage's connection.
  virtual int64_t GetLastInsertID() = 0;

  // LoadSQL(StatementDir + fileName), for code that does not carry the statement directory itself.
  bool LoadStatement(const std::string& fileName) { return LoadSQL(StatementDir + fileName); }

  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

  // Statement timing: statements slower than TimingThreshold ms are logged as "SQL-TIME" while enabled.
  void StartTiming();
  void StopTiming();

  // Replaces the current statement and forgets the bound values.
  void SetSQL(std::string text);

  // The current statement as loaded (bound values are not part of it). Guarded by Lock.
  std::string SQL;
  TDateTime TimingStart = 0;
  bool TimingEnabled = true;  // switched off by the start-up
  int TimingThreshold = 20;
  const std::string Target;
  // The statement directory (SqlDir, ending with a separator); set once by the start-up.
  std::string StatementDir;

 protected:
  // Bound values by lower-cased parameter name with its ":" (guarded by Lock); the first bind of a
  // name wins.
  struct TBinding {
    std::string Name;
    TBoundValue Value;
  };
  const TBinding* FindBinding(std::string_view parameterName) const;
  std::vector<TBinding> Bindings;

 private:
  void Bind(const std::string& name, TBoundValue value);
  std::recursive_mutex lock_;
};

// Holds the storage lock for a scope: the calling pattern's Lock/Unlock, also on errors.
using TStorageLock = std::lock_guard<TCustomStorage>;

// The process's one storage; null before start-up step 8 and after shutdown.
extern std::unique_ptr<TCustomStorage> Storage;

}  // namespace vx
