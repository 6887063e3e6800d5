#include "session/handlers/player_commands.h"

#include <array>

#include "common/packet_buffer.h"
#include "config/settings.h"
#include "platform/text_utils.h"
#include "session/handlers/command_support.h"
#include "session/handlers/notifications.h"
#include "session/loop/error_packet.h"
#include "session/model/channels.h"
#include "session/model/result_codes.h"

namespace vx {

namespace {

constexpr uint16_t kSpeakingRights = cpChannelAdmin | cpOperator | cpVoice;

// Code 103 about the player, to one receiver.
TPacketPtr BuildSwitchedChannel(const TClient& receiver, const TClient& player, int32_t oldChannelId) {
  namespace L = wire::player_switched_channel;
  TPacketPtr p = NewCommandPacket(ncPlayerSwitchedChannel, receiver.ConnectionID, receiver.PlayerID);
  p->WriteField(L::PlayerID, player.PlayerID);
  p->WriteField(L::OldChannelID, oldChannelId);
  p->WriteField(L::NewChannelID, player.ChannelID);
  p->WriteField(L::ChannelPrivileges, player.ChannelPrivileges);
  return p;
}

// Tells every other client of the old channel tree that the player left their view (101, reason 6).
void LeaveOldTreeView(TSessionContext& session, const TClient& player, int32_t oldChannelId)
    REQUIRES_EVENT_LOCKS(session) {
  for (size_t i = 0; i < session.Clients().Count(); ++i) {
    TClient* c = session.Clients().ClientAt(i);
    if (c == &player || !session.Channels().SameChannelTree(c->ChannelID, oldChannelId)) continue;
    session.Send(BuildPlayerLeftNotice(*c, player.PlayerID, kLeftOutOfView, 0, ""));
  }
}

// Brings the player into the view of his new tree (100) and shows him its players (108).
void JoinNewTreeView(TSessionContext& session, const TClient& player) REQUIRES_EVENT_LOCKS(session) {
  CMD_sc_NotifyPlayerEnteredScope(session, player.PlayerID);
  CMD_sc_NotifyPlayersInSwitchedChannel(session, player.PlayerID);
}

// The steps of a channel switch that can refuse it, in order: a password needed but not given, a
// registered channel without the right to join one, then the channel's own check (password, player
// limit), which the right to join without a password passes for a protected channel with room left.
// kJoinAllowed, kJoinWrongPassword or a result code.
int CheckChannelSwitch(TSessionContext& session, TClient& player, TChannel& channel, const std::string& password)
    REQUIRES_EVENT_LOCKS(session) {
  const TGroupPrivileges table = GroupTable(session);
  const bool withoutPassword = HasPermission(&player, upChannelJoinChannelWithoutPassword, table);
  if ((channel.Flags & cfPassword) && password.empty() && !withoutPassword) return rcInsufficientPermission;
  if (!channel.IsDefault() && channel.IsRegistered() && !HasPermission(&player, upChannelJoinRegisterred, table))
    return rcInsufficientPermission;
  int result = CheckChannelJoin(session.Channels(), channel.Id, password);
  if (result == rcChannelPasswordProtected && withoutPassword)
    result = session.Channels().GetPlayersInChannel(&channel) < channel.MaxUsers ? kJoinAllowed : rcChannelFull;
  return result;
}

// The refusal of a wrong channel password names the channel after the refused command.
void RefuseWrongChannelPassword(TSessionContext& session, TPacket& request, const TClient& player, int32_t channelId)
    REQUIRES_EVENT_LOCKS(session) {
  auto header = request.CommandHeader();
  TPacketPtr reply = BuildErrorPacket(rcWrongChannelPassword, player.ConnectionID, player.PlayerID, header.PacketType(),
                                      header.SequenceNr());
  reply->WriteField(wire::wrong_channel_password::ChannelID, channelId);
  session.Send(std::move(reply));
}

// The rights in the channel that a kick from it takes away: what the kicker's rank there (inherited
// channel admin included) lets him revoke and his permissions allow.
uint16_t RightsTakenByKick(TSessionContext& session, TChannel& channel, TClient& kicker) REQUIRES_EVENT_LOCKS(session) {
  const TGroupPrivileges table = GroupTable(session);
  uint16_t rank = session.Channels().GetChannelAttribs(&channel, &kicker);
  if (isInheritedChannelAdmin(session.Channels(), &channel, &kicker)) rank |= cpChannelAdmin;
  struct TRight {
    uint16_t Bit;
    int Permission;
  };
  static constexpr std::array<TRight, 5> kRights{{{cpChannelAdmin, upPrivilegeRevokeCA},
                                                  {cpOperator, upPrivilegeRevokeOp},
                                                  {cpVoice, upPrivilegeRevokeV},
                                                  {cpAutoOperator, upPrivilegeRevokeAutoOp},
                                                  {cpAutoVoice, upPrivilegeRevokeAutoV}}};
  uint16_t reach = 0;
  if (kicker.IsServerAdmin() || (rank & cpChannelAdmin))
    reach = cpChannelAdmin | cpOperator | cpVoice | cpAutoOperator | cpAutoVoice;
  else if (rank & cpOperator)
    reach = cpOperator | cpVoice | cpAutoOperator | cpAutoVoice;
  else if (rank & cpVoice)
    reach = cpVoice | cpAutoVoice;
  uint16_t taken = 0;
  for (const TRight& right : kRights)
    if ((reach & right.Bit) &&
        CheckClientChannelPermission(session.Channels(), &channel, &kicker, right.Permission, table))
      taken |= right.Bit;
  return taken;
}

void LogChannelKick(TSessionContext& session, const TClient& target, const TClient& sender, const std::string& reason,
                    const std::string& channelName) REQUIRES_EVENT_LOCKS(session) {
  if (!GetSettings().Log.kick_channel) return;
  session.WriteLogFmt(lmtALL, lmdInfo,
                      {target.NickName.str(), target.LoginName.str(), target.AccountID, sender.NickName.str(),
                       sender.LoginName.str(), sender.AccountID, reason, channelName},
                      "[PlayerName: %1, LoginName: %2, DBID: %3] got kicked from channel %8 by [PlayerName: %4, "
                      "LoginName: %5, DBID: %6], reason: %7",
                      "ChannelKickLog");
}

// The permission a grant or revocation of a channel privilege (number 0 to 4) needs.
int ChannelPrivilegePermission(uint8_t action, uint8_t number) {
  static constexpr std::array<int, 5> kGrant{upPrivilegeGrantCA, upPrivilegeGrantOp, upPrivilegeGrantV,
                                             upPrivilegeGrantAutoOp, upPrivilegeGrantAutoV};
  static constexpr std::array<int, 5> kRevoke{upPrivilegeRevokeCA, upPrivilegeRevokeOp, upPrivilegeRevokeV,
                                              upPrivilegeRevokeAutoOp, upPrivilegeRevokeAutoV};
  return action == kPrivilegeGranted ? kGrant[number] : kRevoke[number];
}

// The refusal of granting a channel privilege the target holds already; 0 where a repeated grant passes.
int32_t AlreadyHeldRefusal(uint8_t number) {
  switch (number) {
    case kChannelAdminNumber:
      return rcAlreadyChannelAdmin;
    case kOperatorNumber:
      return rcAlreadyChannelOperator;
    case kVoiceNumber:
      return rcAlreadyChannelVoice;
    default:
      return 0;
  }
}

// Auto-operator brings operator, auto-voice brings voice, each granted by the server when missing.
void GrantImpliedChannelRight(TSessionContext& session, TClient& target, uint8_t number) REQUIRES_EVENT_LOCKS(session) {
  auto grant = [&](uint16_t bit, uint8_t impliedNumber) REQUIRES_EVENT_LOCKS(session) {
    if (target.ChannelPrivileges & bit) return;
    target.ChannelPrivileges |= bit;
    CMD_sc_NotifyPlayerChannelPrivilegeChanged(session, target.PlayerID, 0, kPrivilegeGrantedByServer, impliedNumber);
  };
  if (number == kAutoOperatorNumber) grant(cpOperator, kOperatorNumber);
  if (number == kAutoVoiceNumber) grant(cpVoice, kVoiceNumber);
}

// Whether the sender may grant (or revoke) the server privilege of that number.
bool MayChangeServerPrivilege(const TClient& sender, bool grant, uint8_t number, const TGroupPrivileges& table) {
  switch (number) {
    case kServerAdminNumber:
      return HasPermission(&sender, grant ? upPrivilegeGrantSA : upPrivilegeRevokeSA, table);
    case kAllowRegisterNumber:
      return HasPermission(&sender, grant ? upPrivilegeGrantAllowRegistration : upPrivilegeRevokeAllowRegistration,
                           table);
    case kRegisteredNumber:  // registration comes from an account, never from a grant
      return !grant && HasPermission(&sender, upPrivilegePlayerDelete, table);
    case kStickyNumber:  // no permission of the table names it: server admins decide
      return sender.IsServerAdmin();
    default:  // the superadmin privilege, and numbers that name no privilege
      return false;
  }
}

// A revoked registration deletes the account and the auto rights that only an account can keep; any
// other change is stored for an account holder. Either way the channel's record follows.
void StoreServerPrivilegeChange(TSessionContext& session, TClient& target, uint8_t action, uint8_t number)
    REQUIRES_EVENT_LOCKS(session) {
  TChannel* channel = session.Channels().GetChannelByID(target.ChannelID);
  if (number == kRegisteredNumber && action == kPrivilegeRevoked) {
    session.Clients().DBDeleteUser(&target);
    for (uint8_t n : {kAutoOperatorNumber, kAutoVoiceNumber}) {
      const uint16_t autoBit = static_cast<uint16_t>(1u << n);
      if (!(target.ChannelPrivileges & autoBit)) continue;
      target.ChannelPrivileges &= static_cast<uint16_t>(~autoBit);
      CMD_sc_NotifyPlayerChannelPrivilegeChanged(session, target.PlayerID, 0, kPrivilegeRevokedByServer, n);
    }
  } else if (target.IsRegistered()) {
    // Only an account holder has a row to store; a record without one must never create or overwrite one.
    session.Clients().DBSaveUser(&target);
  }
  if (channel) session.ChannelRows().SetChannelAttribs(session.Channels(), channel, &target);
}

void LogServerAdminChange(TSessionContext& session, const TClient& sender, const TClient& target, bool grant)
    REQUIRES_EVENT_LOCKS(session) {
  session.WriteLogFmt(lmtALL, lmdInfo,
                      {sender.NickName.str(), sender.LoginName.str(), target.NickName.str(), target.LoginName.str(),
                       sender.AccountID, target.AccountID},
                      grant ? "serveradmin granted by [Nick: %1, LoginName: %2, DBID: %5] for [Nick: %3, "
                              "LoginName: %4, DBID: %6] "
                            : "serveradmin revoked by [Nick: %1, LoginName: %2, DBID: %5] for [Nick: %3, "
                              "LoginName: %4, DBID: %6] ",
                      "SALog");
}

}  // namespace

void DropVoiceRequestIfSpeaking(TSessionContext& session, TClient& player) REQUIRES_EVENT_LOCKS(session) {
  if (!player.IsServerAdmin() && !(player.ChannelPrivileges & kSpeakingRights)) return;
  player.PlayerFlags &= static_cast<uint16_t>(~pfVoiceRequested);
  CMD_sc_NotifyPlayerFlagsChanged(session, player.PlayerID);
}

void DropStickyOfServerAdmin(TSessionContext& session, TClient& player) REQUIRES_EVENT_LOCKS(session) {
  if (!player.IsServerAdmin() || !(player.PlayerPrivileges & spSticky)) return;
  player.PlayerPrivileges &= static_cast<uint16_t>(~spSticky);
  CMD_sc_NotifyPlayerPrivilegesChanged(session, player.PlayerID, 0, kPrivilegeRevoked, kStickyNumber);
}

void RegisterPlayerCommandHandlers(TDispatchTable& table) {
  table.SetCommand(ccPlayerKickFromChannel, CMD_cs_PlayerKickFromChannel);
  table.SetCommand(ccPlayerChannelSwitch, CMD_cs_PlayerChannelSwitch);
  table.SetCommand(ccPlayerFlagsChanged, CMD_cs_PlayerFlagsChanged);
  table.SetCommand(ccPlayerRequestVoice, CMD_cs_PlayerRequestVoice);
  table.SetCommand(ccPlayerChangeChannelPrivilege, CMD_cs_PlayerChangeChannelPrivilege);
  table.SetCommand(ccPlayerChangePrivilege, CMD_cs_PlayerChangePrivilege);
  table.SetCommand(ccPlayerRegister, CMD_cs_PlayerRegister);
  table.SetCommand(ccPlayerAdminRegister, CMD_cs_PlayerAdminRegister);
  table.SetCommand(ccPlayerMutePlayer, CMD_cs_PlayerMutePlayer);
  table.SetCommand(ccPlayerMovePlayer, CMD_cs_PlayerMovePlayer);
  table.SetCommand(ccPlayerSetUploadBandwidth, CMD_cs_PlayerSetUploadBandwidth);
}

// ------------------------------------------------------ entering a channel

void AnnounceChannelSwitch(TSessionContext& session, TClient& player, int32_t oldChannelId)
    REQUIRES_EVENT_LOCKS(session) {
  if (!IsPublicServer(session)) {
    SendToEveryClient(session, [&](const TClient& r) { return BuildSwitchedChannel(r, player, oldChannelId); });
    return;
  }
  if (session.Channels().SameChannelTree(player.ChannelID, oldChannelId)) {
    for (size_t i = 0; i < session.Clients().Count(); ++i) {
      TClient* c = session.Clients().ClientAt(i);
      if (session.Channels().SameChannelTree(c->ChannelID, oldChannelId))
        session.Send(BuildSwitchedChannel(*c, player, oldChannelId));
    }
    return;
  }
  LeaveOldTreeView(session, player, oldChannelId);
  session.Send(BuildSwitchedChannel(player, player, oldChannelId));
  JoinNewTreeView(session, player);
}

void AnnounceChannelMove(TSessionContext& session, TClient& player, int32_t oldChannelId, uint32_t by)
    REQUIRES_EVENT_LOCKS(session) {
  const bool otherTree = IsPublicServer(session) && !session.Channels().SameChannelTree(player.ChannelID, oldChannelId);
  if (otherTree) LeaveOldTreeView(session, player, oldChannelId);
  CMD_sc_NotifyPlayerMovedToChannel(session, player.PlayerID, by, player.ChannelPrivileges, player.ChannelID,
                                    oldChannelId);
  if (otherTree) JoinNewTreeView(session, player);
}

void EnterChannel(TSessionContext& session, TClient& player, TChannel& channel, bool moved, uint32_t by)
    REQUIRES_EVENT_LOCKS(session) {
  const int32_t oldId = player.ChannelID;
  const int32_t oldTop = session.Channels().GetTopChannelId(oldId);
  SetPlayerChannelFlagsAndPrivileges(session.Channels(), &channel, &player);
  player.ChannelID = channel.Id;
  if (moved)
    AnnounceChannelMove(session, player, oldId, by);
  else
    AnnounceChannelSwitch(session, player, oldId);
  CMD_sc_NotifyPlayerFlagsChanged(session, player.PlayerID);
  if (TChannel* old = session.Channels().GetChannelByID(oldId)) session.Channels().ClientLeftChannel(old, &player);
  session.Channels().ClientJoinedChannel(&channel, &player);
  if (oldTop >= 0) session.ClearChannelUp(oldTop);
}

// ------------------------------------------------------- switch and move

void CMD_cs_PlayerChannelSwitch(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerChannelSwitch", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* player = session.CurrentClient;
    if (!player) return;
    const int32_t channelId = packet.ReadField(wire::player_channel_switch::ChannelID);
    const std::string password = packet.ReadField(wire::player_channel_switch::Password);
    if ((player->PlayerPrivileges & spSticky) && !player->IsServerAdmin())
      return session.ErrorReply(rcInsufficientPermission);
    TChannel* channel = session.Channels().GetChannelByID(channelId);
    if (!channel) return session.ErrorReply(rcChannelIdNotFound);
    const int result = CheckChannelSwitch(session, *player, *channel, password);
    if (result < 0) return session.ErrorReply(result);
    if (result == kJoinWrongPassword) return RefuseWrongChannelPassword(session, packet, *player, channelId);
    // The commander flag belongs to one channel tree.
    if (!session.Channels().SameChannelTree(player->ChannelID, channelId))
      player->PlayerFlags &= static_cast<uint16_t>(~pfChannelCommander);
    EnterChannel(session, *player, *channel, false, 0);
  });
}

