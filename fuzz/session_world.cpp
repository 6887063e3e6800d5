#include "session_world.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <thread>

#include "config/process_state.h"
#include "config/settings.h"
#include "session/loop/channel_rows.h"
#include "session/loop/udp_listener.h"
#include "session/model/channels.h"
#include "session/model/clients.h"
#include "session/model/permissions.h"
#include "session/server_admin.h"
#include "session/session_handlers.h"
#include "storage/schema.h"
#include "storage/sqlite_storage.h"
#include "support/session_fixtures.h"
#include "support/world_seed.h"

namespace vx::fuzz {

namespace {

constexpr int kMaxPumpRounds = 400;
constexpr int kMaxStepsPerRound = 256;
constexpr auto kMaxWorkerWait = std::chrono::seconds(10);  // a password worker that takes this long is stuck
constexpr uint16_t kMaxUsers = 6;                          // four standing players: two more logins fill the server
// A simulated client pings once it has been quiet this long: less often than a real one, still well within
// the server's idle time-out, so that the pings of a long wait cost little.
constexpr int64_t kKeepAliveMs = 10000;
// Fixed ids for the standing players, so that an input that forges their datagrams replays alike.
constexpr uint32_t kStandingConnectionID = 0x00A1B2C0;
// The flood check counts commands within in_seconds of wall-clock time; a window no input outlives
// makes its outcome depend on the count alone, so the same input always takes the same path. An input of
// 24 records can still flood.
constexpr int kFloodCommands = 16;
constexpr int kFloodWindowSeconds = 1000000000;

// VX_FUZZ_TRACE=1 prints every datagram the server sends to a simulated client (replaying an input).
bool Tracing() {
  static const bool on = std::getenv("VX_FUZZ_TRACE") != nullptr;
  return on;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "session fuzz fixture: %s\n", what.c_str());
  std::abort();
}

// ---------------------------------------------------------------- database

bool Exec(TCustomStorage& storage, const std::string& sql) { return storage.ExecSQL(TStatement::FromText(sql)).Ok; }

struct TDatabase {
  testing::TTempDir Dir;  // removed at exit
  std::unique_ptr<TSQLiteStorage> Storage;
  int32_t ServerID = 0;
  int32_t AccountIDs[2] = {};  // admin, alice
  int64_t CleanChanges = 0;    // TotalChanges() right after the last restore
};

// The standing accounts and channels (see session_world.h), seeded as the integration tests seed theirs.
void SeedWorld(TCustomStorage& s, TDatabase& d) {
  using testing::SeedChannel;
  d.ServerID = testing::SeedServer(s, TSessionWorld::kServerPort);
  d.AccountIDs[0] = testing::SeedAccount(s, d.ServerID, kAccountNames[0], kAccountPasswords[0], true);
  d.AccountIDs[1] = testing::SeedAccount(s, d.ServerID, kAccountNames[1], kAccountPasswords[1], false);
  SeedChannel(s, d.ServerID, {.Name = "Default", .Default = true, .Hierarchical = false, .MaxUsers = 20});
  const int32_t registered = SeedChannel(s, d.ServerID, {.Name = "Registered", .MaxUsers = 20});
  SeedChannel(s, d.ServerID, {.Name = "Sub", .MaxUsers = 20, .ParentID = registered});
  SeedChannel(s, d.ServerID, {.Name = "Locked", .Password = kLockedPassword, .Moderated = true, .MaxUsers = 20});
  testing::SeedChannelRights(s, d.ServerID, d.AccountIDs[1], registered, true, false, true);
}

// The seeded database, made once per process; its rows are copied aside so that each world can put
// them back.
TDatabase& Database() {
  static TDatabase d;
  if (!d.Storage) {
    SqlDir = testing::kSqlDir;
    d.Storage = std::make_unique<TSQLiteStorage>(d.Dir / "server.dbs");
    TCustomStorage& s = *d.Storage;
    s.StatementDir = SqlDir;
    if (!CreateTables(&s, SqlDir)) Fail("cannot create the tables");
    try {
      SeedWorld(s, d);
    } catch (const std::exception& e) {
      Fail(e.what());
    }
    // Everything a world writes stays inside this savepoint, and the next world rolls it back.
    if (!Exec(s, "SAVEPOINT fuzz_input")) Fail("cannot open the input's savepoint");
    d.CleanChanges = d.Storage->TotalChanges();
  }
  return d;
}

// Puts the seeded rows back when the previous world changed anything.
void RestoreDatabase(TDatabase& db) {
  if (db.Storage->TotalChanges() == db.CleanChanges) return;
  if (!Exec(*db.Storage, "ROLLBACK TO fuzz_input")) Fail("cannot roll the input's changes back");
  db.CleanChanges = db.Storage->TotalChanges();
}

void ConfigureProcess() {
  static const bool done = [] {
    ChangeSettings([](TSettings& s) {
      s.Spam.max_commands = kFloodCommands;
      s.Spam.in_seconds = kFloodWindowSeconds;
      // Every user-action log line is formatted (the process has no log file: nothing is written).
      s.Log.access_r = s.Log.access_u = s.Log.channel_registerred = s.Log.channel_unregisterred = true;
      s.Log.sa = s.Log.chat = s.Log.kick_server = s.Log.kick_channel = true;
    });
    BadNames = {"server"};
    return true;
  }();
  (void)done;
}

}  // namespace

