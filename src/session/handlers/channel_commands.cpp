#include "session/handlers/channel_commands.h"

#include <vector>

#include "config/settings.h"
#include "platform/text_utils.h"
#include "session/handlers/command_support.h"
#include "session/handlers/notifications.h"
#include "session/handlers/player_commands.h"
#include "session/model/channels.h"
#include "session/model/result_codes.h"

namespace vx {

namespace {

constexpr const char* kChannelLog = "ChannelLog";

TPacketPtr NewChannelNotice(uint16_t code, const TClient& receiver) {
  return NewCommandPacket(code, receiver.ConnectionID, receiver.PlayerID);
}

// "<registerred|unregisterred> <channel|subchannel> <action> [...]" under the switch of the channel's kind.
void LogChannelChange(TSessionContext& session, const std::string& name, bool registered, bool sub,
                      const std::string& action, const TClient& sender) REQUIRES_EVENT_LOCKS(session) {
  const TSettings settings = GetSettings();
  if (!(registered ? settings.Log.channel_registerred : settings.Log.channel_unregisterred)) return;
  const std::string text = std::string(registered ? "registerred" : "unregisterred") +
                           (sub ? " subchannel " : " channel ") + action +
                           " [ChannelName: %1, ClientNickName: %2, ClientLoginName: %3]";
  session.WriteLogFmt(lmtALL, lmdInfo, {name, sender.NickName.str(), sender.LoginName.str()}, text, kChannelLog);
}

// "channel set to ..." lines, which the unregistered-channel switch governs in both directions.
void LogRegistrationChange(TSessionContext& session, const TChannel& channel, const char* state, const TClient& sender)
    REQUIRES_EVENT_LOCKS(session) {
  if (!GetSettings().Log.channel_unregisterred) return;
  session.WriteLogFmt(
      lmtALL, lmdInfo, {channel.Name, sender.NickName.str(), sender.LoginName.str()},
      std::string("channel set to ") + state + " [ChannelName: %1, ClientNickName: %2, ClientLoginName: %3]",
      kChannelLog);
}

// A changed channel: stored when registered.
void Store(TSessionContext& session, TChannel* channel) REQUIRES_EVENT_LOCKS(session) {
  if (channel->IsRegistered()) session.ChannelRows().SaveChannel(session.Channels(), channel);
}

// The previous default channel lost its flag: its row must say so too, or the next start would pick
// whichever stored row carries the flag last.
void AnnounceFormerDefault(TSessionContext& session, TChannel* former, uint32_t by) REQUIRES_EVENT_LOCKS(session) {
  Store(session, former);
  CMD_sc_NotifyChannelPropertiesChanged(session, *former, by);
}

// The channel a channel command names; the error reply -102 and null when there is no such channel.
TChannel* RequestedChannel(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  TChannel* channel = session.Channels().GetChannelByID(packet.ReadField(wire::channel_command::ChannelID));
  if (!channel) session.ErrorReply(rcChannelIdNotFound);
  return channel;
}

bool MayIn(TSessionContext& session, TChannel* channel, int permission, const TGroupPrivileges& table)
    REQUIRES_EVENT_LOCKS(session) {
  return CheckClientChannelPermission(session.Channels(), channel, session.CurrentClient, permission, table);
}

}  // namespace

void RegisterChannelCommandHandlers(TDispatchTable& table) {
  table.SetCommand(ccChannelCreate, CMD_cs_ChannelCreate);
  table.SetCommand(ccChannelChangePassword, CMD_cs_ChannelChangePassword);
  table.SetCommand(ccChannelChangeProperties, CMD_cs_ChannelChangeProperties);
  table.SetCommand(ccChannelChangeName, CMD_cs_ChannelChangeName);
  table.SetCommand(ccChannelChangeTopic, CMD_cs_ChannelChangeTopic);
  table.SetCommand(ccChannelChangeDescription, CMD_cs_ChannelChangeDescription);
  table.SetCommand(ccChannelDestroy, CMD_cs_ChannelDestroy);
  table.SetCommand(ccChannelChangeMaxUsers, CMD_cs_ChannelChangeMaxUsers);
  table.SetCommand(ccChannelChangeOrder, CMD_cs_ChannelChangeOrder);
}

// ----------------------------------------------------------- notifications

void CMD_sc_NotifyChannelCreated(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_sc_NotifyChannelCreated", [&]() REQUIRES_EVENT_LOCKS(session) {
    SendToEveryClient(session, [&](const TClient& r) {
      TPacketPtr p = NewChannelNotice(ncChannelCreated, r);
      p->WriteField(wire::channel_created::By, by);
      p->SetPosition(wire::channel_created::Entry);
      WriteChannelEntry(*p, channel);
      return p;
    });
  });
}

