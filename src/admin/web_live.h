// The live pages of the web administration: who is on the selected virtual
// server right now (players.html), its channel tree with the players in each
// channel (channels.html) and its bans (bans.html), with the actions on them:
// kick from the server or the channel, move, ban a player's address, add and
// remove bans.
//
// Everything is read at the moment of the request through TServerAdmin's
// snapshots (session/server_admin.h) and the server's cached ban list; the
// actions go through its external commands and ban operations, so the
// running server sees each change at once. The rights are the ones the
// voice and query paths apply to the same action, tested for the web session
// with TWebInterface::HasWebPermission against the server's group table as
// stored, read afresh for every request.
//
// Threads: the request's own thread; nothing here holds a lock of the server
// while an external command waits.
#pragma once

#include <cstdint>
#include <string>

#include "admin/web_interface.h"
#include "session/server_admin.h"

namespace vx {

// What a web session may see and do on the live pages of one server.
struct TLiveRights {
  bool ServerAdmin = false;        // a superadmin, or a server admin of this server: may act on other server admins
  bool Addresses = false;          // sees players' addresses (as the query's pl and pi decide)
  bool Kick = false;               // upKickPlayerFromServer
  bool ChannelKick = false;        // upKickPlayerFromChannel
  bool Move = false;               // upAdminMovePlayer
  bool MoveIntoPassword = false;   // upChannelJoinChannelWithoutPassword: may move into a channel with a password
  bool Ban = false;                // upAdminBanIp: sees, adds and removes bans, bans players
  uint16_t ChannelKickStrips = 0;  // the channel rights a kick from the channel takes away, as a server admin's does
};
TLiveRights LiveRights(const TWebInterface& web, const TWebSession& session, const TGroupPrivileges& table);
// A server admin is out of reach of everybody who is none, as in the voice commands.
bool MayActOn(const TLiveRights& rights, const TPlayerSnapshot& player);

// The page names the overview may go on to after selecting a server.
bool IsLivePage(const std::string& page);
// The ban durations offered, as <option> markup (minutes; 0 for good); one hour preselected.
std::string BanDurationOptions();
// A ban duration from a form: whole minutes, 0 (for good) up to ten years.
bool ParseBanMinutes(const std::string& text, int32_t& minutes);

// Every page: the refresh switch (request parameter refresh=10: the page reloads itself every 10 s) and
// the live blocks in their hidden state, for pages without a selected server.
void SetLiveDefaults(TPageValues& v, const TWebRequest& request);
// A page of the selected server: the live blocks and lists, built only when the page holds them.
void SetLiveValues(TWebInterface& web, TPageValues& v, TWebRequest& request, TWebResponse& response, int32_t serverId,
                   const TServerSettings& record);

// Runs a command of the live pages on the selected server (its stored record given); false when the
// command is none of them. The form must name the selected server, so that an action never reaches
// another server selected meanwhile in another window.
bool Progress_LiveCommand(TWebInterface& web, const std::string& command, TWebRequest& request, TWebResponse& response,
                          int32_t serverId, const TServerSettings& record);

}  // namespace vx