void CMD_cs_PlayerMovePlayer(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerMovePlayer", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const uint32_t targetId = packet.ReadField(wire::player_move::PlayerID);
    const int32_t channelId = packet.ReadField(wire::player_move::ChannelID);
    const TGroupPrivileges table = GroupTable(session);
    if (!HasPermission(sender, upAdminMovePlayer, table)) return session.ErrorReply(rcInsufficientPermission);
    TChannel* channel = session.Channels().GetChannelByID(channelId);
    if (!channel) return session.ErrorReply(rcChannelIdNotFound);
    if ((channel->Flags & cfPassword) && !HasPermission(sender, upChannelJoinChannelWithoutPassword, table))
      return session.ErrorReply(rcInsufficientPermission);
    TClient* target = session.Clients().GetClient(targetId);
    // A login still under way is no player yet (see ExternalCommand_MoveClientToChannel).
    if (!target || IsPendingLogin(target)) return session.ErrorReply(rcPlayerIdNotFound);
    if (target->ChannelID == channelId) return session.ErrorReply(rcAlreadyChannelMember);
    if (target == sender && (sender->PlayerPrivileges & spSticky) && !sender->IsServerAdmin())
      return session.ErrorReply(rcInsufficientPermission);
    EnterChannel(session, *target, *channel, true, sender->PlayerID);
  });
}

