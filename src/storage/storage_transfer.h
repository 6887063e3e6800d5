// Moving a database between backends: the six tables copied row by row, every column and every
// identifier kept, from one storage into another whose tables exist and are empty (an operator moving
// from the SQLite file to MySQL/MariaDB, or taking an SQLite copy of a MySQL database).
//
// Runs on the main thread during start-up (the -export-db / -import-db switches), before other threads
// use either storage; it takes each storage's lock around its own statements.
#pragma once

#include <cstdint>
#include <string>

#include "storage/storage.h"

namespace vx {

// The six tables in the order of their creation.
extern const char* const kStorageTables[6];

// Copies every row of the six tables from `from` into `to`. Refuses (false, `error` set) when a table of
// `to` already holds rows, so nothing is ever merged or overwritten. `rows` counts the copied rows. A
// failure part-way leaves the rows copied so far in `to` and says which table failed.
bool CopyStorageTables(TCustomStorage& from, TCustomStorage& to, int64_t& rows, std::string& error);

}  // namespace vx