// ------------------------------------------------------------------- world

const std::vector<int16_t>& TSessionWorld::CommandCodes() {
  static const std::vector<int16_t> codes = [] {
    std::vector<int16_t> found;
    const TDispatchTable& table = SessionDispatchTable();
    for (int code = std::numeric_limits<int16_t>::min(); code <= std::numeric_limits<int16_t>::max(); ++code)
      if (table.Command(static_cast<int16_t>(code)) || code == client::tcLoginStep3)
        found.push_back(static_cast<int16_t>(code));
    if (found.size() < 10) Fail("the dispatch table holds almost no commands");
    return found;
  }();
  return codes;
}

TSessionWorld::TSessionWorld() : server_(std::make_shared<TServerObject>()) {
  ConfigureProcess();
  Build();
}

TSessionWorld::~TSessionWorld() { Teardown(); }

void TSessionWorld::Reset() {
  Teardown();
  RestoreDatabase(Database());
  Build();
}

void TSessionWorld::Build() {
  TDatabase& db = Database();
  stepBudget_ = 256;
  traffic_.clear();
  TServerObject& s = *server_;
  s.Storage = db.Storage.get();
  s.ServerID = db.ServerID;
  s.StartTime = Now();
  s.ChangeSettings([](TServerSettings& settings) {
    settings = TServerSettings();
    settings.UDPPort = kServerPort;
    settings.MaxUsers = kMaxUsers;
    settings.GroupPrivileges = DefaultGroupPrivileges();
  });
  s.Clients = std::make_unique<TClients>(db.ServerID, s.Storage);
  const TChannelRows rows(static_cast<uint32_t>(db.ServerID), s.Storage);
  s.Channels = std::make_unique<TChannels>(rows.ServerID, rows.TreeHooks());
  s.Channels->DefaultCodec = 9;
  s.PacketBuffer = std::make_unique<TCustomPacketBuffer>(bsServer, ServerBufferFlags, clock_);
  s.Listener = std::make_unique<TVXUDPListener>(s, SessionDispatchTable());
  s.Listener->Context().ServerID = db.ServerID;
  // The seeded world has no ban: a list that is not empty was changed by the last input.
  if (!s.BanList().empty()) s.LoadBans();
  // External commands are refused by a server that does not run.
  s.Running = true;

  TClients& clients = *s.Clients;
  TChannels& channels = *s.Channels;
  TLockGuard registry(clients);
  TLockGuard tree(channels);
  if (start_.Captured) {
    RebuildTree(channels);
  } else {
    LoadTree(channels);
  }
  PlaceStandingPlayers(clients, channels);
  start_.Captured = true;
}

