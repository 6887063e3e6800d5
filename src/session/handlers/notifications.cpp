#include "session/handlers/notifications.h"

#include <functional>
#include <vector>

#include "session/loop/dispatch_table.h"
#include "session/loop/session_context.h"
#include "session/model/channels.h"
#include "session/model/client_record.h"
#include "session/model/clients.h"

namespace vx {

namespace {

TPacketPtr NewNotification(uint16_t code, const TClient& receiver) {
  return NewCommandPacket(code, receiver.ConnectionID, receiver.PlayerID);
}

// Calls visit(receiver) for every client that sees the subject, in registry order, the subject himself
// included unless skipSubject.
void ForEachInScope(TSessionContext& session, TClient* subject, const std::function<void(TClient& receiver)>& visit,
                    bool skipSubject) REQUIRES_EVENT_LOCKS(session) {
  // The server type is read once, not per receiver: it sits behind the settings lock.
  const bool clanServer = session.Server.ServerType() & stClanServer;
  for (size_t i = 0; i < session.Clients().Count(); ++i) {
    TClient* receiver = session.Clients().ClientAt(i);
    if ((skipSubject && receiver == subject) || IsPendingLogin(receiver) ||
        !InScope(clanServer, session.Channels(), subject, receiver))
      continue;
    visit(*receiver);
  }
}

// Sends build(receiver) to every client that sees the player: the player himself included unless
// skipSubject, and with closeSubject his connection closes after his copy.
void SendToScope(TSessionContext& session, TClient* subject,
                 const std::function<TPacketPtr(const TClient& receiver)>& build, bool skipSubject = false,
                 bool closeSubject = false) REQUIRES_EVENT_LOCKS(session) {
  // One hold of the transport lock and one wake-up of the sender for the lot: a login or departure
  // notice goes to everyone, and one lock per copy would have the sender and this thread take turns.
  std::vector<TPacketPtr> copies;
  copies.reserve(session.Clients().Count());
  TPacketPtr own;
  ForEachInScope(
      session, subject,
      [&](TClient& receiver) {
        if (closeSubject && &receiver == subject)
          own = build(receiver);
        else
          copies.push_back(build(receiver));
      },
      skipSubject);
  session.Buffer().SendToPlayers(copies);
  if (own) session.Send(std::move(own), true);
}

}  // namespace

void WritePlayerEntry(TPacketMemoryStream& stream, const TClient& client) {
  namespace E = wire::player_entry;
  const int32_t base = stream.Position();
  stream.WriteField(E::PlayerID.At(base), client.PlayerID);
  stream.WriteField(E::ChannelID.At(base), client.ChannelID);
  stream.WriteField(E::ChannelPrivileges.At(base), client.ChannelPrivileges);
  stream.WriteField(E::PlayerPrivileges.At(base), client.PlayerPrivileges);
  stream.WriteField(E::PlayerFlags.At(base), client.PlayerFlags);
  stream.WriteField(E::NickName.At(base), client.NickName.str());
}

void WriteChannelEntry(TPacketMemoryStream& stream, const TChannel& channel) {
  namespace E = wire::channel_entry;
  const int32_t base = stream.Position();
  stream.WriteField(E::ID.At(base), channel.Id);
  stream.WriteField(E::Flags.At(base), channel.Flags);
  stream.WriteField(E::Codec.At(base), channel.Codec);
  stream.WriteField(E::ParentID.At(base), channel.ParentId);
  stream.WriteField(E::Order.At(base), channel.Order);
  stream.WriteField(E::MaxUsers.At(base), channel.MaxUsers);
  stream.WriteField(E::Name.At(base), channel.Name);
  stream.WriteCString(channel.Topic);
  stream.WriteCString(channel.Description);
}

void WriteGroupPrivileges(TPacketMemoryStream& stream, TBytesField field, const TGroupPrivileges& table) {
  static_assert(sizeof(TGroupPrivileges) == kGroupPrivilegesSize, "the groups' sets follow each other");
  stream.SetPosition(field.Offset);
  for (const TPermissionSet& group : table) stream.Write(group.data(), static_cast<int32_t>(group.size()));
}

bool InScope(bool clanServer, TChannels& channels, const TClient* subject, const TClient* observer) {
  if (clanServer) return true;
  if (!subject || !observer || subject->Leaving) return false;
  const TChannel* a = channels.GetChannelByID(subject->ChannelID);
  const TChannel* b = channels.GetChannelByID(observer->ChannelID);
  if (!a || !b) return false;
  if (!a->IsTopLevel() && !channels.GetChannelByID(a->ParentId)) return false;
  if (!b->IsTopLevel() && !channels.GetChannelByID(b->ParentId)) return false;
  return channels.GetTopChannelId(a->Id) == channels.GetTopChannelId(b->Id);
}

// ---------------------------------------------------------------- builders

TPacketPtr NewPlayerListPacket(uint16_t code, const TClient& receiver) {
  TPacketPtr packet = NewNotification(code, receiver);
  packet->WriteField(wire::player_list::Count, 0);
  packet->WriteZeros(kPlayerListSlots * kPlayerEntrySize);
  return packet;
}

int32_t PlayerListCount(TPacket& packet) { return static_cast<int32_t>(wire::player_list::Count.Get(packet.Memory())); }

bool AddPlayerListEntry(TPacket& packet, const TClient& entry) {
  const int32_t count = PlayerListCount(packet);
  packet.SetPosition(wire::player_list::Entries + count * kPlayerEntrySize);
  WritePlayerEntry(packet, entry);
  wire::player_list::Count.Put(packet.Memory(), static_cast<uint32_t>(count + 1));
  return count + 1 >= kPlayerListSlots;
}

void SendPlayerList(TSessionContext& session, TClient& receiver, uint16_t code,
                    const std::function<bool(const TClient& entry)>& include) REQUIRES_EVENT_LOCKS(session) {
  TPacketPtr packet;
  for (size_t i = 0; i < session.Clients().Count(); ++i) {
    const TClient* entry = session.Clients().ClientAt(i);
    if (!include(*entry)) continue;
    if (!packet) packet = NewPlayerListPacket(code, receiver);
    if (AddPlayerListEntry(*packet, *entry)) session.Send(std::move(packet));
  }
  if (packet) session.Send(std::move(packet));
}

TPacketPtr BuildPlayerLeftNotice(const TClient& receiver, uint32_t playerId, uint16_t reason, uint32_t value,
                                 const std::string& text) {
  namespace L = wire::player_left;
  TPacketPtr packet = NewNotification(ncPlayerLeftScope, receiver);
  packet->WriteField(L::PlayerID, playerId);
  packet->WriteField(L::Reason, reason);
  packet->WriteField(L::Value, value);
  packet->WriteField(L::Text, text);
  return packet;
}

TPacketPtr BuildPlayerKickedFromChannel(const TClient& receiver, uint32_t playerId, int32_t oldChannel,
                                        int32_t newChannel, uint16_t channelPrivileges, const std::string& reason) {
  namespace L = wire::player_kicked_from_channel;
  TPacketPtr packet = NewNotification(ncPlayerKickedFromChannel, receiver);
  packet->WriteField(L::PlayerID, playerId);
  packet->WriteField(L::OldChannelID, oldChannel);
  packet->WriteField(L::NewChannelID, newChannel);
  packet->WriteField(L::ChannelPrivileges, channelPrivileges);
  packet->WriteField(L::Reason, reason);
  return packet;
}

TPacketPtr BuildPlayerRequestedVoice(const TClient& receiver, uint32_t playerId, const std::string& text) {
  TPacketPtr packet = NewNotification(ncPlayerRequestedVoice, receiver);
  packet->WriteField(wire::player_requested_voice::PlayerID, playerId);
  packet->WriteField(wire::player_requested_voice::Text, text);
  return packet;
}

TPacketPtr BuildTextMessage(uint32_t connectionId, uint32_t receiverId, uint32_t senderId, uint8_t targetKind,
                            const std::string& senderName, const std::string& text) {
  namespace L = wire::text_message;
  TPacketPtr packet = NewCommandPacket(ncTextMessage, connectionId, receiverId);
  packet->WriteField(L::SenderID, senderId);
  packet->WriteField(L::Kind, targetKind);
  packet->WriteField(L::SenderName, senderName);
  packet->WriteField(L::Text, text);
  return packet;
}

// ----------------------------------------------------------------- senders

void CMD_sc_NotifyPlayerEnteredScope(TSessionContext& session, uint32_t playerId) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) return;
    SendToScope(
        session, player,
        [&](const TClient& r) {
          TPacketPtr packet = NewNotification(ncPlayerEnteredScope, r);
          packet->SetPosition(wire::player_entered::Entry);
          WritePlayerEntry(*packet, *player);
          return packet;
        },
        true);
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_NotifyPlayerEnteredScope", e);
  }
}