// ------------------------------------------------------ kick from channel

void CMD_cs_PlayerKickFromChannel(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerKickFromChannel", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const uint32_t targetId = packet.ReadField(wire::player_kick::PlayerID);
    const std::string reason = packet.ReadField(wire::player_kick::Reason);
    TClient* target = session.Clients().GetClient(targetId);
    if (!target) return session.ErrorReply(rcPlayerIdNotFound);
    TChannel* channel = session.Channels().GetChannelByID(target->ChannelID);
    if (!channel) return session.ErrorReply(rcChannelIdNotFound);
    if (!CheckClientChannelPermission(session.Channels(), channel, sender, upKickPlayerFromChannel,
                                      GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    if (target->IsServerAdmin() && !sender->IsServerAdmin()) return session.ErrorReply(rcInsufficientPermission);
    const std::string oldName = channel->Name;
    const int32_t oldTop = session.Channels().GetTopChannelId(channel->Id);
    if (!KickToDefaultChannel(session, *target, *channel, RightsTakenByKick(session, *channel, *sender), reason))
      return;
    LogChannelKick(session, *target, *sender, reason, oldName);
    if (oldTop >= 0) session.ClearChannelUp(oldTop);
  });
}

bool KickToDefaultChannel(TSessionContext& session, TClient& target, TChannel& channel, uint16_t stripped,
                          const std::string& reason) REQUIRES_EVENT_LOCKS(session) {
  target.ChannelPrivileges &= static_cast<uint16_t>(~stripped);
  session.ChannelRows().SetChannelAttribs(session.Channels(), &channel, &target);
  // Into the default channel, full or password-protected as it may be.
  TChannel* fallback = session.Channels().GetDefaultChannelAsPointer();
  if (!fallback) return false;
  const int32_t oldId = channel.Id;
  const bool otherTree = IsPublicServer(session) && !session.Channels().SameChannelTree(oldId, fallback->Id);
  SetPlayerChannelFlagsAndPrivileges(session.Channels(), fallback, &target);
  // Announced while the old tree still sees him; on a public server the new tree meets him afterwards.
  CMD_sc_NotifyPlayerKickedFromChannel(session, target.PlayerID, oldId, fallback->Id, reason);
  target.ChannelID = fallback->Id;
  if (otherTree) JoinNewTreeView(session, target);
  CMD_sc_NotifyPlayerFlagsChanged(session, target.PlayerID);
  session.Channels().ClientLeftChannel(&channel, &target);
  session.Channels().ClientJoinedChannel(fallback, &target);
  return true;
}

