#include "session/model/channels.h"

#include "platform/text_utils.h"
#include "session/model/client_record.h"
#include "session/model/clients.h"
#include "session/model/result_codes.h"
#include "storage/channel_store.h"
#include "storage/privilege_store.h"

namespace vx {

namespace {

constexpr const char* kCategory = "CHANNEL";
constexpr uint16_t kStoredAttribs = cpChannelAdmin | cpAutoOperator | cpAutoVoice;

// Operator where auto-operator is set, voice where auto-voice is set.
uint16_t WithAutoRights(uint16_t flags) {
  if (flags & cpAutoOperator) flags |= cpOperator;
  if (flags & cpAutoVoice) flags |= cpVoice;
  return flags;
}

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
  row.Order = static_cast<uint16_t>(channel.Order);
  row.Moderated = channel.Flags & cfModerated;
  row.Hierarchical = channel.Flags & cfHierarchical;
  row.Default = channel.Flags & cfDefault;
  row.Created = channel.Created;
  return row;
}

}  // namespace

const char* CodecName(int codec) {
  static constexpr const char* kNames[kCodecCount] = {
      "celp51",    "celp63",    "gsm148",     "gsm164",     "windowscelp52", "speex2150", "speex3950",
      "speex5950", "speex8000", "speex11000", "speex15000", "speex18200",    "speex24600"};
  return codec >= 0 && codec < kCodecCount ? kNames[codec] : "";
}

TChannels::TChannels(uint32_t serverId, TCustomStorage* storage) : ServerID(serverId), Storage(storage) {}

TChannels::~TChannels() {
  try {
    Channels.Clear();
  } catch (const std::exception& e) {
    LogError("Destroy", e);
  }
}

void TChannels::Lock() { CriticalSection.lock(); }
void TChannels::Unlock() { CriticalSection.unlock(); }

TChannelPtr TChannels::NewChannel() { return std::make_unique<TChannel>(); }

void TChannels::FreeAndClearChannel(TChannelPtr& channel) { channel.reset(); }

void TChannels::WriteLog(TLogMessageType type, TLogMessageDepth depth, const std::string& text,
                         const std::string& category) const {
  Log(type, depth, category.substr(0, 99), "SID: " + std::to_string(ServerID) + " " + text);
}

void TChannels::LogError(const char* operation, const std::exception& e) const {
  WriteLog(lmtERROR, lmdAll, std::string(operation) + " Exception: " + ExceptionClassName(e) + "." + e.what(),
           kCategory);
}

// --- loading -------------------------------------------------------------

bool TChannels::LoadChannels() {
  std::vector<TChannelRow> rows;
  try {
    Loading = true;
    if (Storage) {
      try {
        rows = TChannelStore(*Storage).ListChannels(static_cast<int32_t>(ServerID));
      } catch (const std::exception& e) {
        // Not an empty table: creating a default channel now would add a second one to the database.
        Loading = false;
        WriteLog(lmtERROR, lmdAll, "LoadChannels Exception: " + ExceptionClassName(e) + "." + e.what(), "CHANNEL");
        return false;
      }
    }
    if (rows.empty()) {
      Loading = false;
      CreateDefaultChannel();
      return Count() > 0;
    }
    // Top-level channels first, so that every sub-channel finds its parent.
    for (const TChannelRow& row : rows) {
      if (Count() >= kLoadLimit) break;
      if (row.DBParentId == -1) AddChannel(StoredTopLevelChannel(row));
    }
    for (const TChannelRow& row : rows) {
      if (Count() >= kLoadLimit) break;
      if (row.DBParentId <= 0) continue;
      // The parent is the loaded top-level channel of that row id; rows whose
      // parent was not loaded are skipped.
      TChannel* parent = nullptr;
      for (size_t i = 0; i < Count() && !parent; ++i) {
        TChannel* c = ChannelAt(i);
        if (c->IsTopLevel() && c->DBId == row.DBParentId) parent = c;
      }
      if (parent) AddChannel(StoredSubChannel(row, *parent));
    }
  } catch (const std::exception& e) {
    LogError("LoadChannels", e);
  }
  Loading = false;
  return Count() > 0;
}

