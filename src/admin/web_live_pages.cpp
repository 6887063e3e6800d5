// The live pages' rights, placeholders and lists: players, the channel tree
// and the bans of the selected server, as they are at the moment of the
// request.
#include <algorithm>
#include <memory>

#include "admin/web_live.h"
#include "admin/web_live_format.h"
#include "admin/web_row_list.h"
#include "admin/web_text.h"
#include "config/settings.h"
#include "platform/text_utils.h"
#include "session/model/channel.h"
#include "session/model/permissions.h"

namespace vx {

namespace {

// Kept as text because it is compared with the request parameter and pasted into markup as it
// stands.
constexpr char kRefreshSeconds[] = "10";
// Ten years of 365 days, 5,256,000 minutes, which fits the 32-bit minutes of a ban even when
// turned into seconds.
constexpr int32_t kMaxBanMinutes = 10 * 365 * 24 * 60;
// Limits only the indentation: deeper channels are still listed, drawn at this depth.
constexpr int kMaxShownDepth = 8;
const char kNone[] = "\xE2\x80\x93";  // an en dash: nothing to show

struct TBanDuration {
  int32_t Minutes;
  const char* Label;
};
// Zero minutes stands for a permanent ban, which is also how BanTimeLeft reads it.
constexpr TBanDuration kBanDurations[] = {{15, "15 minutes"}, {60, "1 hour"},     {1440, "1 day"},
                                          {10080, "1 week"},  {43200, "30 days"}, {0, "for good"}};
// Has to match one of the Minutes in kBanDurations, or no option is marked as selected.
constexpr int32_t kPreselectedBanMinutes = 60;

std::string OrNone(const std::string& text) { return text.empty() ? kNone : text; }

std::string DisplayDate(TDateTime dt) { return FormatDateTime(GetSettings().MainConfig.DateTimeFormat, dt); }

// A comment block pair of the templates: the part between them shows only when visible.
void Show(TPageValues& v, const std::string& name, bool visible) {
  // A hidden part is still sent, wrapped in an HTML comment. Hiding is therefore no substitute for
  // a rights check, and BanList and BanAddForm test the ban right themselves.
  v.SetBlock("COMMENT_ON_" + name, visible ? "" : "<!--");
  v.SetBlock("COMMENT_OFF_" + name, visible ? "" : "-->");
}

std::string Hidden(const std::string& name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" + HtmlEscape(value) + "\">";
}

// A form that acts on the server it was built for, with the session's form token.
std::string FormStart(const char* action, int32_t serverId, const std::string& token) {
  // The action goes into the markup unescaped, so callers pass fixed command names. The form stays
  // open until FormEnd adds the button and closes it.
  return std::string("<form method=\"post\" action=\"") + action + "\" class=\"act\">" +
         Hidden("SERVERID", std::to_string(serverId)) + Hidden(kFormTokenField, token);
}

std::string FormEnd(const char* label, bool danger) {
  return std::string("<button type=\"submit\" class=\"small") + (danger ? " danger" : "") + "\">" + label +
         "</button></form>";
}

const std::string kReasonField = "<input type=\"text\" name=\"REASON\" maxlength=\"" +
                                 std::to_string(kShortStringCapacity) +
                                 "\" placeholder=\"Reason\" aria-label=\"Reason\">";

// What the lists of one page build share: who asks, what he may do, and the server's state, fetched once
// when the first list needs it.
struct TLivePage {
  // Takes the rights and the clock once, so each list of the page works from the same rights and
  // the same moment. The server pointer may be null; Fetch and the ban builders test it before
  // use.
  TLivePage(TWebInterface& web, TWebResponse& response, std::string token, int32_t serverId, TLiveRights rights,
            TServerObjectPtr running)
      : Web(web),
        Response(response),
        Token(std::move(token)),
        ServerID(serverId),
        Rights(rights),
        Running(std::move(running)),
        Now(vx::Now()) {}

  // Held by reference: both objects must outlive the page and the builders that share it.
  TWebInterface& Web;
  TWebResponse& Response;
  std::string Token;
  int32_t ServerID = 0;
  TLiveRights Rights;
  TServerObjectPtr Running;
  TDateTime Now = 0;

  // Records that the snapshots were asked for, not that they arrived; the optionals below tell
  // that.
  bool Fetched = false;
  std::optional<std::vector<TPlayerSnapshot>> Players;
  std::optional<std::vector<TChannelSnapshot>> Channels;

