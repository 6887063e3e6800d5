#include "session/handlers/external_commands.h"

#include <vector>

#include "platform/text_utils.h"
#include "session/handlers/channel_commands.h"
#include "session/handlers/command_support.h"
#include "session/handlers/kicks_bans.h"
#include "session/handlers/login.h"
#include "session/handlers/notifications.h"
#include "session/handlers/player_commands.h"
#include "session/model/channels.h"
#include "session/model/result_codes.h"

namespace vx {

void RegisterExternalCommandHandlers(TDispatchTable& table) {
  table.SetExternal(ecMoveClientToChannel, ExternalCommand_MoveClientToChannel);
  table.SetExternal(ecKickPlayer, ExternalCommand_KickPlayer);
  table.SetExternal(ecRemoveClient, ExternalCommand_KickPlayer);
  table.SetExternal(ecNotifyChangedServerProperties, ExternalCommand_NotifyChangedServerProperties);
  table.SetExternal(ecCheckServerOK, ExternalCommand_CheckServerOK);
  table.SetExternal(ecSetUserPrivilege, ExternalCommand_SetUserPrivilege);
  table.SetExternal(ecSetChannel, ExternalCommand_SetChannel);
  table.SetExternal(ecKickPlayerFromChannel, ExternalCommand_KickPlayerFromChannel);
}

// ---------------------------------------------------------- requesting side

long ExternalCommandTimeout(uint8_t code) {
  return code == ecCheckServerOK ? kCheckServerTimeoutMs : kExternalCommandTimeoutMs;
}

// ------------------------------------------------------------ session side

void ExternalCommand_MoveClientToChannel(TSessionContext& session, const TExternalCommand& command, int32_t& result)
    REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "ExternalCommand_MoveClientToChannel", [&]() REQUIRES_EVENT_LOCKS(session) {
    TChannel* channel = session.Channels().GetChannelByID(command.CommandParam1);
    if (!channel) {
      result = rcChannelIdNotFound;
      return;
    }
    TClient* player = session.Clients().GetClient(static_cast<uint32_t>(command.CommandParam2));
    // A login still under way is no player yet: placed in a channel, he would be told the server's news
    // before he has joined, and never could join.
    if (!player || IsPendingLogin(player)) {
      result = rcPlayerIdNotFound;
      return;
    }
    if (player->ChannelID == channel->Id) {
      result = rcAlreadyChannelMember;
      return;
    }
    // No permission, password or player limit applies to an administrator's move.
    EnterChannel(session, *player, *channel, true, 0);
    result = 0;
  });
}

void ExternalCommand_KickPlayer(TSessionContext& session, const TExternalCommand& command, int32_t& result)
    REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "ExternalCommand_KickPlayer", [&]() REQUIRES_EVENT_LOCKS(session) {
    const uint32_t playerId = static_cast<uint32_t>(command.CommandParam1);
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) {
      result = rcPlayerIdNotFound;
      return;
    }
    const bool kick = command.CommandCode == ecKickPlayer;
    if (kick)
      DEBUGMessageToALLServerADMINS(session,
                                    KickedMessage(player->NickName.str(), command.CommandUser, command.CommandText));
    SendOffServer(session, *player, kick ? kLeftKicked : kLeftNormally, command.CommandText, 0);
    result = 0;
  });
}

void ExternalCommand_KickPlayerFromChannel(TSessionContext& session, const TExternalCommand& command, int32_t& result)
    REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "ExternalCommand_KickPlayerFromChannel", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* player = session.Clients().GetClient(static_cast<uint32_t>(command.CommandParam1));
    if (!player) {
      result = rcPlayerIdNotFound;
      return;
    }
    TChannel* channel = session.Channels().GetChannelByID(player->ChannelID);
    if (!channel) {
      result = rcChannelIdNotFound;
      return;
    }
    // Out of the default channel there is nowhere to go.
    if (channel == session.Channels().GetDefaultChannelAsPointer()) {
      result = rcAlreadyChannelMember;
      return;
    }
    constexpr uint16_t kChannelRights = cpChannelAdmin | cpOperator | cpVoice | cpAutoOperator | cpAutoVoice;
    const int32_t oldTop = session.Channels().GetTopChannelId(channel->Id);
    if (!KickToDefaultChannel(session, *player, *channel, command.CommandPrivileges & kChannelRights,
                              command.CommandText)) {
      result = rcChannelIdNotFound;
      return;
    }
    if (oldTop >= 0) session.ClearChannelUp(oldTop);
    result = 0;
  });
}

