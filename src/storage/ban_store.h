// The ban store: rows of vx2_bans, the address bans of the virtual servers.
//
// Threads: any thread. A store is a small value over the process storage, made where it is used; each
// operation takes the storage lock for its statements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "storage/storage.h"

namespace vx {

// A ban row.
struct TBanRow {
  int32_t ID = 0;
  std::string IP;       // an address or a pattern with "*" parts
  int32_t Minutes = 0;  // 0: for good
  std::string By;
  TDateTime Created = 0;
};

class TBanStore {
 public:
  explicit TBanStore(TCustomStorage& storage) : storage_(storage) {}

  // The server's bans in id order (read_bans.sql). A failed read raises: it must never lift every ban.
  std::vector<TBanRow> ListBans(int32_t serverId);
  // new_ban.sql with the creation time now: the new ban id, or -1 when the insert failed.
  int64_t AddBan(int32_t serverId, int32_t minutes, const std::string& ip, const std::string& by);
  // The server's bans of that address give way to a new one: replace_ban.sql (one transaction) where the
  // statement directory offers it, else delete_ban_ip.sql and new_ban.sql under one hold of the lock. The
  // new ban id, or -1.
  int64_t ReplaceBan(int32_t serverId, int32_t minutes, const std::string& ip, const std::string& by);
  // delete_ban.sql, delete_ban_ip.sql, remove_bans.sql. True when the statement ran.
  bool DeleteBan(int32_t serverId, int32_t banId);
  bool DeleteBansOf(int32_t serverId, const std::string& ip);
  bool RemoveBans(int32_t serverId);

 private:
  TCustomStorage& storage_;
};

}  // namespace vx