// ------------------------------------------------------ flags and voice

void CMD_cs_PlayerFlagsChanged(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerFlagsChanged", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* player = session.CurrentClient;
    if (!player) return;
    uint16_t flags = packet.ReadField(wire::player_set_flags::PlayerFlags);
    if ((flags & pfChannelCommander) && !(player->PlayerFlags & pfChannelCommander) &&
        !HasPermission(player, upAllowChannelCommanderStatus, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    const TChannel* channel = session.Channels().GetChannelByID(player->ChannelID);
    if (!channel || !channel->IsModerated() || player->IsServerAdmin() || (player->ChannelPrivileges & kSpeakingRights))
      flags &= static_cast<uint16_t>(~pfVoiceRequested);
    player->PlayerFlags = flags;
    CMD_sc_NotifyPlayerFlagsChanged(session, player->PlayerID);
  });
}

void CMD_cs_PlayerRequestVoice(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerRequestVoice", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* player = session.CurrentClient;
    if (!player) return;
    const std::string text = packet.ReadField(wire::player_request_voice::Text);
    const TChannel* channel = session.Channels().GetChannelByID(player->ChannelID);
    if (channel && !channel->IsModerated()) return session.ErrorReply(rcUnmoderatedChannel);
    if (player->IsServerAdmin() || (player->ChannelPrivileges & kSpeakingRights) ||
        (player->PlayerFlags & pfVoiceRequested))
      return session.ErrorReply(rcAlreadyHasPrivilege);
    player->PlayerFlags |= pfVoiceRequested;
    CMD_sc_NotifyPlayerRequestedVoice(session, player->PlayerID, text);
  });
}

