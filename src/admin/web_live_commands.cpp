// The commands of the live pages: kick from the server or the channel, move,
// ban a player's address, add and remove bans. Each checks the right of the
// voice and query paths for the same action, that the form names the
// selected server, and that the player is still there, before anything
// changes; each answers with a box whose link leads back to the page.
#include "admin/cluster_admin.h"
#include "admin/web_live.h"
#include "admin/web_live_format.h"
#include "admin/web_text.h"
#include "config/settings.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "session/model/channel.h"
#include "session/model/result_codes.h"

namespace vx {

namespace {

using web_box::kBadCharacters;
using web_box::kBadNumber;
using web_box::kErrorTitle;
using web_box::kOkTitle;
constexpr const char* kNoRights = web_box::kNoPermission;
const char kOtherServer[] = "the selected server has changed, please reload the page";
const char kNotRunning[] = "the server is not running";
const char kNotOnline[] = "the player is not online";
const char kMaxRecords[] = "maximal record count reached";
constexpr size_t kReasonLength = kShortStringCapacity;  // what the notices carry

// What one command works with, built afresh by Progress_LiveCommand for each request. The
// references point into that request, so the object must not outlive the call. Running starts out
// null and is set before a handler is entered, so handlers use it without testing. Reason, Player
// and Minutes share one convention: on failure they have already written the error box, and the
// caller must return without answering again. The field order matters, because the object is
// filled by position.
struct TLiveCommand {
  TWebInterface& Web;
  TWebRequest& Request;
  TWebResponse& Response;
  const TWebParams& P;
  int32_t ServerID;
  TLiveRights Rights;
  TServerObjectPtr Running;

