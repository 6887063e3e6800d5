/*
 * Runs one virtual server from start to stop and keeps the list of servers in the process. Start
 * enters the list, reads or creates the database row, builds the runtime objects and sets Running
 * last; Stop clears Running first, then takes the runtime apart and leaves the list. Bans and
 * settings are held in memory, each behind its own lock, and the database is read and written
 * outside those locks. An administration thread hands a command to the session thread through a
 * single slot, where a ticket number pairs the answer with its request.
 */
#include "session/server_object.h"

#include <chrono>
#include <thread>

#include "common/packet_buffer.h"
#include "common/udp_sender.h"
#include "config/process_state.h"
#include "config/settings.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "platform/udp_server.h"
#include "session/handlers/notifications.h"
#include "session/loop/channel_rows.h"
#include "session/loop/udp_listener.h"
#include "session/model/channels.h"
#include "session/model/clients.h"
#include "session/session_handlers.h"
#include "storage/server_store.h"
#include "storage/storage.h"

namespace vx {

const std::array<TUserGroup, kUserGroupCount> kGroupRowOrder = {ugSA, ugCA, ugOP, ugV, ugRegisterred, ugAnonymous};

TServerList ServerList;

// The stored row has an allow flag for each codec the settings have.
static_assert(std::tuple_size_v<decltype(TServerSettings::AllowCodec)> == kStoredCodecCount);

namespace {

std::string ErrorTail(const std::exception& e) { return ExceptionClassName(e) + "." + e.what(); }

}  // namespace

// ------------------------------------------------------------------ bans

std::array<std::string, 4> SplitBanAddress(const std::string& address) {
  // A part is what stands before the next dot within 15 characters, the length of the longest
  // dotted IPv4 address. Without a further dot start stays where it is, so the last piece fills
  // the remaining parts: "10.*" gives 10, *, *, *. Past the end a part is "*", so an empty address
  // gives four of them.
  std::array<std::string, 4> parts;
  size_t start = 0;
  for (auto& part : parts) {
    std::string chunk = start < address.size() ? address.substr(start, 15) : std::string();
    size_t dot = chunk.find('.');
    if (dot != std::string::npos) {
      part = chunk.substr(0, dot);
      start += dot + 1;
    } else {
      part = chunk.empty() ? "*" : chunk;
    }
  }
  return parts;
}

bool BanMatches(const std::string& ban, const std::string& address) {
  auto banParts = SplitBanAddress(ban);
  auto addressParts = SplitBanAddress(address);
  for (size_t i = 0; i < 4; ++i)
    if (banParts[i] != "*" && banParts[i] != addressParts[i]) return false;
  return true;
}

// Accepts four dot-separated parts, each "*" or one to three digits up to 255, with at least one
// number among them: 10.0.*.* passes, while *.*.*.* and 1.2.3 fail. The digit and length checks
// come before std::stoi, which therefore can neither throw nor overflow.
bool ValidBanPattern(const std::string& pattern) {
  size_t start = 0;
  int parts = 0, stars = 0;
  while (true) {
    const size_t dot = pattern.find('.', start);
    const std::string part = pattern.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    ++parts;
    if (part == "*") {
      ++stars;
    } else if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
               std::stoi(part) > 255) {
      return false;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4 && stars < 4;
}

void TServerObject::LoadBans() {
  std::vector<TBanRow> fresh;
  if (Storage) {
    try {
      fresh = TBanStore(*Storage).ListBans(ServerID);
    } catch (const std::exception& e) {
      // The bans we know stay in force until a read succeeds.
      Log(lmtERROR, lmdAll, "SERVER", "LoadBans Exception: " + ErrorTail(e));
      return;
    }
  }
  // BansLock covers only the exchange, so a ban check does not wait for the database read. Without
  // a database the list becomes empty.
  TLockGuard guard(BansLock);
  Bans = std::move(fresh);
}

int TServerObject::BanCount() const {
  TLockGuard guard(BansLock);
  return static_cast<int>(Bans.size());
}

std::vector<TBanEntry> TServerObject::BanList() const {
  TLockGuard guard(BansLock);
  return Bans;
}

// Returns -1 without a database. The row is written first and the whole list read again; a failed
// reload is logged inside LoadBans and the id is still returned.
int64_t TServerObject::ReplaceBan(const std::string& address, int32_t minutes, const std::string& by) {
  if (!Storage) return -1;
  const int64_t id = TBanStore(*Storage).ReplaceBan(ServerID, minutes, address, by);
  LoadBans();
  return id;
}

void TServerObject::DeleteBan(int32_t banId) {
  if (!Storage) return;
  TBanStore(*Storage).DeleteBan(ServerID, banId);
  LoadBans();
}

bool TServerObject::IsBannedAt(const std::string& address, TDateTime now, std::string& remaining) const {
  remaining.clear();
  TLockGuard guard(BansLock);
  for (const TBanRow& ban : Bans) {
    if (!BanMatches(ban.IP, address)) continue;
    if (ban.Minutes < 1) return true;
    // e is the seconds since the ban ran out, negative while it runs: 10 minutes banned 100
    // seconds ago give 100 - 600 = -500, and remaining shows 505 seconds. A ban of less than one
    // minute counts as endless and leaves remaining empty.
    long long e = SecondsDiff(now, ban.Created) - static_cast<long long>(ban.Minutes) * 60;
    if (e <= 0) remaining = FormatDuration(5 - e);
    return true;
  }
  return false;
}

void TServerObject::DBRemoveOldBansAt(TDateTime now) {
  try {
    std::vector<std::string> expired;
    {
      TLockGuard guard(BansLock);
      if (Bans.empty()) return;
      if (LastBanPurge != 0 && SecondsDiff(now, LastBanPurge) <= kBanPurgeIntervalSeconds) return;
      // Noted before the deletion, so after a database failure the next try waits for the
      // interval.
      LastBanPurge = now;
      for (const TBanRow& ban : Bans) {
        if (ban.Minutes <= 0) continue;
        // A ban of 10 minutes expires at 600 seconds (10.0 >= 10) but not at 599. Only addresses
        // are collected here; the deletion and LoadBans, which takes BansLock itself, follow once
        // the lock is released.
        double ageMinutes = static_cast<double>(SecondsDiff(now, ban.Created)) / 60.0;
        if (ageMinutes >= ban.Minutes) expired.push_back(ban.IP);
      }
    }
    if (expired.empty() || !Storage) return;
    for (auto& ip : expired) TBanStore(*Storage).DeleteBansOf(ServerID, ip);
    LoadBans();
  } catch (const std::exception& e) {
    Log(lmtERROR, lmdAll, "UDP Listener", "DBRemoveOldBans Exception: " + ErrorTail(e));
  }
}

// --------------------------------------------------------------- settings

TServerSettings TServerObject::GetSettings() const {
  TLockGuard guard(SettingsLock);
  return Settings;
}

void TServerObject::ChangeSettings(const std::function<void(TServerSettings&)>& change) {
  TLockGuard guard(SettingsLock);
  change(Settings);
}

uint16_t TServerObject::ServerType() const {
  TLockGuard guard(SettingsLock);
  return Settings.ServerType;
}

uint16_t TServerObject::MaxUsers() const {
  TLockGuard guard(SettingsLock);
  return Settings.MaxUsers;
}

void TServerObject::SaveSettings() {
  if (Storage) WriteServerSettings(*Storage, ServerID, GetSettings());
}

// Of ServerType only the clan flag is stored, and the group permissions are written separately
// through WriteServerPrivileges.
void WriteServerSettings(TCustomStorage& storage, int32_t id, const TServerSettings& s) {
  TServerRow row;
  row.ID = id;
  row.Active = true;
  row.UDPPort = s.UDPPort;
  row.Name = s.Name;
  row.WelcomeMessage = s.WelcomeMessage;
  row.MaxUsers = s.MaxUsers;
  row.Password = s.Password;
  row.ClanServer = s.ServerType & stClanServer;
  for (size_t c = 0; c < kStoredCodecCount; ++c) row.AllowCodec[c] = s.AllowCodec[c];
  row.WebLinkURL = s.WebLinkURL;
  row.WebPostURL = s.WebPostURL;
  TServerStore(storage).SaveServer(row);
}

// set is emptied first, so without a database the caller gets no permissions instead of what set
// held before.
void TServerObject::ReadGroupPrivileges(const std::string& groupName, TPermissionSet& set) {
  set = {};
  if (Storage) set = ReadServerPrivileges(*Storage, ServerID, groupName);
}

void TServerObject::WriteGroupPrivileges(const std::string& groupName, const TPermissionSet& set) {
  if (Storage) WriteServerPrivileges(*Storage, ServerID, groupName, set);
}

// ------------------------------------------------------------ registering

bool TServerObject::Register(int32_t id) { return ServerList.Register(shared_from_this(), id); }

void TServerObject::Unregister() { ServerList.Unregister(this); }

// Only an id from 1 up must be unique, so several new servers can start with 0 side by side. Test
// and insertion share one lock, or two starts of the same id could both pass.
bool TServerList::Register(const TServerObjectPtr& server, int32_t id) {
  TLockGuard guard(lock_);
  if (id >= 1)
    for (auto& s : items_)
      if (s->ServerID == id) return false;
  items_.push_back(server);
  return true;
}

// Does nothing when the entry is already gone. The raw pointer matters: Stop can run from the
// destructor, where shared_from_this no longer works.
void TServerList::Unregister(const TServerObject* server) {
  TLockGuard guard(lock_);
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->get() == server) {
      items_.erase(it);
      return;
    }
}

// A server that is still starting or already stopping may be in the list but is not found.
TServerObjectPtr TServerList::FindServer(int32_t id) const {
  TLockGuard guard(lock_);
  for (auto& s : items_)
    if (s->ServerID == id && s->Running) return s;
  return nullptr;
}

TServerObjectPtr TServerList::FindServerByText(const std::string& text) const {
  std::string trimmed = Trim(text);
  long long id = 0;
  if (trimmed.empty() || !TryStrToInt(trimmed, id)) return nullptr;
  // Checked before the cast, which would otherwise turn 4294967297 into 1 and find the wrong
  // server.
  if (id < INT32_MIN || id > INT32_MAX) return nullptr;
  return FindServer(static_cast<int32_t>(id));
}

std::vector<TServerObjectPtr> TServerList::Snapshot() const {
  TLockGuard guard(lock_);
  std::vector<TServerObjectPtr> result;
  for (auto& s : items_)
    if (s->Running) result.push_back(s);
  return result;
}

size_t TServerList::Count() const {
  TLockGuard guard(lock_);
  return items_.size();
}

// Stops the server with that id, or all listed ones when id is 0. lock_ stays held throughout, and
// Stop's own Unregister takes it again on this thread, so lock_ has to be re-entrant.
void TServerList::StopServer(int32_t id) {
  TLockGuard guard(lock_);
  // From the back, so erasing does not move the entries still to be visited.
  for (size_t i = items_.size(); i-- > 0;) {
    if (id != 0 && items_[i]->ServerID != id) continue;
    TServerObjectPtr server = std::move(items_[i]);
    items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
    server->Stop();
    if (id != 0) return;
  }
}

// ------------------------------------------------------------ start, stop

TServerObject::TServerObject() = default;

TServerObject::~TServerObject() {
  if (Running)
    Stop();
  else
    ReleaseRuntime();
}

bool LoadServerSettings(TCustomStorage& storage, int32_t id, TServerSettings& settings) {
  TStorageLock guard(storage);
  const std::optional<TServerRow> row = TServerStore(storage).ReadServer(id);
  if (!row) return false;
  // Works on a copy that starts from the caller's values: fields the row lacks, such as platform
  // and version, keep them, and an exception leaves settings untouched.
  TServerSettings s = settings;
  s.Name = Cut(row->Name, kShortStringCapacity);
  s.WelcomeMessage = Cut(row->WelcomeMessage, 255);
  s.MaxUsers = static_cast<uint16_t>(row->MaxUsers);
  s.UDPPort = row->UDPPort;
  s.Password = Cut(row->Password, kShortStringCapacity);
  if (row->ClanServer)
    s.ServerType = (s.ServerType | stClanServer) & ~stPublicServer;
  else
    s.ServerType = (s.ServerType & ~stClanServer) | stPublicServer;
  for (size_t c = 0; c < kStoredCodecCount; ++c) s.AllowCodec[c] = row->AllowCodec[c];
  s.WebLinkURL = Cut(row->WebLinkURL, 255);
  s.WebPostURL = Cut(row->WebPostURL, 255);
  for (TUserGroup g : kGroupRowOrder) s.GroupPrivileges[g] = ReadServerPrivileges(storage, id, UserGroupName(g));
  settings = s;
  return true;
}

namespace {

// The defaults a server starts from, with this build's platform and version.
TServerSettings StartSettings() {
  TServerSettings s;
  s.PlatformText = Cut(PlatformName, kShortStringCapacity);
  s.VersionMajor = kVersionMajor;
  s.VersionMinor = kVersionMinor;
  s.VersionRelease = kVersionRelease;
  s.VersionBuild = kVersionBuild;
  return s;
}

}  // namespace

int32_t CreateServerRow(TCustomStorage& storage, int32_t port) {
  TStorageLock guard(storage);
  // Inserted with the default port to get an id; the wanted port follows with WriteServerSettings.
  const int64_t id = TServerStore(storage).AddServer(kDefaultVoicePort);
  if (id < 1) return 0;
  TServerSettings s = StartSettings();
  s.GroupPrivileges = DefaultGroupPrivileges();
  s.UDPPort = port == 0 ? kDefaultVoicePort : port;
  s.ServerType = (s.ServerType & ~0x0C) | stFreeware;
  for (TUserGroup g : kGroupRowOrder)
    WriteServerPrivileges(storage, int32_t(id), UserGroupName(g), s.GroupPrivileges[g]);
  WriteServerSettings(storage, int32_t(id), s);
  return int32_t(id);
}

bool TServerObject::ReadServerRow(int32_t id) {
  // Needs Storage, which Start checks first. The row is read into a copy without SettingsLock, and
  // ServerID changes only once the read has succeeded.
  TServerSettings s = GetSettings();
  if (!LoadServerSettings(*Storage, id, s)) return false;
  ServerID = id;
  ChangeSettings([&](TServerSettings& r) { r = s; });
  return true;
}

namespace {

void ResetSettingsForStart(TServerObject& server) {
  server.ChangeSettings([](TServerSettings& s) { s = StartSettings(); });
}

// The runtime objects of a running server: the registry and the channel tree (the default codec the
// best allowed Speex one; stored rights read through its rows, and loaded by the session thread), the
// packet buffer, the session and sender threads, and the UDP socket on the server's port and addresses,
// reading into the buffer. The bans are loaded before the socket opens.
void CreateRuntime(TServerObject& server, const TServerSettings& s) {
  server.Clients = std::make_unique<TClients>(server.ServerID, server.Storage);
  const auto serverId = static_cast<uint32_t>(server.ServerID.load());
  server.Channels = std::make_unique<TChannels>(serverId, TChannelRows(serverId, server.Storage).TreeHooks());
  server.Channels->DefaultCodec = codecSpeex11000;
  // The codecs rise in order, so the last allowed one wins; with none allowed codecSpeex11000
  // stays.
  for (int16_t codec = codecSpeex2150; codec <= codecSpeex11000; ++codec)
    if (s.AllowCodec[codec]) server.Channels->DefaultCodec = codec;
  server.PacketBuffer = std::make_unique<TCustomPacketBuffer>(bsServer, ServerBufferFlags);
  server.PacketBuffer->SetVoiceDelayLimit(vx::GetSettings().Voice.max_delay_ms);
  server.UDPServer = std::make_unique<TUDPServer>();
  server.Listener =
      std::make_unique<TVXUDPListener>(server, server.Handlers ? *server.Handlers : SessionDispatchTable());
  server.Listener->Resume();
  server.Sender = std::make_unique<TVXUDPSender>(*server.PacketBuffer, *server.UDPServer, &server.ServesUntil);
  server.Sender->Resume();
  TCustomPacketBuffer* buffer = server.PacketBuffer.get();
  const TServingDeadline* deadline = &server.ServesUntil;
  server.UDPServer->SetOnRead([buffer, deadline](TUDPServer& udp, const TUDPDatagram& datagram) {
    ReceiveUDPDatagram(buffer, udp, datagram, deadline);
  });
  TSocketBindings bindings{{"", static_cast<uint16_t>(s.UDPPort)}};
  BindAddresses(static_cast<uint16_t>(s.UDPPort), bindings);
  server.UDPServer->SetBindings(bindings);
  server.LoadBans();
  server.UDPServer->SetActive(true);
}

}  // namespace

// An id below 1 creates a new server and then runs it. Each failure after Register must call
// Unregister, or the id would stay taken.
bool TServerObject::Start(int32_t id, int32_t port) {
  // An existing server carries its id from the start, so a second start of it conflicts.
  ServerID = id >= 1 ? id : 0;
  if (!Register(id)) {
    Log(lmtERROR, lmdAll, "SERVER", "unable to register VirtualServer");
    return false;
  }
  if (!Storage) {
    // Without a database there is no row to start from and nowhere to keep a new one.
    Unregister();
    return false;
  }
  StartTime = Now();
  ResetSettingsForStart(*this);
  {
    TLockGuard guard(BansLock);
    Bans.clear();
    LastBanPurge = 0;
  }
  LoginCount = 0;

  // A new server gets its row and the default permissions first; then every server reads its row.
  const int32_t rowId = id >= 1 ? id : CreateServerRow(*Storage, port);
  if (rowId < 1 || !ReadServerRow(rowId)) {
    Unregister();
    return false;
  }

  TServerSettings s = GetSettings();
  LogFmt(lmtALL, lmdInfo, "server", "Starting VirtualServer id:%1 with port:%2", {ServerID.load(), s.UDPPort});
  ChangeSettings([](TServerSettings& r) { r.ServerType = (r.ServerType & ~0x0C) | stFreeware; });
  SaveSettings();

  try {
    CreateRuntime(*this, s);
  } catch (const std::exception& e) {
    Log(lmtERROR, lmdAll, "SERVER",
        FormatArgs("VirtualServer startup failed with port %1, Exception: ", {s.UDPPort}) + ErrorTail(e));
    try {
      // The runtime may be half built, which ReleaseRuntime allows for by testing each object. A
      // second exception is dropped here so that Unregister still runs.
      ReleaseRuntime();
    } catch (const std::exception&) {
    }
    Unregister();
    return false;
  }

  // Reset before Running opens the server to FindServer and external commands, for which the
  // runtime has to be complete.
  CommandDone.ResetEvent();
  Running = true;
  LogFmt(lmtALL, lmdInfo, "server", "Started VirtualServer id:%1 with port:%2", {ServerID.load(), s.UDPPort});
  return true;
}

// Expects the caller to hold the registry lock. Goes from the back because DeleteClient shortens
// the list.
void TServerObject::RemoveAllClients() {
  if (!Clients) return;
  try {
    for (size_t i = Clients->Count(); i-- > 0;) {
      TClient* client = Clients->ClientAt(i);
      client->Leaving = true;
      try {
        if (PacketBuffer)
          PacketBuffer->SendToPlayer(BuildPlayerLeftNotice(*client, client->PlayerID, kLeftServerStops, 0, ""), true);
      } catch (const std::exception&) {
        // The player is dropped all the same.
      }
      TClientPtr record = Clients->DeleteClient(client);
      FreeAndClearClient(record);
    }
  } catch (const std::exception& e) {
    Log(lmtERROR, lmdAll, "Server", "RemoveAllClients Exception: " + ErrorTail(e));
  }
}

// Takes the runtime apart in dependency order: session thread, players, sender, read handler,
// buffer, socket, then registry and tree. It must not run on the session thread, because it waits
// for that thread to end. The farewell notices get up to 350 sleeps of 1 ms, fewer when no
// connection is left.
void TServerObject::ReleaseRuntime() {
  // The session thread sees the terminating buffer and ends; the sender keeps sending what is queued.
  if (PacketBuffer) {
    PacketBuffer->MarkStopped(1);
    PacketBuffer->MarkStopped(0);
  }
  if (Listener) {
    Listener->Terminate();
    Listener->Stopping = true;
    Listener->WaitFor();
    Listener.reset();
  }
  // The players are told the server goes away.
  if (Clients) {
    TLockGuard guard(*Clients);
    RemoveAllClients();
  }
  // Gives the sender a moment to deliver the farewell notices.
  if (PacketBuffer)
    for (int i = 0; i < 350 && PacketBuffer->ConnectionCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    TLockGuard guard(BansLock);
    Bans.clear();
  }
  if (Sender) {
    Sender->Stop();
    Sender.reset();
  }
  // The read handler uses the buffer, so it goes before the buffer (clearing it waits for a running call).
  if (UDPServer) UDPServer->SetOnRead(nullptr);
  PacketBuffer.reset();
  if (UDPServer) {
    UDPServer->SetActive(false);
    UDPServer.reset();
  }
  Clients.reset();
  Channels.reset();
}

// Running falls before anything is freed. The session thread still runs while Stop waits for Lock,
// so a command under way can finish or time out normally. An exception from the release is logged,
// and the server leaves the list all the same.
void TServerObject::Stop() {
  TServerSettings s = GetSettings();
  const int32_t id = ServerID;
  LogFmt(lmtALL, lmdInfo, "server", "Stopping VirtualServer id:%1 with port:%2", {id, s.UDPPort});
  {
    // Waits for a running external command; later requests see the server stopped.
    TLockGuard guard(Lock);
    Running = false;
  }
  try {
    // Readers on administration threads finish first; later ones see Running false.
    TLockGuard runtime(RuntimeLock);
    ReleaseRuntime();
  } catch (const std::exception& e) {
    Log(lmtERROR, lmdAll, "SERVER", "TServerObject.Stop(" + std::to_string(id) + ") Exception: " + ErrorTail(e));
  }
  LogFmt(lmtALL, lmdInfo, "server", "Stopped VirtualServer id:%1 with port:%2", {id, s.UDPPort});
  // A server stopped directly (not through StopServer) leaves the list too.
  Unregister();
}

// ------------------------------------------------------ external commands

int32_t TServerObject::ExecuteExternalCommand(const TExternalCommand& request, long timeoutMs) {
  // Held for the whole wait, so there is one requester at a time and one slot is enough.
  TLockGuard guard(Lock);
  if (!Running || !PacketBuffer) return rcConnectionTimedOut;
  uint64_t ticket;
  {
    TLockGuard slot(SlotLock);
    // Tickets tell answers apart: request 7 times out after the session thread took it, request 8
    // is posted, then 7 finishes. DoneTicket is 7, so the requester of 8 keeps waiting.
    ticket = ++NextTicket;
    Slot = request;
    Slot.CommandText = Cut(Slot.CommandText, 255);
    Slot.CommandUser = Cut(Slot.CommandUser, 255);
    SlotTicket = ticket;
  }
  // A signal left over from a command whose requester gave up must not end this wait.
  CommandDone.ResetEvent();
  // Comes after the reset, which could otherwise erase a quick answer.
  PacketBuffer->SignalExternalCommand();
  // A fixed deadline, so a signal from an earlier request does not lengthen the wait: woken after
  // 500 of 2000 ms, the next round has 1500. A timeoutMs of 0 gives no wait at all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool signalled = left.count() > 0 && CommandDone.WaitFor(static_cast<long>(left.count())) == 0;
    // Looked at even when the wait ran out, so an answer that came just at the deadline still
    // counts.
    TLockGuard slot(SlotLock);
    // Only the completion of this very request answers it; a late one of an earlier request is skipped.
    if (DoneTicket == ticket) {
      CommandDone.ResetEvent();
      return CommandResult;
    }
    if (!signalled) {
      // An untaken request is withdrawn and will not run. Once it is taken, SlotTicket is 0 and
      // the command may still complete, though its requester gets -10.
      if (SlotTicket == ticket) {
        Slot = TExternalCommand();
        SlotTicket = 0;
      }
      return rcConnectionTimedOut;
    }
  }
}

// Code 0 marks an empty slot, so a request with code 0 is never taken. TakenTicket is kept for
// FinishExternalCommand, which must follow before the next take.
bool TServerObject::TakeExternalCommand(TExternalCommand& request) {
  TLockGuard slot(SlotLock);
  if (Slot.CommandCode == 0) return false;
  request = Slot;
  TakenTicket = SlotTicket;
  Slot = TExternalCommand();
  SlotTicket = 0;
  return true;
}

void TServerObject::FinishExternalCommand(int32_t result) {
  {
    // Result and ticket change under one lock, so a requester who sees his ticket in DoneTicket
    // reads his own result.
    TLockGuard slot(SlotLock);
    CommandResult = result;
    DoneTicket = TakenTicket;
  }
  CommandDone.SetEvent();
}

}  // namespace vx