namespace {
// 111, 112, 114: a text of the channel.
void SendTextChange(TSessionContext& session, const char* name, uint16_t code, const TChannel& channel, uint32_t by,
                    const std::string& text) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, name, [&]() REQUIRES_EVENT_LOCKS(session) {
    SendToEveryClient(session, [&](const TClient& r) {
      namespace L = wire::channel_text_changed;
      TPacketPtr p = NewChannelNotice(code, r);
      p->WriteField(L::ChannelID, channel.Id);
      p->WriteField(L::By, by);
      p->WriteField(L::Text, text);
      return p;
    });
  });
}
// 116, 117: a 16-bit value of the channel.
void SendValueChange(TSessionContext& session, const char* name, uint16_t code, const TChannel& channel, uint32_t by,
                     uint16_t value) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, name, [&]() REQUIRES_EVENT_LOCKS(session) {
    SendToEveryClient(session, [&](const TClient& r) {
      namespace L = wire::channel_value_changed;
      TPacketPtr p = NewChannelNotice(code, r);
      p->WriteField(L::ChannelID, channel.Id);
      p->WriteField(L::Value, value);
      p->WriteField(L::By, by);
      return p;
    });
  });
}
}  // namespace

void CMD_sc_NotifyChannelNameChanged(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session) {
  SendTextChange(session, "CMD_sc_NotifyChannelNameChanged", ncChannelNameChanged, channel, by, channel.Name);
}

void CMD_sc_NotifyChannelTopicChanged(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session) {
  SendTextChange(session, "CMD_sc_NotifyChannelTopicChanged", ncChannelTopicChanged, channel, by, channel.Topic);
}

void CMD_sc_NotifyChannelDescriptionChanged(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session) {
  SendTextChange(session, "CMD_sc_NotifyChannelDescriptionChanged", ncChannelDescriptionChanged, channel, by,
                 channel.Description);
}

void CMD_sc_NotifyChannelPropertiesChanged(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_sc_NotifyChannelPropertiesChanged", [&]() REQUIRES_EVENT_LOCKS(session) {
    SendToEveryClient(session, [&](const TClient& r) {
      namespace L = wire::channel_properties_changed;
      TPacketPtr p = NewChannelNotice(ncChannelPropertiesChanged, r);
      p->WriteField(L::ChannelID, channel.Id);
      p->WriteField(L::Flags, channel.Flags);
      p->WriteField(L::Codec, channel.Codec);
      p->WriteField(L::By, by);
      return p;
    });
  });
}

void CMD_sc_NotifyChannelMaxUsersChanged(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session) {
  SendValueChange(session, "CMD_sc_NotifyChannelMaxUsersChanged", ncChannelMaxUsersChanged, channel, by,
                  channel.MaxUsers);
}

void CMD_sc_NotifyChannelOrderChanged(TSessionContext& session, const TChannel& channel, uint32_t by)
    REQUIRES_EVENT_LOCKS(session) {
  SendValueChange(session, "CMD_sc_NotifyChannelOrderChanged", ncChannelOrderChanged, channel, by,
                  static_cast<uint16_t>(channel.Order));
}

