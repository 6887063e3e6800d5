// The storage interface: statements run against the process's one database.
//
// Every SQL text of the system lives in a file "<statement>.sql" of the statement directory
// (StatementDir). A caller describes the statement and its values as a TStatement (statement.h) and hands
// it to ExecSQL, InsertSQL or OpenSQL, which take the storage lock for that one statement, read the
// file, bind the values and run it:
//
//   auto bans = storage.OpenSQL(TStatement("read_bans.sql").BindInteger(":iServerID", serverId));
//
// The storage keeps nothing of a statement's values between two calls, and no current statement. It does
// keep what does not change between runs: the text of each statement file (read again as soon as the file
// is changed or replaced; a file that is gone is missed again) and, per backend, the compiled form of a
// text (sqlite_storage.h). Code outside src/storage does not write
// statements at all: it calls the typed stores (account_store.h, server_store.h, channel_store.h,
// privilege_store.h, ban_store.h, lease_store.h), which own every statement file name and column name.
//
// Result sets: OpenSQL returns a container with at least one row, owned by the caller, or null when the
// query returned no rows; a failed query raises EInvalidField, so that no caller takes an error for an
// empty table. Columns are typed by the prefix of their name (storage_fields.h).
//
// Threads: any thread may run statements; each call takes the storage lock (a recursive mutex), which
// serialises the statements on the one connection. A caller that needs several statements to see each
// other without a statement of another thread in between (check, then insert) holds the lock around
// them with TStorageLock. The process-wide object is `Storage`, created by the start-up
// (storage_setup.h) and released at shutdown on the main thread while no other thread uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/date_time.h"
#include "platform/mutex.h"
#include "storage/statement.h"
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

// The columns of one result set, worked out once for all of its rows: each column's field type, and the
// place its field takes in a row (a row keeps its fields sorted by name, as AddField does).
class TResultColumns {
 public:
  // Adds the result's next column; false, adding nothing, for a name without a known type prefix.
  bool Add(std::string_view name);
  size_t Count() const { return names_.size(); }
  const std::string& Name(size_t column) const { return *names_[column]; }
  TStorageFieldType Type(size_t column) const { return types_[column]; }
  // A new row of out with an empty field for every column, in the row's order.
  TStorageRow& AddRow(TStorageContainer& out);
  // The field of a column (counted in the order added) in a row that AddRow made.
  TCustomStorageField& Field(const TStorageRow& row, size_t column) const { return *row.Fields[places_[column]]; }

 private:
  std::vector<const std::string*> names_;
  std::vector<TStorageFieldType> types_;
  std::vector<size_t> order_;   // the columns in the order of a row's fields
  std::vector<size_t> places_;  // column -> its field's index in a row
};

// The outcome of ExecSQL.
struct TExecResult {
  bool Ok = false;
  int64_t RowsAffected = 0;  // rows inserted, changed or deleted by all the statements of the file
  int64_t InsertID = 0;      // the id the run's last insert generated; 0 when it generated none
  explicit operator bool() const { return Ok; }
};

// The storage object is itself the storage lock (a capability for the thread-safety analysis).
class CAPABILITY("mutex") TCustomStorage {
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

  virtual bool TableExists(const std::string& table) = 0;
  virtual bool FieldExists(const std::string& table, const std::string& column) = 0;

  // Runs every statement of the statement's text; Ok on success. A statement file that cannot be read
  // (logged as "SQL file not found <path>") and an empty text fail without running anything.
  TExecResult ExecSQL(const TStatement& statement);
  // ExecSQL for an insert: the id of the new row, or -1 when the statement failed.
  int64_t InsertSQL(const TStatement& statement);
  // Runs the query; a container with at least one row, or null (no rows; a statement file that cannot be
  // read; an empty text). Throws EInvalidField when the query fails, for a column without a known prefix
  // and for a value its column's type cannot read.
  std::unique_ptr<TStorageContainer> OpenSQL(const TStatement& statement);

  // The statement's text: a statement file read with its lines joined by CR LF, or the text itself.
  // Nothing, after logging "SQL file not found <path>", when the file cannot be read. A file is read
  // again whenever it differs from the version read last (identity, size, change time).
  std::optional<std::string> StatementText(const TStatement& statement) const;

  // Const, so that const readers of a backend's connection can hold it too.
  void Lock() const ACQUIRE() { lock_.lock(); }
  void Unlock() const RELEASE() { lock_.unlock(); }
  // For TStorageLock.
  void lock() const ACQUIRE() { Lock(); }
  void unlock() const RELEASE() { Unlock(); }

  // Statement timing: statements slower than TimingThreshold ms are logged as "SQL-TIME" while enabled.
  TDateTime StartTiming() const;
  void StopTiming(TDateTime start, const std::string& sql) const;

  bool TimingEnabled = true;  // switched off by the start-up, before other threads use the storage
  int TimingThreshold = 20;
  const std::string Target;
  // The statement directory (SqlDir, ending with a separator); set once by the start-up.
  std::string StatementDir;

 protected:
  // The backend's run of a statement text with the statement's values; called under the storage lock.
  virtual TExecResult Execute(const std::string& sql, const TStatement& values) REQUIRES(this) = 0;
  virtual std::unique_ptr<TStorageContainer> Query(const std::string& sql, const TStatement& values) REQUIRES(this) = 0;

 private:
  // Which version of a file a text was read from: a file written again or replaced differs in one of these.
  struct TFileVersion {
    uint64_t Device = 0, Inode = 0;
    int64_t Size = 0, Modified = 0, Changed = 0;  // times in ns
    bool operator==(const TFileVersion&) const = default;
  };
  struct TFileText {
    std::string Path;  // the file it was read from
    TFileVersion Version;
    std::shared_ptr<const std::string> Text;
  };
  // The text of the statement's file (StatementText's reading and its log line); null when it cannot be
  // read. Shared with the kept copy: it stays valid while the caller holds it.
  std::shared_ptr<const std::string> FileText(const TStatement& statement) const REQUIRES(this);
  // Reads the file at path (a copy: the entry it may come from goes) and keeps it under name when settled.
  std::shared_ptr<const std::string> ReadFileText(const std::string& name, std::string path, bool regular,
                                                  const TFileVersion& version) const REQUIRES(this);

  mutable TRecursiveMutex lock_;
  // The statement files read so far, by file name (a statement directory's) or path. Only files that had not changed
  // for a while when they were read are kept: a file system's clock is coarse, and a file written twice within one of
  // its ticks at the same size would otherwise look unchanged.
  mutable std::unordered_map<std::string, TFileText> files_ GUARDED_BY(this);
};

// Holds the storage lock for a scope (several statements in one hold), also on errors.
using TStorageLock = TLockGuard<const TCustomStorage>;

// The process's one storage; null before Start_Server opens it and after shutdown.
extern std::unique_ptr<TCustomStorage> Storage;

}  // namespace vx
