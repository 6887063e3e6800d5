#include "storage/schema.h"

#include "platform/log_file.h"

namespace vx {

namespace {
struct TTableFile {
  const char* table;
  const char* file;
};
constexpr TTableFile kTables[] = {
    {"vx2_servers", "create_servers.sql"},   {"vx2_server_privileges", "create_server_privileges.sql"},
    {"vx2_channels", "create_channels.sql"}, {"vx2_channel_privileges", "create_channel_privileges.sql"},
    {"vx2_clients", "create_clients.sql"},   {"vx2_bans", "create_bans.sql"},
};
}  // namespace

bool CreateTableIfMissing(TCustomStorage* storage, const std::string& table, const std::string& fileName,
                          const std::string& sqlDir) {
  if (!storage) return false;
  if (storage->TableExists(table)) return true;
  if (storage->ExecSQL(TStatement::FromPath(sqlDir + fileName)) && storage->TableExists(table)) {
    LogFmt(lmtWARNING, lmdInfo, "SQL", "created table %1", {table});
    return true;
  }
  LogFmt(lmtERROR, lmdAll, "SQL", "unable to create table", {table});
  return false;
}

bool CreateTables(TCustomStorage* storage, const std::string& sqlDir) {
  for (const auto& t : kTables)
    if (!CreateTableIfMissing(storage, t.table, t.file, sqlDir)) return false;
  return true;
}

}  // namespace vx
