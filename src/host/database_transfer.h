// Moving the data between the two backends from the command line; each switch ends the process:
//
//   -export-db=<file>  copies the six tables of the configured database (SQLite or MySQL) into a new
//                      SQLite database file (which must not exist yet);
//   -import-db=<file>  copies the six tables of an SQLite database file (for example an old server.dbs,
//                      upgraded first when it is of an older schema) into the configured database,
//                      whose tables must be empty.
//
// So an operator moves from SQLite to MySQL/MariaDB by filling in section "DBEXPRESS", setting
// "Active"=1 and running -import-db=server.dbs once. Main thread, during start-up, once the storage of
// the configured backend is open and before any virtual server runs.
#pragma once

#include <string>
#include <vector>

namespace vx {

enum class TDatabaseTransferResult {
  Absent,  // neither switch was given: go on with the start-up
  Done,    // the data was copied: end the process with success
  Failed,  // the reason went to standard error and the log: end the process with failure
};

// Finds "-export-db=<file>" or "-import-db=<file>" in args (the program name first; compared without
// regard to case). True when one is given; `file` is its value.
bool FindDatabaseTransferSwitch(const std::vector<std::string>& args, bool& isExport, std::string& file);

// Runs the switch of CommandLineArgs against Storage.
TDatabaseTransferResult RunDatabaseTransferSwitch();

}  // namespace vx