void RemoveModeratedFlags(TSessionContext& session, int32_t channelId) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "RemoveModeratedFlags", [&]() REQUIRES_EVENT_LOCKS(session) {
    for (size_t i = 0; i < session.Clients().Count(); ++i) {
      TClient* client = session.Clients().ClientAt(i);
      if (!session.Channels().SameChannelTree(client->ChannelID, channelId)) continue;
      const uint16_t before = client->ChannelPrivileges;
      client->ChannelPrivileges &= cpChannelAdmin;
      for (uint8_t number = kOperatorNumber; number <= kAutoVoiceNumber; ++number)
        if (before & (1u << number))
          CMD_sc_NotifyPlayerChannelPrivilegeChanged(session, client->PlayerID, 0, kPrivilegeRevokedByServer, number);
    }
  });
}

// ---------------------------------------------------------------- create

namespace {

// What a channel creation asks for: the channel entry (its id unused), then the password.
struct TChannelRequest {
  uint16_t Flags = 0;
  int16_t Codec = 0;
  int32_t ParentId = -1;
  int16_t Order = 0;
  uint16_t MaxUsers = 0;
  std::string Name, Topic, Description, Password;
};

TChannelRequest ReadChannelRequest(TPacket& packet) {
  namespace E = wire::channel_entry;
  constexpr int32_t entry = wire::channel_create::Entry;
  TChannelRequest r;
  r.Flags = packet.ReadField(E::Flags.At(entry));
  r.Codec = packet.ReadField(E::Codec.At(entry));
  r.ParentId = packet.ReadField(E::ParentID.At(entry));
  r.Order = packet.ReadField(E::Order.At(entry));
  r.MaxUsers = packet.ReadField(E::MaxUsers.At(entry));
  r.Name = packet.ReadField(E::Name.At(entry));
  r.Topic = packet.ReadCString();
  r.Description = packet.ReadCString();
  r.Password = packet.ReadCString();
  return r;
}

// A top-level channel needs the right to create its kind (registered or not, moderated, with
// sub-channels), a sub-channel the right to create sub-channels in its parent; a default channel needs
// its own right besides.
bool MayCreateChannel(TSessionContext& session, TClient& sender, TChannel* parent, uint16_t flags,
                      const TGroupPrivileges& table) REQUIRES_EVENT_LOCKS(session) {
  bool allowed = true;
  if (!parent) {
    allowed = HasPermission(
        &sender, (flags & cfUnregistered) ? upChannelCreateUnregisterred : upChannelCreateRegisterred, table);
    if (flags & cfModerated) allowed = allowed && CheckClientCAPermission(&sender, upChannelCreateModerated, table);
    if (flags & cfHierarchical)
      allowed = allowed && CheckClientCAPermission(&sender, upChannelCreateSubchannels, table);
  } else {
    allowed = CheckClientChannelPermission(session.Channels(), parent, &sender, upChannelCreateSubchannels, table);
  }
  if (flags & cfDefault) allowed = allowed && HasPermission(&sender, upChannelCreateDefault, table);
  return allowed;
}

// The channel as the tree will take it: texts cut to their limits, the order kept only with the right to
// set it.
TChannelPtr NewRequestedChannel(TSessionContext& session, TClient& sender, const TChannelRequest& r, TChannel* parent,
                                const TGroupPrivileges& table) REQUIRES_EVENT_LOCKS(session) {
  TChannelPtr fresh = TChannels::NewChannel();
  // A default channel is always registered: an unregistered one would vanish once empty and leave
  // logins nowhere to go.
  fresh->Flags = (r.Flags & cfDefault) ? static_cast<uint16_t>(r.Flags & ~cfUnregistered) : r.Flags;
  fresh->Codec = r.Codec;
  fresh->ParentId = parent ? parent->Id : -1;
  fresh->MaxUsers = r.MaxUsers;
  fresh->DBId = 0;
  fresh->DBParentId = parent ? parent->DBId : -1;
  fresh->Name = Cut(r.Name, kChannelNameLength);
  fresh->Topic = Cut(r.Topic, kMaxTopicLength);
  fresh->Description = Cut(r.Description, kMaxDescriptionLength);
  fresh->Password = Cut(r.Password, kChannelPasswordLength);
  fresh->Order = CheckClientChannelPermission(session.Channels(), fresh.get(), &sender, upChannelEditOrder, table)
                     ? r.Order
                     : kOrderWithoutPermission;
  return fresh;
}

// The creator is channel admin of his new channel, and goes into it when it is a top-level channel that
// will not keep his right by itself (he or it unregistered); otherwise his rights stay as they were.
void PlaceCreator(TSessionContext& session, TClient& sender, TChannel& channel) REQUIRES_EVENT_LOCKS(session) {
  const uint16_t formerPrivileges = sender.ChannelPrivileges;
  sender.ChannelPrivileges = cpChannelAdmin;
  session.ChannelRows().SetChannelAttribs(session.Channels(), &channel, &sender);
  if (!channel.IsTopLevel() || (sender.IsRegistered() && channel.IsRegistered())) {
    sender.ChannelPrivileges = formerPrivileges;
    return;
  }
  const int32_t oldId = sender.ChannelID;
  const int32_t oldTop = session.Channels().GetTopChannelId(oldId);
  sender.ChannelID = channel.Id;
  AnnounceChannelSwitch(session, sender, oldId);
  if (TChannel* old = session.Channels().GetChannelByID(oldId)) session.Channels().ClientLeftChannel(old, &sender);
  session.Channels().ClientJoinedChannel(&channel, &sender);
  if (oldTop >= 0) session.ClearChannelUp(oldTop);
}

// The refusal of a creation before any change, or 0.
int32_t CreationRefusal(TSessionContext& session, TClient& sender, const TChannelRequest& r, TChannel*& parent,
                        const TServerSettings& settings) REQUIRES_EVENT_LOCKS(session) {
  if (session.Channels().Count() > kMaxChannels + 1) return rcMaxRecordCount;
  // Codec ids outside the table pass.
  if (r.Codec >= 0 && r.Codec < kCodecCount && !settings.AllowCodec[static_cast<size_t>(r.Codec)])
    return rcCodecDisabled;
  if (r.ParentId != -1) {
    parent = session.Channels().GetChannelByID(r.ParentId);
    if (!parent) return rcChannelIdNotFound;
  }
  if ((sender.PlayerPrivileges & spSticky) && !sender.IsServerAdmin()) return rcInsufficientPermission;
  if (!MayCreateChannel(session, sender, parent, r.Flags, settings.GroupPrivileges)) return rcInsufficientPermission;
  return 0;
}

}  // namespace

