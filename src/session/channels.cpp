#include "session/channels.h"

#include "config/process_state.h"
#include "platform/text_utils.h"
#include "session/client_record.h"
#include "session/clients.h"
#include "session/result_codes.h"
#include "storage/storage.h"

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
  std::unique_ptr<TStorageContainer> rows;
  try {
    Loading = true;
    if (Storage) {
      TStorageLock guard(*Storage);
      Storage->LoadSQL(SqlDir + "read_channels.sql");
      Storage->BindInteger(":iServerID", ServerID);
      try {
        rows = Storage->OpenSQL();
      } catch (const std::exception& e) {
        // Not an empty table: creating a default channel now would add a second one to the database.
        Loading = false;
        WriteLog(lmtERROR, lmdAll, "LoadChannels Exception: " + ExceptionClassName(e) + "." + e.what(), "CHANNEL");
        return false;
      }
    }
    if (!rows) {
      Loading = false;
      CreateDefaultChannel();
      return Count() > 0;
    }
    // Top-level channels first, so that every sub-channel finds its parent.
    for (rows->First(); !rows->Eof() && Count() < kLoadLimit; rows->Next()) {
      const TStorageRow& row = rows->CurrentRow();
      if (row.GetInteger("i_channel_parent_id") != -1) continue;
      TChannelPtr channel = NewChannel();
      channel->Created = row.GetDateTime("dt_channel_created");
      channel->Password = Cut(Trim(row.GetString("s_channel_password")), kChannelPasswordLength);
      channel->MaxUsers = static_cast<uint16_t>(row.GetInteger("i_channel_maxusers"));
      channel->Order = static_cast<int16_t>(row.GetInteger("i_channel_order"));
      channel->Description = Cut(row.GetString("s_channel_description"), kMaxDescriptionLength);
      channel->Topic = Cut(row.GetString("s_channel_topic"), kMaxTopicLength);
      channel->Name = Cut(row.GetString("s_channel_name"), kChannelNameLength);
      channel->ParentId = -1;
      channel->Codec = static_cast<int16_t>(row.GetInteger("i_channel_codec"));
      channel->DBId = row.GetInteger("i_channel_id");
      channel->DBParentId = -1;
      if (row.GetBoolean("b_channel_flag_moderated")) channel->Flags |= cfModerated;
      if (row.GetBoolean("b_channel_flag_hierarchical")) channel->Flags |= cfHierarchical;
      if (row.GetBoolean("b_channel_flag_default")) channel->Flags |= cfDefault;
      if (!channel->Password.empty()) channel->Flags |= cfPassword;
      AddChannel(std::move(channel));
    }
    for (rows->First(); !rows->Eof() && Count() < kLoadLimit; rows->Next()) {
      const TStorageRow& row = rows->CurrentRow();
      const int32_t parentDBId = row.GetInteger("i_channel_parent_id");
      if (parentDBId <= 0) continue;
      // The parent is the loaded top-level channel of that row id; rows whose
      // parent was not loaded are skipped.
      TChannel* parent = nullptr;
      for (size_t i = 0; i < Count() && !parent; ++i) {
        TChannel* c = ChannelAt(i);
        if (c->IsTopLevel() && c->DBId == parentDBId) parent = c;
      }
      if (!parent) continue;
      TChannelPtr channel = NewChannel();
      channel->Created = row.GetDateTime("dt_channel_created");
      channel->Order = static_cast<int16_t>(row.GetInteger("i_channel_order"));
      channel->Description = Cut(row.GetString("s_channel_description"), kMaxDescriptionLength);
      channel->Topic = Cut(row.GetString("s_channel_topic"), kMaxTopicLength);
      channel->Name = Cut(row.GetString("s_channel_name"), kChannelNameLength);
      channel->MaxUsers = static_cast<uint16_t>(row.GetInteger("i_channel_maxusers"));
      channel->DBId = row.GetInteger("i_channel_id");
      channel->DBParentId = parent->DBId;
      channel->ParentId = parent->Id;
      channel->Codec = parent->Codec;
      channel->Flags = parent->Flags;
      AddChannel(std::move(channel));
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
    TStorageLock guard(*Storage);
    const bool insert = channel->DBId == 0;
    if (insert) {
      Storage->LoadSQL(SqlDir + "new_channel.sql");
      Storage->BindInteger(":iParentID", channel->DBParentId);
      Storage->BindDateTime(":dtCreated", channel->Created);
    } else {
      Storage->LoadSQL(SqlDir + "edit_channel.sql");
      Storage->BindInteger(":iChannelID", channel->DBId);
    }
    Storage->BindInteger(":iServerID", ServerID);
    Storage->BindString(":sPassword", channel->Password.str());
    Storage->BindString(":sName", channel->Name);
    Storage->BindString(":sTopic", channel->Topic);
    Storage->BindString(":sDescription", channel->Description);
    Storage->BindInteger(":iMaxUsers", channel->MaxUsers);
    Storage->BindInteger(":iOrder", static_cast<uint16_t>(channel->Order));
    Storage->BindInteger(":iCodec", static_cast<uint16_t>(channel->Codec));
    if (sub) {
      channel->Flags &= static_cast<uint16_t>(~(cfHierarchical | cfDefault));
      channel->Password.clear();
    }
    Storage->BindBoolean(":bModerated", channel->Flags & cfModerated);
    Storage->BindBoolean(":bHierarchical", channel->Flags & cfHierarchical);
    Storage->BindBoolean(":bDefault", channel->Flags & cfDefault);
    // A failed insert must not take the id of some earlier row.
    if (Storage->ExecSQL() && insert) channel->DBId = static_cast<int32_t>(Storage->GetLastInsertID());
  } catch (const std::exception& e) {
    LogError("SaveChannel", e);
  }
}

