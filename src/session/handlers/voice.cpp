#include "session/handlers/voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "common/packet_buffer.h"
#include "config/settings.h"
#include "platform/date_time.h"
#include "platform/text_utils.h"
#include "session/handlers/command_support.h"
#include "session/handlers/notifications.h"
#include "session/model/channels.h"
#include "session/model/result_codes.h"

namespace vx {

namespace {

constexpr const char* kVoiceCategory = "UDP VOICE";
constexpr int32_t kTextBacklogLimit = TCustomPacketBuffer::MaxQueuedCommands / 2;

// The VOICES2C header shared by every copy of one incoming datagram; each listener's copy differs
// only in its ids (and, for whispers, the target kind). The copies are handed to the transport together
// by Flush, in the order they were made, so that the sender is woken once per incoming datagram.
class TVoiceRelay {
 public:
  // listeners: how many copies there may be, so that collecting them takes one allocation, not one per doubling.
  TVoiceRelay(TSessionContext& session, TPacket& incoming, const TClient& speaker, const uint8_t* payload,
              int32_t length, size_t listeners)
      : session_(session), payload_(payload), length_(length), receivedNs_(incoming.ReceivedNs) {
    copies_.reserve(listeners);
    TVoiceC2SHeader in = incoming.VoiceC2SHeader();
    TVoiceS2CHeader out(header_);
    out.SetPacketClass(pcVoiceS2C);
    out.SetVoiceTarget(in.VoiceTarget());
    out.SetVoiceAttr(in.VoiceAttr());
    out.SetVoiceCounter(in.VoiceCounter());  // the transport puts the listener's own counter here
    out.SetVoiceExtra(in.VoiceExtra());
    out.SetSpeakerID(speaker.PlayerID);
    out.SetSpeakerCounter(in.VoiceCounter());
  }

  void SendTo(const TClient& listener) { SendTo(listener, TVoiceS2CHeader(header_).VoiceTarget()); }
  void SendTo(const TClient& listener, uint8_t target) {
    auto packet = std::make_unique<TPacket>();
    packet->SetCapacity(VoiceS2CHeaderSize + length_);  // one buffer, no growth while writing
    TVoiceS2CHeader h(header_);
    h.SetVoiceTarget(target);
    h.SetConnectionID(listener.ConnectionID);
    h.SetPlayerID(listener.PlayerID);
    packet->Write(header_, VoiceS2CHeaderSize);
    if (length_ > 0) packet->Write(payload_, length_);
    packet->ReceivedNs = receivedNs_;
    copies_.push_back(std::move(packet));
  }
  void Flush() {
    if (!copies_.empty()) session_.Buffer().SendToPlayers(copies_);
  }