  std::string User() const { return Request.Session->Get("username"); }
  // Back to the page the form was on (with its refresh switch).
  std::string Back() const { return RefererUrl(Request.Referer, Request.Host); }
  void Error(const std::string& text) { Web.DisplayError(kErrorTitle, text, Response, Back()); }
  void Ok(const std::string& text) { Web.DisplayOk(kOkTitle, text, Response, Back()); }
  // The answer to an external command's result, in the query port's words.
  void Result(int32_t result, const std::string& okText) {
    // Zero is success. Every other code ends in the error box: a timeout gets its own wording, the
    // rest the text from ResultCodeText, and "error" stands in when a code has no text, so the box
    // is never blank.
    if (result == 0) return Ok(okText);
    std::string text;
    if (result == rcConnectionTimedOut)
      text = "server looks dead";
    else if (!ResultCodeText(result, text) || text.empty())
      text = "error";
    Error(text);
  }
  // The reason field, cut to what the notices carry; false (answered) for control characters.
  bool Reason(std::string& reason) {
    // The cut comes before the test, so a control character beyond the limit is dropped with the
    // rest and does not cause a refusal.
    reason = Cut(P.Get("REASON"), kReasonLength);
    if (!HasControlCharacter(reason)) return true;
    Error(kBadCharacters);
    return false;
  }
  // The player the form names, as he is now; empty (answered) when he is gone or out of reach.
  std::optional<TPlayerSnapshot> Player() {
    long long id = 0;
    // Parsed as 64 bits and range-checked before the cast to int32_t. Without the check 4294967297
    // would be narrowed to 1 and the command would hit another player.
    if (!TryStrToInt(P.Get("PLAYERID"), id) || id < 1 || id > INT32_MAX) {
      Error(kBadNumber);
      return std::nullopt;
    }
    std::optional<TPlayerSnapshot> player = TServerAdmin(*Running).FindPlayer(int32_t(id)).Player;
    // A player who is still logging in or already leaving counts as not online, although the
    // lookup finds him.
    if (!player || !player->LoggedIn || player->Leaving) {
      Error(kNotOnline);
      return std::nullopt;
    }
    // Comes after the lookup because MayActOn decides from the player's current snapshot, not from
    // anything in the form.
    if (!MayActOn(Rights, *player)) {
      Error(kNoRights);
      return std::nullopt;
    }
    return player;
  }
  bool Minutes(int32_t& minutes) {
    if (ParseBanMinutes(P.Get("MINUTES"), minutes)) return true;
    Error(kBadNumber);
    return false;
  }
};

// Completes the sentences of the boxes and the log: 0 gives "for good", 60 gives "for 60 minutes".
std::string MinutesText(int32_t minutes) {
  return minutes == 0 ? "for good" : "for " + std::to_string(minutes) + " minutes";
}

void KickPlayer(TLiveCommand& c) {
  if (!c.Rights.Kick) return c.Error(kNoRights);
  std::string reason;
  const std::optional<TPlayerSnapshot> p = c.Player();
  // The short circuit keeps it to one box: when Player has answered, Reason is not called and
  // cannot replace that answer.
  if (!p || !c.Reason(reason)) return;
  const int32_t result = TServerAdmin(*c.Running).KickPlayer(int32_t(p->PlayerID), reason, c.User());
  if (result == 0 && GetSettings().Log.kick_server)
    LogFmt(lmtALL, lmdInfo, "ServerKickLog",
           "web : [PlayerName: %1, LoginName: %2, DBID: %3] got kicked from server by [LoginName: %4], reason: %5",
           {LogSafe(p->NickName), LogSafe(p->LoginName), p->AccountID, LogSafe(c.User()), LogSafe(reason)});
  // The name comes from the snapshot taken before the kick, so it is still at hand once the player
  // is gone.
  c.Result(result, FormatArgs("the player %1 was kicked from the server", {p->NickName}));
}

void KickFromChannel(TLiveCommand& c) {
  if (!c.Rights.ChannelKick) return c.Error(kNoRights);
  std::string reason;
  const std::optional<TPlayerSnapshot> p = c.Player();
  if (!p || !c.Reason(reason)) return;
  // ChannelKickStrips goes along so that the kick also takes away the channel rights that
  // LiveRights worked out for this session.
  const int32_t result =
      TServerAdmin(*c.Running).KickPlayerFromChannel(int32_t(p->PlayerID), reason, c.Rights.ChannelKickStrips);
  // This code gets its own text here, since the general wording would not tell the user that there
  // is no channel to kick the player out of.
  if (result == rcAlreadyChannelMember) return c.Error("the player is in the default channel");
  if (result == 0 && GetSettings().Log.kick_channel)
    LogFmt(lmtALL, lmdInfo, "ChannelKickLog",
           "web : [PlayerName: %1, LoginName: %2, DBID: %3] got kicked from channel by [LoginName: %4], reason: %5",
           {LogSafe(p->NickName), LogSafe(p->LoginName), p->AccountID, LogSafe(c.User()), LogSafe(reason)});
  c.Result(result, FormatArgs("the player %1 was kicked from his channel", {p->NickName}));
}

void MovePlayer(TLiveCommand& c) {
  if (!c.Rights.Move) return c.Error(kNoRights);
  long long channelId = 0;
  // Zero and negative numbers pass here, unlike for player ids; whether such a channel exists is
  // decided by the search in the list below.
  if (!TryStrToInt(c.P.Get("CHANNELID"), channelId) || channelId < INT32_MIN || channelId > INT32_MAX)
    return c.Error(kBadNumber);
  // The move itself asks for no right over the player, as in the voice and query paths.
  long long playerId = 0;
  // The same tests as in Player, written out because Player would also apply MayActOn. A change to
  // what counts as online has to be made in both places.
  if (!TryStrToInt(c.P.Get("PLAYERID"), playerId) || playerId < 1 || playerId > INT32_MAX) return c.Error(kBadNumber);
  const TServerAdmin admin(*c.Running);
  const std::optional<TPlayerSnapshot> p = admin.FindPlayer(int32_t(playerId)).Player;
  if (!p || !p->LoggedIn || p->Leaving) return c.Error(kNotOnline);
  const std::optional<std::vector<TChannelSnapshot>> channels = admin.ChannelList();
  if (!channels) return c.Error(kNotRunning);
  // Points into the channels list, which must therefore stay alive and unchanged until the answer
  // is written.
  const TChannelSnapshot* target = nullptr;
  for (const TChannelSnapshot& channel : *channels)
    if (channel.Id == channelId) target = &channel;
  // The success text is left empty because this code leads to the error box.
  if (!target) return c.Result(rcChannelIdNotFound, "");
  // Into a channel with a password only for those who may join one without it.
  if (target->HasPassword && !c.Rights.MoveIntoPassword) return c.Error(kNoRights);
  c.Result(admin.MovePlayer(target->Id, int32_t(p->PlayerID)),
           FormatArgs("the player %1 was moved to %2", {p->NickName, target->Name}));
}

void BanPlayer(TLiveCommand& c) {
  if (!c.Rights.Ban) return c.Error(kNoRights);
  int32_t minutes = 0;
  std::string reason;
  const std::optional<TPlayerSnapshot> p = c.Player();
  // All the input is checked before the first change, so a bad duration or reason leaves neither a
  // ban nor a kick behind.
  if (!p || !c.Minutes(minutes) || !c.Reason(reason)) return;
  if (!ValidBanPattern(p->IP)) return c.Error("error");
  if (c.Running->BanCount() >= kMaxBans) return c.Error(kMaxRecords);
  // The ban is set before the kick, so that a player who reconnects at once already meets it. A
  // result of -1 means no ban was stored, and then nobody is kicked.
  if (c.Running->ReplaceBan(p->IP, minutes, WebBanBy(c.User(), reason)) == -1) return c.Error("error");
  if (GetSettings().Log.kick_server)
    LogFmt(lmtALL, lmdInfo, "ServerKickLog",
           "web : [PlayerName: %1, LoginName: %2, DBID: %3] got banned from server by [LoginName: %4] for %5 "
           "[IP: %6], reason: %7",
           {LogSafe(p->NickName), LogSafe(p->LoginName), p->AccountID, LogSafe(c.User()), MinutesText(minutes),
            LogSafe(p->IP), LogSafe(reason)});
  // The ban stands even when he left meanwhile; then there is nobody to kick.
  const int32_t result = TServerAdmin(*c.Running).KickPlayer(int32_t(p->PlayerID), reason, c.User());
  const std::string done = FormatArgs("the player %1 was banned %2", {p->NickName, MinutesText(minutes)});
  // A player who is no longer found counts as success, as the ban was the aim. Any other kick
  // error is shown as an error although the ban remains in force.
  c.Result(result == rcPlayerIdNotFound ? 0 : result, done);
}

void AddBan(TLiveCommand& c) {
  if (!c.Rights.Ban) return c.Error(kNoRights);
  // Trimmed so that blanks around a pasted address do not make the pattern invalid.
  const std::string address = Trim(c.P.Get("BANIP"));
  int32_t minutes = 0;
  std::string reason;
  if (!ValidBanPattern(address)) return c.Error("invalid address, write four parts such as 10.0.*.*");
  if (!c.Minutes(minutes) || !c.Reason(reason)) return;
  // Tested after the form fields, so a mistake in the form is reported first even when the list is
  // full.
  if (c.Running->BanCount() >= kMaxBans) return c.Error(kMaxRecords);
  if (c.Running->ReplaceBan(address, minutes, WebBanBy(c.User(), reason)) == -1) return c.Error("error");
  LogFmt(lmtALL, lmdInfo, "WEBINTERFACE", "web : ban of %1 %2 added by [LoginName: %3], reason: %4",
         {address, MinutesText(minutes), LogSafe(c.User()), LogSafe(reason)});
  c.Ok(FormatArgs("the ban of %1 was added", {address}));
}

void DeleteBan(TLiveCommand& c) {
  if (!c.Rights.Ban) return c.Error(kNoRights);
  long long id = 0;
  if (!TryStrToInt(c.P.Get("BANID"), id) || id < 1 || id > INT32_MAX) return c.Error(kBadNumber);
  std::string address;
  // The search serves two ends: it shows whether the id exists, with an empty address meaning not
  // found, and it keeps the address for the log and the box, which are written after the entry has
  // been deleted.
  for (const TBanEntry& ban : c.Running->BanList())
    if (ban.ID == id) address = ban.IP;
  if (address.empty()) return c.Error("the ban was not found");
  c.Running->DeleteBan(int32_t(id));
  LogFmt(lmtALL, lmdInfo, "WEBINTERFACE", "web : ban of %1 removed by [LoginName: %2]",
         {LogSafe(address), LogSafe(c.User())});
  c.Ok(FormatArgs("the ban of %1 was removed", {address}));
}

}  // namespace

// Finds the handler by name, then prepares and checks what all handlers rely on. True means the
// command was one of these and has been answered, be it with success or a refusal; false leaves
// the response untouched for the caller to go on. Method, origin and form token are not looked at
// here, so MayChangeState has to come before this call.
bool Progress_LiveCommand(TWebInterface& web, const std::string& command, TWebRequest& request, TWebResponse& response,
                          int32_t serverId, const TServerSettings& record) {
  // The names are compared exactly, so the command must arrive in upper case. A new live command
  // needs only a handler and an entry here.
  static const std::pair<const char*, void (*)(TLiveCommand&)> kCommands[] = {
      {"KICK_PLAYER.VXCMD", KickPlayer}, {"KICK_FROM_CHANNEL.VXCMD", KickFromChannel},
      {"MOVE_PLAYER.VXCMD", MovePlayer}, {"BAN_PLAYER.VXCMD", BanPlayer},
      {"ADD_BAN.VXCMD", AddBan},         {"DELETE_BAN.VXCMD", DeleteBan}};
  for (auto& [name, handler] : kCommands) {
    if (command != name) continue;
    TLiveCommand c{
        web,    request, response, request.Params, serverId, LiveRights(web, *request.Session, record.GroupPrivileges),
        nullptr};
    // Compared as text, so a missing field or a form such as "07" for server 7 is refused too. It
    // comes before the server lookup, so nothing is touched for a stale page.
    if (request.Params.Get("SERVERID") != std::to_string(serverId)) {
      c.Error(kOtherServer);
      return true;
    }
    c.Running = FindServer(serverId);
    // A server object may exist without running, hence both tests. The storage is then asked
    // whether the server runs elsewhere, and its text, if there is one, replaces the plain "not
    // running".
    if (!c.Running || !c.Running->Running) {
      const std::string elsewhere = Storage ? RunsElsewhereText(*Storage, serverId) : "";
      c.Error(elsewhere.empty() ? kNotRunning : elsewhere);
      return true;
    }
    handler(c);
    return true;
  }
  return false;
}

}  // namespace vx
