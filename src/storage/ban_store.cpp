#include "storage/ban_store.h"

#include <filesystem>

#include "storage/store_rows.h"

namespace vx {

namespace {

TBanRow BanRowFrom(const TStorageRow& row) {
  TBanRow r;
  r.ID = row.GetInteger("i_ban_id");
  r.IP = row.GetString("s_ban_ip");
  r.Minutes = row.GetInteger("i_ban_minutes");
  r.By = row.GetString("s_ban_by");
  r.Created = row.GetDateTime("dt_ban_created");
  return r;
}

TStatement NewBan(const char* file, int32_t serverId, int32_t minutes, const std::string& ip, const std::string& by) {
  TStatement s(file);
  s.BindInteger(":iServerID", serverId).BindString(":sBy", by).BindString(":sIP", ip);
  s.BindDateTime(":dtCreated", Now()).BindInteger(":iMinutes", minutes);
  return s;
}

}  // namespace

std::vector<TBanRow> TBanStore::ListBans(int32_t serverId) {
  return ReadRecords<TBanRow>(storage_, TStatement("read_bans.sql").BindInteger(":iServerID", serverId), BanRowFrom);
}

int64_t TBanStore::AddBan(int32_t serverId, int32_t minutes, const std::string& ip, const std::string& by) {
  return storage_.InsertSQL(NewBan("new_ban.sql", serverId, minutes, ip, by));
}

int64_t TBanStore::ReplaceBan(int32_t serverId, int32_t minutes, const std::string& ip, const std::string& by) {
  TStorageLock guard(storage_);
  std::error_code ec;
  if (std::filesystem::exists(storage_.StatementDir + "replace_ban.sql", ec))
    return storage_.InsertSQL(NewBan("replace_ban.sql", serverId, minutes, ip, by));
  DeleteBansOf(serverId, ip);
  return AddBan(serverId, minutes, ip, by);
}

bool TBanStore::DeleteBan(int32_t serverId, int32_t banId) {
  return storage_
      .ExecSQL(TStatement("delete_ban.sql").BindInteger(":iServerID", serverId).BindInteger(":iBanID", banId))
      .Ok;
}

bool TBanStore::DeleteBansOf(int32_t serverId, const std::string& ip) {
  return storage_.ExecSQL(TStatement("delete_ban_ip.sql").BindInteger(":iServerID", serverId).BindString(":sIP", ip))
      .Ok;
}

bool TBanStore::RemoveBans(int32_t serverId) {
  return storage_.ExecSQL(TStatement("remove_bans.sql").BindInteger(":iServerID", serverId)).Ok;
}

}  // namespace vx