 private:
  TSessionContext& session_;
  std::vector<TPacketPtr> copies_;
  uint8_t header_[VoiceS2CHeaderSize] = {};
  const uint8_t* payload_;
  int32_t length_;
  int64_t receivedNs_;
};

bool Hears(const TClient& listener, const TClient& speaker) {
  // A kicked or banned player hears nothing more while his connection closes.
  return !listener.Leaving && !(listener.PlayerFlags & kFlagNoVoice) && !IsMuted(&listener, speaker.PlayerID);
}

// The payload from offset to the end, cut to the relay's limit; warns (when a text is given) if cut.
int32_t PayloadLength(TSessionContext& session, const TPacket& packet, int32_t offset, const char* warning)
    REQUIRES_EVENT_LOCKS(session) {
  int32_t length = std::max(0, packet.Size() - offset);
  if (length > kMaxVoicePayload) {
    if (warning) session.WriteLog(lmtWARNING, lmdAll, warning, kVoiceCategory);
    length = kMaxVoicePayload;
  }
  return length;
}

// 404 about the player; his address only for a server admin.
TPacketPtr BuildConnectionInfoReply(TSessionContext& session, const TClient& requester, const TClient& player)
    REQUIRES_EVENT_LOCKS(session) {
  namespace L = wire::connection_info_reply;
  const TConnectionInfo info = session.Buffer().GetConnectionInfo(player.PlayerID);
  const bool admin = requester.IsServerAdmin();
  const TDateTime now = Now();
  TPacketPtr reply = NewCommandPacket(ccInfoReplyPlayerConnectionInfo, requester.ConnectionID, requester.PlayerID);
  reply->WriteField(L::PlayerID, player.PlayerID);
  reply->WriteField(L::OnlineSeconds, static_cast<uint32_t>(SecondsDiff(now, player.LoginTime)));
  reply->WriteField(L::PacketLoss, info.PacketLoss);
  reply->WriteField(L::Ping, info.Ping);
  reply->WriteField(L::IdleSeconds, static_cast<uint32_t>(SecondsDiff(now, player.LastActivity)));
  for (int32_t i = 0; i < L::ClientVersion.Length; ++i)
    reply->WriteField(L::ClientVersion[i], player.ClientVersion[static_cast<size_t>(i)]);
  reply->WriteField(L::PacketsSent, info.PacketsSent);
  reply->WriteField(L::BytesSent, info.BytesSent);
  reply->WriteField(L::PacketsReceived, info.PacketsReceived);
  reply->WriteField(L::BytesReceived, info.BytesReceived);
  reply->WriteField(L::Address, admin ? info.PeerIP : std::string());
  reply->WriteField(L::Port, admin ? info.PeerPort : 0);
  reply->WriteField(L::LoginName, player.LoginName.str());
  reply->WriteField(L::ChannelID, player.ChannelID);
  reply->WriteField(L::ChannelPrivileges, player.ChannelPrivileges);
  reply->WriteField(L::PlayerPrivileges, player.PlayerPrivileges);
  reply->WriteField(L::ClientInfo2, player.ClientInfo2.str());
  return reply;
}

// 406: the server's version, uptime and traffic.
TPacketPtr BuildServerInfoReply(TSessionContext& session, const TClient& requester) REQUIRES_EVENT_LOCKS(session) {
  namespace L = wire::server_info_reply;
  const TServerSettings settings = session.Server.GetSettings();
  const TTransportStatistics stats = session.Buffer().GetStatistics();
  auto rate = [](float value) { return static_cast<uint32_t>(std::lround(value)); };
  TPacketPtr reply = NewCommandPacket(ccInfoReplyServerInfo, requester.ConnectionID, requester.PlayerID);
  const long long uptime = SecondsDiff(Now(), session.Server.StartTime);
  reply->WriteField(L::UptimeSeconds, static_cast<uint64_t>(std::max<long long>(0, uptime)));
  reply->WriteField(L::ServerVersion[0], settings.VersionMajor);
  reply->WriteField(L::ServerVersion[1], settings.VersionMinor);
  reply->WriteField(L::ServerVersion[2], settings.VersionRelease);
  reply->WriteField(L::ServerVersion[3], settings.VersionBuild);
  reply->WriteField(L::Players, static_cast<uint32_t>(session.Clients().Count()));
  reply->WriteField(L::PacketsSent, stats.PacketsSent);
  reply->WriteField(L::BytesSent, stats.BytesSent);
  reply->WriteField(L::PacketsReceived, stats.PacketsReceived);
  reply->WriteField(L::BytesReceived, stats.BytesReceived);
  reply->WriteField(L::ReceiveRateSecond, rate(stats.ReceiveRateSecond));
  reply->WriteField(L::SendRateSecond, rate(stats.SendRateSecond));
  reply->WriteField(L::ReceiveRateMinute, rate(stats.ReceiveRateMinute));
  reply->WriteField(L::SendRateMinute, rate(stats.SendRateMinute));
  reply->WriteField(L::Logins, static_cast<uint32_t>(session.Server.LoginCount.load()));
  reply->WriteField(L::Reserved, 0);
  return reply;
}

}  // namespace

void RegisterVoiceHandlers(TDispatchTable& table) {
  table.SetVoice(0, ProgressVoiceData_SendVoiceDataToChannel);
  table.SetVoice(1, ProgressVoiceData_SendVoiceDataWhisper);
  table.SetVoice(2, ProgressVoiceData_SendVoiceDataToParentChannel);
  table.SetCommand(ccInfoRequestPlayerConnectionInfo, CMD_cs_InfoRequestPlayerConnectionInfoOnId);
  table.SetCommand(ccInfoRequestServerInfo, CMD_cs_InfoRequestServerInfo);
  table.SetCommand(ccInfoSendText, CMD_cs_InfoSendText);
}

bool MaySpeakInChannel(TSessionContext& session, const TClient* speaker, const TChannel* target)
    REQUIRES_EVENT_LOCKS(session) {
  if (!speaker || !target) return false;
  if (IsPublicServer(session) && target->Id != speaker->ChannelID) {
    const TChannel* own = session.Channels().GetChannelByID(speaker->ChannelID);
    if (!own) return false;
    if (own->ParentId != target->ParentId && own->ParentId != target->Id) return false;
  }
  if (target->IsModerated()) {
    const bool heard =
        (speaker->ChannelPrivileges & (cpChannelAdmin | cpOperator | cpVoice)) || speaker->IsServerAdmin();
    if (!heard) return false;
  }
  return true;
}

// ------------------------------------------------------------------ voice

void ProgressVoiceData_SendVoiceDataToChannel(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* speaker = session.CurrentClient;
    if (!speaker) return;
    const int32_t length = PayloadLength(session, packet, VoiceC2SHeaderSize, nullptr);
    TChannel* channel = session.Channels().GetChannelByID(speaker->ChannelID);
    if (!channel) return;
    // The speaker's conditions do not depend on the listener: decide them once.
    if (!speaker->LoggedIn) return;
    if (!MaySpeakInChannel(session, speaker, channel)) return session.Server.Statistics.VoiceDroppedMuted.Add();
    TVoiceRelay relay(session, packet, *speaker, packet.Memory() + VoiceC2SHeaderSize, length,
                      channel->Clients.Count());
    for (size_t i = 0; i < channel->Clients.Count(); ++i) {
      const TClient* listener = channel->Clients.At(i)->Client;
      if (!listener || listener == speaker || !Hears(*listener, *speaker)) continue;
      relay.SendTo(*listener);
    }
    relay.Flush();
  } catch (const std::exception& e) {
    session.LogHandlerError("ProgressVoiceData_SendVoiceDataToChannel", e);
  }
}