void CMD_cs_ChannelCreate(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_ChannelCreate", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const TChannelRequest request = ReadChannelRequest(packet);
    const TServerSettings settings = session.Server.GetSettings();
    TChannel* parent = nullptr;
    if (const int32_t refusal = CreationRefusal(session, *sender, request, parent, settings))
      return session.ErrorReply(refusal);
    const int32_t id = session.ChannelRows().AddChannel(
        session.Channels(), NewRequestedChannel(session, *sender, request, parent, settings.GroupPrivileges));
    if (id < 0) return session.ErrorReply(id);
    TChannel* channel = session.Channels().GetChannelByID(id);
    if (!channel) return;
    const std::vector<int32_t> changed = session.Channels().ChangedChannels;
    for (int32_t formerId : changed)
      if (TChannel* former = session.Channels().GetChannelByID(formerId))
        AnnounceFormerDefault(session, former, sender->PlayerID);
    if (channel->IsDefault()) channel->MaxUsers = settings.MaxUsers;
    sender->PlayerFlags &= static_cast<uint16_t>(~pfVoiceRequested);
    CMD_sc_NotifyPlayerFlagsChanged(session, sender->PlayerID);
    CMD_sc_NotifyChannelCreated(session, *channel, sender->PlayerID);
    PlaceCreator(session, *sender, *channel);
    LogChannelChange(session, channel->Name, channel->IsRegistered(), !channel->IsTopLevel(), "created", *sender);
  });
}

// --------------------------------------------------------------- destroy

