#include "session/model/channels.h"

#include <algorithm>
#include <utility>

#include "platform/text_utils.h"
#include "session/model/client_record.h"
#include "session/model/result_codes.h"

namespace vx {

namespace {

constexpr const char* kCategory = "CHANNEL";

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

TChannels::TChannels(uint32_t serverId, TChannelHooks hooks) : ServerID(serverId), Hooks(std::move(hooks)) {}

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

// --- adding and removing -------------------------------------------------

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
    return added->Id;
  } catch (const std::exception& e) {
    LogError("AddChannel", e);
    return rcSubChannelPassword;
  }
}

void TChannels::RemoveChannel(TChannel* channel) {
  ChangedChannels.push_back(channel->Id);
  Channels.Remove(static_cast<uint32_t>(channel->Id));
  published_.Set(static_cast<int64_t>(Channels.Count()));
}

int32_t TChannels::DeleteChannelTree(int32_t id) {
  try {
    ChangedChannels.clear();
    TChannel* channel = GetChannelByID(id);
    if (!channel) return rcChannelIdNotFound;
    if (channel->IsDefault()) return rcDefaultChannelUndeletable;
    for (TChannel* c : DeletionOrder(id)) RemoveChannel(c);
    return 0;
  } catch (const std::exception& e) {
    LogError("DeleteChannelTree", e);
    return rcChannelIdNotFound;
  }
}

std::vector<TChannel*> TChannels::DeletionOrder(int32_t id) const {
  TChannel* channel = GetChannelByID(id);
  if (!channel || channel->IsDefault()) return {};
  std::vector<TChannel*> order = SubChannels(channel);
  std::reverse(order.begin(), order.end());  // from the last sub-channel to the first
  order.push_back(channel);
  return order;
}

void TChannels::UpdateSubChannels(TChannel* channel) {
  try {
    ChangedChannels.clear();
    if (!channel || !channel->IsTopLevel()) return;
    for (TChannel* sub : SubChannels(channel)) {
      sub->Flags = channel->Flags & static_cast<uint16_t>(~(cfHierarchical | cfDefault));
      sub->Password.clear();
      ChangedChannels.push_back(sub->Id);
    }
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

std::vector<TChannel*> TChannels::SubChannels(const TChannel* channel) const {
  std::vector<TChannel*> subs;
  if (!channel || !channel->IsTopLevel()) return subs;
  for (size_t i = 0; i < Count(); ++i)
    if (ChannelAt(i)->ParentId == channel->Id) subs.push_back(ChannelAt(i));
  return subs;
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

uint16_t TChannels::StoredPrivileges(const TChannel* channel, const TClient* client) const {
  if (!Hooks.ReadStoredPrivileges || !client->IsRegistered() || !channel->IsRegistered()) return 0;
  return Hooks.ReadStoredPrivileges(client->AccountID, channel->DBId);
}

uint16_t TChannels::GetChannelAttribs(TChannel* channel, const TClient* client) {
  if (!channel || !client) return 0;
  try {
    uint16_t flags = 0;
    if (const TChannelAttrib* attrib = channel->Attribs.Get(client->PlayerID)) {
      flags = attrib->Flags;
    } else if (const uint16_t stored = StoredPrivileges(channel, client)) {
      // Kept, so the database is read once per player and channel.
      flags = WithAutoRights(stored);
      auto attrib = std::make_unique<TChannelAttrib>();
      attrib->Flags = flags;
      attrib->PlayerId = static_cast<int32_t>(client->PlayerID);
      channel->Attribs.Add(std::move(attrib), client->PlayerID);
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
    if (const uint16_t stored = StoredPrivileges(channel, client)) return WithAutoRights(stored);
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
      for (size_t a = 0; a < c->Attribs.Count(); ++a) c->Attribs.At(a)->Flags &= cpChannelAdmin;
    }
  } catch (const std::exception& e) {
    LogError("ClearModeratedChannelAttribs", e);
  }
}

}  // namespace vx