// ------------------------------------------------------------- privileges

void CMD_cs_PlayerChangeChannelPrivilege(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerChangeChannelPrivilege", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const uint32_t targetId = packet.ReadField(wire::player_change_privilege::PlayerID);
    const uint8_t action = packet.ReadField(wire::player_change_privilege::Action);
    const uint8_t number = packet.ReadField(wire::player_change_privilege::Number);
    TClient* target = session.Clients().GetClient(targetId);
    if (!target) return session.ErrorReply(rcPlayerIdNotFound);
    TChannel* channel = session.Channels().GetChannelByID(target->ChannelID);
    if (!channel) return session.ErrorReply(rcChannelIdNotFound);
    // Numbers above 4 name no privilege, so no permission can allow them.
    if (number > kMaxPrivilegeNumber) return session.ErrorReply(rcInsufficientPermission);
    if (number != kChannelAdminNumber && !channel->IsModerated()) return session.ErrorReply(rcUnmoderatedChannel);
    if (!CheckClientChannelPermission(session.Channels(), channel, sender, ChannelPrivilegePermission(action, number),
                                      GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    const uint16_t bit = static_cast<uint16_t>(1u << number);
    if (action == kPrivilegeGranted && (target->ChannelPrivileges & bit) && AlreadyHeldRefusal(number) != 0)
      return session.ErrorReply(AlreadyHeldRefusal(number));
    if (action == kPrivilegeGranted) {
      target->ChannelPrivileges |= bit;
    } else if (action == kPrivilegeRevoked) {
      if (number == kChannelAdminNumber && isInheritedChannelAdmin(session.Channels(), channel, target))
        return session.ErrorReply(rcCantRevokeInherited);
      target->ChannelPrivileges &= static_cast<uint16_t>(~bit);
    }
    CMD_sc_NotifyPlayerChannelPrivilegeChanged(session, targetId, sender->PlayerID, action, number);
    if (action == kPrivilegeGranted) GrantImpliedChannelRight(session, *target, number);
    DropVoiceRequestIfSpeaking(session, *target);
    session.ChannelRows().SetChannelAttribs(session.Channels(), channel, target);
  });
}

