/*
 * Handles the commands by which clients switch channel, move or kick others, change flags and
 * privileges, register accounts, mute players and set their bandwidth. A handler takes the sender
 * from session.CurrentClient, reads its fields at fixed packet offsets, checks the rights and
 * either answers with an error code or changes the client and sends the notices. Switch and move
 * share EnterChannel; the kick has its own sequence because its notice must go out before the
 * player's channel changes. On a public server the notices are limited to channel trees, so a
 * change of tree is told as leaving one view and entering another.
 */
#include "session/player_commands.h"

#include <array>

#include "common/packet_buffer.h"
#include "config/settings.h"
#include "platform/text_utils.h"
#include "session/channels.h"
#include "session/command_support.h"
#include "session/error_packet.h"
#include "session/notifications.h"
#include "session/result_codes.h"

namespace vx {

namespace {

// One of these bits is enough, as the mask is tested with &. The auto rights are not part of it:
// granting one of them also sets cpOperator or cpVoice, and it is that bit which counts here.
constexpr uint16_t kSpeakingRights = cpChannelAdmin | cpOperator | cpVoice;

// Code 103 about the player, to one receiver.
TPacketPtr BuildSwitchedChannel(const TClient& receiver, const TClient& player, int32_t oldChannelId) {
  // The header carries the receiver's own ids, so each receiver needs a packet of his own. The new
  // channel and the privileges are read from the player, who must therefore be updated before this
  // is called.
  TPacketPtr p = NewCommandPacket(ncPlayerSwitchedChannel, receiver.ConnectionID, receiver.PlayerID);
  p->WriteU32(player.PlayerID);
  p->WriteI32(oldChannelId);
  p->WriteI32(player.ChannelID);
  p->WriteU16(player.ChannelPrivileges);
  return p;
}

// Tells every other client of the old channel tree that the player left their view (101, reason 6).
void LeaveOldTreeView(TVXUDPListener& session, const TClient& player, int32_t oldChannelId) {
  // Works from the old channel id that is passed in, because after a switch player.ChannelID
  // already names the new channel. The player himself is skipped: he did not leave his own view.
  TClients& clients = session.Clients();
  TChannels& channels = session.Channels();
  for (size_t i = 0; i < clients.Count(); ++i) {
    TClient* c = clients.ClientAt(i);
    if (c == &player || !channels.SameChannelTree(c->ChannelID, oldChannelId)) continue;
    session.Send(BuildPlayerLeftNotice(*c, player.PlayerID, kLeftOutOfView, 0, ""));
  }
}

// Brings the player into the view of his new tree (100) and shows him its players (108).
void JoinNewTreeView(TVXUDPListener& session, const TClient& player) {
  // The callers have already put the new channel into player.ChannelID; both notices get only the
  // player's id.
  CMD_sc_NotifyPlayerEnteredScope(session, player.PlayerID);
  CMD_sc_NotifyPlayersInSwitchedChannel(session, player.PlayerID);
}

// A server admin or a holder of channel admin, operator or voice needs no voice request.
void DropVoiceRequestIfSpeaking(TVXUDPListener& session, TClient& player) {
  // Once a player is past this test the flags notice goes out even if no request was pending.
  if (!player.IsServerAdmin() && !(player.ChannelPrivileges & kSpeakingRights)) return;
  player.PlayerFlags &= static_cast<uint16_t>(~pfVoiceRequested);
  CMD_sc_NotifyPlayerFlagsChanged(session, player.PlayerID);
}

}  // namespace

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

void AnnounceChannelSwitch(TVXUDPListener& session, TClient& player, int32_t oldChannelId) {
  // Picks the receivers by what they can see. Off a public server everyone gets the 103; on one, a
  // switch inside a tree is told to that tree alone, and a switch between trees is split into
  // leaving, the player's own 103 and entering.
  TClients& clients = session.Clients();
  TChannels& channels = session.Channels();
  if (!IsPublicServer(session)) {
    SendToEveryClient(session, [&](const TClient& r) { return BuildSwitchedChannel(r, player, oldChannelId); });
    return;
  }
  // The player's ChannelID is already the new one, but it lies in the same tree, so the loop
  // reaches him as well.
  if (channels.SameChannelTree(player.ChannelID, oldChannelId)) {
    for (size_t i = 0; i < clients.Count(); ++i) {
      TClient* c = clients.ClientAt(i);
      if (channels.SameChannelTree(c->ChannelID, oldChannelId))
        session.Send(BuildSwitchedChannel(*c, player, oldChannelId));
    }
    return;
  }
  // For a switch from tree A to tree B, the others in A get a 101, only the player gets the 103,
  // and B then learns of him through the entering notice.
  LeaveOldTreeView(session, player, oldChannelId);
  session.Send(BuildSwitchedChannel(player, player, oldChannelId));
  JoinNewTreeView(session, player);
}

// Differs from AnnounceChannelSwitch in that the move notice, which names the mover in by, is sent
// in every case; a change of tree only puts the leaving and entering notices around it.
void AnnounceChannelMove(TVXUDPListener& session, TClient& player, int32_t oldChannelId, uint32_t by) {
  const bool otherTree = IsPublicServer(session) && !session.Channels().SameChannelTree(player.ChannelID, oldChannelId);
  if (otherTree) LeaveOldTreeView(session, player, oldChannelId);
  CMD_sc_NotifyPlayerMovedToChannel(session, player.PlayerID, by, player.ChannelPrivileges, player.ChannelID,
                                    oldChannelId);
  if (otherTree) JoinNewTreeView(session, player);
}

// Carries out a change of channel whose checks the caller has already made; nothing is refused
// here. With moved set, by is the id of the client who ordered it, otherwise by is unused.
void EnterChannel(TVXUDPListener& session, TClient& player, TChannel& channel, bool moved, uint32_t by) {
  TChannels& channels = session.Channels();
  // The old id and its top channel are saved first, because the assignment to ChannelID below
  // would lose them and the later steps still need both.
  const int32_t oldId = player.ChannelID;
  const int32_t oldTop = channels.GetTopChannelId(oldId);
  // Must come before the announcement, which packs the player's ChannelPrivileges and would
  // otherwise send those of the old channel.
  SetPlayerChannelFlagsAndPrivileges(channels, &channel, &player);
  player.ChannelID = channel.Id;
  if (moved)
    AnnounceChannelMove(session, player, oldId, by);
  else
    AnnounceChannelSwitch(session, player, oldId);
  CMD_sc_NotifyPlayerFlagsChanged(session, player.PlayerID);
  // The old channel is looked up by id and may not be found, in which case there is nothing to
  // leave. Both membership calls come after the notices.
  if (TChannel* old = channels.GetChannelByID(oldId)) channels.ClientLeftChannel(old, &player);
  channels.ClientJoinedChannel(&channel, &player);
  if (oldTop >= 0) session.ClearChannelUp(oldTop);
}

// ------------------------------------------------------- switch and move

void CMD_cs_PlayerChannelSwitch(TVXUDPListener& session, TPacket& packet) {
  // Answers with the first refusal that applies, so the order of the steps decides which error the
  // client sees. Nothing about the player changes until all checks have passed.
  GuardHandler(session, "CMD_cs_PlayerChannelSwitch", [&] {
    TClient* player = session.CurrentClient;
    if (!player) return;
    TChannels& channels = session.Channels();
    const int32_t channelId = ReadI32At(packet, 24);
    const std::string password = ReadShortAt(packet, 28);
    // Fetched once, so that all permission checks of this command work on the same group table.
    const TGroupPrivileges table = GroupTable(session);
    // 1.
    if ((player->PlayerPrivileges & spSticky) && !player->IsServerAdmin())
      return session.ErrorReply(rcInsufficientPermission);
    // 2.
    TChannel* channel = channels.GetChannelByID(channelId);
    if (!channel) return session.ErrorReply(rcChannelIdNotFound);
    // Needed twice: it lets an empty password past step 3, and in step 5 it overrules the refusal
    // for a protected channel.
    const bool withoutPassword = HasPermission(player, upChannelJoinChannelWithoutPassword, table);
    // 3.
    if ((channel->Flags & cfPassword) && password.empty() && !withoutPassword)
      return session.ErrorReply(rcInsufficientPermission);
    // 4.
    if (!channel->IsDefault() && channel->IsRegistered() && !HasPermission(player, upChannelJoinRegisterred, table))
      return session.ErrorReply(rcInsufficientPermission);
    // 5.
    int result = CheckChannelJoin(channels, channelId, password);
    // The password refusal is replaced by a count of the players. With MaxUsers 10, the tenth
    // player still gets in while nine are present; with ten present the answer becomes
    // rcChannelFull.
    if (result == rcChannelPasswordProtected && withoutPassword)
      result = channels.GetPlayersInChannel(channel) < channel->MaxUsers ? kJoinAllowed : rcChannelFull;
    // Refusals are negative result codes. kJoinWrongPassword is not negative, so it gets past this
    // line to its own reply below.
    if (result < 0) return session.ErrorReply(result);
    if (result == kJoinWrongPassword) {
      // The type and sequence number of the request go into the reply, which ties the error to
      // this command.
      auto header = packet.CommandHeader();
      TPacketPtr reply = BuildErrorPacket(rcWrongChannelPassword, player->ConnectionID, player->PlayerID,
                                          header.PacketType(), header.SequenceNr());
      // Writing continues behind the ordinary error packet, so the channel id is added to it and
      // overwrites none of its fields.
      reply->SetPosition(ErrorPacketSize);
      reply->WriteI32(channelId);
      session.Send(std::move(reply));
      return;
    }
    // 6. The commander flag belongs to one channel tree.
    if (!channels.SameChannelTree(player->ChannelID, channelId))
      player->PlayerFlags &= static_cast<uint16_t>(~pfChannelCommander);
    // The commander flag had to be settled first: the tree comparison needs the old ChannelID, and
    // the flags notice inside EnterChannel then already carries the cleared bit.
    EnterChannel(session, *player, *channel, false, 0);
  });
}

void CMD_cs_PlayerMovePlayer(TVXUDPListener& session, TPacket& packet) {
  // Weighs the sender's permissions, not those of the player being moved, who has no say. On
  // success the target goes through the same EnterChannel as in a switch, marked as moved by the
  // sender.
  GuardHandler(session, "CMD_cs_PlayerMovePlayer", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const uint32_t targetId = ReadU32At(packet, 24);
    const int32_t channelId = ReadI32At(packet, 28);
    const TGroupPrivileges table = GroupTable(session);
    if (!HasPermission(sender, upAdminMovePlayer, table)) return session.ErrorReply(rcInsufficientPermission);
    TChannel* channel = session.Channels().GetChannelByID(channelId);
    if (!channel) return session.ErrorReply(rcChannelIdNotFound);
    // This command reads no password from the packet, so the sender must hold the right to enter
    // without one.
    if ((channel->Flags & cfPassword) && !HasPermission(sender, upChannelJoinChannelWithoutPassword, table))
      return session.ErrorReply(rcInsufficientPermission);
    TClient* target = session.Clients().GetClient(targetId);
    if (!target) return session.ErrorReply(rcPlayerIdNotFound);
    // Without this, EnterChannel would announce a move and run the leave and join steps on one and
    // the same channel.
    if (target->ChannelID == channelId) return session.ErrorReply(rcAlreadyChannelMember);
    // Keeps a sticky client from moving himself by this command when the channel switch refuses
    // him. He may still move others.
    if (target == sender && (sender->PlayerPrivileges & spSticky) && !sender->IsServerAdmin())
      return session.ErrorReply(rcInsufficientPermission);
    EnterChannel(session, *target, *channel, true, sender->PlayerID);
  });
}