void CMD_sc_NotifyPlayerLeftScope(TSessionContext& session, uint32_t playerId, uint16_t reason, const std::string& text,
                                  uint32_t value) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player || !player->LoggedIn || player->Leaving) return;
    SendToScope(
        session, player, [&](const TClient& r) { return BuildPlayerLeftNotice(r, playerId, reason, value, text); },
        false, true);
    player->Leaving = true;
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_NotifyPlayerLeftScope", e);
  }
}

void NotifyPlayerQuit(TSessionContext& session, uint32_t playerId) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player || !player->LoggedIn || player->Leaving) return;
    TPendingQuit quit{playerId, {}};
    ForEachInScope(
        session, player, [&](TClient& receiver) { quit.Receivers.push_back(receiver.PlayerID); }, true);
    session.Send(BuildPlayerLeftNotice(*player, playerId, kLeftNormally, 0, ""), true);
    player->Leaving = true;
    if (session.PendingQuits.empty()) session.PendingQuitsSince = std::chrono::steady_clock::now();
    session.PendingQuits.push_back(std::move(quit));
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_NotifyPlayerLeftScope", e);
  }
}

void FlushQuitNotices(TSessionContext& session) REQUIRES_EVENT_LOCKS(session) {
  std::vector<TPendingQuit> quits = std::move(session.PendingQuits);
  session.PendingQuits.clear();
  try {
    for (const TPendingQuit& quit : quits)
      for (uint32_t id : quit.Receivers)
        if (TClient* receiver = session.Clients().GetClient(id); receiver && !receiver->Leaving)
          session.Send(BuildPlayerLeftNotice(*receiver, quit.PlayerID, kLeftNormally, 0, ""));
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_NotifyPlayerLeftScope", e);
  }
}

