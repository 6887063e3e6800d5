// TChannels: the channel tree of one virtual server (top-level channels and
// their sub-channels, never deeper), with per-player channel attributes and
// the players now in each channel. Memory only: the rows of registered
// channels and of their players' rights are written by TChannelRows
// (session/loop/channel_rows.h), which also loads the tree; the tree asks the
// outside only for a player's stored rights, through its hooks.
//
// Locking: the tree lock (Lock/Unlock, a recursive mutex; also usable with
// TLockGuard) guards every member and every channel in the tree. All
// operations except the constructor, the destructor, Lock, Unlock, WriteLog
// and PublishedCount expect the caller to hold it (REQUIRES(this): the tree
// itself is the capability the compiler checks; the channels' fields are not
// checked). The session thread takes it around each event after
// the registry lock (clients.h); the administration interface
// (server_admin.h) takes it, after the registry lock, to copy channels. Inside it the tree takes no lock
// itself; its stored-rights hook may take the storage lock.
//
// The tree checks no permissions and does no network work. It reports
// refusals as negative result codes and lists, in ChangedChannels, the ids of
// other channels an operation changed as a side effect, for the caller to
// announce. Every unexpected failure is caught and logged as ERROR/All
// "CHANNEL" "SID: <id> <operation> Exception: <class>.<message>", and the
// operation gives its neutral result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/hash_list.h"
#include "metrics/metric_types.h"
#include "platform/log_file.h"
#include "platform/mutex.h"
#include "session/model/channel.h"

namespace vx {

struct TClient;

// What the tree asks of the outside, given once by its creator.
struct TChannelHooks {
  // The stored rights (cpChannelAdmin, cpAutoOperator, cpAutoVoice) of an account in a stored channel (its
  // DBId), 0 when it has none. Called with the tree lock held, on whichever thread holds it; it reports its
  // own failures and gives 0. Unset: nothing is stored.
  std::function<uint16_t(int32_t accountId, int32_t channelDBId)> ReadStoredPrivileges;
};

class CAPABILITY("mutex") TChannels {
 public:
  static constexpr int64_t kBuckets = 128;

  explicit TChannels(uint32_t serverId, TChannelHooks hooks = {});
  ~TChannels();
  TChannels(const TChannels&) = delete;
  TChannels& operator=(const TChannels&) = delete;

  void Lock() ACQUIRE();
  void Unlock() RELEASE();
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }

  // A zero-filled channel with empty lists.
  static TChannelPtr NewChannel();
  static void FreeAndClearChannel(TChannelPtr& channel);

  // Adds "Default" (default flag, DefaultCodec, 32000 players).
  void CreateDefaultChannel() REQUIRES(this);
  // Checks the tree rules, normalises the channel and gives it the next id.
  // The new Id (> 0), or a negative result code:
  // -120 sub-channel with a password, -114 name taken at that level, -103 no
  // such parent, -122 parent is a sub-channel, -115 parent not hierarchical.
  // A refused channel is released. A channel that takes the default flag takes
  // it from the previous default channel, whose id goes into ChangedChannels.
  int32_t AddChannel(TChannelPtr channel) REQUIRES(this);

  TChannel* GetChannelByID(int32_t id) const REQUIRES(this);
  // First channel in tree order whose name equals name ignoring case and whose
  // ParentId is parentId; parentId -1 matches any channel.
  TChannel* GetChannelByName(const std::string& name, int32_t parentId) const REQUIRES(this);
  // The clashing channel: parentId -1 a top-level channel of that name,
  // otherwise a sub-channel of that parent; ignoring case.
  TChannel* ExistsChannelName(const std::string& name, int32_t parentId) const REQUIRES(this);
  // Id of the first channel with the default flag, or -1.
  int32_t GetDefaultChannel() const REQUIRES(this);
  TChannel* GetDefaultChannelAsPointer() const REQUIRES(this);
  void SetDefaultChannelMaxUsers(uint16_t count) REQUIRES(this);

