#include "test_client.h"

#include <stdexcept>
#include <thread>

#include "common/udp_sender.h"
#include "platform/thread.h"
#include "platform/udp_server.h"

namespace vx::test {

namespace {

constexpr char kLocalIP[] = "127.0.0.1";
constexpr uint8_t kClientFlags = cfResendCommands | cfKeepAlive;

// Login reply offsets.
constexpr size_t kRepName = 20, kRepPlatform = 50, kRepVersion = 80, kRepResult = 88, kRepCodecs = 92,
                 kRepServerType = 100, kRepPrivileges = 102, kRepMaxUsers = 168, kRepConnectionID = 172,
                 kRepPlayerID = 176, kRepText = 180;

uint32_t ReadU32(const std::vector<uint8_t>& b, size_t offset) {
  return offset + 4 <= b.size() ? GetU32(b.data() + offset) : 0;
}
uint16_t ReadU16(const std::vector<uint8_t>& b, size_t offset) {
  return offset + 2 <= b.size() ? GetU16(b.data() + offset) : 0;
}
std::string ReadShort(const std::vector<uint8_t>& b, size_t offset) {
  if (offset >= b.size()) return {};
  size_t length = std::min<size_t>(b[offset], b.size() - offset - 1);
  return std::string(reinterpret_cast<const char*>(b.data() + offset + 1), length);
}

}  // namespace

// ------------------------------------------------------------ received command

uint8_t TReceivedCommand::U8(size_t offset) const { return offset < Bytes.size() ? Bytes[offset] : 0; }
uint16_t TReceivedCommand::U16(size_t offset) const { return ReadU16(Bytes, offset); }
uint32_t TReceivedCommand::U32(size_t offset) const { return ReadU32(Bytes, offset); }
std::string TReceivedCommand::ShortString(size_t offset) const { return ReadShort(Bytes, offset); }

std::string TReceivedCommand::CString(size_t& offset) const {
  std::string text;
  while (offset < Bytes.size() && Bytes[offset] != 0) text += static_cast<char>(Bytes[offset++]);
  if (offset < Bytes.size()) ++offset;
  return text;
}

std::vector<TPlayerEntry> TReceivedCommand::PlayerEntries() const {
  std::vector<TPlayerEntry> entries;
  const uint32_t count = U32(24);
  for (uint32_t i = 0; i < count && i < 10; ++i) {
    const size_t slot = 28 + 44 * i;
    TPlayerEntry e;
    e.PlayerID = U32(slot);
    e.ChannelID = I32(slot + 4);
    e.ChannelPrivileges = U16(slot + 8);
    e.PlayerPrivileges = U16(slot + 10);
    e.PlayerFlags = U16(slot + 12);
    e.NickName = ShortString(slot + 14);
    entries.push_back(e);
  }
  return entries;
}

TPlayerEntry TReceivedCommand::EnteredEntry() const {
  TPlayerEntry e;
  e.PlayerID = U32(24);
  e.ChannelID = I32(28);
  e.ChannelPrivileges = U16(32);
  e.PlayerPrivileges = U16(34);
  e.PlayerFlags = U16(36);
  e.NickName = ShortString(38);
  return e;
}

// ------------------------------------------------------------------ client

TTestClient::TTestClient(uint16_t serverPort, const std::string& serverIP)
    : serverIP_(serverIP), serverPort_(serverPort) {
  buffer_ = std::make_unique<TCustomPacketBuffer>(bsClient, kClientFlags);
  socket_ = std::make_unique<TUDPServer>();
  TCustomPacketBuffer* buffer = buffer_.get();
  socket_->SetOnRead([buffer](TUDPServer& s, const TUDPDatagram& d) { ReceiveUDPDatagram(buffer, s, d); });
  socket_->SetBindings({{kLocalIP, 0}});
  socket_->SetActive(true);
  localPort_ = socket_->BoundBindings().at(0).Port;
  // The login goes out on a connection filed under player id 0 until the reply names the real ids.
  buffer_->AddConnection(0, 0, kLocalIP, 0, serverPort_, serverIP_);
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
  sender_->Terminate();
  sender_->WaitFor();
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
  std::vector<uint8_t> bytes(packet->Memory(), packet->Memory() + packet->Size());
  if (packet->IsMaintenance() && packet->MaintenanceHeader().PacketType() == mtLoginReply) {
    TLoginReply reply;
    reply.Bytes = bytes;
    reply.HeaderPlayerID = ReadU32(bytes, 8);
    reply.Result = static_cast<int32_t>(ReadU32(bytes, kRepResult));
    reply.PlayerID = ReadU32(bytes, kRepPlayerID);
    reply.ConnectionID = ReadU32(bytes, kRepConnectionID);
    reply.ServerName = ReadShort(bytes, kRepName);
    reply.Platform = ReadShort(bytes, kRepPlatform);
    for (int i = 0; i < 4; ++i) reply.ServerVersion[i] = ReadU16(bytes, kRepVersion + 2 * i);
    reply.AllowedCodecs = ReadU32(bytes, kRepCodecs);
    reply.ServerType = ReadU16(bytes, kRepServerType);
    for (size_t i = 0; i < 66 && kRepPrivileges + i < bytes.size(); ++i)
      reply.GroupPrivileges[i] = bytes[kRepPrivileges + i];
    reply.MaxUsers = static_cast<int32_t>(ReadU32(bytes, kRepMaxUsers));
    reply.Text = ReadShort(bytes, kRepText);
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
  if (packet->IsCommand()) {
    TReceivedCommand command;
    command.Code = static_cast<int16_t>(packet->CommandHeader().PacketType());
    command.SequenceNr = packet->CommandHeader().SequenceNr();
    command.Bytes = std::move(bytes);
    std::lock_guard guard(lock_);
    if (command.Code == 6) {
      size_t offset = 28;
      for (uint32_t i = 0; i < command.U32(24) && offset + 16 <= command.Bytes.size(); ++i) {
        TChannelEntry c;
        c.Id = command.I32(offset);
        c.Flags = command.U16(offset + 4);
        c.Codec = static_cast<int16_t>(command.U16(offset + 6));
        c.ParentId = command.I32(offset + 8);
        c.Order = static_cast<int16_t>(command.U16(offset + 12));
        c.MaxUsers = command.U16(offset + 14);
        offset += 16;
        c.Name = command.CString(offset);
        c.Topic = command.CString(offset);
        c.Description = command.CString(offset);
        channels_.push_back(c);
      }
    } else if (command.Code == 7) {
      ++playerListPackets_;
      for (auto& e : command.PlayerEntries()) players_.push_back(e);
    } else if (command.Code == 8) {
      loggedIn_ = true;
    }
    commands_.push_back(std::move(command));
    changed_.notify_all();
    return;
  }
  if (packet->IsVoiceS2C()) {
    auto h = packet->VoiceS2CHeader();
    TReceivedVoice v;
    v.Target = h.VoiceTarget();
    v.Attr = h.VoiceAttr();
    v.Extra = h.VoiceExtra();
    v.SpeakerID = h.SpeakerID();
    v.SpeakerCounter = h.SpeakerCounter();
    v.Counter = h.VoiceCounter();
    v.Data.assign(bytes.begin() + VoiceS2CHeaderSize, bytes.end());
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
  TPacketPtr packet = NewMaintenancePacket(mtLoginRequest, 0, 0);
  packet->WriteShortString(request.ClientInfo1, 29);
  packet->WriteShortString(request.ClientInfo2, 29);
  for (uint16_t v : request.Version) packet->WriteU16(v);
  packet->WriteU8(request.GuestName ? 1 : 0);
  packet->WriteU8(request.Account ? 2 : 1);
  packet->WriteShortString(request.LoginName, 29);
  packet->WriteShortString(request.Password, 29);
  packet->WriteShortString(request.NickName, 29);
  if (request.Size > packet->Size()) packet->WriteZeros(request.Size - packet->Size());
  packet->SetSize(request.Size);
  buffer_->SendToPlayer(std::move(packet));
  WaitUntil([&] { return reply_.has_value(); }, timeout);
  std::lock_guard guard(lock_);
  return reply_;
}

TPacketPtr TTestClient::NewCommand(uint16_t code) {
  std::lock_guard guard(lock_);
  const uint32_t connectionId = reply_ ? reply_->ConnectionID : 0;
  return NewCommandPacket(code, connectionId, connectionKey_);
}

void TTestClient::SendJoin(const TJoinRequest& join) {
  TPacketPtr packet = NewCommand(5);
  packet->WriteU8(0);
  packet->WriteU8(join.Flag);
  packet->WriteShortString(join.Channel, 29);
  packet->WriteShortString(join.SubChannel, 29);
  packet->WriteShortString(join.Password, 29);
  packet->WriteI32(join.Bandwidth);
  buffer_->SendToPlayer(std::move(packet));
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
  TPacketPtr packet = NewCommand(code);
  if (!payload.empty()) packet->Write(payload.data(), static_cast<int32_t>(payload.size()));
  buffer_->SendToPlayer(std::move(packet));
}

void TTestClient::Quit() { SendCommand(300); }

void TTestClient::SendVoice(uint8_t target, const std::vector<uint8_t>& data, uint8_t attr, uint16_t extra) {
  uint32_t connectionId, playerId;
  {
    std::lock_guard guard(lock_);
    connectionId = reply_ ? reply_->ConnectionID : 0;
    playerId = connectionKey_;
  }
  TPacketPtr packet = NewVoiceC2SPacket(target, attr, connectionId, playerId, extra);
  if (!data.empty()) packet->Write(data.data(), static_cast<int32_t>(data.size()));
  buffer_->SendToPlayer(std::move(packet));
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
  return WaitForCommand(101, timeout, [playerId](const TReceivedCommand& c) { return c.U32(24) == playerId; });
}

std::optional<TReceivedCommand> TTestClient::WaitForEntered(const std::string& nickName,
                                                            std::chrono::milliseconds timeout) {
  return WaitForCommand(100, timeout,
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
      std::lock_guard transport(buffer_->TransportLock());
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

}  // namespace vx::test