void TSessionWorld::LoadTree(TChannels& channels) {
  Check(TChannelRows(channels.ServerID, server_->Storage).LoadChannels(channels), "the channels load");
  channels.SetDefaultChannelMaxUsers(kMaxUsers);
  TChannel* registered = channels.ExistsChannelName("Registered", -1);
  Check(registered && channels.GetChannelByName("Sub", registered->Id) && channels.GetDefaultChannelAsPointer(),
        "the stored channels load");
  const int32_t unregisteredId = channels.AddChannel(testing::MakeChannel("Unregistered", cfUnregistered));
  TChannel* unregistered = channels.GetChannelByID(unregisteredId);
  Check(unregistered && !unregistered->IsRegistered(), "an unregistered channel is made");
}

void TSessionWorld::RebuildTree(TChannels& channels) {
  // The tree takes the copies as it took the loaded rows: in the same order, so under the same ids.
  for (const TChannelPtr& copy : start_.Channels)
    if (channels.AddChannel(CopyChannel(*copy)) != copy->Id) Fail("a channel comes back under another id");
}

TChannelPtr TSessionWorld::CopyChannel(const TChannel& c) {
  TChannelPtr copy = TChannels::NewChannel();
  copy->Id = c.Id;
  copy->Flags = c.Flags;
  copy->Codec = c.Codec;
  copy->ParentId = c.ParentId;
  copy->Order = c.Order;
  copy->MaxUsers = c.MaxUsers;
  copy->Name = c.Name;
  copy->Topic = c.Topic;
  copy->Description = c.Description;
  copy->Password = c.Password;
  copy->DBId = c.DBId;
  copy->DBParentId = c.DBParentId;
  // The rights the standing players' placement read from the database or was given stay known, as they
  // would after a real placement.
  for (size_t i = 0; i < c.Attribs.Count(); ++i)
    copy->Attribs.Add(std::make_unique<TChannelAttrib>(*c.Attribs.At(i)), c.Attribs.IdAt(i));
  return copy;
}

void TSessionWorld::PlaceStandingPlayers(TClients& clients, TChannels& channels) {
  TDatabase& db = Database();
  TServerObject& s = *server_;
  TChannel* registered = channels.ExistsChannelName("Registered", -1);
  TChannel* unregistered = channels.ExistsChannelName("Unregistered", -1);
  // The standing players, placed as the login handshake places them (login.cpp), which costs a fraction
  // of running it for every input; logins the input asks for run the real handshake.
  struct TStanding {
    const char* NickName;
    int Account;  // index into kAccountNames, -1 for a guest
    TChannel* Channel;
  };
  const TStanding standing[kStandingPlayers] = {
      {kAccountNames[0], 0, channels.GetDefaultChannelAsPointer()},
      {kAccountNames[1], 1, registered},
      {"guest", -1, registered ? channels.GetChannelByName("Sub", registered->Id) : nullptr},
      {"maker", -1, unregistered}};
  for (int slot = 0; slot < kStandingPlayers; ++slot) {
    const TStanding& p = standing[slot];
    Check(p.Channel != nullptr, "a standing player's channel exists");
    const uint32_t playerId = clients.GetNewPlayerID();
    uint16_t privileges = 0;
    int32_t accountId = 0;
    if (p.Account >= 0) {
      accountId = db.AccountIDs[p.Account];
      privileges = static_cast<uint16_t>(spRegistered | (p.Account == 0 ? spServerAdmin : 0));
    }
    TClientPtr record = testing::MakeClient(playerId, privileges, accountId);
    record->ConnectionID = kStandingConnectionID + static_cast<uint32_t>(slot);
    record->NickName = p.NickName;
    if (p.Account >= 0) record->LoginName = kAccountNames[p.Account];
    record->ClientInfo1 = "Voxmere fuzz client";
    record->ClientInfo2 = "Linux";
    record->ClientVersion = {2, 0, 32, 60};
    record->LoginTime = record->LastActivity = Now();
    channels.ClientJoinedChannel(p.Channel, record.get());
    record->ChannelID = p.Channel->Id;
    if (!start_.Captured) {
      SetPlayerChannelFlagsAndPrivileges(channels, p.Channel, record.get());
      if (p.Channel == unregistered) {
        // The creator of a channel is its channel admin (channel_commands.cpp).
        record->ChannelPrivileges = cpChannelAdmin;
        channels.SetChannelAttribs(unregistered, record.get());
      }
      start_.ChannelPrivileges[slot] = record->ChannelPrivileges;
      start_.PlayerFlags[slot] = record->PlayerFlags;
    } else {
      // What the placement gave them the first time (the rights it read are in the copied channels).
      record->ChannelPrivileges = start_.ChannelPrivileges[slot];
      record->PlayerFlags = start_.PlayerFlags[slot];
    }
    record->LoggedIn = true;
    Check(clients.AddClient(std::move(record)) != nullptr, "a standing player is registered");
    ++s.LoginCount;

    auto c = std::make_unique<TSimClient>();
    c->IP = "10.0.0." + std::to_string(slot + 1);
    c->Port = static_cast<uint16_t>(5000 + slot);
    c->Key = playerId;
    c->ConnectionID = kStandingConnectionID + static_cast<uint32_t>(slot);
    c->LoginResult = 1;
    c->LoggedIn = true;
    c->MaintenanceSeq = 1;  // the login request
    s.PacketBuffer->AddConnection(playerId, c->ConnectionID, kServerIP, 1, c->Port, c->IP);
    {
      TLockGuard transport(s.PacketBuffer->TransportLock());
      s.PacketBuffer->FindConnection(playerId)->State = Connected;
    }
    clients_[slot] = std::move(c);
  }
  if (start_.Captured) return;
  // The first build, through the real paths, is the starting state every reset rebuilds from memory.
  for (size_t i = 0; i < channels.Count(); ++i) start_.Channels.push_back(CopyChannel(*channels.ChannelAt(i)));
  // Seen as the administration interfaces see them.
  const TServerAdmin view(s);
  const std::optional<TPlayerSnapshot> admin = view.FindPlayer(static_cast<int32_t>(clients_[0]->Key)).Player;
  Check(admin && admin->IsServerAdmin() && admin->IsRegistered(), "the admin is a registered server admin");
  const std::optional<TPlayerSnapshot> alice = view.FindPlayer(static_cast<int32_t>(clients_[1]->Key)).Player;
  Check(alice && (alice->ChannelPrivileges & cpChannelAdmin), "alice is channel admin of her channel");
}

