// Upgrades of databases written by earlier versions: each upgrade file adds the columns that older
// schemas lack, and runs when its marker column is missing (so once per database).
//
//   1  upgrade_1.sql  when vx2_servers lacks b_server_allow_codec_speex2150
//   2  upgrade_2.sql  when vx2_servers lacks b_server_allow_codec_speex15000
//   3  upgrade_3.sql  when vx2_clients lacks dt_client_lastonline
//
// SQLite backend only, at start-up after the tables were created, before other threads use the storage
// (the statements run without the storage lock).
#pragma once

#include <string>

#include "storage/storage.h"

namespace vx {

// Runs every upgrade whose marker column is missing, in the order 1, 2, 3. The result is that of the
// last upgrade that ran (true when none ran).
bool UpgradeDatabase(TCustomStorage& storage, const std::string& sqlDir);
// Runs upgrade_<n>.sql, logging "Upgrading database script upgrade_<n>.sql" and then "Upgrading
// successfully" or "Upgrading failed!" (category "db"). True on success.
bool RunUpgrade(TCustomStorage& storage, int n, const std::string& sqlDir);

}  // namespace vx