// ------------------------------------------------------ kick from channel

void CMD_cs_PlayerKickFromChannel(TVXUDPListener& session, TPacket& packet) {
  // Puts the target into the default channel after taking away the channel rights that the sender
  // may revoke. The sender's rights are judged in the target's channel, not in his own.
  GuardHandler(session, "CMD_cs_PlayerKickFromChannel", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannels& channels = session.Channels();
    const uint32_t targetId = ReadU32At(packet, 24);
    const std::string reason = ReadShortAt(packet, 28);
    // 1.
    TClient* target = session.Clients().GetClient(targetId);
    if (!target) return session.ErrorReply(rcPlayerIdNotFound);
    TChannel* channel = channels.GetChannelByID(target->ChannelID);
    if (!channel) return session.ErrorReply(rcChannelIdNotFound);
    // 2.
    const TGroupPrivileges table = GroupTable(session);
    auto may = [&](int permission) {
      return CheckClientChannelPermission(channels, channel, sender, permission, table);
    };
    if (!may(upKickPlayerFromChannel)) return session.ErrorReply(rcInsufficientPermission);
    // A server admin can be kicked from a channel only by another server admin, whatever channel
    // rights the sender holds.
    if (target->IsServerAdmin() && !sender->IsServerAdmin()) return session.ErrorReply(rcInsufficientPermission);
    // 3. The kicker takes away what his rank there lets him revoke.
    uint16_t rank = channels.GetChannelAttribs(channel, sender);
    // Inherited channel admin is asked for separately and added, so that it counts like a rank
    // held in this channel itself.
    if (isInheritedChannelAdmin(channels, channel, sender)) rank |= cpChannelAdmin;
    struct TRight {
      uint16_t Bit;
      int Permission;
    };
    static constexpr std::array<TRight, 5> kRights{{{cpChannelAdmin, upPrivilegeRevokeCA},
                                                    {cpOperator, upPrivilegeRevokeOp},
                                                    {cpVoice, upPrivilegeRevokeV},
                                                    {cpAutoOperator, upPrivilegeRevokeAutoOp},
                                                    {cpAutoVoice, upPrivilegeRevokeAutoV}}};
    // The rank limits which rights can be touched at all: an operator reaches operator, voice and
    // both auto rights but not channel admin, and a voice holder only voice and auto voice.
    // Without a rank it stays 0 and the kick strips nothing.
    uint16_t reach = 0;
    if (sender->IsServerAdmin() || (rank & cpChannelAdmin))
      reach = cpChannelAdmin | cpOperator | cpVoice | cpAutoOperator | cpAutoVoice;
    else if (rank & cpOperator)
      reach = cpOperator | cpVoice | cpAutoOperator | cpAutoVoice;
    else if (rank & cpVoice)
      reach = cpVoice | cpAutoVoice;
    uint16_t stripped = 0;
    // Both the rank and the matching revoke permission are needed. If an operator who may revoke
    // voice but not operator kicks a player holding both, only cpVoice is stripped.
    for (const TRight& right : kRights)
      if ((reach & right.Bit) && may(right.Permission)) stripped |= right.Bit;
    target->ChannelPrivileges &= static_cast<uint16_t>(~stripped);
    // Stored now, while the target's privileges are still those of the channel he is leaving; the
    // call for the default channel further down sets them anew.
    channels.SetChannelAttribs(channel, target);
    // 4. Into the default channel, full or password-protected as it may be.
    TChannel* fallback = channels.GetDefaultChannelAsPointer();
    if (!fallback) return;
    // The id, name and top channel are copied before the target leaves, since the log line and the
    // last step use them after ClientLeftChannel.
    const int32_t oldId = channel->Id;
    const std::string oldName = channel->Name;
    const int32_t oldTop = channels.GetTopChannelId(oldId);
    const bool otherTree = IsPublicServer(session) && !channels.SameChannelTree(oldId, fallback->Id);
    SetPlayerChannelFlagsAndPrivileges(channels, fallback, target);
    // Announced while the old tree still sees him; on a public server the new tree meets him afterwards.
    CMD_sc_NotifyPlayerKickedFromChannel(session, targetId, oldId, fallback->Id, reason);
    // From here on the target counts as a member of the default channel's tree, which
    // JoinNewTreeView relies on.
    target->ChannelID = fallback->Id;
    if (otherTree) JoinNewTreeView(session, *target);
    CMD_sc_NotifyPlayerFlagsChanged(session, targetId);
    channels.ClientLeftChannel(channel, target);
    channels.ClientJoinedChannel(fallback, target);
    // 5.
    if (GetSettings().Log.kick_channel)
      session.WriteLogFmt(lmtALL, lmdInfo,
                          {target->NickName.str(), target->LoginName.str(), target->AccountID, sender->NickName.str(),
                           sender->LoginName.str(), sender->AccountID, reason, oldName},
                          "[PlayerName: %1, LoginName: %2, DBID: %3] got kicked from channel %8 by [PlayerName: %4, "
                          "LoginName: %5, DBID: %6], reason: %7",
                          "ChannelKickLog");
    // 6.
    if (oldTop >= 0) session.ClearChannelUp(oldTop);
  });
}