void ProgressVoiceData_SendVoiceDataToParentChannel(TSessionContext& session, TPacket& packet)
    REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* speaker = session.CurrentClient;
    if (!speaker) return;
    const int32_t length = PayloadLength(session, packet, VoiceC2SHeaderSize,
                                         "ProgressVoiceData_SendVoiceDataToParentChannel, invalid packet size");
    TChannel* channel = session.Channels().GetChannelByID(speaker->ChannelID);
    TChannel* parent = channel ? session.Channels().GetMainChannel(channel->Id) : nullptr;
    if (!channel || !parent) {
      session.WriteLog(lmtWARNING, lmdAll,
                       "TVXUDPListener.ProgressVoiceData_SendVoiceDataToParentChannel, unable to get parentchannel",
                       kVoiceCategory);
      return;
    }
    if (!speaker->LoggedIn) return;
    if (!MaySpeakInChannel(session, speaker, parent)) return session.Server.Statistics.VoiceDroppedMuted.Add();
    // The listeners are the members of the speaker's channel.
    TVoiceRelay relay(session, packet, *speaker, packet.Memory() + VoiceC2SHeaderSize, length,
                      channel->Clients.Count());
    for (size_t i = 0; i < session.Clients().Count(); ++i) {
      const TClient* listener = session.Clients().ClientAt(i);
      if (listener == speaker || listener->ChannelID != speaker->ChannelID || !Hears(*listener, *speaker)) continue;
      relay.SendTo(*listener);
    }
    relay.Flush();
  } catch (const std::exception&) {
    // A broken parent-mode datagram is dropped without a word.
  }
}

void ProgressVoiceData_SendVoiceDataWhisper(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  try {
    TClient* speaker = session.CurrentClient;
    if (!speaker || packet.Size() < wire::whisper::TargetCount.End()) return;
    const uint8_t* data = packet.Memory();
    const int32_t count = wire::whisper::TargetCount.Get(data);
    if (count == 0) return;
    const int32_t payloadOffset = wire::whisper::Targets + wire::whisper_target::Size * count;
    if (payloadOffset > packet.Size()) return;  // the target list runs past the end
    const int32_t length =
        PayloadLength(session, packet, payloadOffset, "ProgressVoiceData_SendVoiceDataWhisper, invalid packet size");
    TVoiceRelay relay(session, packet, *speaker, data + payloadOffset, length, static_cast<size_t>(count));

    // Recipients in target order, each once however often the list names him or his channel: a list
    // of 255 equal entries must not turn one datagram into 255 copies.
    std::unordered_set<uint32_t> reached;
    std::unordered_set<int32_t> channelsDone;
    auto deliver = [&](TClient* listener, uint8_t kind) {
      if (!listener || (listener->PlayerFlags & kFlagNoWhispers) || !Hears(*listener, *speaker) || !listener->LoggedIn)
        return;
      if (reached.insert(listener->PlayerID).second) relay.SendTo(*listener, kind);
    };
    for (int32_t t = 0; t < count; ++t) {
      const uint8_t* entry = data + wire::whisper::Targets + wire::whisper_target::Size * t;
      const uint8_t kind = wire::whisper_target::Kind.Get(entry);
      const int32_t id = static_cast<int32_t>(wire::whisper_target::ID.Get(entry));
      if (kind == kWhisperToPlayer) {
        if (static_cast<uint32_t>(id) != speaker->PlayerID)
          deliver(session.Clients().GetClient(static_cast<uint32_t>(id)), kind);
      } else if (kind == kWhisperToChannel) {
        TChannel* channel = session.Channels().GetChannelByID(id);
        if (!channel || !channelsDone.insert(id).second || !MaySpeakInChannel(session, speaker, channel)) continue;
        for (size_t i = 0; i < session.Clients().Count(); ++i) {
          TClient* listener = session.Clients().ClientAt(i);
          if (listener != speaker && listener->ChannelID == id) deliver(listener, kind);
        }
      }
    }
    relay.Flush();
  } catch (const std::exception&) {
    // A broken whisper is dropped without a word.
  }
}

