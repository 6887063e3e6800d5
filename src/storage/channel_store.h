// The channel store: rows of vx2_channels, the registered channels of the virtual servers.
//
// Threads: any thread. A store is a small value over the process storage, made where it is used; each
// operation takes the storage lock for its statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "storage/storage.h"

namespace vx {

// A channel row. DBId 0: not found.
struct TChannelRow {
  int32_t DBId = 0;
  int32_t DBParentId = 0;  // -1 for a top-level channel
  std::string Name;
  std::string Topic;
  std::string Description;
  std::string Password;  // read: trimmed, at most kShortStringCapacity characters; empty: none
  int32_t Codec = 0;
  int32_t MaxUsers = 0;
  int32_t Order = 0;
  bool Moderated = false;
  bool Hierarchical = false;
  bool Default = false;
  TDateTime Created = 0;
  // The channel flag bits the row implies: 0x02 moderated, 0x04 password, 0x08 hierarchical, 0x10 default
  // (a stored channel is registered, so 0x01 is clear).
  uint16_t Flags() const;
};

class TChannelStore {
 public:
  explicit TChannelStore(TCustomStorage& storage) : storage_(storage) {}

  // The server's channels in id order (read_channels.sql).
  std::vector<TChannelRow> ListChannels(int32_t serverId);
  // The channel of that server (read_channel.sql), or a zero row.
  TChannelRow ReadChannel(int32_t serverId, int32_t channelId);
  // new_channel.sql: a row under row.DBParentId with row.Created. The new row's id, or -1 when the insert
  // failed.
  int64_t AddChannel(int32_t serverId, const TChannelRow& row);
  // edit_channel.sql: the row of row.DBId (its parent and creation time stay). True when it ran.
  bool SaveChannel(int32_t serverId, const TChannelRow& row);
  // delete_channel.sql: the row and the privileges stored for it. True when it ran.
  bool DeleteChannel(int32_t serverId, int32_t channelId);

 private:
  TCustomStorage& storage_;
};

}  // namespace vx
