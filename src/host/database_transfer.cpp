#include "host/database_transfer.h"

#include <cstdio>
#include <filesystem>

#include "config/command_line.h"
#include "config/process_state.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "storage/db_update.h"
#include "storage/schema.h"
#include "storage/sqlite_storage.h"
#include "storage/storage.h"
#include "storage/storage_transfer.h"

namespace vx {

namespace {

TDatabaseTransferResult Fail(const std::string& reason) {
  std::fputs(("database not copied: " + reason + "\n").c_str(), stderr);
  Log(lmtERROR, lmdAll, "SERVER", "database not copied: " + reason);
  return TDatabaseTransferResult::Failed;
}

// The SQLite statements: the configured ones on SQLite, else those installed beside the program.
std::string SQLiteStatementDir() { return UseDBExpress ? GetApplicationDir() + "/sqlite_sql/" : SqlDir; }

}  // namespace

bool FindDatabaseTransferSwitch(const std::vector<std::string>& args, bool& isExport, std::string& file) {
  for (size_t i = 1; i < args.size(); ++i) {
    for (const bool exporting : {true, false}) {
      const std::string name = exporting ? "-export-db=" : "-import-db=";
      if (StartsWithText(args[i], name)) {
        isExport = exporting;
        file = args[i].substr(name.size());
        return true;
      }
    }
  }
  return false;
}

TDatabaseTransferResult RunDatabaseTransferSwitch() {
  bool isExport = false;
  std::string file;
  if (!FindDatabaseTransferSwitch(CommandLineArgs, isExport, file)) return TDatabaseTransferResult::Absent;
  if (file.empty()) return Fail("no file named");
  if (!Storage) return Fail("no database");
  std::error_code ec;
  if (isExport && std::filesystem::exists(file, ec)) return Fail(file + " exists already");
  if (!isExport && !std::filesystem::is_regular_file(file, ec)) return Fail(file + " not found");
  if (!isExport && std::filesystem::equivalent(file, DatabasePath, ec) && !UseDBExpress)
    return Fail(file + " is the configured database");

  std::unique_ptr<TSQLiteStorage> other;
  try {
    other = std::make_unique<TSQLiteStorage>(file);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  // A failed export leaves no half-written file behind.
  auto failed = [&](const std::string& reason) {
    other.reset();
    if (isExport)
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix, ec);
    return Fail(reason);
  };
  const std::string sqliteDir = SQLiteStatementDir();
  other->StatementDir = sqliteDir;
  other->TimingEnabled = false;
  if (!CreateTables(other.get(), sqliteDir)) return failed("the tables of " + file + " could not be created");
  if (!isExport && !UpgradeDatabase(*other, sqliteDir)) return failed(file + " could not be upgraded");

  int64_t rows = 0;
  std::string error;
  const bool ok =
      isExport ? CopyStorageTables(*Storage, *other, rows, error) : CopyStorageTables(*other, *Storage, rows, error);
  if (!ok) return failed(error);
  other.reset();
  const std::string done = std::string(isExport ? "database exported to " : "database imported from ") + file + " (" +
                           std::to_string(rows) + " rows)";
  Log(lmtWARNING, lmdInfo, "SERVER", done);
  std::fputs((done + "\n").c_str(), stdout);
  std::fflush(stdout);
  return TDatabaseTransferResult::Done;
}

}  // namespace vx
