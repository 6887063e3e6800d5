// The server store: rows of vx2_servers, the stored virtual servers.
//
// Threads: any thread. A store is a small value over the process storage, made where it is used; each
// operation takes the storage lock for its statement. A caller that checks and then writes (a free port,
// then a new server) holds TStorageLock around both.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/storage.h"

namespace vx {

constexpr size_t kStoredCodecCount = 13;

// A server row. The texts are as stored (the session cuts them to its field lengths).
struct TServerRow {
  int32_t ID = 0;
  bool Active = false;
  int32_t UDPPort = 0;
  std::string Name;
  std::string WelcomeMessage;
  int32_t MaxUsers = 0;
  std::string Password;  // empty: none
  bool ClanServer = false;
  std::array<bool, kStoredCodecCount> AllowCodec{};  // by codec id
  std::string WebLinkURL;
  std::string WebPostURL;
};

class TServerStore {
 public:
  explicit TServerStore(TCustomStorage& storage) : storage_(storage) {}

  // Every stored server in id order (read_servers.sql): ID, Active, UDPPort and Name.
  std::vector<TServerRow> ListServers();
  // The whole row of that server (read_server.sql), or nothing.
  std::optional<TServerRow> ReadServer(int32_t id);
  // new_server.sql with the port and the creation time now: the new server id, or -1 when the insert failed.
  int64_t AddServer(int port);
  // edit_server.sql: every setting of the row of row.ID (not its id or creation time). True when it ran.
  bool SaveServer(const TServerRow& row);
  // delete_server.sql: the row and everything stored for the server, in one transaction. True when it ran.
  bool DeleteServer(int32_t id);
  // set_server_active.sql: the desired state alone (the rest of the row stays). True when the statement ran.
  bool SetActive(int32_t id, bool active);
  // The lowest id of a server stored with that UDP port (read_server_port.sql); 0 when none.
  int32_t FindServerByPort(int port);
  bool IsPortInUse(int port) { return FindServerByPort(port) != 0; }

 private:
  TCustomStorage& storage_;
};

}  // namespace vx
