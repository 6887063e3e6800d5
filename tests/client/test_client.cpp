#include "test_client.h"

#include <stdexcept>
#include <thread>

#include "common/udp_sender.h"
#include "platform/thread.h"
#include "platform/udp_server.h"

namespace vx::testing {

namespace {

constexpr uint8_t kClientFlags = cfResendCommands | cfKeepAlive;

}  // namespace

// ------------------------------------------------------------------ client

TTestClient::TTestClient(uint16_t serverPort, const std::string& serverIP, const std::string& localIP)
    : serverIP_(serverIP), serverPort_(serverPort) {
  buffer_ = std::make_unique<TCustomPacketBuffer>(bsClient, kClientFlags);
  socket_ = std::make_unique<TUDPServer>();
  TCustomPacketBuffer* buffer = buffer_.get();
  socket_->SetOnRead([buffer](TUDPServer& s, const TUDPDatagram& d) { ReceiveUDPDatagram(buffer, s, d); });
  socket_->SetBindings({{localIP, 0}});
  socket_->SetActive(true);
  localPort_ = socket_->BoundBindings().at(0).Port;
  // The login goes out on a connection filed under player id 0 until the reply names the real ids.
  buffer_->AddConnection(0, 0, localIP, 0, serverPort_, serverIP_);
  sender_ = std::make_unique<TVXUDPSender>(*buffer_, *socket_);
  sender_->Resume();
  events_ = std::make_unique<TThread>([this](TThread&) { EventLoop(); });
  events_->Resume();
}

TTestClient::~TTestClient() { Close(); }

void TTestClient::Close() {
  if (closed_) return;
  closed_ = true;
  buffer_->MarkStopped(1);
  buffer_->MarkStopped(0);
  sender_->Stop();
  events_->Terminate();
  events_->WaitFor();
  socket_->SetOnRead(nullptr);
  socket_->SetActive(false);
}

void TTestClient::EventLoop() {
  for (;;) {
    uint32_t playerId = 0;
    TPacketEventKind kind = PacketEvent;
    TPacketPtr packet;
    try {
      buffer_->NextEvent(playerId, kind, packet);
    } catch (...) {
      continue;
    }
    if (kind == TerminateEvent) return;
    // Time-outs of the local connection are the test's business: it looks at what arrived.
    if (kind == PacketEvent && packet) HandleDatagram(std::move(packet));
  }
}

void TTestClient::HandleDatagram(TPacketPtr packet) {
  TLoginReply reply;
  if (client::ParseLoginReply(packet->Memory(), static_cast<size_t>(packet->Size()), reply)) {
    uint32_t key;
    {
      std::lock_guard guard(lock_);
      key = connectionKey_;
    }
    if (key == 0 && reply.PlayerID != 0) {
      try {
        buffer_->RekeyConnection(0, reply.PlayerID, reply.ConnectionID);
        key = reply.PlayerID;
      } catch (const std::exception&) {
      }
    }
    std::lock_guard guard(lock_);
    connectionKey_ = key;
    if (!reply_) reply_ = reply;
    changed_.notify_all();
    return;
  }
  if (TReceivedCommand command; TReceivedCommand::FromPacket(*packet, command)) {
    std::lock_guard guard(lock_);
    if (command.Code == client::tcChannelList) {
      for (auto& c : command.ChannelEntries()) channels_.push_back(c);
    } else if (command.Code == client::tcPlayerList) {
      ++playerListPackets_;
      for (auto& e : command.PlayerEntries()) players_.push_back(e);
    } else if (command.Code == client::tcLoginEnd) {
      loggedIn_ = true;
    }
    commands_.push_back(std::move(command));
    changed_.notify_all();
    return;
  }
  if (TReceivedVoice v; TReceivedVoice::FromPacket(*packet, v)) {
    std::lock_guard guard(lock_);
    voice_.push_back(std::move(v));
    changed_.notify_all();
  }
}

bool TTestClient::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock guard(lock_);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Short slices: some conditions change without a notification.
    changed_.wait_for(guard, 20ms);
  }
  return true;
}

// ------------------------------------------------------------------- login

std::optional<TLoginReply> TTestClient::SendLogin(const TLoginRequest& request, std::chrono::milliseconds timeout) {
  buffer_->SendToPlayer(client::BuildLoginRequest(request));
  WaitUntil([&] { return reply_.has_value(); }, timeout);
  std::lock_guard guard(lock_);
  return reply_;
}

void TTestClient::Ids(uint32_t& connectionId, uint32_t& playerId) const {
  std::lock_guard guard(lock_);
  connectionId = reply_ ? reply_->ConnectionID : 0;
  playerId = connectionKey_;
}

void TTestClient::SendJoin(const TJoinRequest& join) {
  uint32_t connectionId, playerId;
  Ids(connectionId, playerId);
  buffer_->SendToPlayer(client::BuildJoin(join, connectionId, playerId));
}