void TChannels::CreateDefaultChannel() {
  try {
    TChannelPtr channel = NewChannel();
    channel->Flags = cfDefault;
    channel->Codec = DefaultCodec;
    channel->ParentId = -1;
    channel->Name = "Default";
    channel->Topic = "Default";
    channel->Description = "Default Channel";
    channel->MaxUsers = 32000;
    channel->Order = 0;
    channel->DBId = 0;
    channel->DBParentId = -1;
    AddChannel(std::move(channel));
  } catch (const std::exception& e) {
    LogError("CreateDefaultChannel", e);
  }
}

// --- adding and removing -------------------------------------------------

int32_t TChannels::AddChannel(TChannelPtr channel) {
  try {
    ChangedChannels.clear();
    if (!channel) return rcSubChannelPassword;
    const bool sub = !channel->IsTopLevel();
    if (sub && !channel->Password.empty()) return rcSubChannelPassword;
    if (ExistsChannelName(channel->Name, channel->ParentId)) return rcChannelExists;
    if (sub) {
      TChannel* parent = GetChannelByID(channel->ParentId);
      if (!parent) return rcParentChannelNotFound;
      if (!parent->IsTopLevel()) return rcSubChannelTooDeep;
      if (!(parent->Flags & cfHierarchical)) return rcChannelNotHierarchical;
      if (parent->IsModerated()) channel->Flags |= cfModerated;
      channel->Flags &= static_cast<uint16_t>(~(cfDefault | cfHierarchical));
      channel->Codec = parent->Codec;
      // Registered exactly when the parent is: a stored sub-channel row
      // always names a stored parent row.
      if (parent->IsRegistered())
        channel->Flags &= static_cast<uint16_t>(~cfUnregistered);
      else
        channel->Flags |= cfUnregistered;
      channel->DBParentId = parent->DBId;
    } else {
      channel->DBParentId = -1;
    }
    if (channel->Password.empty())
      channel->Flags &= static_cast<uint16_t>(~cfPassword);
    else
      channel->Flags |= cfPassword;
    if (channel->IsDefault()) {
      if (TChannel* previous = GetDefaultChannelAsPointer()) {
        previous->Flags &= static_cast<uint16_t>(~cfDefault);
        ChangedChannels.push_back(previous->Id);
      }
    }
    channel->Created = Now();
    channel->Id = ++LastID;
    TChannel* added = channel.get();
    Channels.Add(std::move(channel), static_cast<uint32_t>(added->Id));
    published_.Set(static_cast<int64_t>(Channels.Count()));
    if (added->IsRegistered()) SaveChannel(added);
    return added->Id;
  } catch (const std::exception& e) {
    LogError("AddChannel", e);
    return rcSubChannelPassword;
  }
}