void CMD_cs_PlayerChangePrivilege(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerChangePrivilege", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const uint32_t targetId = packet.ReadField(wire::player_change_privilege::PlayerID);
    const uint8_t action = packet.ReadField(wire::player_change_privilege::Action);
    const uint8_t number = packet.ReadField(wire::player_change_privilege::Number);
    TClient* target = session.Clients().GetClient(targetId);
    if (!target) return session.ErrorReply(rcPlayerIdNotFound);
    const bool grant = action == kPrivilegeGranted;
    if (!MayChangeServerPrivilege(*sender, grant, number, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    const uint16_t bit = static_cast<uint16_t>(1u << number);
    if (grant)
      target->PlayerPrivileges |= bit;
    else if (action == kPrivilegeRevoked)
      target->PlayerPrivileges &= static_cast<uint16_t>(~bit);
    StoreServerPrivilegeChange(session, *target, action, number);
    DropVoiceRequestIfSpeaking(session, *target);
    DropStickyOfServerAdmin(session, *target);
    CMD_sc_NotifyPlayerPrivilegesChanged(session, targetId, sender->PlayerID, action, number);
    if (number == kServerAdminNumber && (grant || action == kPrivilegeRevoked) && GetSettings().Log.sa)
      LogServerAdminChange(session, *sender, *target, grant);
  });
}