  // Both snapshots, or false when the server stopped meanwhile.
  bool Fetch() {
    // The flag is set before the calls so that a failed fetch is not repeated by the next list.
    // Player list, count and channel tree thus work on one pair of snapshots and agree with each
    // other.
    if (!Fetched && Running) {
      Fetched = true;
      const TServerAdmin admin(*Running);
      Players = admin.Players();
      Channels = admin.ChannelList();
    }
    return Players && Channels;
  }
  // Call only after Fetch has returned true, because it dereferences the channel snapshot. The
  // pointer leads into that snapshot and is null for an id it does not contain.
  const TChannelSnapshot* Channel(int32_t id) const {
    for (const TChannelSnapshot& c : *Channels)
      if (c.Id == id) return &c;
    return nullptr;
  }
  // The players as the page lists them: logged in and not on their way out.
  static bool Listed(const TPlayerSnapshot& p) { return p.LoggedIn && !p.Leaving; }
};

// The channels a player may be moved to, as <option> markup in tree order.
std::string MoveOptions(const TLivePage& page, const TPlayerSnapshot& player) {
  std::string options;
  for (const TChannelTreeLine& line : ChannelTreeOrder(*page.Channels)) {
    const TChannelSnapshot& c = (*page.Channels)[line.Index];
    // The player's present channel is no move, and a channel with a password is offered only to
    // those who may move players into it.
    if (c.Id == player.ChannelID || (c.HasPassword && !page.Rights.MoveIntoPassword)) continue;
    std::string indent;
    // Non-breaking spaces, since a browser would collapse plain ones: depth 2 is indented by six.
    for (int d = 0; d < std::min(line.Depth, kMaxShownDepth); ++d) indent += "&nbsp;&nbsp;&nbsp;";
    options += "<option value=\"" + std::to_string(c.Id) + "\">" + indent + HtmlEscape(c.Name) +
               (c.HasPassword ? " (password)" : "") + "</option>";
  }
  return options;
}

// The forms of the actions the session may take on the player; a dash when none.
std::string PlayerActions(const TLivePage& page, const TPlayerSnapshot& p) {
  const TLiveRights& r = page.Rights;
  // Guards both kicks and the ban; the move form below depends on the move right alone.
  const bool reach = MayActOn(r, p);
  const TChannelSnapshot* channel = page.Channel(p.ChannelID);
  // False also when the channel is not in the snapshot, which is why the channel kick tests the
  // pointer as well.
  const bool inDefault = channel && (channel->Flags & cfDefault);
  const std::string id = Hidden("PLAYERID", std::to_string(p.PlayerID));
  std::string forms;
  if (r.Kick && reach)
    forms += FormStart("kick_player.vxcmd", page.ServerID, page.Token) + id + kReasonField +
             FormEnd("Kick from server", true);
  if (r.ChannelKick && reach && channel && !inDefault)
    forms += FormStart("kick_from_channel.vxcmd", page.ServerID, page.Token) + id + kReasonField +
             FormEnd("Kick from channel", false);
  if (r.Move) {
    // Empty when no other channel is open to this session, for example on a server with a single
    // channel; the form is then left out rather than shown with an empty choice.
    const std::string options = MoveOptions(page, p);
    if (!options.empty())
      forms += FormStart("move_player.vxcmd", page.ServerID, page.Token) + id +
               "<select name=\"CHANNELID\" aria-label=\"Move to channel\">" + options + "</select>" +
               FormEnd("Move", false);
  }
  // The ban is placed on the address, so a player without a known one gets no such form.
  if (r.Ban && reach && !p.IP.empty())
    forms += FormStart("ban_player.vxcmd", page.ServerID, page.Token) + id +
             "<select name=\"MINUTES\" aria-label=\"Ban duration\">" + BanDurationOptions() + "</select>" +
             kReasonField + FormEnd("Ban address", true);
  if (forms.empty()) return std::string("<span class=\"muted\">") + kNone + "</span>";
  return "<details class=\"acts\"><summary>Actions</summary>" + forms + "</details>";
}

std::string PlayerList(TLivePage& page) {
  // Without snapshots the placeholder stays empty; the "Nobody is online" row is kept for a server
  // that really answered.
  if (!page.Fetch()) return {};
  TRowList list{page.Web, page.Response, "players_row.html", page.Token, {}, {}};
  if (!list.Ready()) return {};
  for (const TPlayerSnapshot& p : *page.Players) {
    if (!TLivePage::Listed(p)) continue;
    // Players and channels come from two separate calls, so a player can name a channel that the
    // other snapshot lacks; the row then shows a dash.
    const TChannelSnapshot* channel = page.Channel(p.ChannelID);
    TPageValues row;
    row.Set("PLAYER_ID", p.PlayerID);
    row.Set("PLAYER_NICKNAME", p.NickName);
    row.Set("PLAYER_ACCOUNT", p.IsRegistered() ? p.LoginName : "guest");
    row.Set("PLAYER_CHANNEL", channel ? channel->Name : kNone);
    row.Set("PLAYER_SERVERPRIVILEGES", OrNone(ServerPrivilegeText(p.PlayerPrivileges)));
    row.Set("PLAYER_CHANNELPRIVILEGES", OrNone(ChannelPrivilegeText(p.ChannelPrivileges)));
    // The page's clock was read before the snapshots were fetched, so a player who logged in or
    // acted in between has a time later than Now. A difference of -2 seconds would result, and it
    // is shown as zero. The idle time needs the same limit.
    row.Set("PLAYER_ONLINE", FormatDuration(std::max(0LL, SecondsDiff(page.Now, p.LoginTime))));
    row.Set("PLAYER_IDLE", FormatDuration(std::max(0LL, SecondsDiff(page.Now, p.LastActivity))));
    row.Set("PLAYER_CLIENT", ClientVersionText(p.ClientVersion, p.ClientInfo1, p.ClientInfo2));
    // The address is replaced before it reaches the page, so a session without the right never
    // receives it.
    row.Set("PLAYER_ADDRESS", page.Rights.Addresses ? OrNone(p.IP) : "hidden");
    row.SetMarkup("PLAYER_ACTIONS", PlayerActions(page, p));
    list.Add(row);
  }
  // Tests the finished rows rather than the snapshot, because the snapshot may hold only players
  // that Listed filtered out.
  if (list.Result.empty()) return "<tr><td colspan=\"8\" class=\"muted\">Nobody is online.</td></tr>";
  return list.Result;
}

std::string PlayerCount(TLivePage& page) {
  if (!page.Fetch()) return "0";
  // Counts with the same filter as PlayerList, so the number matches the rows.
  return std::to_string(std::count_if(page.Players->begin(), page.Players->end(), TLivePage::Listed));
}

std::string FlagBadges(const TChannelSnapshot& c) {
  std::string badges;
  auto add = [&](const char* word) { badges += std::string(" <span class=\"badge\">") + word + "</span>"; };
  add(c.Flags & cfUnregistered ? "unregistered" : "registered");
  if (c.Flags & cfModerated) add("moderated");
  // Either sign is enough: the snapshot's own mark or the channel flag.
  if (c.HasPassword || (c.Flags & cfPassword)) add("password");
  if (c.Flags & cfDefault) add("default");
  return badges;
}

std::string ChannelMembers(const TChannelSnapshot& c) {
  if (c.Members.empty()) return {};
  std::string list = "<ul class=\"members\">";
  for (const TChannelMemberSnapshot& m : c.Members) {
    std::string rights = ServerPrivilegeText(m.PlayerPrivileges);
    const std::string channelRights = ChannelPrivilegeText(m.ChannelPrivileges);
    // The comma is needed only between two non-empty halves: "server admin" and "voice" become
    // "server admin, voice".
    if (!rights.empty() && !channelRights.empty()) rights += ", ";
    rights += channelRights;
    // The list is inserted as finished markup, so names from players have to be escaped here.
    list += "<li>" + HtmlEscape(m.NickName);
    if (!rights.empty()) list += " <span class=\"muted\">(" + HtmlEscape(rights) + ")</span>";
    list += "</li>";
  }
  return list + "</ul>";
}

std::string ChannelTree(TLivePage& page) {
  if (!page.Fetch()) return {};
  TRowList list{page.Web, page.Response, "channels_item.html", page.Token, {}, {}};
  if (!list.Ready()) return {};
  for (const TChannelTreeLine& line : ChannelTreeOrder(*page.Channels)) {
    const TChannelSnapshot& c = (*page.Channels)[line.Index];
    TPageValues item;
    item.Set("CHANNEL_ID", c.Id);
    // Only the indentation is capped; the place in the list still comes from the full tree.
    item.Set("CHANNEL_DEPTH", std::min(line.Depth, kMaxShownDepth));
    item.Set("CHANNEL_NAME", c.Name);
    item.SetMarkup("CHANNEL_FLAGS", FlagBadges(c));
    item.Set("CHANNEL_CODEC", CodecDisplayName(c.Codec));
    // Taken from the members that ChannelMembers lists, so number and names cannot differ.
    item.Set("CHANNEL_PLAYERCOUNT", static_cast<long long>(c.Members.size()));
    item.Set("CHANNEL_MAXUSERS", c.MaxUsers);
    item.Set("CHANNEL_TOPIC", c.Topic);
    item.SetBlock("CHANNEL_MEMBERS", ChannelMembers(c));
    list.Add(item);
  }
  return list.Result;
}

// Only for those who may ban: the addresses and reasons of the bans are theirs to see.
std::string BanList(TLivePage& page) {
  // Needs no Fetch, because bans are read from the server object directly and not from the
  // snapshots.
  if (!page.Running || !page.Rights.Ban) return {};
  TRowList list{page.Web, page.Response, "bans_row.html", page.Token, {}, {}};
  if (!list.Ready()) return {};
  for (const TBanEntry& ban : page.Running->BanList()) {
    std::string who, reason;
    // A ban whose text has no reason mark yields an empty reason, shown as a dash, and its whole
    // text as the maker.
    SplitBanBy(ban.By, who, reason);
    TPageValues row;
    row.Set("BAN_ID", ban.ID);
    row.Set("BAN_IP", ban.IP);
    row.Set("BAN_REASON", OrNone(reason));
    row.Set("BAN_BY", OrNone(who));
    row.Set("BAN_CREATED", DisplayDate(ban.Created));
    row.Set("BAN_TIMELEFT", BanTimeLeft(ban.Created, ban.Minutes, page.Now));
    // Every row carries a form of its own with the ban's id, so removing a ban does not depend on
    // its position in the list.
    row.SetMarkup("BAN_ACTIONS", FormStart("delete_ban.vxcmd", page.ServerID, page.Token) +
                                     Hidden("BANID", std::to_string(ban.ID)) + FormEnd("Remove", false));
    list.Add(row);
  }
  if (list.Result.empty()) return "<tr><td colspan=\"6\" class=\"muted\">No bans.</td></tr>";
  return list.Result;
}

// The form that adds a ban, from its own template; only for those who may ban.
std::string BanAddForm(TLivePage& page) {
  if (!page.Running || !page.Rights.Ban) return {};
  // The row list serves as a plain template filler here: a single Add yields the whole form.
  TRowList form{page.Web, page.Response, "bans_add.html", page.Token, {}, {}};
  if (!form.Ready()) return {};
  TPageValues values;
  values.Set("SERVERID", page.ServerID);
  values.SetBlock("LIVE_BAN_DURATIONS", BanDurationOptions());
  form.Add(values);
  return form.Result;
}

}  // namespace

// ------------------------------------------------------------------ rights

TLiveRights LiveRights(const TWebInterface& web, const TWebSession& session, const TGroupPrivileges& table) {
  auto may = [&](int permission) { return web.HasWebPermission(permission, table, session); };
  TLiveRights r;
  // The "admin" value is what WebLogin stored and RecheckWebLogin keeps current; only "1" counts.
  r.ServerAdmin = session.SuperAdmin() || session.Get("admin") == "1";
  // Addresses follow the admin role, not a permission from the table, so a group permission alone
  // does not reveal them.
  r.Addresses = r.ServerAdmin;
  r.Kick = may(upKickPlayerFromServer);
  r.ChannelKick = may(upKickPlayerFromChannel);
  r.Move = may(upAdminMovePlayer);
  r.MoveIntoPassword = may(upChannelJoinChannelWithoutPassword);
  r.Ban = may(upAdminBanIp);
  // A server admin's kick from a channel takes what his revoke rights reach; nobody else holds a rank in
  // the channel from the web, so nothing else goes.
  if (r.ServerAdmin) {
    static const std::pair<uint16_t, TUserPermissions> kRevokes[] = {{cpChannelAdmin, upPrivilegeRevokeCA},
                                                                     {cpOperator, upPrivilegeRevokeOp},
                                                                     {cpVoice, upPrivilegeRevokeV},
                                                                     {cpAutoOperator, upPrivilegeRevokeAutoOp},
                                                                     {cpAutoVoice, upPrivilegeRevokeAutoV}};
    // Collects the ranks as a bit mask: someone who may revoke operator and voice but nothing else
    // gets cpOperator | cpVoice.
    for (const auto& [bit, permission] : kRevokes)
      if (may(permission)) r.ChannelKickStrips |= bit;
  }
  return r;
}

bool MayActOn(const TLiveRights& rights, const TPlayerSnapshot& player) {
  // A server admin may act on anyone; everyone else only on players who are not server admins,
  // whatever permissions they hold.
  return rights.ServerAdmin || !player.IsServerAdmin();
}

bool IsLivePage(const std::string& page) {
  return page == "players.html" || page == "channels.html" || page == "bans.html";
}

std::string BanDurationOptions() {
  std::string options;
  // Shared by the ban form of a player row and the form that adds a ban, so both offer the same
  // durations.
  for (const TBanDuration& d : kBanDurations)
    options += "<option value=\"" + std::to_string(d.Minutes) + "\"" +
               (d.Minutes == kPreselectedBanMinutes ? " selected" : "") + ">" + d.Label + "</option>";
  return options;
}

bool ParseBanMinutes(const std::string& text, int32_t& minutes) {
  long long value = 0;
  // Digits only, which rules out signs and blanks, and at most nine of them, which keeps the value
  // within 32 bits. "0" passes and means permanent; "5256000" is the largest accepted value and
  // "5256001" fails. On failure minutes keeps its old value.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
      !TryStrToInt(text, value) || value > kMaxBanMinutes)
    return false;
  minutes = static_cast<int32_t>(value);
  return true;
}