namespace {

// Notification 140 to every client.
void SendServerProperties(TSessionContext& session, const TServerSettings& settings) REQUIRES_EVENT_LOCKS(session) {
  namespace L = wire::server_properties;
  SendToEveryClient(session, [&](const TClient& r) {
    TPacketPtr p = NewCommandPacket(ncServerPropertiesChanged, r.ConnectionID, r.PlayerID);
    p->WriteField(L::AllowedCodecs, settings.AllowedCodecBits());
    p->WriteField(L::Reserved, 0);
    p->WriteField(L::ServerType, settings.ServerType);
    WriteGroupPrivileges(*p, L::GroupPrivileges, settings.GroupPrivileges);
    p->WriteField(L::MaxUsers, settings.MaxUsers);
    p->WriteField(L::WelcomeMessage, settings.WelcomeMessage);
    p->WriteField(L::ServerName, settings.Name);
    return p;
  });
}

// The default channel takes the server's player limit (116, by 0).
void ApplyDefaultChannelLimit(TSessionContext& session, uint16_t maxUsers) REQUIRES_EVENT_LOCKS(session) {
  session.Channels().SetDefaultChannelMaxUsers(maxUsers);
  if (TChannel* fallback = session.Channels().GetDefaultChannelAsPointer())
    CMD_sc_NotifyChannelMaxUsersChanged(session, *fallback, 0);
}

// After a change of the server type every player gets the player list of the new type.
void UpdatePlayerListsForServerType(TSessionContext& session, bool clanServer) REQUIRES_EVENT_LOCKS(session) {
  session.Server.ChangeSettings([](TServerSettings& s) { s.TypeChanged = false; });
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < session.Clients().Count(); ++i) ids.push_back(session.Clients().ClientAt(i)->PlayerID);
  for (uint32_t id : ids) {
    if (clanServer)
      UpdateClanServerPlayerListTo(session, id);
    else
      UpdatePublicServerPlayerListTo(session, id);
  }
}

}  // namespace

void CMD_sc_NotifyServerPropertiesChanged(TSessionContext& session) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_sc_NotifyServerPropertiesChanged", [&]() REQUIRES_EVENT_LOCKS(session) {
    const TServerSettings settings = session.Server.GetSettings();
    SendServerProperties(session, settings);
    ApplyDefaultChannelLimit(session, settings.MaxUsers);
    if (settings.TypeChanged) UpdatePlayerListsForServerType(session, settings.IsClanServer());
  });
}

void ExternalCommand_NotifyChangedServerProperties(TSessionContext& session, const TExternalCommand&, int32_t& result)
    REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "ExternalCommand_NotifyChangedServerProperties",
               [&]() REQUIRES_EVENT_LOCKS(session) { CMD_sc_NotifyServerPropertiesChanged(session); });
  result = 0;
}

void ExternalCommand_CheckServerOK(TSessionContext&, const TExternalCommand&, int32_t& result) {
  result = kServerAlive;
}

namespace {

// The server privileges an administrator sets as a whole: each one that changes is announced (107, by 0),
// the removals before the additions.
void ApplyServerPrivileges(TSessionContext& session, TClient& player, uint16_t requested)
    REQUIRES_EVENT_LOCKS(session) {
  struct TBit {
    uint16_t Bit;
    uint8_t Number;
  };
  static constexpr TBit kBits[] = {
      {spServerAdmin, kServerAdminNumber}, {spAllowRegister, kAllowRegisterNumber}, {spSticky, kStickyNumber}};
  const uint16_t old = player.PlayerPrivileges;
  for (const TBit& b : kBits) {
    if (!(old & b.Bit) || (requested & b.Bit)) continue;
    player.PlayerPrivileges &= static_cast<uint16_t>(~b.Bit);
    CMD_sc_NotifyPlayerPrivilegesChanged(session, player.PlayerID, 0, kPrivilegeRevoked, b.Number);
  }
  for (const TBit& b : kBits) {
    if ((old & b.Bit) || !(requested & b.Bit)) continue;
    player.PlayerPrivileges |= b.Bit;
    CMD_sc_NotifyPlayerPrivilegesChanged(session, player.PlayerID, 0, kPrivilegeGranted, b.Number);
  }
}

// The channel's new registration state; false (nothing changed) for a word other than "registered" or
// "unregistered".
bool SetRegistrationFlag(TChannel& channel, const std::string& state) {
  const bool registered = SameText(state, "registered");
  if (!registered && !SameText(state, "unregistered")) return false;
  if (registered)
    channel.Flags &= static_cast<uint16_t>(~cfUnregistered);
  else
    channel.Flags |= cfUnregistered;
  return true;
}

}  // namespace

void ExternalCommand_SetUserPrivilege(TSessionContext& session, const TExternalCommand& command, int32_t& result)
    REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "ExternalCommand_SetUserPrivilege", [&]() REQUIRES_EVENT_LOCKS(session) {
    const uint32_t playerId = static_cast<uint32_t>(command.CommandParam1);
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) {
      result = rcPlayerIdNotFound;
      return;
    }
    ApplyServerPrivileges(session, *player, command.CommandPrivileges);
    if (player->IsRegistered()) session.Clients().DBSaveUser(player);
    DropStickyOfServerAdmin(session, *player);
    DropVoiceRequestIfSpeaking(session, *player);
    result = 0;
  });
}

void ExternalCommand_SetChannel(TSessionContext& session, const TExternalCommand& command, int32_t& result)
    REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "ExternalCommand_SetChannel", [&]() REQUIRES_EVENT_LOCKS(session) {
    const int32_t id = command.CommandParam1;
    TChannel* channel = session.Channels().GetChannelByID(id);
    if (!channel) {
      result = rcChannelIdNotFound;
      return;
    }
    if (!channel->IsTopLevel()) {
      result = rcSubChannelFlagsFixed;
      return;
    }
    result = rcBadArgument;
    if (channel->IsDefault() || !SetRegistrationFlag(*channel, command.CommandText)) return;
    result = 0;
    if (!channel->IsRegistered()) {
      channel = ForgetChannelRows(session, *channel, true);
      if (!channel) return;
    }
    StoreChannelAndRights(session, *channel);
    CMD_sc_NotifyChannelPropertiesChanged(session, *channel, 0);
    AnnounceSubChannelProperties(session, *channel, 0, false);
  });
}

}  // namespace vx