void TSessionWorld::Teardown() {
  for (auto& c : clients_) c.reset();
  TServerObject& s = *server_;
  s.Running = false;
  // A terminating buffer never waits for a sender or session thread that does not exist.
  s.PacketBuffer->MarkStopped(1);
  s.PacketBuffer->MarkStopped(0);
  s.Listener.reset();
  s.Clients.reset();
  s.Channels.reset();
  s.PacketBuffer.reset();
}

void TSessionWorld::Check(bool condition, const char* what) {
  if (!condition) Fail(std::string("expected: ") + what);
}

TSimClient& TSessionWorld::Login(int slot, TPacketPtr request, std::unique_ptr<client::TJoinRequest> join) {
  auto c = std::make_unique<TSimClient>();
  c->IP = "10.0.0." + std::to_string(slot + 1);
  c->Port = static_cast<uint16_t>(5000 + slot);
  c->PendingJoin = std::move(join);
  // The previous client of the slot vanishes without a word.
  clients_[slot] = std::move(c);
  TSimClient& fresh = *clients_[slot];
  SendFrom(fresh, std::move(request));
  return fresh;
}

void TSessionWorld::SendFrom(TSimClient& c, TPacketPtr packet) {
  c.LastSentNs = clock_.NowNs();
  if (packet->IsMaintenance()) {
    packet->MaintenanceHeader().SetSequenceNr(++c.MaintenanceSeq);
    packet->UpdateCRC();
    Inject(std::move(packet), c.IP, c.Port);
    return;
  }
  if (packet->IsVoiceC2S()) {
    packet->VoiceC2SHeader().SetVoiceCounter(++c.VoiceCounter);
    Inject(std::move(packet), c.IP, c.Port);
    return;
  }
  if (!packet->IsCommand()) return;
  // Fragments as the client's transport cuts them: the header repeated, FragmentsLeft counting down.
  const int32_t payload = packet->Size() - CommandHeaderSize;
  const int32_t pieces =
      packet->Size() <= MaxUnfragmentedCommand ? 1 : (payload + FragmentPayload - 1) / FragmentPayload;
  if (pieces > 256) return;  // more than FragmentsLeft can count: a client cannot send it
  for (int32_t i = 0; i < pieces; ++i) {
    auto piece = std::make_unique<TPacket>();
    if (pieces == 1) {
      piece->CopyPacket(*packet);
    } else {
      const int32_t offset = i * FragmentPayload;
      piece->Write(packet->Memory(), CommandHeaderSize);
      piece->Write(packet->Memory() + CommandHeaderSize + offset, std::min(FragmentPayload, payload - offset));
    }
    auto header = piece->CommandHeader();
    header.SetFragmentsLeft(static_cast<uint8_t>(pieces - 1 - i));
    header.SetSequenceNr(++c.CommandSeq);
    if (c.FirstSeqWhileClosing == 0 && ServerConnectionClosing(c.Key)) c.FirstSeqWhileClosing = c.CommandSeq;
    piece->UpdateCRC();
    if (Tracing())
      std::fprintf(stderr, "from %s:%d: command %d seq %u, %u fragments left, %d bytes\n", c.IP.c_str(), c.Port,
                   static_cast<int16_t>(header.PacketType()), header.SequenceNr(), header.FragmentsLeft(),
                   piece->Size());
    Inject(std::move(piece), c.IP, c.Port);
  }
}

