#include "session/loop/session_context.h"

#include "config/settings.h"
#include "platform/text_utils.h"
#include "session/loop/error_packet.h"
#include "session/loop/login_guard.h"
#include "session/model/channels.h"
#include "session/model/clients.h"

namespace vx {

namespace {
constexpr int kMaxSweeps = 1001;

bool QualifiesForRemoval(TChannels& channels, const TChannel* channel) REQUIRES(channels) {
  return channel && !channel->IsRegistered() && channel->IsTopLevel() && !channels.CheckChannelTreeForPlayers(channel);
}
}  // namespace

TSessionContext::TSessionContext(TSessionServer& server, const TDispatchTable& table) : Server(server), Table(table) {}

TSessionContext::~TSessionContext() = default;

TLoginGuard& TSessionContext::Logins() {
  if (!logins_) {
    const TSettings settings = GetSettings();
    logins_ = std::make_unique<TLoginGuard>(Server.ServerID, Server.Storage, Buffer(), settings.Spam.login_replies,
                                            settings.Spam.account_failures);
  }
  return *logins_;
}

size_t TSessionContext::AccountChecksOutstanding() const { return logins_ ? logins_->Outstanding() : 0; }

void TSessionContext::WriteLog(TLogMessageType type, TLogMessageDepth depth, const std::string& text,
                               const std::string& category) const {
  Log(type, depth, Cut(category, 99), "SID: " + std::to_string(ServerID) + " " + text);
}

void TSessionContext::WriteLogFmt(TLogMessageType type, TLogMessageDepth depth, const TLogArgs& args,
                                  const std::string& format, const std::string& category) const {
  WriteLog(type, depth, FormatArgs(format, args), category);
}

void TSessionContext::LogHandlerError(const std::string& handler, const std::exception& e) const {
  WriteLog(lmtERROR, lmdAll, handler + " Exception: " + ExceptionClassName(e) + "." + e.what());
}

void TSessionContext::Send(TPacketPtr packet, bool closeAfter) { Buffer().SendToPlayer(std::move(packet), closeAfter); }

void TSessionContext::ErrorReply(int32_t code) {
  if (!CurrentClient || !EventPacket || !EventPacket->IsCommand()) return;
  auto header = EventPacket->CommandHeader();
  CMD_sc_ErrorPacket(Buffer(), *CurrentClient, code, header.PacketType(), header.SequenceNr(), ServerID);
}

void TSessionContext::NotifyPlayerLeftScope(uint32_t playerId, uint16_t reason, const std::string& text,
                                            uint32_t value) {
  if (auto notice = Table.Notices().PlayerLeftScope) notice(*this, playerId, reason, text, value);
}

void TSessionContext::NotifyServerAdmins(const std::string& text) {
  if (auto notice = Table.Notices().ToServerAdmins) notice(*this, text);
}

void TSessionContext::FlushQuitNotices() {
  if (auto flush = Table.Notices().FlushQuits) flush(*this);
}

// ------------------------------------------------------ empty channels

bool TSessionContext::RemoveChannel(TChannel* channel, uint32_t by) {
  if (ChannelRows().DeleteChannelTree(Channels(), channel->Id) != 0) return false;
  std::vector<int32_t> removed = Channels().ChangedChannels;
  if (auto notice = Table.Notices().ChannelDestroyed)
    for (int32_t id : removed) notice(*this, id, by);
  return true;
}

void TSessionContext::ClearChannelUp(int32_t channelId) {
  if (channelId >= 0) {
    try {
      TChannel* channel = Channels().GetChannelByID(channelId);
      if (QualifiesForRemoval(Channels(), channel)) RemoveChannel(channel, CurrentClient ? CurrentClient->PlayerID : 0);
      return;
    } catch (const std::exception& e) {
      WriteLog(lmtERROR, lmdAll,
               "ClearChannelUp -1- Exception: " + ExceptionClassName(e) + "." + ExceptionClassName(e) + "." + e.what());
    }
  }
  try {
    for (int walk = 0; walk < kMaxSweeps; ++walk) {
      bool deleted = false;
      for (size_t i = Channels().Count(); i-- > 0;) {
        TChannel* channel = Channels().ChannelAt(i);
        if (QualifiesForRemoval(Channels(), channel) && RemoveChannel(channel, 0)) {
          deleted = true;
          break;
        }
      }
      if (!deleted) break;
    }
  } catch (const std::exception& e) {
    WriteLog(lmtERROR, lmdAll,
             "ClearChannelUp -2- Exception: " + ExceptionClassName(e) + "." + ExceptionClassName(e) + "." + e.what());
  }
}

}  // namespace vx