  // Removes the channel and, for a top-level channel, its sub-channels;
  // ChangedChannels lists the sub-channels, then the channel. 0, -102 unknown
  // id, -117 the default channel. Players in it are not looked at (the caller
  // made sure there are none); their records stay.
  int32_t DeleteChannelTree(int32_t id) REQUIRES(this);
  // The channels DeleteChannelTree(id) removes, in its order; none where it refuses.
  std::vector<TChannel*> DeletionOrder(int32_t id) const REQUIRES(this);
  // The channel's sub-channels, in tree order.
  std::vector<TChannel*> SubChannels(const TChannel* channel) const REQUIRES(this);
  bool HasSubChannels(const TChannel* channel) const REQUIRES(this);
  // Someone is in the channel or, for a top-level channel, in a sub-channel.
  bool CheckChannelTreeForPlayers(const TChannel* channel) const REQUIRES(this);
  // After a top-level channel's flags changed: gives each sub-channel the
  // parent's flags (without hierarchical and default) and no password, and
  // lists them in ChangedChannels.
  void UpdateSubChannels(TChannel* channel) REQUIRES(this);
  bool SameChannelTree(int32_t id1, int32_t id2) const REQUIRES(this);
  // The parent of that channel; null for a top-level or unknown channel.
  TChannel* GetMainChannel(int32_t id) const REQUIRES(this);
  // The channel's own id when top-level, its parent's otherwise, -1 if unknown.
  int32_t GetTopChannelId(int32_t id) const REQUIRES(this);
  // Players in the channel; in its whole tree (its top-level channel and all
  // of that channel's sub-channels).
  size_t GetPlayersInChannel(const TChannel* channel) const REQUIRES(this);
  size_t GetPlayersInChannelTree(const TChannel* channel) const REQUIRES(this);

  // The client's attribute flags in the channel, with operator added for
  // auto-operator and voice for auto-voice. A registered client's stored
  // privileges in a registered channel are read once (the hook) and kept.
  uint16_t GetChannelAttribs(TChannel* channel, const TClient* client) REQUIRES(this);
  // The flags of the record GetChannelAttribs would leave, without keeping anything: the client's record in
  // the channel, else (registered client in a registered channel) his stored privileges with the auto rights
  // added. Nothing when he has neither, or nothing stored. For readers that must not change the tree.
  std::optional<uint16_t> KnownChannelAttribs(const TChannel* channel, const TClient* client) REQUIRES(this);
  // Copies the client's ChannelPrivileges into his attribute record there.
  void SetChannelAttribs(TChannel* channel, const TClient* client) REQUIRES(this);
  // Releases the player's attribute record in every channel (player id > 0).
  void ClearChannelAttribs(uint32_t playerId) REQUIRES(this);
  void ClientJoinedChannel(TChannel* channel, TClient* client) REQUIRES(this);
  void ClientLeftChannel(TChannel* channel, const TClient* client) REQUIRES(this);
  void ClearChannelClientLists(uint32_t playerId) REQUIRES(this);
  // For the channel and its sub-channels: clears operator, voice, auto-operator
  // and auto-voice in every attribute record, keeping channel admin.
  void ClearModeratedChannelAttribs(TChannel* channel) REQUIRES(this);

  size_t Count() const REQUIRES(this) { return Channels.Count(); }
  // Count() as of the last change of the tree; any thread, without the tree lock.
  size_t PublishedCount() const { return static_cast<size_t>(published_.Value()); }
  // The channel at a position of the tree order (0 <= index < Count()).
  TChannel* ChannelAt(size_t index) const REQUIRES(this) { return Channels.At(index); }

  // "SID: <ServerID> " + text, category cut to 99 characters.
  void WriteLog(TLogMessageType type, TLogMessageDepth depth, const std::string& text,
                const std::string& category) const;

  const uint32_t ServerID;
  int16_t DefaultCodec = codecSpeex11000;  // set by the virtual server after creating the tree
  // Side effects of the last AddChannel/DeleteChannelTree/UpdateSubChannels.
  std::vector<int32_t> ChangedChannels GUARDED_BY(this);

 private:
  void LogError(const char* operation, const std::exception& e) const;
  // The hook's answer for a registered client in a registered channel, 0 otherwise.
  uint16_t StoredPrivileges(const TChannel* channel, const TClient* client) const REQUIRES(this);
  void RemoveChannel(TChannel* channel) REQUIRES(this);

  const TChannelHooks Hooks;
  int32_t LastID GUARDED_BY(this) = 0;
  TMultiList<TChannel> Channels GUARDED_BY(this){kBuckets};
  TRecursiveMutex CriticalSection;  // the tree lock; the tree itself is the capability
  TMetricGauge published_;          // Count() after each change of the tree
};

}  // namespace vx