void CMD_sc_NotifyPlayerKickedFromChannel(TSessionContext& session, uint32_t playerId, int32_t oldChannel,
                                          int32_t newChannel, const std::string& reason) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) return;
    SendToScope(session, player, [&](const TClient& r) {
      return BuildPlayerKickedFromChannel(r, playerId, oldChannel, newChannel, player->ChannelPrivileges, reason);
    });
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_NotifyPlayerKickedFromChannel", e);
  }
}

void CMD_sc_NotifyPlayerSwitchedChannel(TSessionContext& session, uint32_t playerId, int32_t oldChannel,
                                        int32_t newChannel) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) return;
    SendToScope(session, player, [&](const TClient& r) {
      namespace L = wire::player_switched_channel;
      TPacketPtr packet = NewNotification(ncPlayerSwitchedChannel, r);
      packet->WriteField(L::PlayerID, playerId);
      packet->WriteField(L::OldChannelID, oldChannel);
      packet->WriteField(L::NewChannelID, newChannel);
      packet->WriteField(L::ChannelPrivileges, player->ChannelPrivileges);
      return packet;
    });
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_NotifyPlayerSwitchedChannel", e);
  }
}

void CMD_sc_NotifyPlayerFlagsChanged(TSessionContext& session, uint32_t playerId) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) return;
    SendToScope(session, player, [&](const TClient& r) {
      TPacketPtr packet = NewNotification(ncPlayerFlagsChanged, r);
      packet->WriteField(wire::player_flags_changed::PlayerID, playerId);
      packet->WriteField(wire::player_flags_changed::PlayerFlags, player->PlayerFlags);
      return packet;
    });
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_NotifyPlayerFlagsChanged", e);
  }
}

void CMD_sc_NotifyPlayerRequestedVoice(TSessionContext& session, uint32_t playerId, const std::string& text)
    REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) return;
    SendToScope(session, player, [&](const TClient& r) { return BuildPlayerRequestedVoice(r, playerId, text); });
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_NotifyPlayerRequestedVoice", e);
  }
}

namespace {
void SendPrivilegeNotice(TSessionContext& session, uint16_t code, const char* name, uint32_t playerId, uint32_t by,
                         uint8_t action, uint8_t number) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) return;
    SendToScope(session, player, [&](const TClient& r) {
      namespace L = wire::privilege_changed;
      TPacketPtr packet = NewNotification(code, r);
      packet->WriteField(L::PlayerID, playerId);
      packet->WriteField(L::Action, action);
      packet->WriteField(L::Number, number);
      packet->WriteField(L::By, by);
      return packet;
    });
  } catch (const std::exception& e) {
    session.LogHandlerError(name, e);
  }
}
}  // namespace

