#include "storage/storage_setup.h"

#include "platform/ini_file.h"
#include "platform/log_file.h"
#include "storage/db_update.h"
#include "storage/mysql_storage.h"
#include "storage/schema.h"
#include "storage/sqlite_storage.h"

namespace vx {

namespace {
// The statement directory is the installed "sqlite_sql/" (or one named so by -SQL=).
bool EndsWithSqliteDir(const std::string& dir) {
  return dir.size() >= 11 && dir.compare(dir.size() - 11, 11, "sqlite_sql/") == 0 &&
         (dir.size() == 11 || dir[dir.size() - 12] == '/');
}
}  // namespace

std::unique_ptr<TCustomStorage> SetupStorage(const std::string& iniPath, const std::string& databasePath,
                                             std::string& sqlDir, bool& useDBExpress) {
  useDBExpress = false;
  std::unique_ptr<TCustomStorage> storage;
  try {
    TIniFile ini(iniPath);
    if (ini.ReadString("DBEXPRESS", "Active", "") == "1") {
      std::string dir = ini.ReadString("DBEXPRESS", "sqldir", "");
      if (!dir.empty() && dir.back() != '/') dir += '/';  // file names are appended to it
      if (!dir.empty())
        sqlDir = dir;
      else if (EndsWithSqliteDir(sqlDir))
        sqlDir = sqlDir.substr(0, sqlDir.size() - 11) + "mysql_sql/";
      useDBExpress = true;
      storage = std::make_unique<TDBExpressStorage>(iniPath);
    } else {
      storage = std::make_unique<TSQLiteStorage>(databasePath);
    }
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