void CMD_cs_ChannelDestroy(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_ChannelDestroy", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannel* channel = RequestedChannel(session, packet);
    if (!channel) return;
    const TGroupPrivileges table = GroupTable(session);
    bool allowed = MayIn(session, channel, upChannelDelete, table);
    if (!allowed && !channel->IsTopLevel())
      if (TChannel* parent = session.Channels().GetChannelByID(channel->ParentId))
        allowed = MayIn(session, parent, upChannelDelete, table);
    if (!allowed) return session.ErrorReply(rcInsufficientPermission);
    if (session.Channels().CheckChannelTreeForPlayers(channel)) return session.ErrorReply(rcChannelNotEmpty);
    if (channel->IsDefault()) return session.ErrorReply(rcDefaultChannelUndeletable);
    const std::string name = channel->Name;
    const bool sub = !channel->IsTopLevel();
    const bool registered = channel->IsRegistered();
    const int32_t result = session.ChannelRows().DeleteChannelTree(session.Channels(), channel->Id);
    if (result < 0) return session.ErrorReply(result);
    const std::vector<int32_t> removed = session.Channels().ChangedChannels;
    LogChannelChange(session, name, registered, sub, "destroyed", *sender);
    for (int32_t id : removed) CMD_sc_NotifyChannelDestroyed(session, id, sender->PlayerID);
  });
}

// -------------------------------------------------------------- password

void CMD_cs_ChannelChangePassword(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_ChannelChangePassword", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannel* channel = RequestedChannel(session, packet);
    if (!channel) return;
    if (!MayIn(session, channel, upChannelEditPassword, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    const std::string password = packet.ReadField(wire::channel_change_password::Password);
    if (!channel->IsTopLevel() && !password.empty()) return session.ErrorReply(rcSubChannelPassword);
    channel->Password = password;
    if (channel->Password.empty())
      channel->Flags &= static_cast<uint16_t>(~cfPassword);
    else
      channel->Flags |= cfPassword;
    TPacketPtr reply = NewCommandPacket(ccChannelPasswordChanged, sender->ConnectionID, sender->PlayerID);
    reply->WriteField(wire::channel_command::ChannelID, channel->Id);
    session.Send(std::move(reply));
    Store(session, channel);
    CMD_sc_NotifyChannelPropertiesChanged(session, *channel, sender->PlayerID);
  });
}

// ------------------------------------------------------------ properties

namespace {

// A flag change asked of a channel: the flags it has and those it is to have.
struct TFlagChange {
  uint16_t Old;
  uint16_t Requested;

