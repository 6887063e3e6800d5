#include "session/channel_commands.h"

#include <vector>

#include "config/settings.h"
#include "platform/text_utils.h"
#include "session/channels.h"
#include "session/command_support.h"
#include "session/notifications.h"
#include "session/player_commands.h"
#include "session/result_codes.h"

namespace vx {

namespace {

constexpr const char* kChannelLog = "ChannelLog";

TPacketPtr NewChannelNotice(uint16_t code, const TClient& receiver) {
  return NewCommandPacket(code, receiver.ConnectionID, receiver.PlayerID);
}

// "<registerred|unregisterred> <channel|subchannel> <action> [...]" under the switch of the channel's kind.
void LogChannelChange(TVXUDPListener& session, const std::string& name, bool registered, bool sub,
                      const std::string& action, const TClient& sender) {
  const TSettings settings = GetSettings();
  if (!(registered ? settings.Log.channel_registerred : settings.Log.channel_unregisterred)) return;
  const std::string text = std::string(registered ? "registerred" : "unregisterred") +
                           (sub ? " subchannel " : " channel ") + action +
                           " [ChannelName: %1, ClientNickName: %2, ClientLoginName: %3]";
  session.WriteLogFmt(lmtALL, lmdInfo, {name, sender.NickName.str(), sender.LoginName.str()}, text, kChannelLog);
}

// "channel set to ..." lines, which the unregistered-channel switch governs in both directions.
void LogRegistrationChange(TVXUDPListener& session, const TChannel& channel, const char* state, const TClient& sender) {
  if (!GetSettings().Log.channel_unregisterred) return;
  session.WriteLogFmt(
      lmtALL, lmdInfo, {channel.Name, sender.NickName.str(), sender.LoginName.str()},
      std::string("channel set to ") + state + " [ChannelName: %1, ClientNickName: %2, ClientLoginName: %3]",
      kChannelLog);
}

// A changed channel: stored when registered.
void Store(TVXUDPListener& session, TChannel* channel) {
  if (channel->IsRegistered()) session.Channels().SaveChannel(channel);
}

// The previous default channel lost its flag: its row must say so too, or the next start would pick
// whichever stored row carries the flag last.
void AnnounceFormerDefault(TVXUDPListener& session, TChannel* former, uint32_t by) {
  Store(session, former);
  CMD_sc_NotifyChannelPropertiesChanged(session, *former, by);
}

// Reads the channel id at 24; the error reply -102 and null when there is no such channel.
TChannel* RequestedChannel(TVXUDPListener& session, TPacket& packet) {
  TChannel* channel = session.Channels().GetChannelByID(ReadI32At(packet, 24));
  if (!channel) session.ErrorReply(rcChannelIdNotFound);
  return channel;
}

bool MayIn(TVXUDPListener& session, TChannel* channel, int permission, const TGroupPrivileges& table) {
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

void CMD_sc_NotifyChannelCreated(TVXUDPListener& session, const TChannel& channel, uint32_t by) {
  GuardHandler(session, "CMD_sc_NotifyChannelCreated", [&] {
    SendToEveryClient(session, [&](const TClient& r) {
      TPacketPtr p = NewChannelNotice(ncChannelCreated, r);
      p->WriteU32(by);
      p->WriteI32(channel.Id);
      p->WriteU16(channel.Flags);
      p->WriteU16(static_cast<uint16_t>(channel.Codec));
      p->WriteI32(channel.ParentId);
      p->WriteU16(static_cast<uint16_t>(channel.Order));
      p->WriteU16(channel.MaxUsers);
      p->WriteCString(channel.Name);
      p->WriteCString(channel.Topic);
      p->WriteCString(channel.Description);
      return p;
    });
  });
}

namespace {
// 111, 112, 114: channel id, by, text.
void SendTextChange(TVXUDPListener& session, const char* name, uint16_t code, const TChannel& channel, uint32_t by,
                    const std::string& text) {
  GuardHandler(session, name, [&] {
    SendToEveryClient(session, [&](const TClient& r) {
      TPacketPtr p = NewChannelNotice(code, r);
      p->WriteI32(channel.Id);
      p->WriteU32(by);
      p->WriteCString(text);
      return p;
    });
  });
}
// 116, 117: channel id, a 16-bit value, by.
void SendValueChange(TVXUDPListener& session, const char* name, uint16_t code, const TChannel& channel, uint32_t by,
                     uint16_t value) {
  GuardHandler(session, name, [&] {
    SendToEveryClient(session, [&](const TClient& r) {
      TPacketPtr p = NewChannelNotice(code, r);
      p->WriteI32(channel.Id);
      p->WriteU16(value);
      p->WriteU32(by);
      return p;
    });
  });
}
}  // namespace

void CMD_sc_NotifyChannelNameChanged(TVXUDPListener& session, const TChannel& channel, uint32_t by) {
  SendTextChange(session, "CMD_sc_NotifyChannelNameChanged", ncChannelNameChanged, channel, by, channel.Name);
}

void CMD_sc_NotifyChannelTopicChanged(TVXUDPListener& session, const TChannel& channel, uint32_t by) {
  SendTextChange(session, "CMD_sc_NotifyChannelTopicChanged", ncChannelTopicChanged, channel, by, channel.Topic);
}

void CMD_sc_NotifyChannelDescriptionChanged(TVXUDPListener& session, const TChannel& channel, uint32_t by) {
  SendTextChange(session, "CMD_sc_NotifyChannelDescriptionChanged", ncChannelDescriptionChanged, channel, by,
                 channel.Description);
}

void CMD_sc_NotifyChannelPropertiesChanged(TVXUDPListener& session, const TChannel& channel, uint32_t by) {
  GuardHandler(session, "CMD_sc_NotifyChannelPropertiesChanged", [&] {
    SendToEveryClient(session, [&](const TClient& r) {
      TPacketPtr p = NewChannelNotice(ncChannelPropertiesChanged, r);
      p->WriteI32(channel.Id);
      p->WriteU16(channel.Flags);
      p->WriteU16(static_cast<uint16_t>(channel.Codec));
      p->WriteU32(by);
      return p;
    });
  });
}

void CMD_sc_NotifyChannelMaxUsersChanged(TVXUDPListener& session, const TChannel& channel, uint32_t by) {
  SendValueChange(session, "CMD_sc_NotifyChannelMaxUsersChanged", ncChannelMaxUsersChanged, channel, by,
                  channel.MaxUsers);
}

void CMD_sc_NotifyChannelOrderChanged(TVXUDPListener& session, const TChannel& channel, uint32_t by) {
  SendValueChange(session, "CMD_sc_NotifyChannelOrderChanged", ncChannelOrderChanged, channel, by,
                  static_cast<uint16_t>(channel.Order));
}

void RemoveModeratedFlags(TVXUDPListener& session, int32_t channelId) {
  GuardHandler(session, "RemoveModeratedFlags", [&] {
    TClients& clients = session.Clients();
    TChannels& channels = session.Channels();
    for (size_t i = 0; i < clients.Count(); ++i) {
      TClient* client = clients.ClientAt(i);
      if (!channels.SameChannelTree(client->ChannelID, channelId)) continue;
      const uint16_t before = client->ChannelPrivileges;
      client->ChannelPrivileges &= cpChannelAdmin;
      for (uint8_t number = kOperatorNumber; number <= kAutoVoiceNumber; ++number)
        if (before & (1u << number))
          CMD_sc_NotifyPlayerChannelPrivilegeChanged(session, client->PlayerID, 0, kPrivilegeRevokedByServer, number);
    }
  });
}

// ---------------------------------------------------------------- create

void CMD_cs_ChannelCreate(TVXUDPListener& session, TPacket& packet) {
  GuardHandler(session, "CMD_cs_ChannelCreate", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannels& channels = session.Channels();
    const uint16_t flags = ReadU16At(packet, 28);
    const int16_t codec = ReadI16At(packet, 30);
    const int32_t parentId = ReadI32At(packet, 32);
    const int16_t order = ReadI16At(packet, 36);
    const uint16_t maxUsers = ReadU16At(packet, 38);
    packet.SetPosition(40);
    const std::string name = packet.ReadCString();
    const std::string topic = packet.ReadCString();
    const std::string description = packet.ReadCString();
    const std::string password = packet.ReadCString();

    const TServerSettings settings = session.Server.GetSettings();
    const TGroupPrivileges& table = settings.GroupPrivileges;
    // 1.
    if (channels.Count() > kMaxChannels + 1) return session.ErrorReply(rcMaxRecordCount);
    // 2. Codec ids outside the table pass.
    if (codec >= 0 && codec < kCodecCount && !settings.AllowCodec[static_cast<size_t>(codec)])
      return session.ErrorReply(rcCodecDisabled);
    // 3.
    TChannel* parent = nullptr;
    if (parentId != -1) {
      parent = channels.GetChannelByID(parentId);
      if (!parent) return session.ErrorReply(rcChannelIdNotFound);
    }
    // 4.
    if ((sender->PlayerPrivileges & spSticky) && !sender->IsServerAdmin())
      return session.ErrorReply(rcInsufficientPermission);
    // 5.
    bool allowed = true;
    if (!parent) {
      allowed = HasPermission(
          sender, (flags & cfUnregistered) ? upChannelCreateUnregisterred : upChannelCreateRegisterred, table);
      if (flags & cfModerated) allowed = allowed && CheckClientCAPermission(sender, upChannelCreateModerated, table);
      if (flags & cfHierarchical)
        allowed = allowed && CheckClientCAPermission(sender, upChannelCreateSubchannels, table);
    } else {
      allowed = CheckClientChannelPermission(channels, parent, sender, upChannelCreateSubchannels, table);
    }
    // 6.
    if (flags & cfDefault) allowed = allowed && HasPermission(sender, upChannelCreateDefault, table);
    if (!allowed) return session.ErrorReply(rcInsufficientPermission);

    TChannelPtr fresh = TChannels::NewChannel();
    // A default channel is always registered: an unregistered one would vanish once empty and leave
    // logins nowhere to go.
    fresh->Flags = (flags & cfDefault) ? static_cast<uint16_t>(flags & ~cfUnregistered) : flags;
    fresh->Codec = codec;
    fresh->ParentId = parent ? parent->Id : -1;
    fresh->MaxUsers = maxUsers;
    fresh->DBId = 0;
    fresh->DBParentId = parent ? parent->DBId : -1;
    fresh->Name = Cut(name, kChannelNameLength);
    fresh->Topic = Cut(topic, kMaxTopicLength);
    fresh->Description = Cut(description, kMaxDescriptionLength);
    fresh->Password = Cut(password, kChannelPasswordLength);
    fresh->Order = CheckClientChannelPermission(channels, fresh.get(), sender, upChannelEditOrder, table)
                       ? order
                       : kOrderWithoutPermission;
    const int32_t id = channels.AddChannel(std::move(fresh));
    if (id < 0) return session.ErrorReply(id);
    TChannel* channel = channels.GetChannelByID(id);
    if (!channel) return;
    const std::vector<int32_t> changed = channels.ChangedChannels;

    // 7.
    for (int32_t formerId : changed)
      if (TChannel* former = channels.GetChannelByID(formerId))
        AnnounceFormerDefault(session, former, sender->PlayerID);
    // 8.
    if (channel->IsDefault()) channel->MaxUsers = settings.MaxUsers;
    // 9.
    sender->PlayerFlags &= static_cast<uint16_t>(~pfVoiceRequested);
    CMD_sc_NotifyPlayerFlagsChanged(session, sender->PlayerID);
    CMD_sc_NotifyChannelCreated(session, *channel, sender->PlayerID);
    // 10.
    const uint16_t formerPrivileges = sender->ChannelPrivileges;
    sender->ChannelPrivileges = cpChannelAdmin;
    channels.SetChannelAttribs(channel, sender);
    const bool moved = channel->IsTopLevel() && !(sender->IsRegistered() && channel->IsRegistered());
    if (moved) {
      const int32_t oldId = sender->ChannelID;
      const int32_t oldTop = channels.GetTopChannelId(oldId);
      sender->ChannelID = channel->Id;
      AnnounceChannelSwitch(session, *sender, oldId);
      if (TChannel* old = channels.GetChannelByID(oldId)) channels.ClientLeftChannel(old, sender);
      channels.ClientJoinedChannel(channel, sender);
      if (oldTop >= 0) session.ClearChannelUp(oldTop);
    } else {
      sender->ChannelPrivileges = formerPrivileges;
    }
    // 11.
    LogChannelChange(session, channel->Name, channel->IsRegistered(), !channel->IsTopLevel(), "created", *sender);
  });
}

// --------------------------------------------------------------- destroy

void CMD_cs_ChannelDestroy(TVXUDPListener& session, TPacket& packet) {
  GuardHandler(session, "CMD_cs_ChannelDestroy", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannels& channels = session.Channels();
    TChannel* channel = RequestedChannel(session, packet);
    if (!channel) return;
    const TGroupPrivileges table = GroupTable(session);
    bool allowed = MayIn(session, channel, upChannelDelete, table);
    if (!allowed && !channel->IsTopLevel())
      if (TChannel* parent = channels.GetChannelByID(channel->ParentId))
        allowed = MayIn(session, parent, upChannelDelete, table);
    if (!allowed) return session.ErrorReply(rcInsufficientPermission);
    if (channels.CheckChannelTreeForPlayers(channel)) return session.ErrorReply(rcChannelNotEmpty);
    if (channel->IsDefault()) return session.ErrorReply(rcDefaultChannelUndeletable);
    const std::string name = channel->Name;
    const bool sub = !channel->IsTopLevel();
    const bool registered = channel->IsRegistered();
    const int32_t result = channels.DeleteChannelTree(channel->Id);
    if (result < 0) return session.ErrorReply(result);
    const std::vector<int32_t> removed = channels.ChangedChannels;
    LogChannelChange(session, name, registered, sub, "destroyed", *sender);
    for (int32_t id : removed) CMD_sc_NotifyChannelDestroyed(session, id, sender->PlayerID);
  });
}

// -------------------------------------------------------------- password

void CMD_cs_ChannelChangePassword(TVXUDPListener& session, TPacket& packet) {
  GuardHandler(session, "CMD_cs_ChannelChangePassword", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannel* channel = RequestedChannel(session, packet);
    if (!channel) return;
    if (!MayIn(session, channel, upChannelEditPassword, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    const std::string password = ReadShortAt(packet, 28);
    if (!channel->IsTopLevel() && !password.empty()) return session.ErrorReply(rcSubChannelPassword);
    channel->Password = password;
    if (channel->Password.empty())
      channel->Flags &= static_cast<uint16_t>(~cfPassword);
    else
      channel->Flags |= cfPassword;
    TPacketPtr reply = NewCommandPacket(ccChannelPasswordChanged, sender->ConnectionID, sender->PlayerID);
    reply->WriteI32(channel->Id);
    session.Send(std::move(reply));
    Store(session, channel);
    CMD_sc_NotifyChannelPropertiesChanged(session, *channel, sender->PlayerID);
  });
}

// ------------------------------------------------------------ properties

void CMD_cs_ChannelChangeProperties(TVXUDPListener& session, TPacket& packet) {
  GuardHandler(session, "CMD_cs_ChannelChangeProperties", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannels& channels = session.Channels();
    // 1.
    TChannel* channel = RequestedChannel(session, packet);
    if (!channel) return;
    const int32_t id = channel->Id;
    const uint16_t old = channel->Flags;
    uint16_t requested = ReadU16At(packet, 28);
    // A default channel is always registered (see step 13), also the one that keeps its flag.
    if (requested & cfDefault) requested &= static_cast<uint16_t>(~cfUnregistered);
    const int16_t codec = ReadI16At(packet, 30);
    const TServerSettings settings = session.Server.GetSettings();
    const TGroupPrivileges& table = settings.GroupPrivileges;
    auto may = [&](int permission) { return MayIn(session, channel, permission, table); };
    auto changes = [&](uint16_t bit) { return ((old ^ requested) & bit) != 0; };
    auto sets = [&](uint16_t bit) { return !(old & bit) && (requested & bit); };
    auto clears = [&](uint16_t bit) { return (old & bit) && !(requested & bit); };

    // 2. Sub-channels change flags only through their parent.
    if (!channel->IsTopLevel() && requested != old) return session.ErrorReply(rcSubChannelFlagsFixed);
    bool allowed = true;
    // 3.
    if (codec != channel->Codec) allowed = allowed && may(upChannelEditCodec);
    // 4.
    const bool toUnregistered = sets(cfUnregistered);
    const bool toRegistered = clears(cfUnregistered);
    if (toUnregistered) allowed = allowed && may(upChannelCreateUnregisterred) && may(upChannelCreateRegisterred);
    if (toRegistered) allowed = allowed && may(upChannelCreateRegisterred);
    // 5.
    if (changes(cfModerated)) allowed = allowed && may(upChannelCreateModerated);
    if (changes(cfHierarchical)) allowed = allowed && may(upChannelCreateSubchannels);
    // 6. A password is set with its own command only.
    if (clears(cfPassword)) allowed = allowed && may(upChannelEditPassword);
    if (sets(cfPassword)) allowed = false;
    // 7.
    if (sets(cfDefault)) allowed = allowed && HasPermission(sender, upChannelCreateDefault, table);
    if (!allowed) return session.ErrorReply(rcInsufficientPermission);
    // 11, 12: refusals come before any change, so a refused request leaves the channel as it was.
    if (clears(cfHierarchical) && channels.HasSubChannels(channel)) return session.ErrorReply(rcSubChannelsPresent);
    if (clears(cfDefault)) return session.ErrorReply(rcDefaultChannelUndeletable);

    // 8.
    if (!(requested & cfPassword)) channel->Password.clear();
    // 9.
    if (toRegistered) LogRegistrationChange(session, *channel, "registerred", *sender);
    // 10.
    if (toUnregistered) {
      LogRegistrationChange(session, *channel, "unregisterred", *sender);
      channel->Flags |= cfUnregistered;
      channels.UpdateSubChannels(channel);  // drops the sub-channels' rows and the channel's own
      channels.DeleteChannelFromDB(channel);
      if (sender->ChannelID != id) {
        session.ClearChannelUp(id);
        channel = channels.GetChannelByID(id);
        if (!channel) return;
      }
    }
    // 13. (The unregistered bit of a default channel was dropped on reading the request.)
    if (sets(cfDefault)) {
      TChannel* former = channels.GetDefaultChannelAsPointer();
      if (former && former != channel) {
        former->Flags &= static_cast<uint16_t>(~cfDefault);
        AnnounceFormerDefault(session, former, sender->PlayerID);
      }
    }
    // 14.
    const bool unmoderated = clears(cfModerated);
    if (unmoderated) {
      channels.ClearModeratedChannelAttribs(channel);
      RemoveModeratedFlags(session, id);
    }
    // 15.
    channel->Flags = requested;
    channel->Codec = codec;
    if (channel->IsRegistered()) {
      channels.SaveChannel(channel);
      channels.UpdateChannelAttribs(channel, session.Clients());
    }
    CMD_sc_NotifyChannelPropertiesChanged(session, *channel, sender->PlayerID);
    // 16.
    if (sets(cfDefault)) {
      channel->MaxUsers = settings.MaxUsers;
      CMD_sc_NotifyChannelMaxUsersChanged(session, *channel, 0);
    }
    // 17.
    if (channels.HasSubChannels(channel)) {
      channels.UpdateSubChannels(channel);
      const std::vector<int32_t> subs = channels.ChangedChannels;
      for (int32_t subId : subs) {
        TChannel* sub = channels.GetChannelByID(subId);
        if (!sub) continue;
        if (sub->IsRegistered()) channels.UpdateChannelAttribs(sub, session.Clients());
        CMD_sc_NotifyChannelPropertiesChanged(session, *sub, sender->PlayerID);
        if (unmoderated) RemoveModeratedFlags(session, subId);
      }
    }
  });
}

// ------------------------------------------------------------ name, texts

void CMD_cs_ChannelChangeName(TVXUDPListener& session, TPacket& packet) {
  GuardHandler(session, "CMD_cs_ChannelChangeName", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannel* channel = RequestedChannel(session, packet);
    if (!channel) return;
    if (!MayIn(session, channel, upChannelEditName, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    const std::string name = Cut(ReadCStringAt(packet, 28), kChannelNameLength);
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
void ChangeField(TVXUDPListener& session, TPacket& packet, const char* name, int permission, Set&& set,
                 Announce&& announce) {
  GuardHandler(session, name, [&] {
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

void CMD_cs_ChannelChangeTopic(TVXUDPListener& session, TPacket& packet) {
  ChangeField(
      session, packet, "CMD_cs_ChannelChangeTopic", upChannelEditTopic,
      [&](TChannel& c) { c.Topic = Cut(ReadCStringAt(packet, 28), kMaxTopicLength); }, CMD_sc_NotifyChannelTopicChanged);
}

void CMD_cs_ChannelChangeDescription(TVXUDPListener& session, TPacket& packet) {
  ChangeField(
      session, packet, "CMD_cs_ChannelChangeDescription", upChannelEditDescription,
      [&](TChannel& c) { c.Description = Cut(ReadCStringAt(packet, 28), kMaxDescriptionLength); }, CMD_sc_NotifyChannelDescriptionChanged);
}

void CMD_cs_ChannelChangeMaxUsers(TVXUDPListener& session, TPacket& packet) {
  ChangeField(
      session, packet, "CMD_cs_ChannelChangeMaxUsers", upChannelEditMaxUsers,
      [&](TChannel& c) { c.MaxUsers = ReadU16At(packet, 28); }, CMD_sc_NotifyChannelMaxUsersChanged);
}

void CMD_cs_ChannelChangeOrder(TVXUDPListener& session, TPacket& packet) {
  ChangeField(
      session, packet, "CMD_cs_ChannelChangeOrder", upChannelEditOrder,
      [&](TChannel& c) { c.Order = ReadI16At(packet, 28); }, CMD_sc_NotifyChannelOrderChanged);
}

}  // namespace vx