// ------------------------------------------------------------------ placeholders

void SetLiveDefaults(TPageValues& v, const TWebRequest& request) {
  // Only the exact value offered by the switch turns refreshing on, so the interval in the markup
  // comes from the constant and not from the request.
  const bool refresh = request.Params.Get("refresh") == kRefreshSeconds;
  v.SetBlock("PAGE_REFRESH", refresh ? std::string("<meta http-equiv=\"refresh\" content=\"") + kRefreshSeconds + "\">"
                                     : std::string());
  const std::string here = SameSiteUrl(request.Document);
  v.SetMarkup("LIVE_REFRESH_SWITCH",
              refresh
                  ? "<a class=\"btn secondary\" href=\"" + HtmlEscape(here) +
                        "\">Stop refreshing</a> <span class=\"muted\">reloads every " + kRefreshSeconds + " s</span>"
                  : "<a class=\"btn secondary\" href=\"" + HtmlEscape(here + "?refresh=" + kRefreshSeconds) +
                        "\">Refresh every " + kRefreshSeconds + " s</a>");
  // These hold when no server is selected. SetLiveValues sets the same names, so the defaults have
  // to go in before it.
  for (const char* name : {"LIVE_NOTE", "LIVE_VIEW", "LIVE_BANS", "LIVE_BANS_REFUSED"}) Show(v, name, false);
  // Inside the navigation's block of a selected server, which hides it as a whole otherwise.
  Show(v, "NO_BAN_RIGHT", true);
}

