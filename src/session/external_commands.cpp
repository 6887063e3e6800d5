#include "session/external_commands.h"

#include <vector>

#include "platform/text_utils.h"
#include "session/channel_commands.h"
#include "session/channels.h"
#include "session/command_support.h"
#include "session/kicks_bans.h"
#include "session/login.h"
#include "session/notifications.h"
#include "session/player_commands.h"
#include "session/result_codes.h"

namespace vx {

void RegisterExternalCommandHandlers(TDispatchTable& table) {
  table.SetExternal(ecMoveClientToChannel, ExternalCommand_MoveClientToChannel);
  table.SetExternal(ecKickPlayer, ExternalCommand_KickPlayer);
  table.SetExternal(ecRemoveClient, ExternalCommand_KickPlayer);
  table.SetExternal(ecNotifyChangedServerProperties, ExternalCommand_NotifyChangedServerProperties);
  table.SetExternal(ecCheckServerOK, ExternalCommand_CheckServerOK);
  table.SetExternal(ecSetUserPrivilege, ExternalCommand_SetUserPrivilege);
  table.SetExternal(ecSetChannel, ExternalCommand_SetChannel);
}

// ---------------------------------------------------------- requesting side

long ExternalCommandTimeout(uint8_t code) {
  return code == ecCheckServerOK ? kCheckServerTimeoutMs : kExternalCommandTimeoutMs;
}

// ------------------------------------------------------------ session side

void ExternalCommand_MoveClientToChannel(TVXUDPListener& session, const TExternalCommand& command, int32_t& result) {
  GuardHandler(session, "ExternalCommand_MoveClientToChannel", [&] {
    TChannel* channel = session.Channels().GetChannelByID(command.CommandParam1);
    if (!channel) {
      result = rcChannelIdNotFound;
      return;
    }
    TClient* player = session.Clients().GetClient(static_cast<uint32_t>(command.CommandParam2));
    if (!player) {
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

void ExternalCommand_KickPlayer(TVXUDPListener& session, const TExternalCommand& command, int32_t& result) {
  GuardHandler(session, "ExternalCommand_KickPlayer", [&] {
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
    if (TChannel* channel = session.Channels().GetChannelByID(player->ChannelID))
      session.Channels().ClientLeftChannel(channel, player);
    CMD_sc_NotifyPlayerLeftScope(session, playerId, kick ? kLeftKicked : kLeftNormally, command.CommandText, 0);
    result = 0;
  });
}

void CMD_sc_NotifyServerPropertiesChanged(TVXUDPListener& session) {
  GuardHandler(session, "CMD_sc_NotifyServerPropertiesChanged", [&] {
    const TServerSettings settings = session.Server.GetSettings();
    // 1.
    SendToEveryClient(session, [&](const TClient& r) {
      TPacketPtr p = NewCommandPacket(ncServerPropertiesChanged, r.ConnectionID, r.PlayerID);
      p->WriteU32(settings.AllowedCodecBits());
      p->WriteU32(0);
      p->WriteU16(settings.ServerType);
      for (const TPermissionSet& group : settings.GroupPrivileges)
        p->Write(group.data(), static_cast<int32_t>(group.size()));
      p->WriteU32(settings.MaxUsers);
      p->WriteShortString(settings.WelcomeMessage, 255);
      p->WriteShortString(settings.Name, 29);
      return p;
    });
    // 2.
    TChannels& channels = session.Channels();
    channels.SetDefaultChannelMaxUsers(settings.MaxUsers);
    if (TChannel* fallback = channels.GetDefaultChannelAsPointer())
      CMD_sc_NotifyChannelMaxUsersChanged(session, *fallback, 0);
    // 3.
    if (settings.TypeChanged) {
      session.Server.ChangeSettings([](TServerSettings& s) { s.TypeChanged = false; });
      TClients& clients = session.Clients();
      std::vector<uint32_t> ids;
      for (size_t i = 0; i < clients.Count(); ++i) ids.push_back(clients.ClientAt(i)->PlayerID);
      for (uint32_t id : ids) {
        if (settings.IsClanServer())
          UpdateClanServerPlayerListTo(session, id);
        else
          UpdatePublicServerPlayerListTo(session, id);
      }
    }
  });
}

void ExternalCommand_NotifyChangedServerProperties(TVXUDPListener& session, const TExternalCommand&, int32_t& result) {
  GuardHandler(session, "ExternalCommand_NotifyChangedServerProperties",
               [&] { CMD_sc_NotifyServerPropertiesChanged(session); });
  result = 0;
}

void ExternalCommand_CheckServerOK(TVXUDPListener&, const TExternalCommand&, int32_t& result) { result = kServerAlive; }

void ExternalCommand_SetUserPrivilege(TVXUDPListener& session, const TExternalCommand& command, int32_t& result) {
  GuardHandler(session, "ExternalCommand_SetUserPrivilege", [&] {
    const uint32_t playerId = static_cast<uint32_t>(command.CommandParam1);
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) {
      result = rcPlayerIdNotFound;
      return;
    }
    struct TBit {
      uint16_t Bit;
      uint8_t Number;
    };
    static constexpr TBit kBits[] = {
        {spServerAdmin, kServerAdminNumber}, {spAllowRegister, kAllowRegisterNumber}, {spSticky, kStickyNumber}};
    const uint16_t old = player->PlayerPrivileges;
    const uint16_t requested = command.CommandPrivileges;
    // 1. Removals first, then 2. additions.
    for (const TBit& b : kBits) {
      if (!(old & b.Bit) || (requested & b.Bit)) continue;
      player->PlayerPrivileges &= static_cast<uint16_t>(~b.Bit);
      CMD_sc_NotifyPlayerPrivilegesChanged(session, playerId, 0, kPrivilegeRevoked, b.Number);
    }
    for (const TBit& b : kBits) {
      if ((old & b.Bit) || !(requested & b.Bit)) continue;
      player->PlayerPrivileges |= b.Bit;
      CMD_sc_NotifyPlayerPrivilegesChanged(session, playerId, 0, kPrivilegeGranted, b.Number);
    }
    // 3.
    if (player->IsRegistered()) session.Clients().DBSaveUser(player);
    // 4.
    if (player->IsServerAdmin() && (player->PlayerPrivileges & spSticky)) {
      player->PlayerPrivileges &= static_cast<uint16_t>(~spSticky);
      CMD_sc_NotifyPlayerPrivilegesChanged(session, playerId, 0, kPrivilegeRevoked, kStickyNumber);
    }
    // 5.
    if (player->IsServerAdmin() || (player->ChannelPrivileges & (cpChannelAdmin | cpOperator | cpVoice))) {
      player->PlayerFlags &= static_cast<uint16_t>(~pfVoiceRequested);
      CMD_sc_NotifyPlayerFlagsChanged(session, playerId);
    }
    result = 0;
  });
}

void ExternalCommand_SetChannel(TVXUDPListener& session, const TExternalCommand& command, int32_t& result) {
  GuardHandler(session, "ExternalCommand_SetChannel", [&] {
    TChannels& channels = session.Channels();
    const int32_t id = command.CommandParam1;
    TChannel* channel = channels.GetChannelByID(id);
    if (!channel) {
      result = rcChannelIdNotFound;
      return;
    }
    if (!channel->IsTopLevel()) {
      result = rcSubChannelFlagsFixed;
      return;
    }
    result = rcBadArgument;
    if (channel->IsDefault()) return;
    // 1.
    const bool registered = SameText(command.CommandText, "registered");
    if (!registered && !SameText(command.CommandText, "unregistered")) return;
    if (registered)
      channel->Flags &= static_cast<uint16_t>(~cfUnregistered);
    else
      channel->Flags |= cfUnregistered;
    result = 0;
    // 2. The channel and its sub-channels keep no rows once unregistered.
    if (!registered) {
      channels.UpdateSubChannels(channel);
      channels.DeleteChannelFromDB(channel);
      session.ClearChannelUp(id);
      channel = channels.GetChannelByID(id);
      if (!channel) return;
    }
    // 3.
    if (channel->IsRegistered()) {
      channels.SaveChannel(channel);
      channels.UpdateChannelAttribs(channel, session.Clients());
    }
    // 4.
    CMD_sc_NotifyChannelPropertiesChanged(session, *channel, 0);
    // 5.
    if (channels.HasSubChannels(channel)) {
      channels.UpdateSubChannels(channel);
      const std::vector<int32_t> subs = channels.ChangedChannels;
      for (int32_t subId : subs) {
        TChannel* sub = channels.GetChannelByID(subId);
        if (!sub) continue;
        if (sub->IsRegistered()) channels.UpdateChannelAttribs(sub, session.Clients());
        CMD_sc_NotifyChannelPropertiesChanged(session, *sub, 0);
      }
    }
  });
}

}  // namespace vx
