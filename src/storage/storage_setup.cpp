#include "storage/storage_setup.h"

#include "platform/ini_file.h"
#include "platform/log_file.h"
#include "storage/db_update.h"
#include "storage/sqlite_storage.h"
#include "storage/storage_functions.h"

namespace vx {

std::unique_ptr<TCustomStorage> SetupStorage(const std::string& iniPath, const std::string& databasePath,
                                             std::string& sqlDir, bool& useDBExpress) {
  useDBExpress = false;
  std::unique_ptr<TCustomStorage> storage;
  try {
    TIniFile ini(iniPath);
    if (ini.ReadString("DBEXPRESS", "Active", "") == "1") {
      const std::string dir = ini.ReadString("DBEXPRESS", "sqldir", "");
      if (!dir.empty()) sqlDir = dir;
      useDBExpress = true;
      Log(lmtERROR, lmdAll, "SERVER",
          "Start_Server: the MySQL backend (\"Active\"=1 in section \"DBEXPRESS\") is not available in this "
          "build; set \"Active\" to 0 to use the SQLite database");
      throw EInvalidField("MySQL backend not available");
    }
    storage = std::make_unique<TSQLiteStorage>(databasePath);
    storage->TimingEnabled = false;
    storage->StatementDir = sqlDir;
    if (!CreateTables(storage.get(), sqlDir)) {
      Log(lmtERROR, lmdAll, "SERVER", "Start_Server: unable to create tables");
      return nullptr;
    }
  } catch (const std::exception&) {
    Log(lmtERROR, lmdAll, "SERVER", "Start_Server: unable to open database");
    return nullptr;
  }
  if (!useDBExpress && !UpgradeDatabase(*storage, sqlDir)) return nullptr;
  return storage;
}

}  // namespace vx