void SetLiveValues(TWebInterface& web, TPageValues& v, TWebRequest& request, TWebResponse& response, int32_t serverId,
                   const TServerSettings& record) {
  // No server selected: the values from SetLiveDefaults stay in force.
  if (serverId < 1) return;
  const TWebSession& session = *request.Session;
  // Shared ownership, because the builders below run after this function may have returned. Each
  // captures the pointer by value, so they keep one page alive and share its snapshots.
  auto page = std::make_shared<TLivePage>(web, response, session.FormToken, serverId,
                                          LiveRights(web, session, record.GroupPrivileges), FindServer(serverId));
  // A server object can exist without running, so both the pointer and its state are tested.
  const bool running = page->Running && page->Running->Running;
  // A stopped server shows the note alone; a running one shows the view and exactly one of the two
  // ban parts, depending on the ban right.
  Show(v, "LIVE_NOTE", !running);
  Show(v, "LIVE_VIEW", running);
  Show(v, "LIVE_BANS", running && page->Rights.Ban);
  Show(v, "LIVE_BANS_REFUSED", running && !page->Rights.Ban);
  // Visible to sessions that hold the ban right, whether or not the server is running.
  Show(v, "NO_BAN_RIGHT", page->Rights.Ban);
  // Registered as functions rather than finished text, so the work of a list is left to the moment
  // its placeholder is filled.
  v.SetBlockBuilder("LIVE_PLAYER_LIST", [page] { return PlayerList(*page); });
  v.SetBlockBuilder("LIVE_PLAYER_COUNT", [page] { return PlayerCount(*page); });
  v.SetBlockBuilder("LIVE_CHANNEL_TREE", [page] { return ChannelTree(*page); });
  v.SetBlockBuilder("LIVE_BAN_LIST", [page] { return BanList(*page); });
  v.SetBlockBuilder("LIVE_BAN_ADD", [page] { return BanAddForm(*page); });
  v.Set("LIVE_BAN_LIMIT", kMaxBans);
}

}  // namespace vx
