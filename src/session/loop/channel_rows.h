// TChannelRows: the database side of one virtual server's channel tree (TChannels, session/model/channels.h,
// which is memory only). It loads the tree, writes the rows of registered channels and the privilege rows of
// registered players in them, and reads those privileges back for the tree's hook. The changes of the tree
// that have rows (adding, deleting, pushing flags down, setting and clearing rights) go through here, which
// makes the tree's change and then writes its rows, or deletes the rows first where the change frees the
// channels that name them; the handlers call these instead of the tree's own.
//
// Registered channels and the privilege rows of registered players are written through on every change;
// loading writes nothing back. Sub-channels are registered exactly when their parent is, and a sub-channel
// row is only ever stored under its parent's stored id, so no row is orphaned. Every failure is caught and
// logged as ERROR/All "CHANNEL" "SID: <id> <operation> Exception: <class>.<message>", <operation> being the
// tree operation the rows serve; that operation then gives up its remaining rows, and loading keeps the
// channels added so far.
//
// Threads and locks: a small value (server id and storage), made where it is used; it owns nothing. Every
// operation expects the caller to hold the tree lock, since the channel records are the tree's (the ones
// given the tree say so to the compiler); the store calls take the storage lock inside it. The session
// thread uses it from its context (session_context.h). The virtual server gives the tree TreeHooks when it
// creates it; through them the session thread and, while copying rights, administration threads read stored
// rights. The storage outlives the rows and every tree whose hooks read through them.
#pragma once

#include <cstdint>
#include <exception>

#include "session/model/channels.h"

namespace vx {

class TClients;
class TCustomStorage;
struct TClient;

class TChannelRows {
 public:
  static constexpr size_t kLoadLimit = 1000;  // channels loaded at most

  // storage may be null: nothing is read or stored then.
  TChannelRows(uint32_t serverId, TCustomStorage* storage) : ServerID(serverId), Storage(storage) {}

  // For the tree: a registered player's stored rights in a registered channel, read through these rows.
  TChannelHooks TreeHooks() const;

  // Loads this server's stored channels (at most kLoadLimit) into an empty tree; without any, adds and stores
  // the built-in default channel. True when the tree holds a channel. When the rows cannot be read, nothing is
  // added (a default channel now would be a second one in the database) and the result is false.
  bool LoadChannels(TChannels& channels) const REQUIRES(channels);

  // TChannels::AddChannel, then the new channel's row when it is registered.
  int32_t AddChannel(TChannels& channels, TChannelPtr channel) const REQUIRES(channels);
  // Stores one registered channel (insert or update); a sub-channel only under a parent that has a row. The
  // command handlers call it after changing a channel's fields.
  void SaveChannel(TChannels& channels, TChannel* channel) const REQUIRES(channels);
  // Deletes the channel's row (when it has one) and sets its DBId to 0.
  void DeleteChannelFromDB(TChannel* channel) const;
  // The rows of what TChannels::DeleteChannelTree removes, in its order, then that removal.
  int32_t DeleteChannelTree(TChannels& channels, int32_t id) const REQUIRES(channels);
  // TChannels::UpdateSubChannels, then the database in line: a registered parent is stored (first: the
  // sub-channel rows name its row) and so are its sub-channels without a row; an unregistered parent loses
  // its row and its sub-channels' rows; a registered parent that is not moderated clears the sub-channels'
  // stored auto-op and auto-voice.
  void UpdateSubChannels(TChannels& channels, TChannel* channel) const REQUIRES(channels);

  // TChannels::SetChannelAttribs, then the client's row there, for a registered client in a registered
  // channel (no row at all once he holds nothing that is stored).
  void SetChannelAttribs(TChannels& channels, TChannel* channel, const TClient* client) const REQUIRES(channels);
  // A just-registered client: stores his attributes in every registered channel.
  void UpdatePlayerChannelAttribs(TChannels& channels, const TClient* client) const REQUIRES(channels);
  // A just-registered channel: stores the attributes of its connected registered players.
  void UpdateChannelAttribs(const TChannel* channel, const TClients& clients) const REQUIRES(clients);
  // TChannels::ClearModeratedChannelAttribs, then the stored auto-op and auto-voice of the registered ones
  // among the channel and its sub-channels.
  void ClearModeratedChannelAttribs(TChannels& channels, TChannel* channel) const REQUIRES(channels);

  const uint32_t ServerID;
  TCustomStorage* const Storage;  // not owned

 private:
  void LogError(const char* operation, const std::exception& e) const;
  // These throw what the store throws; the operations above catch it.
  uint16_t ReadChannelPrivilege(int32_t accountId, int32_t channelDBId) const;
  void WriteChannelPrivilege(int32_t accountId, int32_t channelDBId, uint16_t flags) const;
  void WritePlayerChannelPrivilege(const TChannel& channel, const TClient& client) const;
  void RemoveModeratedAttribs(const TChannel& channel) const;
};

}  // namespace vx