void TChannels::DeleteChannelFromDB(TChannel* channel) {
  if (!channel || channel->DBId <= 0 || !Storage) return;
  try {
    TStorageLock guard(*Storage);
    Storage->LoadSQL(SqlDir + "delete_channel.sql");
    Storage->BindInteger(":iServerID", ServerID);
    Storage->BindInteger(":iChannelID", channel->DBId);
    Storage->ExecSQL();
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
  TStorageLock guard(*Storage);
  Storage->LoadSQL(SqlDir + "read_channel_privilege.sql");
  Storage->BindInteger(":iServerID", ServerID);
  Storage->BindInteger(":iClientID", accountId);
  Storage->BindInteger(":iChannelID", channelDBId);
  std::unique_ptr<TStorageContainer> rows = Storage->OpenSQL();
  if (!rows) return 0;
  const TStorageRow& row = rows->CurrentRow();
  uint16_t flags = 0;
  if (row.GetBoolean("b_cp_flag_admin")) flags |= cpChannelAdmin;
  if (row.GetBoolean("b_cp_flag_autoop")) flags |= cpAutoOperator;
  if (row.GetBoolean("b_cp_flag_autovoice")) flags |= cpAutoVoice;
  return flags;
}

void TChannels::WriteChannelPrivilege(int32_t accountId, int32_t channelDBId, uint16_t flags) {
  if (!Storage || accountId <= 0 || channelDBId <= 0) return;
  TStorageLock guard(*Storage);
  auto bindKey = [&] {
    Storage->BindInteger(":iServerID", ServerID);
    Storage->BindInteger(":iClientID", accountId);
    Storage->BindInteger(":iChannelID", channelDBId);
  };
  if (flags & kStoredAttribs) {
    Storage->LoadSQL(SqlDir + "read_channel_privilege.sql");
    bindKey();
    const bool exists = Storage->OpenSQL() != nullptr;
    Storage->LoadSQL(SqlDir + (exists ? "edit_channel_privilege.sql" : "new_channel_privilege.sql"));
    bindKey();
    Storage->BindBoolean(":bAdmin", flags & cpChannelAdmin);
    Storage->BindBoolean(":bAutoOP", flags & cpAutoOperator);
    Storage->BindBoolean(":bAutoVoice", flags & cpAutoVoice);
  } else {
    Storage->LoadSQL(SqlDir + "delete_channel_privilege.sql");
    bindKey();
  }
  Storage->ExecSQL();
}

void TChannels::WritePlayerChannelPrivilege(const TChannel* channel, const TClient* client) {
  if (!channel || !client || !client->IsRegistered()) return;
  WriteChannelPrivilege(client->AccountID, channel->DBId, client->ChannelPrivileges);
}

void TChannels::RemoveModeratedAttribs(const TChannel* channel) {
  if (!Storage || !channel || !channel->IsRegistered() || channel->DBId <= 0) return;
  TStorageLock guard(*Storage);
  Storage->LoadSQL(SqlDir + "remove_moderatedattribs.sql");
  Storage->BindInteger(":iServerID", ServerID);
  Storage->BindInteger(":iChannelID", channel->DBId);
  Storage->ExecSQL();
}

}  // namespace vx
