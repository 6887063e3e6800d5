#include "storage/db_update.h"

#include "platform/log_file.h"

namespace vx {

bool RunUpgrade(TCustomStorage& storage, int n, const std::string& sqlDir) {
  const std::string file = "upgrade_" + std::to_string(n) + ".sql";
  Log(lmtALL, lmdInfo, "db", "Upgrading database script " + file);
  bool ok = false;
  try {
    ok = storage.ExecSQL(TStatement::FromPath(sqlDir + file)).Ok;
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok)
    Log(lmtALL, lmdInfo, "db", "Upgrading successfully");
  else
    Log(lmtERROR, lmdAll, "db", "Upgrading failed!");
  return ok;
}

bool UpgradeDatabase(TCustomStorage& storage, const std::string& sqlDir) {
  bool result = storage.FieldExists("vx2_servers", "b_server_allow_codec_speex2150") || RunUpgrade(storage, 1, sqlDir);
  if (!storage.FieldExists("vx2_servers", "b_server_allow_codec_speex15000")) result = RunUpgrade(storage, 2, sqlDir);
  if (!storage.FieldExists("vx2_clients", "dt_client_lastonline")) result = RunUpgrade(storage, 3, sqlDir);
  return result;
}

}  // namespace vx