// ------------------------------------------------------ flags and voice

void CMD_cs_PlayerFlagsChanged(TVXUDPListener& session, TPacket& packet) {
  // The client sends its complete flag word, which replaces the stored one. Only the commander and
  // voice request bits are examined.
  GuardHandler(session, "CMD_cs_PlayerFlagsChanged", [&] {
    TClient* player = session.CurrentClient;
    if (!player) return;
    uint16_t flags = ReadU16At(packet, 24);
    // The permission is needed only to switch commander on. A client that already has the flag can
    // keep it or drop it without being asked for the right.
    if ((flags & pfChannelCommander) && !(player->PlayerFlags & pfChannelCommander) &&
        !HasPermission(player, upAllowChannelCommanderStatus, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    const TChannel* channel = session.Channels().GetChannelByID(player->ChannelID);
    // A voice request stays set only in a moderated channel and for a player who could not speak
    // otherwise. Elsewhere the bit is removed without an error and the other flags still take
    // effect.
    if (!channel || !channel->IsModerated() || player->IsServerAdmin() || (player->ChannelPrivileges & kSpeakingRights))
      flags &= static_cast<uint16_t>(~pfVoiceRequested);
    player->PlayerFlags = flags;
    CMD_sc_NotifyPlayerFlagsChanged(session, player->PlayerID);
  });
}

void CMD_cs_PlayerRequestVoice(TVXUDPListener& session, TPacket& packet) {
  // Marks the player as asking for voice and passes his text on in the notice; the text itself is
  // not kept on the client.
  GuardHandler(session, "CMD_cs_PlayerRequestVoice", [&] {
    TClient* player = session.CurrentClient;
    if (!player) return;
    const std::string text = ReadShortAt(packet, 24);
    const TChannel* channel = session.Channels().GetChannelByID(player->ChannelID);
    if (channel && !channel->IsModerated()) return session.ErrorReply(rcUnmoderatedChannel);
    // A second request while one is pending gets the same answer as a request from someone who may
    // already speak.
    if (player->IsServerAdmin() || (player->ChannelPrivileges & kSpeakingRights) ||
        (player->PlayerFlags & pfVoiceRequested))
      return session.ErrorReply(rcAlreadyHasPrivilege);
    player->PlayerFlags |= pfVoiceRequested;
    CMD_sc_NotifyPlayerRequestedVoice(session, player->PlayerID, text);
  });
}

// ------------------------------------------------------------- privileges

void CMD_cs_PlayerChangeChannelPrivilege(TVXUDPListener& session, TPacket& packet) {
  // Changes one right of the target in the channel he is in now. The channel's record is written
  // last, so it includes a plain right that an auto right brought along.
  GuardHandler(session, "CMD_cs_PlayerChangeChannelPrivilege", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannels& channels = session.Channels();
    const uint32_t targetId = ReadU32At(packet, 24);
    const uint8_t action = ReadU8At(packet, 28);
    const uint8_t number = ReadU8At(packet, 29);
    // 1.
    TClient* target = session.Clients().GetClient(targetId);
    if (!target) return session.ErrorReply(rcPlayerIdNotFound);
    TChannel* channel = channels.GetChannelByID(target->ChannelID);
    if (!channel) return session.ErrorReply(rcChannelIdNotFound);
    // Numbers above 4 name no privilege, so no permission can allow them.
    if (number > kMaxPrivilegeNumber) return session.ErrorReply(rcInsufficientPermission);
    // 2.
    if (number != kChannelAdminNumber && !channel->IsModerated()) return session.ErrorReply(rcUnmoderatedChannel);
    // 3.
    static constexpr std::array<int, 5> kGrant{upPrivilegeGrantCA, upPrivilegeGrantOp, upPrivilegeGrantV,
                                               upPrivilegeGrantAutoOp, upPrivilegeGrantAutoV};
    static constexpr std::array<int, 5> kRevoke{upPrivilegeRevokeCA, upPrivilegeRevokeOp, upPrivilegeRevokeV,
                                                upPrivilegeRevokeAutoOp, upPrivilegeRevokeAutoV};
    // The number was limited above, so it is a valid index into both arrays. Number 3, for
    // example, selects upPrivilegeGrantAutoOp or upPrivilegeRevokeAutoOp. An action other than a
    // grant is weighed as a revocation.
    const int permission = action == kPrivilegeGranted ? kGrant[number] : kRevoke[number];
    if (!CheckClientChannelPermission(channels, channel, sender, permission, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    // The number is the position of the bit in ChannelPrivileges, so number 3 gives 8.
    const uint16_t bit = static_cast<uint16_t>(1u << number);
    // 4.
    if (action == kPrivilegeGranted && (target->ChannelPrivileges & bit)) {
      // Only these three rights answer that they are already held. A repeated grant of an auto
      // right goes on, and can still add the plain right if the player has lost it.
      if (number == kChannelAdminNumber) return session.ErrorReply(rcAlreadyChannelAdmin);
      if (number == kOperatorNumber) return session.ErrorReply(rcAlreadyChannelOperator);
      if (number == kVoiceNumber) return session.ErrorReply(rcAlreadyChannelVoice);
    }
    // 5.
    if (action == kPrivilegeGranted) {
      target->ChannelPrivileges |= bit;
    } else if (action == kPrivilegeRevoked) {
      // Inherited rights do not come from this channel, so clearing the bit here could not take
      // them away. The return comes before any notice or store.
      if (number == kChannelAdminNumber && isInheritedChannelAdmin(channels, channel, target))
        return session.ErrorReply(rcCantRevokeInherited);
      target->ChannelPrivileges &= static_cast<uint16_t>(~bit);
    }
    // 6.
    CMD_sc_NotifyPlayerChannelPrivilegeChanged(session, targetId, sender->PlayerID, action, number);
    // An auto right takes effect at once by adding the plain one. That second change is announced
    // with id 0 as granted by the server, after the notice that names the sender.
    if (action == kPrivilegeGranted) {
      if (number == kAutoOperatorNumber && !(target->ChannelPrivileges & cpOperator)) {
        target->ChannelPrivileges |= cpOperator;
        CMD_sc_NotifyPlayerChannelPrivilegeChanged(session, targetId, 0, kPrivilegeGrantedByServer, kOperatorNumber);
      }
      if (number == kAutoVoiceNumber && !(target->ChannelPrivileges & cpVoice)) {
        target->ChannelPrivileges |= cpVoice;
        CMD_sc_NotifyPlayerChannelPrivilegeChanged(session, targetId, 0, kPrivilegeGrantedByServer, kVoiceNumber);
      }
    }
    // 7.
    DropVoiceRequestIfSpeaking(session, *target);
    // 8.
    channels.SetChannelAttribs(channel, target);
  });
}

void CMD_cs_PlayerChangePrivilege(TVXUDPListener& session, TPacket& packet) {
  // Changes a privilege that holds on the whole server rather than in one channel. Each privilege
  // has its own rule for who may change it, and the account row and channel record are updated
  // before the change is announced.
  GuardHandler(session, "CMD_cs_PlayerChangePrivilege", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    TChannels& channels = session.Channels();
    const uint32_t targetId = ReadU32At(packet, 24);
    const uint8_t action = ReadU8At(packet, 28);
    const uint8_t number = ReadU8At(packet, 29);
    // 1.
    TClient* target = session.Clients().GetClient(targetId);
    if (!target) return session.ErrorReply(rcPlayerIdNotFound);
    // 2.
    const TGroupPrivileges table = GroupTable(session);
    const bool grant = action == kPrivilegeGranted;
    // Starts as refused, so a number passes only if its case below allows it.
    bool allowed = false;
    switch (number) {
      case kServerAdminNumber:
        allowed = HasPermission(sender, grant ? upPrivilegeGrantSA : upPrivilegeRevokeSA, table);
        break;
      case kAllowRegisterNumber:
        allowed = HasPermission(sender, grant ? upPrivilegeGrantAllowRegistration : upPrivilegeRevokeAllowRegistration,
                                table);
        break;
      case kRegisteredNumber:  // registration comes from an account, never from a grant
        allowed = !grant && HasPermission(sender, upPrivilegePlayerDelete, table);
        break;
      case kStickyNumber:  // no permission of the table names it: server admins decide
        allowed = sender->IsServerAdmin();
        break;
      default:  // the superadmin privilege, and numbers that name no privilege
        allowed = false;
        break;
    }
    if (!allowed) return session.ErrorReply(rcInsufficientPermission);
    // 3.
    const uint16_t bit = static_cast<uint16_t>(1u << number);
    // Only the four numbers named in the switch get this far, which keeps the shift within known
    // privileges. An action that is neither grant nor revocation leaves the bits unchanged.
    if (grant)
      target->PlayerPrivileges |= bit;
    else if (action == kPrivilegeRevoked)
      target->PlayerPrivileges &= static_cast<uint16_t>(~bit);
    // 4.
    TChannel* channel = channels.GetChannelByID(target->ChannelID);
    // Revoking the registration removes the account itself, so this branch deletes the row where
    // the other one saves it.
    if (number == kRegisteredNumber && action == kPrivilegeRevoked) {
      session.Clients().DBDeleteUser(target);
      // The auto rights go along with the account. Only those actually held are cleared and
      // announced, with id 0 as the server's doing.
      for (uint8_t n : {kAutoOperatorNumber, kAutoVoiceNumber}) {
        const uint16_t autoBit = static_cast<uint16_t>(1u << n);
        if (!(target->ChannelPrivileges & autoBit)) continue;
        target->ChannelPrivileges &= static_cast<uint16_t>(~autoBit);
        CMD_sc_NotifyPlayerChannelPrivilegeChanged(session, targetId, 0, kPrivilegeRevokedByServer, n);
      }
      // No longer registered: nothing is stored, but the channel's own record must forget the rights too.
      if (channel) channels.SetChannelAttribs(channel, target);
    } else {
      // Only an account holder has a row to store; a record without one must never create or overwrite one.
      if (target->IsRegistered()) session.Clients().DBSaveUser(target);
      if (channel) channels.SetChannelAttribs(channel, target);
    }
    // 5.
    DropVoiceRequestIfSpeaking(session, *target);
    // The channel switch does not hold server admins to the sticky bit, so it is cleared once both
    // meet. When a sticky player is made server admin, the notice about the sticky bit goes out
    // before the one about the grant.
    if (target->IsServerAdmin() && (target->PlayerPrivileges & spSticky)) {
      target->PlayerPrivileges &= static_cast<uint16_t>(~spSticky);
      CMD_sc_NotifyPlayerPrivilegesChanged(session, targetId, 0, kPrivilegeRevoked, kStickyNumber);
    }
    // 6.
    CMD_sc_NotifyPlayerPrivilegesChanged(session, targetId, sender->PlayerID, action, number);
    // 7.
    if (number == kServerAdminNumber && (grant || action == kPrivilegeRevoked) && GetSettings().Log.sa)
      session.WriteLogFmt(lmtALL, lmdInfo,
                          {sender->NickName.str(), sender->LoginName.str(), target->NickName.str(),
                           target->LoginName.str(), sender->AccountID, target->AccountID},
                          grant ? "serveradmin granted by [Nick: %1, LoginName: %2, DBID: %5] for [Nick: %3, "
                                  "LoginName: %4, DBID: %6] "
                                : "serveradmin revoked by [Nick: %1, LoginName: %2, DBID: %5] for [Nick: %3, "
                                  "LoginName: %4, DBID: %6] ",
                          "SALog");
  });
}

// --------------------------------------------------------------- accounts

void CMD_cs_PlayerRegister(TVXUDPListener& session, TPacket& packet) {
  // Turns the sender's own session into a registered one. The privilege bits change only after the
  // account has been added, so a failure leaves him unregistered.
  GuardHandler(session, "CMD_cs_PlayerRegister", [&] {
    TClient* player = session.CurrentClient;
    if (!player) return;
    if (player->IsRegistered()) return session.ErrorReply(rcAlreadyRegistered);
    // Either source is enough: the permission of his group, or the spAllowRegister bit given to
    // him personally.
    if (!HasPermission(player, upPrivilegeRegisterSelfByDefault, GroupTable(session)) &&
        !(player->PlayerPrivileges & spAllowRegister))
      return session.ErrorReply(rcNotAllowedToRegister);
    // The two texts start 30 bytes apart, at 24 and 54.
    const std::string loginName = ReadShortAt(packet, 24);
    const std::string password = ReadShortAt(packet, 54);
    // An account without a name could never be logged in to.
    if (Trim(loginName).empty()) return session.ErrorReply(rcBadArgument);
    // Trim serves only the test above; the name is passed on as it was read, including blanks
    // around it.
    player->LoginName = loginName;
    player->Password = password;
    const int result = session.Clients().DBAddUser(player);
    if (result < 0) {
      // Takes back what was filled in before the attempt, so the client does not keep the name,
      // password or id of an account that was not created.
      player->LoginName.clear();
      player->Password.clear();
      player->AccountID = 0;
      return session.ErrorReply(result);
    }
    player->PlayerPrivileges |= spRegistered;
    // The personal permission is used up by one registration.
    player->PlayerPrivileges &= static_cast<uint16_t>(~spAllowRegister);
    // Runs after spRegistered is set, so the channel records are updated for a player who now
    // counts as registered.
    session.Channels().UpdatePlayerChannelAttribs(player);
    // CMD_sc_PlayerRegisterComplete
    CMD_sc_NotifyPlayerPrivilegesChanged(session, player->PlayerID, 0, kPrivilegeGrantedByServer, kRegisteredNumber);
  });
}

void CMD_cs_PlayerAdminRegister(TVXUDPListener& session, TPacket& packet) {
  // Creates an account for somebody else. A temporary client carries the data to DBAddUser and is
  // not entered among the session's clients.
  GuardHandler(session, "CMD_cs_PlayerAdminRegister", [&] {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    if (!HasPermission(sender, upPrivilegeAdminPlayerRegister, GroupTable(session)))
      return session.ErrorReply(rcInsufficientPermission);
    TClientPtr account = NewClient();
    if (!account) return;
    account->LoginName = ReadShortAt(packet, 24);
    account->Password = ReadShortAt(packet, 54);
    if (ReadU8At(packet, 84) != 0) account->PlayerPrivileges = spServerAdmin;
    // Preset to the error for a blank name, in which case DBAddUser is not called.
    int result = rcBadArgument;
    if (!Trim(account->LoginName.str()).empty()) result = session.Clients().DBAddUser(account.get());
    // Released before the result is looked at, so the error and the success path both free it.
    FreeAndClearClient(account);
    if (result < 0) return session.ErrorReply(result);
    session.Send(NewCommandPacket(ccPlayerAdminRegisteredOK, sender->ConnectionID, sender->PlayerID));
  });
}

// ----------------------------------------------------------- mute, bandwidth

void CMD_cs_PlayerMutePlayer(TVXUDPListener& session, TPacket& packet) {
  // Changes the sender's own mute list and replies to him alone; the muted player is not told.
  GuardHandler(session, "CMD_cs_PlayerMutePlayer", [&] {
    TClient* player = session.CurrentClient;
    if (!player) return;
    const uint32_t mutedId = ReadU32At(packet, 24);
    const bool mute = ReadU8At(packet, 28) != 0;
    // The two list calls report in opposite senses: adding returns true when the entry was added,
    // removing returns true when nothing was removed, hence the negation. Unmuting an id that is
    // not listed gives true, so changed is false and the reply is 1.
    const bool changed = mute ? AddToPlayerMuteList(player, mutedId) : !RemoveFromPlayerMuteList(player, mutedId);
    // Mute answers 1 when added; unmute answers 0 when removed.
    const uint8_t result = mute ? (changed ? 1 : 0) : (changed ? 0 : 1);
    TPacketPtr reply = NewCommandPacket(ccPlayerMutePlayerReply, player->ConnectionID, player->PlayerID);
    reply->WriteU32(mutedId);
    reply->WriteU8(result);
    session.Send(std::move(reply));
  });
}

void CMD_cs_PlayerSetUploadBandwidth(TVXUDPListener& session, TPacket& packet) {
  // The value is kept on the client and also handed to the packet buffer under the player's id, so
  // the two must be changed together.
  GuardHandler(session, "CMD_cs_PlayerSetUploadBandwidth", [&] {
    TClient* player = session.CurrentClient;
    if (!player) return;
    player->Bandwidth = ReadI32At(packet, 24);
    session.Buffer().SetPlayerBandwidth(player->PlayerID, player->Bandwidth);
  });
}

}  // namespace vx