// ------------------------------------------------------------------- text

void CMD_cs_InfoSendText(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_InfoSendText", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* sender = session.CurrentClient;
    if (!sender) return;
    const uint8_t kind = packet.ReadField(wire::send_text::Kind);
    const TGroupPrivileges table = GroupTable(session);
    bool allowed = true;
    int32_t targetId = 0;
    if (kind == kTextToPlayer) {
      targetId = packet.ReadField(wire::send_text::TargetID);
      allowed = HasPermission(sender, upSendTextToPlayer, table);
    } else if (kind == kTextToChannel) {
      targetId = packet.ReadField(wire::send_text::TargetID);
      allowed = HasPermission(sender, upSendTextToAllChannel, table) ||
                (targetId == sender->ChannelID && HasPermission(sender, upSendTextToOwnChannel, table));
    } else if (kind == kTextToAll) {
      allowed = HasPermission(sender, upSendTextToAll, table);
    }
    if (!allowed) {
      session.ErrorReply(rcInsufficientPermission);
      return;
    }
    const std::string text = Cut(packet.ReadField(wire::send_text::Text), kMaxTextMessageLength);
    // The notification names the sender by his own id: the id field of the request is not trusted.
    CMD_sc_NotifyTextMessage(session, text, sender->PlayerID, kind, sender->NickName.str(), targetId);
  });
}

void CMD_sc_NotifyTextMessage(TSessionContext& session, const std::string& text, uint32_t senderId, uint8_t targetKind,
                              const std::string& senderName, int32_t targetId) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_sc_NotifyTextMessage", [&]() REQUIRES_EVENT_LOCKS(session) {
    TChannel* channel = targetKind == kTextToChannel ? session.Channels().GetChannelByID(targetId) : nullptr;
    if (GetSettings().Log.chat) {
      for (const std::string& line : SplitLines(text)) {
        if (targetKind == kTextToAll)
          session.WriteLogFmt(lmtALL, lmdInfo, {senderName, line}, "[to all, from %1] %2", "ChatLog");
        else if (channel)
          session.WriteLogFmt(lmtALL, lmdInfo, {channel->Name, senderName, line}, "[to channel: %1, from %2] %3",
                              "ChatLog");
      }
    }
    for (size_t i = 0; i < session.Clients().Count(); ++i) {
      TClient* receiver = session.Clients().ClientAt(i);
      bool reached = false;
      if (targetKind == kTextToAll)
        reached = true;
      else if (targetKind == kTextToChannel)
        reached = channel && receiver->ChannelID == targetId;
      else if (targetKind == kTextToPlayer)
        reached = receiver->PlayerID == static_cast<uint32_t>(targetId);
      // Chat is what one player can make the server queue for another: a receiver whose backlog is
      // half way to the drop limit misses texts rather than his connection.
      if (!reached || IsPendingLogin(receiver) ||
          session.Buffer().QueuedCommands(receiver->PlayerID) > kTextBacklogLimit)
        continue;
      session.Send(
          BuildTextMessage(receiver->ConnectionID, receiver->PlayerID, senderId, targetKind, senderName, text));
    }
  });
}

// ------------------------------------------------------------ information

void CMD_cs_InfoRequestPlayerConnectionInfoOnId(TSessionContext& session, TPacket& packet)
    REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_InfoRequestPlayerConnectionInfoOnId", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* requester = session.CurrentClient;
    if (!requester) return;
    const uint32_t playerId = packet.ReadField(wire::connection_info_request::PlayerID);
    TClient* player = session.Clients().GetClient(playerId);
    if (!player) {
      session.ErrorReply(rcPlayerIdNotFound);
      return;
    }
    session.Send(BuildConnectionInfoReply(session, *requester, *player));
  });
}

void CMD_cs_InfoRequestServerInfo(TSessionContext& session, TPacket& packet) REQUIRES_EVENT_LOCKS(session) {
  GuardHandler(session, "CMD_cs_InfoRequestServerInfo", [&]() REQUIRES_EVENT_LOCKS(session) {
    TClient* requester = session.CurrentClient;
    if (!requester) return;
    session.Send(BuildServerInfoReply(session, *requester));
  });
}

}  // namespace vx