// --------------------------------------------------------------- accounts

void CMD_cs_PlayerRegister(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerRegister", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* player = session.CurrentClient;
    if (!player) return;
    if (player->IsRegistered()) return session.ErrorReply(rcAlreadyRegistered);
    if (!HasPermission(player, upPrivilegeRegisterSelfByDefault, GroupTable(session)) &&
        !(player->PlayerPrivileges & spAllowRegister))
      return session.ErrorReply(rcNotAllowedToRegister);
    const std::string loginName = packet.ReadField(wire::player_register::LoginName);
    const std::string password = packet.ReadField(wire::player_register::Password);
    // An account without a name could never be logged in to.
    if (Trim(loginName).empty()) return session.ErrorReply(rcBadArgument);
    player->LoginName = loginName;
    player->Password = password;
    const int result = session.Clients().DBAddUser(player);
    if (result < 0) {
      player->LoginName.clear();
      player->Password.clear();
      player->AccountID = 0;
      return session.ErrorReply(result);
    }
    player->PlayerPrivileges |= spRegistered;
    player->PlayerPrivileges &= static_cast<uint16_t>(~spAllowRegister);
    session.ChannelRows().UpdatePlayerChannelAttribs(session.Channels(), player);
    // CMD_sc_PlayerRegisterComplete
    CMD_sc_NotifyPlayerPrivilegesChanged(session, player->PlayerID, 0, kPrivilegeGrantedByServer, kRegisteredNumber);
  });
}

void CMD_cs_PlayerAdminRegister(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerAdminRegister", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    if (!HasPermission(sender, upPrivilegeAdminPlayerRegister, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    TClientPtr account = NewClient();
    if (!account) return;
    account->LoginName = packet.ReadField(wire::player_register::LoginName);
    account->Password = packet.ReadField(wire::player_register::Password);
    if (packet.ReadField(wire::player_register::ServerAdmin) != 0) account->PlayerPrivileges = spServerAdmin;
    int result = rcBadArgument;
    if (!Trim(account->LoginName.str()).empty()) result = session.Clients().DBAddUser(account.get());
    FreeAndClearClient(account);
    if (result < 0) return session.ErrorReply(result);
    session.Send(NewCommandPacket(ccPlayerAdminRegisteredOK, sender->ConnectionID, sender->PlayerID));
  });
}

// ----------------------------------------------------------- mute, bandwidth

void CMD_cs_PlayerMutePlayer(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerMutePlayer", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* player = session.CurrentClient;
    if (!player) return;
    const uint32_t mutedId = packet.ReadField(wire::player_mute::PlayerID);
    const bool mute = packet.ReadField(wire::player_mute::Mute) != 0;
    const bool changed = mute ? AddToPlayerMuteList(player, mutedId) : !RemoveFromPlayerMuteList(player, mutedId);
    // Mute answers 1 when added; unmute answers 0 when removed.
    const uint8_t result = mute ? (changed ? 1 : 0) : (changed ? 0 : 1);
    TPacketPtr reply = NewCommandPacket(ccPlayerMutePlayerReply, player->ConnectionID, player->PlayerID);
    reply->WriteField(wire::player_mute::PlayerID, mutedId);
    reply->WriteField(wire::player_mute::Mute, result);
    session.Send(std::move(reply));
  });
}

void CMD_cs_PlayerSetUploadBandwidth(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_PlayerSetUploadBandwidth", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* player = session.CurrentClient;
    if (!player) return;
    player->Bandwidth = packet.ReadField(wire::player_set_bandwidth::Bandwidth);
    session.Buffer().SetPlayerBandwidth(player->PlayerID, player->Bandwidth);
  });
}

}  // namespace vx