bool TTestClient::WaitLoggedIn(std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return loggedIn_; }, timeout);
}

TLoginReply TTestClient::Login(const TLoginRequest& request, const TJoinRequest& join,
                               std::chrono::milliseconds timeout) {
  auto reply = SendLogin(request, timeout);
  if (!reply) throw std::runtime_error("no login reply from the server");
  if (reply->Result != 1) return *reply;
  SendJoin(join);
  if (!WaitLoggedIn(timeout)) throw std::runtime_error("the login did not end");
  return *reply;
}

bool TTestClient::LoggedIn() const {
  std::lock_guard guard(lock_);
  return loggedIn_;
}

uint32_t TTestClient::PlayerID() const {
  std::lock_guard guard(lock_);
  return reply_ ? reply_->PlayerID : 0;
}

uint32_t TTestClient::ConnectionID() const {
  std::lock_guard guard(lock_);
  return reply_ ? reply_->ConnectionID : 0;
}

std::vector<TChannelEntry> TTestClient::Channels() const {
  std::lock_guard guard(lock_);
  return channels_;
}

std::vector<TPlayerEntry> TTestClient::Players() const {
  std::lock_guard guard(lock_);
  return players_;
}

int TTestClient::PlayerListPackets() const {
  std::lock_guard guard(lock_);
  return playerListPackets_;
}

std::optional<TChannelEntry> TTestClient::ChannelByName(const std::string& name) const {
  std::lock_guard guard(lock_);
  for (auto& c : channels_)
    if (c.Name == name) return c;
  return std::nullopt;
}

// ----------------------------------------------------------------- talking

void TTestClient::SendCommand(uint16_t code, const std::vector<uint8_t>& payload) {
  uint32_t connectionId, playerId;
  Ids(connectionId, playerId);
  buffer_->SendToPlayer(client::BuildCommand(code, connectionId, playerId, payload));
}

void TTestClient::Quit() { SendCommand(client::tcPlayerQuit); }

void TTestClient::SendVoice(uint8_t target, const std::vector<uint8_t>& data, uint8_t attr, uint16_t extra) {
  uint32_t connectionId, playerId;
  Ids(connectionId, playerId);
  buffer_->SendToPlayer(client::BuildVoice(connectionId, playerId, target, data.data(), data.size(), attr, extra));
}

// ------------------------------------------------------------ what came back

std::optional<TReceivedCommand> TTestClient::WaitForCommand(int16_t code, std::chrono::milliseconds timeout,
                                                            const std::function<bool(const TReceivedCommand&)>& match) {
  std::optional<TReceivedCommand> found;
  WaitUntil(
      [&] {
        for (auto& c : commands_)
          if (c.Code == code && (!match || match(c))) {
            found = c;
            return true;
          }
        return false;
      },
      timeout);
  return found;
}

std::vector<TReceivedCommand> TTestClient::Commands(int16_t code) const {
  std::lock_guard guard(lock_);
  std::vector<TReceivedCommand> result;
  for (auto& c : commands_)
    if (code == 0 || c.Code == code) result.push_back(c);
  return result;
}

std::optional<TReceivedCommand> TTestClient::WaitForLeft(uint32_t playerId, std::chrono::milliseconds timeout) {
  return WaitForCommand(client::tcPlayerLeft, timeout, [playerId](const TReceivedCommand& c) {
    return c.Field(wire::player_left::PlayerID) == playerId;
  });
}

std::optional<TReceivedCommand> TTestClient::WaitForEntered(const std::string& nickName,
                                                            std::chrono::milliseconds timeout) {
  return WaitForCommand(client::tcPlayerEntered, timeout,
                        [&nickName](const TReceivedCommand& c) { return c.EnteredEntry().NickName == nickName; });
}

std::optional<TReceivedVoice> TTestClient::WaitForVoice(std::chrono::milliseconds timeout) {
  std::optional<TReceivedVoice> found;
  WaitUntil(
      [&] {
        if (voice_.empty()) return false;
        found = voice_.front();
        return true;
      },
      timeout);
  return found;
}

std::vector<TReceivedVoice> TTestClient::Voice() const {
  std::lock_guard guard(lock_);
  return voice_;
}

bool TTestClient::WaitAllAcknowledged(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    uint32_t key;
    {
      std::lock_guard guard(lock_);
      key = connectionKey_;
    }
    {
      TLockGuard transport(buffer_->TransportLock());
      TSingleConnection* c = buffer_->FindConnection(key);
      if (c && c->WindowCount() == 0 && c->CommandQueue.Count() == 0) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::optional<TConnectionState> TTestClient::State() {
  uint32_t key;
  {
    std::lock_guard guard(lock_);
    key = connectionKey_;
  }
  TConnectionState state;
  if (!buffer_->GetConnectionState(key, state)) return std::nullopt;
  return state;
}

}  // namespace vx::testing
