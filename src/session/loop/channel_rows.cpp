/*
 * Keeps database rows in line with a channel tree held in memory. On loading, rows become records
 * in two passes, top-level channels before sub-channels, and go to the tree directly, so nothing
 * is written back. Afterwards an operation makes the tree's change first and then writes rows from
 * the records; deletion works the other way round, because it needs the records while they exist.
 * A DBId of 0 marks a channel without a row: it decides between insert and update, and rights are
 * not stored for such a channel, so a channel is saved before its rights.
 */
#include "session/loop/channel_rows.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "session/model/client_record.h"
#include "session/model/clients.h"
#include "session/model/result_codes.h"
#include "storage/channel_store.h"
#include "storage/privilege_store.h"

namespace vx {

namespace {

constexpr const char* kCategory = "CHANNEL";
// The rights worth a row. Operator and voice live in memory only: cpOperator alone masks to 0
// here, and WriteChannelPrivilege then deletes the row instead of saving an empty one.
constexpr uint16_t kStoredAttribs = cpChannelAdmin | cpAutoOperator | cpAutoVoice;

// A top-level channel from its stored row.
TChannelPtr StoredTopLevelChannel(const TChannelRow& row) {
  TChannelPtr channel = TChannels::NewChannel();
  channel->Created = row.Created;
  channel->Password = Cut(row.Password, kChannelPasswordLength);
  channel->MaxUsers = static_cast<uint16_t>(row.MaxUsers);
  channel->Order = static_cast<int16_t>(row.Order);
  channel->Description = Cut(row.Description, kMaxDescriptionLength);
  channel->Topic = Cut(row.Topic, kMaxTopicLength);
  channel->Name = Cut(row.Name, kChannelNameLength);
  channel->ParentId = -1;
  channel->Codec = static_cast<int16_t>(row.Codec);
  channel->DBId = row.DBId;
  channel->DBParentId = -1;
  if (row.Moderated) channel->Flags |= cfModerated;
  if (row.Hierarchical) channel->Flags |= cfHierarchical;
  if (row.Default) channel->Flags |= cfDefault;
  // StoredRow writes no password flag, so the flag is derived again from the password that is left
  // after the cut.
  if (!channel->Password.empty()) channel->Flags |= cfPassword;
  return channel;
}

// A sub-channel from its stored row: codec and flags come from the loaded parent.
TChannelPtr StoredSubChannel(const TChannelRow& row, const TChannel& parent) {
  TChannelPtr channel = TChannels::NewChannel();
  channel->Created = row.Created;
  channel->Order = static_cast<int16_t>(row.Order);
  channel->Description = Cut(row.Description, kMaxDescriptionLength);
  channel->Topic = Cut(row.Topic, kMaxTopicLength);
  channel->Name = Cut(row.Name, kChannelNameLength);
  channel->MaxUsers = static_cast<uint16_t>(row.MaxUsers);
  channel->DBId = row.DBId;
  channel->DBParentId = parent.DBId;
  channel->ParentId = parent.Id;
  channel->Codec = parent.Codec;
  // Copies every flag of the parent, and the tree drops those a sub-channel cannot have when it is
  // added: a hierarchical, moderated, default parent with a password yields a sub-channel with
  // cfModerated alone. The row's own codec, flags and password are not used.
  channel->Flags = parent.Flags;
  return channel;
}

// The row that stores a registered channel.
TChannelRow StoredRow(const TChannel& channel) {
  TChannelRow row;
  row.DBId = channel.DBId;
  row.DBParentId = channel.DBParentId;
  row.Name = channel.Name;
  row.Topic = channel.Topic;
  row.Description = channel.Description;
  row.Password = channel.Password.str();
  row.Codec = static_cast<uint16_t>(channel.Codec);
  row.MaxUsers = channel.MaxUsers;
  // The order is signed in the record and passes through uint16_t: -3 becomes 65533 here, and the
  // int16_t cast on loading turns it back into -3.
  row.Order = static_cast<uint16_t>(channel.Order);
  row.Moderated = channel.Flags & cfModerated;
  row.Hierarchical = channel.Flags & cfHierarchical;
  row.Default = channel.Flags & cfDefault;
  row.Created = channel.Created;
  return row;
}

// The loaded top-level channel of that row id, or null.
TChannel* LoadedParent(TChannels& channels, int32_t parentDBId) REQUIRES(channels) {
  // Compares DBId and not Id, since ids are given anew on each load. The top-level test keeps a
  // sub-channel from serving as a parent, so the tree stays two levels deep.
  for (size_t i = 0; i < channels.Count(); ++i) {
    TChannel* c = channels.ChannelAt(i);
    if (c->IsTopLevel() && c->DBId == parentDBId) return c;
  }
  return nullptr;
}

// The rows as channels of the tree, up to the load limit: the top-level channels first, so that every
// sub-channel finds its parent; rows whose parent was not loaded are skipped. The tree's own checks apply.
void AddStoredChannels(TChannels& channels, const std::vector<TChannelRow>& rows) REQUIRES(channels) {
  for (const TChannelRow& row : rows) {
    // The limit counts channels in the tree, not rows read, so a row the tree refuses uses up no
    // place. With 1000 top-level channels loaded, the second pass stops before its first
    // sub-channel.
    if (channels.Count() >= TChannelRows::kLoadLimit) break;
    if (row.DBParentId == -1) channels.AddChannel(StoredTopLevelChannel(row));
  }
  for (const TChannelRow& row : rows) {
    if (channels.Count() >= TChannelRows::kLoadLimit) break;
    // Rows with -1 were handled by the first pass; 0 or another negative value names no row, so
    // such a channel is left out.
    if (row.DBParentId <= 0) continue;
    if (TChannel* parent = LoadedParent(channels, row.DBParentId)) channels.AddChannel(StoredSubChannel(row, *parent));
  }
}

}  // namespace

void TChannelRows::LogError(const char* operation, const std::exception& e) const {
  Log(lmtERROR, lmdAll, kCategory,
      "SID: " + std::to_string(ServerID) + " " + operation + " Exception: " + ExceptionClassName(e) + "." + e.what());
}

TChannelHooks TChannelRows::TreeHooks() const {
  TChannelHooks hooks;
  // Captures a copy of the server id and storage pointer, because the tree keeps the hook longer
  // than the small TChannelRows value that made it may live.
  hooks.ReadStoredPrivileges = [rows = *this](int32_t accountId, int32_t channelDBId) -> uint16_t {
    try {
      return rows.ReadChannelPrivilege(accountId, channelDBId);
    } catch (const std::exception& e) {
      // Logged under the name of the tree operation that asked for the rights. The exception must
      // not reach the tree, so a failed read counts as no stored rights.
      rows.LogError("GetChannelAttribs", e);
      return 0;
    }
  };
  return hooks;
}

// --- channel rows --------------------------------------------------------

bool TChannelRows::LoadChannels(TChannels& channels) const {
  std::vector<TChannelRow> rows;
  if (Storage) {
    try {
      rows = TChannelStore(*Storage).ListChannels(static_cast<int32_t>(ServerID));
    } catch (const std::exception& e) {
      // Not an empty table: creating a default channel now would add a second one to the database.
      LogError("LoadChannels", e);
      return false;
    }
  }
  // Also reached without storage: the default channel is then created in memory, and SaveChannel
  // returns without writing.
  if (rows.empty()) {
    channels.CreateDefaultChannel();
    SaveChannel(channels, channels.GetDefaultChannelAsPointer());
    return channels.Count() > 0;
  }
  try {
    AddStoredChannels(channels, rows);
  } catch (const std::exception& e) {
    LogError("LoadChannels", e);
  }
  // A load that broke off halfway still succeeds if at least one channel got into the tree.
  return channels.Count() > 0;
}

int32_t TChannelRows::AddChannel(TChannels& channels, TChannelPtr channel) const {
  const int32_t id = channels.AddChannel(std::move(channel));
  // The record was moved into the tree, so it is looked up again by its new id. A result that is
  // not positive is the tree's refusal and is passed on with nothing stored.
  if (id > 0) SaveChannel(channels, channels.GetChannelByID(id));
  return id;
}

void TChannelRows::SaveChannel(TChannels& channels, TChannel* channel) const {
  if (!channel || !Storage || !channel->IsRegistered()) return;
  try {
    const bool sub = !channel->IsTopLevel();
    if (sub) {
      // Never store a sub-channel under a parent that has no row.
      TChannel* parent = channels.GetChannelByID(channel->ParentId);
      // The parent may be registered and still have no row, for instance after a failed insert.
      // The sub-channel then keeps DBId 0 and can be stored by a later call.
      if (!parent || parent->DBId <= 0) return;
      channel->DBParentId = parent->DBId;
    } else {
      channel->DBParentId = -1;
    }
    TChannelRow row = StoredRow(*channel);  // the password as the channel held it
    if (sub) {
      // A sub-channel is neither hierarchical nor default. The row was built before this step, so
      // its two fields are reset separately below to match the record.
      channel->Flags &= static_cast<uint16_t>(~(cfHierarchical | cfDefault));
      channel->Password.clear();
      row.Hierarchical = row.Default = false;
    }
    TChannelStore store(*Storage);
    // A channel that has a row is updated under its id; 0 means it was never stored or its row was
    // deleted, and it is inserted.
    if (channel->DBId != 0) {
      store.SaveChannel(static_cast<int32_t>(ServerID), row);
    } else if (const int64_t id = store.AddChannel(static_cast<int32_t>(ServerID), row); id > 0) {
      // A failed insert must not take the id of some earlier row.
      channel->DBId = static_cast<int32_t>(id);
    }
  } catch (const std::exception& e) {
    LogError("SaveChannel", e);
  }
}

void TChannelRows::DeleteChannelFromDB(TChannel* channel) const {
  if (!channel || channel->DBId <= 0 || !Storage) return;
  try {
    TChannelStore(*Storage).DeleteChannel(static_cast<int32_t>(ServerID), channel->DBId);
    // Reset only once the delete went through. If the store throws, the id stays and a later call
    // can try again.
    channel->DBId = 0;
  } catch (const std::exception& e) {
    LogError("DeleteChannelFromDB", e);
  }
}

int32_t TChannelRows::DeleteChannelTree(TChannels& channels, int32_t id) const {
  try {
    // The rows go first because the tree's removal frees these records. A failing row is logged
    // inside DeleteChannelFromDB and does not stop the loop, so the catch below concerns the
    // deletion order itself.
    for (TChannel* channel : channels.DeletionOrder(id)) DeleteChannelFromDB(channel);
  } catch (const std::exception& e) {
    LogError("DeleteChannelTree", e);
    return rcChannelIdNotFound;
  }
  return channels.DeleteChannelTree(id);
}

void TChannelRows::UpdateSubChannels(TChannels& channels, TChannel* channel) const {
  // Pushes the parent's flags down first; below, the parent's registration therefore stands for
  // that of its sub-channels.
  channels.UpdateSubChannels(channel);
  if (!channel || !channel->IsTopLevel()) return;
  try {
    const bool registered = channel->IsRegistered();
    // Sub-channel rows name their parent's row, so the parent is stored first.
    if (registered && channel->DBId == 0) SaveChannel(channels, channel);
    for (TChannel* sub : channels.SubChannels(channel)) {
      if (registered) {
        // Sub-channels that already have a row are not written again. Their stored flags may be
        // out of date, which does no harm because loading takes codec and flags from the parent.
        if (sub->DBId == 0) SaveChannel(channels, sub);
        if (!channel->IsModerated()) RemoveModeratedAttribs(*sub);
      } else {
        DeleteChannelFromDB(sub);
      }
    }
    // A channel that became unregistered keeps no row of its own either.
    if (!registered) DeleteChannelFromDB(channel);
  } catch (const std::exception& e) {
    LogError("UpdateSubChannels", e);
  }
}

// --- privilege rows ------------------------------------------------------

void TChannelRows::SetChannelAttribs(TChannels& channels, TChannel* channel, const TClient* client) const {
  channels.SetChannelAttribs(channel, client);
  // The tree has the new rights by now, whoever the client is. Guests and unregistered channels
  // stop here and keep them in memory only.
  if (!channel || !client || !channel->IsRegistered()) return;
  try {
    WritePlayerChannelPrivilege(*channel, *client);
  } catch (const std::exception& e) {
    LogError("SetChannelAttribs", e);
  }
}

void TChannelRows::UpdatePlayerChannelAttribs(TChannels& channels, const TClient* client) const {
  if (!client || !client->IsRegistered()) return;
  try {
    for (size_t i = 0; i < channels.Count(); ++i) {
      const TChannel* c = channels.ChannelAt(i);
      if (!c->IsRegistered()) continue;
      // Attributes are kept by player id, which lasts for a session, while rows are kept by
      // account. Channels where the player has no record are passed over, and their rows stay as
      // they are.
      if (const TChannelAttrib* attrib = c->Attribs.Get(client->PlayerID))
        WriteChannelPrivilege(client->AccountID, c->DBId, attrib->Flags);
    }
  } catch (const std::exception& e) {
    LogError("UpdatePlayerChannelAttribs", e);
  }
}

void TChannelRows::UpdateChannelAttribs(const TChannel* channel, const TClients& clients) const {
  if (!channel || !channel->IsRegistered()) return;
  try {
    for (size_t i = 0; i < channel->Attribs.Count(); ++i) {
      const TChannelAttrib* attrib = channel->Attribs.At(i);
      // Goes from the player id in the record to the connected client, whose account the row
      // needs. Ids without a client and guests are skipped.
      const TClient* client = clients.GetClient(channel->Attribs.IdAt(i));
      if (client && client->IsRegistered()) WriteChannelPrivilege(client->AccountID, channel->DBId, attrib->Flags);
    }
  } catch (const std::exception& e) {
    LogError("UpdateChannelAttribs", e);
  }
}

void TChannelRows::ClearModeratedChannelAttribs(TChannels& channels, TChannel* channel) const {
  channels.ClearModeratedChannelAttribs(channel);
  if (!channel) return;
  try {
    if (channel->IsRegistered()) RemoveModeratedAttribs(*channel);
    for (TChannel* sub : channels.SubChannels(channel))
      if (sub->IsRegistered()) RemoveModeratedAttribs(*sub);
  } catch (const std::exception& e) {
    LogError("ClearModeratedChannelAttribs", e);
  }
}

uint16_t TChannelRows::ReadChannelPrivilege(int32_t accountId, int32_t channelDBId) const {
  // Accounts and channel rows have positive ids, so 0 stands for a guest or an unstored channel
  // and gives no rights without asking the database.
  if (!Storage || accountId <= 0 || channelDBId <= 0) return 0;
  const std::optional<TChannelPrivilegeRow> row =
      TPrivilegeStore(*Storage).ReadChannelPrivilege(static_cast<int32_t>(ServerID), accountId, channelDBId);
  if (!row) return 0;
  // Returns just the three stored bits. The live voice that comes with auto-voice is added by the
  // tree: a stored auto-voice reads there as cpAutoVoice | cpVoice.
  uint16_t flags = 0;
  if (row->Admin) flags |= cpChannelAdmin;
  if (row->AutoOperator) flags |= cpAutoOperator;
  if (row->AutoVoice) flags |= cpAutoVoice;
  return flags;
}

void TChannelRows::WriteChannelPrivilege(int32_t accountId, int32_t channelDBId, uint16_t flags) const {
  if (!Storage || accountId <= 0 || channelDBId <= 0) return;
  TPrivilegeStore store(*Storage);
  // Examples: cpAutoVoice | cpVoice saves a row with auto-voice alone, while cpOperator or 0
  // deletes the row, so taking the last stored right away leaves nothing behind.
  if (!(flags & kStoredAttribs)) {
    store.DeleteChannelPrivilege(static_cast<int32_t>(ServerID), accountId, channelDBId);
    return;
  }
  TChannelPrivilegeRow row;
  row.AccountID = accountId;
  row.ChannelID = channelDBId;
  row.Admin = flags & cpChannelAdmin;
  row.AutoOperator = flags & cpAutoOperator;
  row.AutoVoice = flags & cpAutoVoice;
  store.SaveChannelPrivilege(static_cast<int32_t>(ServerID), row);
}

void TChannelRows::WritePlayerChannelPrivilege(const TChannel& channel, const TClient& client) const {
  if (!client.IsRegistered()) return;
  WriteChannelPrivilege(client.AccountID, channel.DBId, client.ChannelPrivileges);
}

void TChannelRows::RemoveModeratedAttribs(const TChannel& channel) const {
  if (!Storage || !channel.IsRegistered() || channel.DBId <= 0) return;
  // Clears auto-operator and auto-voice for all accounts in this channel, connected or not;
  // channel admin does not depend on moderation and stays.
  TPrivilegeStore(*Storage).ClearModeratedPrivileges(static_cast<int32_t>(ServerID), channel.DBId);
}

}  // namespace vx