void CMD_sc_NotifyPlayerChannelPrivilegeChanged(TSessionContext& session, uint32_t playerId, uint32_t by,
                                                uint8_t action, uint8_t number) REQUIRES_EVENT_LOCKS(session) {
  SendPrivilegeNotice(session, ncPlayerChannelPrivilegeChanged, "CMD_sc_NotifyPlayerChannelPrivilegeChanged", playerId,
                      by, action, number);
}

void CMD_sc_NotifyPlayerPrivilegesChanged(TSessionContext& session, uint32_t playerId, uint32_t by, uint8_t action,
                                          uint8_t number) REQUIRES_EVENT_LOCKS(session) {
  SendPrivilegeNotice(session, ncPlayerPrivilegesChanged, "CMD_sc_NotifyPlayerPrivilegesChanged", playerId, by, action,
                      number);
}

void CMD_sc_NotifyPlayerMovedToChannel(TSessionContext& session, uint32_t playerId, uint32_t by,
                                       uint16_t channelPrivileges, int32_t newChannel, int32_t oldChannel)
    REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) return;
    SendToScope(session, player, [&](const TClient& r) {
      namespace L = wire::player_moved;
      TPacketPtr packet = NewNotification(ncPlayerMovedToChannel, r);
      packet->WriteField(L::PlayerID, playerId);
      packet->WriteField(L::OldChannelID, oldChannel);
      packet->WriteField(L::NewChannelID, newChannel);
      packet->WriteField(L::By, by);
      packet->WriteField(L::ChannelPrivileges, channelPrivileges);
      return packet;
    });
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_NotifyPlayerMovedToChannel", e);
  }
}

void CMD_sc_NotifyPlayersInSwitchedChannel(TSessionContext& session, uint32_t playerId) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) return;
    const bool clanServer = session.Server.ServerType() & stClanServer;
    SendPlayerList(session, *player, ncPlayersInSwitchedChannel,
                   [&](const TClient& other) REQUIRES_EVENT_LOCKS(session) {
                     return &other != player && InScope(clanServer, session.Channels(), player, &other);
                   });
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_NotifyPlayersInSwitchedChannel", e);
  }
}

void CMD_sc_NotifyChannelDestroyed(TSessionContext& session, int32_t channelId, uint32_t by)
    REQUIRES_EVENT_LOCKS(session) {
  try {
    for (size_t i = 0; i < session.Clients().Count(); ++i) {
      TClient* receiver = session.Clients().ClientAt(i);
      if (IsPendingLogin(receiver)) continue;
      TPacketPtr packet = NewNotification(ncChannelDestroyed, *receiver);
      packet->WriteField(wire::channel_destroyed::ChannelID, static_cast<uint16_t>(channelId));
      packet->WriteField(wire::channel_destroyed::By, by);
      session.Send(std::move(packet));
    }
  } catch (const std::exception& e) {
    session.LogHandlerError("CMD_sc_NotifyChannelDestroyed", e);
  }
}

void DEBUGMessageToALLServerADMINS(TSessionContext& session, const std::string& text) REQUIRES_EVENT_LOCKS(session) {
  try {
    for (size_t i = 0; i < session.Clients().Count(); ++i) {
      TClient* receiver = session.Clients().ClientAt(i);
      if (!receiver->IsServerAdmin() || IsPendingLogin(receiver)) continue;
      session.Send(
          BuildTextMessage(receiver->ConnectionID, receiver->PlayerID, kServerSenderId, kTextToPlayer, "SERVER", text));
    }
  } catch (const std::exception& e) {
    session.LogHandlerError("DEBUGMessageToALLServerADMINS", e);
  }
}

void RegisterLoopNotices(TDispatchTable& table) {
  TLoopNotices notices;
  notices.PlayerLeftScope = CMD_sc_NotifyPlayerLeftScope;
  notices.ChannelDestroyed = CMD_sc_NotifyChannelDestroyed;
  notices.ToServerAdmins = DEBUGMessageToALLServerADMINS;
  notices.FlushQuits = FlushQuitNotices;
  table.SetNotices(notices);
}

}  // namespace vx