  bool Changes(uint16_t bit) const { return ((Old ^ Requested) & bit) != 0; }
  bool Sets(uint16_t bit) const { return !(Old & bit) && (Requested & bit); }
  bool Clears(uint16_t bit) const { return (Old & bit) && !(Requested & bit); }
};

// Each changed flag needs its right in the channel; a password is set with its own command only.
bool MayChangeProperties(TSessionContext& session, TClient& sender, TChannel* channel, const TFlagChange& f,
                         int16_t codec, const TGroupPrivileges& table) REQUIRES_EVENT_LOCKS(session) {
  auto may = [&](int permission) REQUIRES_EVENT_LOCKS(session) { return MayIn(session, channel, permission, table); };
  bool allowed = true;
  if (codec != channel->Codec) allowed = allowed && may(upChannelEditCodec);
  if (f.Sets(cfUnregistered)) allowed = allowed && may(upChannelCreateUnregisterred) && may(upChannelCreateRegisterred);
  if (f.Clears(cfUnregistered)) allowed = allowed && may(upChannelCreateRegisterred);
  if (f.Changes(cfModerated)) allowed = allowed && may(upChannelCreateModerated);
  if (f.Changes(cfHierarchical)) allowed = allowed && may(upChannelCreateSubchannels);
  if (f.Clears(cfPassword)) allowed = allowed && may(upChannelEditPassword);
  if (f.Sets(cfPassword)) allowed = false;
  if (f.Sets(cfDefault)) allowed = allowed && HasPermission(&sender, upChannelCreateDefault, table);
  return allowed;
}

// The refusal of a flag change before any change, or 0: a refused request leaves the channel as it was.
int32_t PropertiesRefusal(TSessionContext& session, TClient& sender, TChannel* channel, const TFlagChange& f,
                          int16_t codec, const TGroupPrivileges& table) REQUIRES_EVENT_LOCKS(session) {
  // Sub-channels change flags only through their parent.
  if (!channel->IsTopLevel() && f.Requested != f.Old) return rcSubChannelFlagsFixed;
  if (!MayChangeProperties(session, sender, channel, f, codec, table)) return rcInsufficientPermission;
  if (f.Clears(cfHierarchical) && session.Channels().HasSubChannels(channel)) return rcSubChannelsPresent;
  if (f.Clears(cfDefault)) return rcDefaultChannelUndeletable;
  return 0;
}

// A channel that becomes unregistered loses its rows; the channel tree stays as it is while the sender
// is in it. Null when the channel went.
TChannel* UnregisterChannel(TSessionContext& session, TClient& sender, TChannel* channel)
    REQUIRES_EVENT_LOCKS(session) {
  LogRegistrationChange(session, *channel, "unregisterred", sender);
  channel->Flags |= cfUnregistered;
  return ForgetChannelRows(session, *channel, sender.ChannelID != channel->Id);
}

// The previous default channel gives up its flag.
void TakeOverDefault(TSessionContext& session, TChannel* channel, uint32_t by) REQUIRES_EVENT_LOCKS(session) {
  TChannel* former = session.Channels().GetDefaultChannelAsPointer();
  if (!former || former == channel) return;
  former->Flags &= static_cast<uint16_t>(~cfDefault);
  AnnounceFormerDefault(session, former, by);
}

}  // namespace

TChannel* ForgetChannelRows(TSessionContext& session, TChannel& channel, bool removeWhenEmpty)
    REQUIRES_EVENT_LOCKS(session) {
  const int32_t id = channel.Id;
  const TChannelRows rows = session.ChannelRows();
  rows.UpdateSubChannels(session.Channels(), &channel);  // drops the sub-channels' rows and the channel's own
  rows.DeleteChannelFromDB(&channel);
  if (!removeWhenEmpty) return &channel;
  session.ClearChannelUp(id);
  return session.Channels().GetChannelByID(id);
}

void StoreChannelAndRights(TSessionContext& session, TChannel& channel) REQUIRES_EVENT_LOCKS(session) {
  if (!channel.IsRegistered()) return;
  const TChannelRows rows = session.ChannelRows();
  rows.SaveChannel(session.Channels(), &channel);
  rows.UpdateChannelAttribs(&channel, session.Clients());
}

void AnnounceSubChannelProperties(TSessionContext& session, TChannel& channel, uint32_t by, bool unmoderated)
    REQUIRES_EVENT_LOCKS(session) {
  if (!session.Channels().HasSubChannels(&channel)) return;
  const TChannelRows rows = session.ChannelRows();
  rows.UpdateSubChannels(session.Channels(), &channel);
  const std::vector<int32_t> subs = session.Channels().ChangedChannels;
  for (int32_t subId : subs) {
    TChannel* sub = session.Channels().GetChannelByID(subId);
    if (!sub) continue;
    if (sub->IsRegistered()) rows.UpdateChannelAttribs(sub, session.Clients());
    CMD_sc_NotifyChannelPropertiesChanged(session, *sub, by);
    if (unmoderated) RemoveModeratedFlags(session, subId);
  }
}