void TSessionWorld::SendCommand(int slot, uint16_t code, const std::vector<uint8_t>& payload) {
  if (TSimClient* c = clients_[slot].get()) SendFrom(*c, client::BuildCommand(code, c->ConnectionID, c->Key, payload));
}

void TSessionWorld::SendVoice(int slot, uint8_t target, uint8_t attr, const std::vector<uint8_t>& data) {
  if (TSimClient* c = clients_[slot].get())
    SendFrom(*c, client::BuildVoice(c->ConnectionID, c->Key, target, data.data(), data.size(), attr));
}

void TSessionWorld::Inject(TPacketPtr packet, const std::string& ip, uint16_t port) {
  traffic_[{ip, port}].Received += static_cast<uint64_t>(packet->Size());
  if (Tracing() && packet->Size() >= CommandHeaderSize && packet->IsCommand())
    std::fprintf(stderr, "  arrives from %s:%d: command %d seq %u, %d bytes\n", ip.c_str(), port,
                 static_cast<int16_t>(packet->CommandHeader().PacketType()), packet->CommandHeader().SequenceNr(),
                 packet->Size());
  packet->SetPeer(ip, port, kServerIP);
  try {
    server_->PacketBuffer->ReceiveDatagram(std::move(packet));
  } catch (const std::exception&) {
    // The socket read handler drops refused datagrams.
  }
}

bool TSessionWorld::ServerConnectionClosing(uint32_t playerId) {
  TConnectionState state = Closed;
  return server_->PacketBuffer->GetConnectionState(playerId, state) && state >= Closing;
}

bool TSessionWorld::ServerConnection(uint32_t playerId, uint32_t& connectionId, uint32_t& nextCommandIn) {
  TCustomPacketBuffer& buffer = *server_->PacketBuffer;
  TLockGuard guard(buffer.TransportLock());
  const TSingleConnection* c = buffer.FindConnection(playerId);
  if (!c) return false;
  connectionId = c->ConnectionID;
  nextCommandIn = c->NextCommandIn;
  return true;
}

void TSessionWorld::External(const TExternalCommand& command) {
  // Without a session thread nobody answers within the wait: the request stays in the slot, and the
  // next pump hands it to the session handlers as the thread would.
  server_->ExecuteExternalCommand(command, 0);
  Pump();
}

