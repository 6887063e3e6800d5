// The tables of the database, created at start-up from the create statement files.
//
// Start-up only (and the database transfer): runs before other threads use the storage.
#pragma once

#include <string>

#include "storage/storage.h"

namespace vx {

// Creates the six tables in order (servers, server privileges, channels, channel privileges, clients,
// bans) with CreateTableIfMissing; stops at the first failure. True when all six exist afterwards.
bool CreateTables(TCustomStorage* storage, const std::string& sqlDir);
// True when the table exists or the create file of sqlDir made it (logs WARNING/Info "SQL" "created table
// <name>"); on failure logs ERROR/All "SQL" "unable to create table" and returns false. False without a
// storage.
bool CreateTableIfMissing(TCustomStorage* storage, const std::string& table, const std::string& fileName,
                          const std::string& sqlDir);

}  // namespace vx
