// Opening the storage at start-up: choose the backend, open it, create the tables and upgrade an older
// database. Main thread only, during start-up, before any other thread uses the storage.
#pragma once

#include <memory>
#include <string>

#include "storage/storage.h"

namespace vx {

// Chooses the backend: with key "Active" of section "DBEXPRESS" of the configuration file reading
// exactly "1", the MySQL backend (mysql_storage.h), whose key "sqldir", when set, replaces sqlDir (in/out;
// without it a directory named "sqlite_sql/" is replaced by its sibling "mysql_sql/") and which sets
// useDBExpress; otherwise the SQLite backend on databasePath (created when missing). Switches statement
// timing off, sets the storage's StatementDir to sqlDir, creates the tables and, on SQLite, runs the
// upgrades.
//
// Returns the ready storage, or null after logging why (ERROR/All "SERVER"): "Start_Server: unable to
// create tables", "Start_Server: unable to open database", or the upgrade's own lines. Choosing MySQL
// never touches the SQLite file.
std::unique_ptr<TCustomStorage> SetupStorage(const std::string& iniPath, const std::string& databasePath,
                                             std::string& sqlDir, bool& useDBExpress);

}  // namespace vx