void CMD_cs_ChannelChangeProperties(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_ChannelChangeProperties", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannel* channel = RequestedChannel(session, packet);
    if (!channel) return;
    const int32_t id = channel->Id;
    TFlagChange f{channel->Flags, packet.ReadField(wire::channel_change_properties::Flags)};
    // A default channel is always registered, also the one that keeps its flag.
    if (f.Requested & cfDefault) f.Requested &= static_cast<uint16_t>(~cfUnregistered);
    const int16_t codec = packet.ReadField(wire::channel_change_properties::Codec);
    const TServerSettings settings = session.Server.GetSettings();
    if (const int32_t refusal = PropertiesRefusal(session, *sender, channel, f, codec, settings.GroupPrivileges))
      return session.ErrorReply(refusal);

    if (!(f.Requested & cfPassword)) channel->Password.clear();
    if (f.Clears(cfUnregistered)) LogRegistrationChange(session, *channel, "registerred", *sender);
    if (f.Sets(cfUnregistered)) {
      channel = UnregisterChannel(session, *sender, channel);
      if (!channel) return;
    }
    if (f.Sets(cfDefault)) TakeOverDefault(session, channel, sender->PlayerID);
    const bool unmoderated = f.Clears(cfModerated);
    if (unmoderated) {
      session.ChannelRows().ClearModeratedChannelAttribs(session.Channels(), channel);
      RemoveModeratedFlags(session, id);
    }
    channel->Flags = f.Requested;
    channel->Codec = codec;
    StoreChannelAndRights(session, *channel);
    CMD_sc_NotifyChannelPropertiesChanged(session, *channel, sender->PlayerID);
    if (f.Sets(cfDefault)) {
      channel->MaxUsers = settings.MaxUsers;
      CMD_sc_NotifyChannelMaxUsersChanged(session, *channel, 0);
    }
    AnnounceSubChannelProperties(session, *channel, sender->PlayerID, unmoderated);
  });
}

// ------------------------------------------------------------ name, texts

void CMD_cs_ChannelChangeName(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_ChannelChangeName", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannel* channel = RequestedChannel(session, packet);
    if (!channel) return;
    if (!MayIn(session, channel, upChannelEditName, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    const std::string name = Cut(packet.ReadField(wire::channel_change_text::Text), kChannelNameLength);
    TChannel* clash = session.Channels().GetChannelByName(name, channel->ParentId);
    if (clash && clash != channel) return session.ErrorReply(rcChannelExists);
    channel->Name = name;
    Store(session, channel);
    CMD_sc_NotifyChannelNameChanged(session, *channel, sender->PlayerID);
  });
}

namespace {
// Topic, description, player limit, order: check, set, store, announce.
template <typename Set, typename Announce>
void ChangeField(TSessionContext& session, TPacket& packet, const char* name, int permission, Set&& set,
                 Announce&& announce) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, name, [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannel* channel = RequestedChannel(session, packet);
    if (!channel) return;
    if (!MayIn(session, channel, permission, GroupTable(session))) return session.ErrorReply(rcInsufficientPermission);
    set(*channel);
    Store(session, channel);
    announce(session, *channel, sender->PlayerID);
  });
}
}  // namespace

void CMD_cs_ChannelChangeTopic(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  ChangeField(
      session, packet, "CMD_cs_ChannelChangeTopic", upChannelEditTopic,
      [&](TChannel& c) { c.Topic = Cut(packet.ReadField(wire::channel_change_text::Text), kMaxTopicLength); },
      CMD_sc_NotifyChannelTopicChanged);
}

void CMD_cs_ChannelChangeDescription(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  ChangeField(
      session, packet, "CMD_cs_ChannelChangeDescription", upChannelEditDescription,
      [&](TChannel& c) {
        c.Description = Cut(packet.ReadField(wire::channel_change_text::Text), kMaxDescriptionLength);
      },
      CMD_sc_NotifyChannelDescriptionChanged);
}

void CMD_cs_ChannelChangeMaxUsers(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  ChangeField(
      session, packet, "CMD_cs_ChannelChangeMaxUsers", upChannelEditMaxUsers,
      [&](TChannel& c) { c.MaxUsers = packet.ReadField(wire::channel_change_max_users::MaxUsers); },
      CMD_sc_NotifyChannelMaxUsersChanged);
}

void CMD_cs_ChannelChangeOrder(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  ChangeField(
      session, packet, "CMD_cs_ChannelChangeOrder", upChannelEditOrder,
      [&](TChannel& c) { c.Order = packet.ReadField(wire::channel_change_order::Order); },
      CMD_sc_NotifyChannelOrderChanged);
}

}  // namespace vx
