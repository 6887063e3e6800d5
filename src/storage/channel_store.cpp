#include "storage/channel_store.h"

#include "platform/text_utils.h"
#include "storage/store_rows.h"

namespace vx {

namespace {


TChannelRow ChannelRowFrom(const TStorageRow& row) {
  TChannelRow r;
  ReadColumn(row, "i_channel_id", r.DBId);
  ReadColumn(row, "i_channel_parent_id", r.DBParentId);
  ReadColumn(row, "s_channel_name", r.Name);
  ReadColumn(row, "s_channel_topic", r.Topic);
  ReadColumn(row, "s_channel_description", r.Description);
  ReadColumn(row, "s_channel_password", r.Password);
  r.Password = Cut(Trim(r.Password), kShortStringCapacity);
  ReadColumn(row, "i_channel_codec", r.Codec);
  ReadColumn(row, "i_channel_maxusers", r.MaxUsers);
  ReadColumn(row, "i_channel_order", r.Order);
  ReadColumn(row, "b_channel_flag_moderated", r.Moderated);
  ReadColumn(row, "b_channel_flag_hierarchical", r.Hierarchical);
  ReadColumn(row, "b_channel_flag_default", r.Default);
  ReadColumn(row, "dt_channel_created", r.Created);
  return r;
}

// The values that an insert and an edit of a channel share.
TStatement& BindChannel(TStatement& s, int32_t serverId, const TChannelRow& row) {
  s.BindInteger(":iServerID", serverId);
  s.BindString(":sPassword", row.Password);
  s.BindString(":sName", row.Name);
  s.BindString(":sTopic", row.Topic);
  s.BindString(":sDescription", row.Description);
  s.BindInteger(":iMaxUsers", row.MaxUsers);
  s.BindInteger(":iOrder", row.Order);
  s.BindInteger(":iCodec", row.Codec);
  s.BindBoolean(":bModerated", row.Moderated);
  s.BindBoolean(":bHierarchical", row.Hierarchical);
  s.BindBoolean(":bDefault", row.Default);
  return s;
}

}  // namespace

uint16_t TChannelRow::Flags() const {
  uint16_t f = 0;
  if (Moderated) f |= 0x02;
  if (!Password.empty()) f |= 0x04;
  if (Hierarchical) f |= 0x08;
  if (Default) f |= 0x10;
  return f;
}

std::vector<TChannelRow> TChannelStore::ListChannels(int32_t serverId) {
  return ReadRecords<TChannelRow>(storage_, TStatement("read_channels.sql").BindInteger(":iServerID", serverId),
                                  ChannelRowFrom);
}

TChannelRow TChannelStore::ReadChannel(int32_t serverId, int32_t channelId) {
  auto rows = storage_.OpenSQL(
      TStatement("read_channel.sql").BindInteger(":iServerID", serverId).BindInteger(":iChannelID", channelId));
  return rows ? ChannelRowFrom(*rows->Rows.front()) : TChannelRow{};
}

int64_t TChannelStore::AddChannel(int32_t serverId, const TChannelRow& row) {
  TStatement insert("new_channel.sql");
  insert.BindInteger(":iParentID", row.DBParentId);
  insert.BindDateTime(":dtCreated", row.Created);
  return storage_.InsertSQL(BindChannel(insert, serverId, row));
}

bool TChannelStore::SaveChannel(int32_t serverId, const TChannelRow& row) {
  TStatement edit("edit_channel.sql");
  edit.BindInteger(":iChannelID", row.DBId);
  return storage_.ExecSQL(BindChannel(edit, serverId, row)).Ok;
}

bool TChannelStore::DeleteChannel(int32_t serverId, int32_t channelId) {
  return storage_
      .ExecSQL(
          TStatement("delete_channel.sql").BindInteger(":iServerID", serverId).BindInteger(":iChannelID", channelId))
      .Ok;
}

}  // namespace vx
