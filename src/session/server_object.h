// TServerObject: one virtual server (its settings, group permission table,
// ban list and external command slot, and the objects that make it run: the
// UDP socket, the packet buffer, the send and session threads, the client
// registry and the channel tree); ServerList: the running virtual servers.
//
// Ownership: a server is always held by std::shared_ptr (create it with
// std::make_shared). ServerList keeps a running server alive; StopServer
// removes it from the list, stops it and drops the list's reference, so a
// thread that found the server earlier keeps a valid (stopped) object until
// it lets go. The server owns its socket, transport, threads, registry, tree
// and ban list; Storage is the process storage and not owned.
//
// Threads and locks:
// - Start, Stop and the destructor run on the thread that owns the server
//   (main thread at start-up/shutdown, or an administration thread); never on
//   the server's own session thread.
// - Settings (name, type, limits, codecs, group table, ...) are read by the
//   session thread and by administration threads and changed by
//   administration threads: they are guarded by SettingsLock and only read as
//   copies (GetSettings) or single values.
// - Bans are guarded by BansLock (innermost; the ban statements run outside it).
// - The external command slot: a requesting administration thread holds Lock
//   for a whole command (ExecuteExternalCommand); the slot's fields are
//   guarded by SlotLock, which both sides hold only to copy them. Each request
//   carries a ticket, so a completion that arrives after its requester gave up
//   never answers a later request.
// - RuntimeLock: the administration interface (TServerAdmin, server_admin.h)
//   holds it shared while it copies from the runtime objects (Clients,
//   Channels, PacketBuffer, UDPServer) and checks Running first; Stop holds it
//   exclusively while it releases them. Taken before the registry lock; never
//   held while waiting for an external command.
// - ServerList has its own lock; it is taken before any lock of a server.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/wire_format.h"
#include "platform/date_time.h"
#include "platform/mutex.h"
#include "platform/windows_event.h"
#include "session/model/permissions.h"
#include "session/model/session_server.h"
#include "storage/ban_store.h"

namespace vx {

class TCustomPacketBuffer;
class TUDPServer;
class TVXUDPSender;
class TVXUDPListener;
class TDispatchTable;
class TClients;
class TChannels;
class TCustomStorage;

constexpr int kBanPurgeIntervalSeconds = 4;
// The ServerType bits (TServerTypeFlag) travel in datagrams and are defined with them in common/wire_format.h.

// The group rows in the order they are read and written.
extern const std::array<TUserGroup, kUserGroupCount> kGroupRowOrder;

// The part of an address or ban text matched by IsBanned: four parts, "*" for
// a missing one.
std::array<std::string, 4> SplitBanAddress(const std::string& address);
// Whether a ban text matches an address (each ban part "*" or equal).
bool BanMatches(const std::string& ban, const std::string& address);
// Whether a text may be stored as a ban by an administrator: four dotted parts, each "*" or a number
// 0..255, not all of them "*" (that would shut everybody out).
bool ValidBanPattern(const std::string& pattern);

// Reads the server's row (server_store.h) and its six group rows into settings, over the values it held
// (texts cut to their lengths; the clan flag sets the clan bit and clears the public one, or the
// reverse). False, settings unchanged, when the server has no row. Takes the storage lock itself.
bool LoadServerSettings(TCustomStorage& storage, int32_t id, TServerSettings& settings);
// Writes the server's row (active) from the settings. Takes the storage lock itself.
void WriteServerSettings(TCustomStorage& storage, int32_t id, const TServerSettings& settings);
// Stores a new server, active, as a start would: its row with the defaults and the port (0: the default
// port), and its default group permissions. The new id, or 0 when the row could not be added. For hosts
// that share a database, which add servers that another host may run. Takes the storage lock itself.
int32_t CreateServerRow(TCustomStorage& storage, int32_t port);

class TServerObject final : public TSessionServer, public std::enable_shared_from_this<TServerObject> {
 public:
  TServerObject();
  // Stops a server that still runs.
  ~TServerObject() override;
  TServerObject(const TServerObject&) = delete;
  TServerObject& operator=(const TServerObject&) = delete;

  // Starts an existing server (id >= 1; port unused) or creates a new one (id < 1; port, 8767 when 0).
  // False when it did not start (everything released again, not in ServerList); the caller then drops it.
  bool Start(int32_t id, int32_t port);
  // Stops everything Start made; the players are told (reason 4). Safe to call twice.
  void Stop();

  bool Register(int32_t id);
  void Unregister();

  // Writes the server's row. Nothing without a storage.
  void SaveSettings();
  // The group's stored permissions (empty without a row) / stores them.
  void ReadGroupPrivileges(const std::string& groupName, TPermissionSet& set);
  void WriteGroupPrivileges(const std::string& groupName, const TPermissionSet& set);

  // --- settings (any thread) ---
  TServerSettings GetSettings() const override;
  // Changes the settings under the lock (keep it short: no I/O, no other locks).
  void ChangeSettings(const std::function<void(TServerSettings&)>& change) override;
  uint16_t ServerType() const override;
  uint16_t MaxUsers() const override;