void TSessionWorld::DeliverToClient(TPacketPtr packet) {
  traffic_[{packet->PeerIP, packet->PeerPort}].Sent += static_cast<uint64_t>(packet->Size());
  TSimClient* to = nullptr;
  for (auto& c : clients_)
    if (c && c->IP == packet->PeerIP && c->Port == packet->PeerPort) to = c.get();
  // Addressed to nobody we simulate (or to a client that is gone): lost on the wire.
  if (!to || to->Deaf) return;
  TSimClient& c = *to;
  if (Tracing()) {
    const int slot = static_cast<int>(
        std::find_if(std::begin(clients_), std::end(clients_), [&](const auto& p) { return p.get() == to; }) -
        std::begin(clients_));
    std::fprintf(stderr, "to slot %d: %s %d, %d bytes\n", slot,
                 packet->IsCommand()       ? "command"
                 : packet->IsMaintenance() ? "maintenance"
                                           : "other",
                 packet->IsCommand()       ? static_cast<int16_t>(packet->CommandHeader().PacketType())
                 : packet->IsMaintenance() ? packet->MaintenanceHeader().PacketType()
                                           : packet->FirstWord(),
                 packet->Size());
  }
  client::TLoginReply reply;
  if (client::ParseLoginReply(packet->Memory(), static_cast<size_t>(packet->Size()), reply)) {
    c.LoginResult = reply.Result;
    if (c.Key == 0 && reply.PlayerID != 0) {
      c.Key = reply.PlayerID;
      c.ConnectionID = reply.ConnectionID;
    }
    if (reply.Result == 1 && c.PendingJoin) {
      SendFrom(c, client::BuildJoin(*c.PendingJoin, c.ConnectionID, c.Key));
      c.PendingJoin.reset();
    }
    return;
  }
  if (packet->IsAck()) {
    const uint32_t seq = packet->AckHeader().SequenceNr();
    if (seq <= c.CommandSeq && (c.FirstSeqWhileClosing == 0 || seq < c.FirstSeqWhileClosing))
      c.MaxAckedSeq = std::max(c.MaxAckedSeq, seq);
    return;
  }
  if (!packet->IsCommand()) return;
  auto header = packet->CommandHeader();
  if (header.PacketType() == client::tcLoginEnd) c.LoggedIn = true;
  c.LastSentNs = clock_.NowNs();
  Inject(NewAckPacket(header.ResendCount(), header.ConnectionID(), header.PlayerID(), header.SequenceNr()), c.IP,
         c.Port);
}

void TSessionWorld::PumpUntilQuiet() {
  TServerObject& s = *server_;
  for (int round = 0; round < kMaxPumpRounds; ++round) {
    bool busy = false;
    for (int i = 0; i < kMaxStepsPerRound && s.Listener->HandleNextEvent(); ++i) busy = true;
    int32_t wait = 0;
    for (int i = 0; i < kMaxStepsPerRound; ++i) {
      TPacketPtr packet = s.PacketBuffer->PollPacketToSend(wait);
      if (!packet) break;
      busy = true;
      DeliverToClient(std::move(packet));
    }
    if (!busy) return;
  }
}

void TSessionWorld::Pump() {
  // Account logins wait for the password worker, whose answer comes back as an event: the world is
  // quiet only when no check was out before a quiet pump and none was handed out during it.
  TVXUDPListener& listener = *server_->Listener;
  const auto deadline = std::chrono::steady_clock::now() + kMaxWorkerWait;
  for (;;) {
    const size_t outstanding = listener.AccountChecksOutstanding();
    PumpUntilQuiet();
    if ((outstanding == 0 && listener.AccountChecksOutstanding() == 0) || std::chrono::steady_clock::now() > deadline)
      return;
    // The worker's cheap hash takes microseconds: a sleep would cost more than the check itself.
    std::this_thread::yield();
  }
}

void TSessionWorld::Advance(int64_t ms) {
  // A wait takes about four steps (half a second at least, so that resends and time-outs fire in their
  // order; 20 s at most, within the idle time-out), and clients that still listen ping in between,
  // which keeps their connections alive. An input made of waits alone would
  // pump thousands of times: past a budget a wait only moves the clock (no pings), and the next
  // record's pump sees what that did (time-outs included).
  if (stepBudget_ <= 0) {
    clock_.AdvanceMs(ms);
    return;
  }
  const int64_t step = std::clamp<int64_t>(ms / 4, 500, 20000);
  while (ms > 0) {
    const int64_t now = std::min(step, ms);
    clock_.AdvanceMs(now);
    ms -= now;
    --stepBudget_;
    for (auto& c : clients_)
      if (c && !c->Deaf && c->Key != 0 && clock_.NowNs() - c->LastSentNs >= kKeepAliveMs * 1000000)
        SendFrom(*c, NewMaintenancePacket(mtPing, c->ConnectionID, c->Key));
    Pump();
  }
}

}  // namespace vx::fuzz