void TChannels::SaveChannel(TChannel* channel) {
  if (!channel || Loading || !Storage || !channel->IsRegistered()) return;
  try {
    const bool sub = !channel->IsTopLevel();
    if (sub) {
      // Never store a sub-channel under a parent that has no row.
      TChannel* parent = GetChannelByID(channel->ParentId);
      if (!parent || parent->DBId <= 0) return;
      channel->DBParentId = parent->DBId;
    } else {
      channel->DBParentId = -1;
    }
    TChannelRow row = StoredRow(*channel);  // the password as the channel held it
    if (sub) {
      channel->Flags &= static_cast<uint16_t>(~(cfHierarchical | cfDefault));
      channel->Password.clear();
      row.Hierarchical = row.Default = false;
    }
    TChannelStore store(*Storage);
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

void TChannels::DeleteChannelFromDB(TChannel* channel) {
  if (!channel || channel->DBId <= 0 || !Storage) return;
  try {
    TChannelStore(*Storage).DeleteChannel(static_cast<int32_t>(ServerID), channel->DBId);
    channel->DBId = 0;
  } catch (const std::exception& e) {
    LogError("DeleteChannelFromDB", e);
  }
}

void TChannels::RemoveChannel(TChannel* channel) {
  ChangedChannels.push_back(channel->Id);
  DeleteChannelFromDB(channel);
  Channels.Remove(static_cast<uint32_t>(channel->Id));
  published_.Set(static_cast<int64_t>(Channels.Count()));
}

int32_t TChannels::DeleteChannelTree(int32_t id) {
  try {
    ChangedChannels.clear();
    TChannel* channel = GetChannelByID(id);
    if (!channel) return rcChannelIdNotFound;
    if (channel->IsDefault()) return rcDefaultChannelUndeletable;
    if (channel->IsTopLevel()) {
      for (size_t i = Count(); i-- > 0;) {
        TChannel* c = ChannelAt(i);
        if (c->ParentId == id) RemoveChannel(c);
      }
    }
    RemoveChannel(channel);
    return 0;
  } catch (const std::exception& e) {
    LogError("DeleteChannelTree", e);
    return rcChannelIdNotFound;
  }
}

void TChannels::UpdateSubChannels(TChannel* channel) {
  try {
    ChangedChannels.clear();
    if (!channel || !channel->IsTopLevel()) return;
    const bool registered = channel->IsRegistered();
    // Sub-channel rows name their parent's row, so the parent is stored first.
    if (registered && channel->DBId == 0) SaveChannel(channel);
    for (size_t i = 0; i < Count(); ++i) {
      TChannel* sub = ChannelAt(i);
      if (sub->ParentId != channel->Id) continue;
      sub->Flags = channel->Flags & static_cast<uint16_t>(~(cfHierarchical | cfDefault));
      sub->Password.clear();
      ChangedChannels.push_back(sub->Id);
      if (registered) {
        if (sub->DBId == 0) SaveChannel(sub);
        if (!channel->IsModerated()) RemoveModeratedAttribs(sub);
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

// --- lookups -------------------------------------------------------------

TChannel* TChannels::GetChannelByID(int32_t id) const { return Channels.Get(static_cast<uint32_t>(id)); }

TChannel* TChannels::GetChannelByName(const std::string& name, int32_t parentId) const {
  try {
    for (size_t i = 0; i < Count(); ++i) {
      TChannel* c = ChannelAt(i);
      if (SameText(c->Name, name) && (parentId == -1 || c->ParentId == parentId)) return c;
    }
  } catch (const std::exception& e) {
    LogError("GetChannelByName", e);
  }
  return nullptr;
}

TChannel* TChannels::ExistsChannelName(const std::string& name, int32_t parentId) const {
  try {
    for (size_t i = 0; i < Count(); ++i) {
      TChannel* c = ChannelAt(i);
      if (c->ParentId == parentId && SameText(c->Name, name)) return c;
    }
  } catch (const std::exception& e) {
    LogError("ExistsChannelName", e);
  }
  return nullptr;
}

int32_t TChannels::GetDefaultChannel() const {
  TChannel* c = GetDefaultChannelAsPointer();
  return c ? c->Id : -1;
}

TChannel* TChannels::GetDefaultChannelAsPointer() const {
  for (size_t i = 0; i < Count(); ++i)
    if (ChannelAt(i)->IsDefault()) return ChannelAt(i);
  return nullptr;
}

void TChannels::SetDefaultChannelMaxUsers(uint16_t count) {
  if (TChannel* c = GetDefaultChannelAsPointer()) c->MaxUsers = count;
}

bool TChannels::HasSubChannels(const TChannel* channel) const {
  if (!channel) return false;
  for (size_t i = 0; i < Count(); ++i)
    if (ChannelAt(i)->ParentId == channel->Id) return true;
  return false;
}

bool TChannels::CheckChannelTreeForPlayers(const TChannel* channel) const {
  if (!channel) return false;
  if (channel->Clients.Count() > 0) return true;
  if (!channel->IsTopLevel()) return false;
  for (size_t i = 0; i < Count(); ++i) {
    const TChannel* c = ChannelAt(i);
    if (c->ParentId == channel->Id && c->Clients.Count() > 0) return true;
  }
  return false;
}

bool TChannels::SameChannelTree(int32_t id1, int32_t id2) const {
  const int32_t top1 = GetTopChannelId(id1);
  return top1 != -1 && top1 == GetTopChannelId(id2);
}

TChannel* TChannels::GetMainChannel(int32_t id) const {
  TChannel* c = GetChannelByID(id);
  if (!c || c->IsTopLevel()) return nullptr;
  return GetChannelByID(c->ParentId);
}

int32_t TChannels::GetTopChannelId(int32_t id) const {
  TChannel* c = GetChannelByID(id);
  if (!c) return -1;
  return c->IsTopLevel() ? c->Id : c->ParentId;
}

size_t TChannels::GetPlayersInChannel(const TChannel* channel) const { return channel ? channel->Clients.Count() : 0; }

size_t TChannels::GetPlayersInChannelTree(const TChannel* channel) const {
  if (!channel) return 0;
  const TChannel* top = channel->IsTopLevel() ? channel : GetChannelByID(channel->ParentId);
  if (!top) return channel->Clients.Count();
  size_t count = top->Clients.Count();
  for (size_t i = 0; i < Count(); ++i) {
    const TChannel* c = ChannelAt(i);
    if (c->ParentId == top->Id) count += c->Clients.Count();
  }
  return count;
}

// --- attributes ----------------------------------------------------------

uint16_t TChannels::GetChannelAttribs(TChannel* channel, const TClient* client) {
  if (!channel || !client) return 0;
  try {
    uint16_t flags = 0;
    if (const TChannelAttrib* attrib = channel->Attribs.Get(client->PlayerID)) {
      flags = attrib->Flags;
    } else if (client->IsRegistered() && channel->IsRegistered()) {
      flags = ReadChannelPrivilege(client->AccountID, channel->DBId);
      if (flags) {
        // Kept, so the database is read once per player and channel.
        flags = WithAutoRights(flags);
        auto attrib = std::make_unique<TChannelAttrib>();
        attrib->Flags = flags;
        attrib->PlayerId = static_cast<int32_t>(client->PlayerID);
        channel->Attribs.Add(std::move(attrib), client->PlayerID);
      }
    }
    return WithAutoRights(flags);
  } catch (const std::exception& e) {
    LogError("GetChannelAttribs", e);
    return 0;
  }
}

std::optional<uint16_t> TChannels::KnownChannelAttribs(const TChannel* channel, const TClient* client) {
  if (!channel || !client) return std::nullopt;
  try {
    if (const TChannelAttrib* attrib = channel->Attribs.Get(client->PlayerID)) return attrib->Flags;
    if (!client->IsRegistered() || !channel->IsRegistered()) return std::nullopt;
    if (const uint16_t stored = ReadChannelPrivilege(client->AccountID, channel->DBId)) return WithAutoRights(stored);
  } catch (const std::exception& e) {
    LogError("GetChannelAttribs", e);
  }
  return std::nullopt;
}

void TChannels::SetChannelAttribs(TChannel* channel, const TClient* client) {
  if (!channel || !client) return;
  try {
    TChannelAttrib* attrib = channel->Attribs.Get(client->PlayerID);
    if (!attrib) {
      auto created = std::make_unique<TChannelAttrib>();
      created->PlayerId = static_cast<int32_t>(client->PlayerID);
      attrib = created.get();
      channel->Attribs.Add(std::move(created), client->PlayerID);
    }
    attrib->Flags = client->ChannelPrivileges;
    if (channel->IsRegistered()) WritePlayerChannelPrivilege(channel, client);
  } catch (const std::exception& e) {
    LogError("SetChannelAttribs", e);
  }
}

void TChannels::ClearChannelAttribs(uint32_t playerId) {
  if (static_cast<int32_t>(playerId) <= 0) return;
  try {
    for (size_t i = 0; i < Count(); ++i) {
      TChannel* c = ChannelAt(i);
      if (c->Attribs.Contains(playerId)) c->Attribs.Remove(playerId);
    }
  } catch (const std::exception& e) {
    LogError("ClearChannelAttribs", e);
  }
}

void TChannels::UpdatePlayerChannelAttribs(const TClient* client) {
  if (!client || !client->IsRegistered()) return;
  try {
    for (size_t i = 0; i < Count(); ++i) {
      TChannel* c = ChannelAt(i);
      if (!c->IsRegistered()) continue;
      if (const TChannelAttrib* attrib = c->Attribs.Get(client->PlayerID))
        WriteChannelPrivilege(client->AccountID, c->DBId, attrib->Flags);
    }
  } catch (const std::exception& e) {
    LogError("UpdatePlayerChannelAttribs", e);
  }
}

void TChannels::UpdateChannelAttribs(TChannel* channel, const TClients& clients) {
  if (!channel || !channel->IsRegistered()) return;
  try {
    for (size_t i = 0; i < channel->Attribs.Count(); ++i) {
      const TChannelAttrib* attrib = channel->Attribs.At(i);
      const TClient* client = clients.GetClient(channel->Attribs.IdAt(i));
      if (client && client->IsRegistered()) WriteChannelPrivilege(client->AccountID, channel->DBId, attrib->Flags);
    }
  } catch (const std::exception& e) {
    LogError("UpdateChannelAttribs", e);
  }
}

void TChannels::ClientJoinedChannel(TChannel* channel, TClient* client) {
  if (!channel || !client) return;
  try {
    if (channel->Clients.Contains(client->PlayerID)) return;
    auto member = std::make_unique<TChannelMember>();
    member->Client = client;
    channel->Clients.Add(std::move(member), client->PlayerID);
  } catch (const std::exception& e) {
    LogError("ClientJoinedChannel", e);
  }
}

void TChannels::ClientLeftChannel(TChannel* channel, const TClient* client) {
  if (!channel || !client) return;
  try {
    if (channel->Clients.Contains(client->PlayerID)) channel->Clients.Remove(client->PlayerID);
  } catch (const std::exception& e) {
    LogError("ClientLeftChannel", e);
  }
}

void TChannels::ClearChannelClientLists(uint32_t playerId) {
  try {
    for (size_t i = 0; i < Count(); ++i) {
      TChannel* c = ChannelAt(i);
      if (c->Clients.Contains(playerId)) c->Clients.Remove(playerId);
    }
  } catch (const std::exception& e) {
    LogError("ClearChannelClientLists", e);
  }
}

void TChannels::ClearModeratedChannelAttribs(TChannel* channel) {
  if (!channel) return;
  try {
    for (size_t i = 0; i < Count(); ++i) {
      TChannel* c = ChannelAt(i);
      if (c != channel && c->ParentId != channel->Id) continue;
      if (c->IsRegistered()) RemoveModeratedAttribs(c);
      for (size_t a = 0; a < c->Attribs.Count(); ++a) c->Attribs.At(a)->Flags &= cpChannelAdmin;
    }
  } catch (const std::exception& e) {
    LogError("ClearModeratedChannelAttribs", e);
  }
}

// --- privilege rows ------------------------------------------------------

uint16_t TChannels::ReadChannelPrivilege(int32_t accountId, int32_t channelDBId) {
  if (!Storage || accountId <= 0 || channelDBId <= 0) return 0;
  const std::optional<TChannelPrivilegeRow> row =
      TPrivilegeStore(*Storage).ReadChannelPrivilege(static_cast<int32_t>(ServerID), accountId, channelDBId);
  if (!row) return 0;
  uint16_t flags = 0;
  if (row->Admin) flags |= cpChannelAdmin;
  if (row->AutoOperator) flags |= cpAutoOperator;
  if (row->AutoVoice) flags |= cpAutoVoice;
  return flags;
}

void TChannels::WriteChannelPrivilege(int32_t accountId, int32_t channelDBId, uint16_t flags) {
  if (!Storage || accountId <= 0 || channelDBId <= 0) return;
  TPrivilegeStore store(*Storage);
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

void TChannels::WritePlayerChannelPrivilege(const TChannel* channel, const TClient* client) {
  if (!channel || !client || !client->IsRegistered()) return;
  WriteChannelPrivilege(client->AccountID, channel->DBId, client->ChannelPrivileges);
}

void TChannels::RemoveModeratedAttribs(const TChannel* channel) {
  if (!Storage || !channel || !channel->IsRegistered() || channel->DBId <= 0) return;
  TPrivilegeStore(*Storage).ClearModeratedPrivileges(static_cast<int32_t>(ServerID), channel->DBId);
}

}  // namespace vx