  // --- bans (any thread) ---
  // Reloads the ban list from the ban store; when the read fails the list stays as it was (logged).
  void LoadBans() override;
  int BanCount() const override;
  // A copy of the cached bans, in list order.
  std::vector<TBanEntry> BanList() const override;
  // Stores a ban of the address in place of the server's earlier bans of it, then reloads the list; the
  // new ban id, or -1 (nothing without a storage). The caller checks the pattern and the count.
  int64_t ReplaceBan(const std::string& address, int32_t minutes, const std::string& by);
  // Deletes the server's ban of that id (if any) and reloads the list.
  void DeleteBan(int32_t banId);
  // Whether a ban matches the address; a timed ban that has time left sets remaining (time left plus 5 s).
  bool IsBanned(const std::string& address, std::string& remaining) override {
    return IsBannedAt(address, Now(), remaining);
  }
  bool IsBannedAt(const std::string& address, TDateTime now, std::string& remaining) const;
  // At most every 4 s: deletes the expired timed bans and reloads the list when any went.
  void DBRemoveOldBans() override { DBRemoveOldBansAt(Now()); }
  void DBRemoveOldBansAt(TDateTime now);

  // Tells every player that the server goes away (reason 4) and drops his record. The caller holds the
  // registry lock; the session thread has ended.
  void RemoveAllClients() REQUIRES(*Clients);

  // --- external commands ---
  // Requesting side (TServerAdmin, on administration threads): runs one command on the session thread and
  // returns its CommandResult; waits at most timeoutMs. A server that is not running answers
  // rcConnectionTimedOut without waiting; a session thread that does not answer in time gives it too, and a
  // request it has not taken yet is withdrawn.
  int32_t ExecuteExternalCommand(const TExternalCommand& request, long timeoutMs) EXCLUDES(Lock, SlotLock);
  // Session side: copies the pending request (false when the slot holds none) ...
  bool TakeExternalCommand(TExternalCommand& request) override EXCLUDES(SlotLock);
  // ... and, once handled, stores the result, empties the slot and sets CommandDone.
  void FinishExternalCommand(int32_t result) override EXCLUDES(SlotLock);

  // ServerID, StartTime, Storage, the packet buffer, registry and tree, LoginCount, Statistics and
  // ServesUntil are the session's part (session_server.h).
  // The session thread's handlers; null: SessionDispatchTable(). Set before Start; must outlive the server.
  const TDispatchTable* Handlers = nullptr;

  // Owned runtime objects; created by Start, released by Stop. Used by the session and send threads; other
  // threads reach them only through TServerAdmin, under RuntimeLock.
  std::unique_ptr<TUDPServer> UDPServer;
  std::unique_ptr<TVXUDPListener> Listener;
  std::unique_ptr<TVXUDPSender> Sender;

  std::atomic<bool> Running{false};
  TWindowsEvent CommandDone;
  // Held by a requesting administration thread for one whole external command.
  TMutex Lock;
  // Shared by TServerAdmin while it copies from the runtime objects; exclusive while Stop releases them.
  TSharedMutex RuntimeLock;

 private:
  void ReleaseRuntime();
  bool ReadServerRow(int32_t id);

  mutable TMutex SettingsLock;
  TServerSettings Settings GUARDED_BY(SettingsLock);

  mutable TMutex BansLock;
  std::vector<TBanRow> Bans GUARDED_BY(BansLock);
  TDateTime LastBanPurge GUARDED_BY(BansLock) = 0;

  TMutex SlotLock;
  TExternalCommand Slot GUARDED_BY(SlotLock);
  int32_t CommandResult GUARDED_BY(SlotLock) = 0;
  uint64_t NextTicket GUARDED_BY(SlotLock) = 0;
  uint64_t SlotTicket GUARDED_BY(SlotLock) = 0;   // the ticket of the request in Slot
  uint64_t TakenTicket GUARDED_BY(SlotLock) = 0;  // the ticket the session thread works on
  uint64_t DoneTicket GUARDED_BY(SlotLock) = 0;   // the ticket CommandResult belongs to
};

using TServerObjectPtr = std::shared_ptr<TServerObject>;

// The running virtual servers, in the order they were registered.
class TServerList {
 public:
  // Appends the server; false when id >= 1 and a listed server has that id.
  bool Register(const TServerObjectPtr& server, int32_t id);
  void Unregister(const TServerObject* server);
  // The first running server with that id, or null.
  TServerObjectPtr FindServer(int32_t id) const;
  // The same for an id given as text; null when the trimmed text is empty or not a number.
  TServerObjectPtr FindServerByText(const std::string& text) const;
  // The running servers, in list order.
  std::vector<TServerObjectPtr> Snapshot() const;
  size_t Count() const;
  // Walking from the last entry to the first: id 0 removes, stops and frees every server; otherwise the
  // last entry with that id (nothing when there is none). The list lock is held meanwhile.
  void StopServer(int32_t id);

 private:
  mutable TRecursiveMutex lock_;
  std::vector<TServerObjectPtr> items_ GUARDED_BY(lock_);
};

extern TServerList ServerList;

inline TServerObjectPtr FindServer(int32_t id) { return ServerList.FindServer(id); }
inline TServerObjectPtr FindServerByText(const std::string& text) { return ServerList.FindServerByText(text); }
inline void StopServer(int32_t id) { ServerList.StopServer(id); }

}  // namespace vx
