// The client record: the per-player structure of the voice sessions.
//
// A record is created by NewClient (login, administration account work) and
// owned by whoever holds its TClientPtr: the registry (TClients) once the
// login succeeded, otherwise the creator. Registered records are read and
// changed only under the registry lock (clients.h); channel member lists refer
// to them without owning them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/hash_list.h"
#include "common/wire_format.h"
#include "platform/date_time.h"
#include "session/model/short_string.h"

namespace vx {

// The privilege bits and player flags (TServerPrivilege, TChannelPrivilege, TPlayerFlag) travel in
// datagrams and are defined with them in common/wire_format.h.

// An entry of a mute list: only its id counts.
struct TMuteEntry {};

struct TClient {
  uint32_t ConnectionID = 0;  // random, unique among the registered players
  uint32_t PlayerID = 0;      // the registry's key
  int32_t ChannelID = 0;      // run-time channel id; the login sets -1 until the player enters one
  uint16_t ChannelPrivileges = 0;
  uint16_t PlayerPrivileges = 0;
  uint16_t PlayerFlags = 0;
  TShortString29 NickName;
  TShortString29 ClientInfo1;
  TShortString29 ClientInfo2;
  std::array<uint16_t, 4> ClientVersion{};  // major, minor, release, build
  TShortString29 LoginName;                 // empty for a player without account
  TShortString29 Password;                  // as given at login; never a stored hash
  TDateTime Created = 0;                    // creation of the account
  bool LoginStep3Flag = false;
  bool Leaving = false;  // departure announced
  TDateTime LastActivity = 0;
  TDateTime LoginTime = 0;
  int32_t Bandwidth = 0;
  bool LoggedIn = false;
  int32_t AccountID = 0;                             // i_client_id; 0 none, -1 after the account was deleted
  std::unique_ptr<TMultiList<TMuteEntry>> MuteList;  // player ids this player has muted; owned
  TDateTime FloodTime = 0;
  int32_t FloodCount = 0;

  bool IsRegistered() const { return PlayerPrivileges & spRegistered; }
  bool IsServerAdmin() const { return PlayerPrivileges & spServerAdmin; }
};

using TClientPtr = std::unique_ptr<TClient>;

// A player whose handshake has not finished: he holds a slot but is in no channel, seen by nobody, and
// told nothing of the server's news (his login request may have come from a forged address, and he
// gets the whole tree and player list when he joins).
inline bool IsPendingLogin(const TClient* client) { return client && !client->LoggedIn && client->ChannelID == -1; }

// A zero-filled record with an empty mute list; null after a logged failure.
TClientPtr NewClient();
// Releases the mute list, then the record, and clears the reference.
void FreeAndClearClient(TClientPtr& client);

// False when the record or its list is missing or the id is already muted.
bool AddToPlayerMuteList(TClient* client, uint32_t playerId);
// False when the id was muted and has been removed now; true otherwise.
bool RemoveFromPlayerMuteList(TClient* client, uint32_t playerId);
bool IsMuted(const TClient* client, uint32_t playerId);

}  // namespace vx
