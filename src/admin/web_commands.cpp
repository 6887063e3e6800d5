// The commands of the web pages (paths ending in ".vxcmd"). Each answers with
// a redirect: to a page or to one of the message boxes. Every number field is
// checked before anything changes; rights and the selected server's record
// are read afresh for every command.
#include "admin/cluster_admin.h"
#include "admin/web_interface.h"
#include "admin/web_live.h"
#include "admin/web_text.h"
#include "config/settings.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "session/model/accounts.h"
#include "session/model/client_record.h"
#include "session/server_admin.h"
#include "storage/account_store.h"
#include "storage/server_store.h"
#include "storage/storage.h"

namespace vx {

namespace {

using web_box::kBadCharacters;
using web_box::kBadNumber;
using web_box::kErrorTitle;
using web_box::kOkTitle;

const char kCategory[] = "WEBINTERFACE";
const char kChoiceTitle[] = "please choose";
const char kNoSuchUser[] = "the user was not found";
const char kNothingAsked[] = "no deletion was asked for";
const char kRefusedRequest[] = "invalid request, please reload the page";

// The form fields of the codec boxes, in codec id order.
const char* const kCodecFields[13] = {"CODECCelp51",        "CODECCelp63",     "CODECGSM148",     "CODECGSM164",
                                      "CODECWindowsCELP52", "CODECSPEEX2150",  "CODECSPEEX3950",  "CODECSPEEX5950",
                                      "CODECSPEEX8000",     "CODECSPEEX11000", "CODECSPEEX15000", "CODECSPEEX18200",
                                      "CODECSPEEX24600"};

// Both bounds are inclusive, and the range is looked at only after the text has converted. For a
// port with bounds 1 and 65535, "70000" converts but still gives false. Callers must not use out
// after false, since it may already hold the refused number.
bool ParseNumber(const std::string& text, long long low, long long high, long long& out) {
  return TryStrToInt(text, out) && out >= low && out <= high;
}

bool SaLogOn() { return GetSettings().Log.sa; }

// Only "1" and "2" choose a type, and they replace the whole value, not just the clan or public
// flag. Other text, or a missing field, keeps current; AddServer passes 0, so there it yields 0.
uint16_t ServerTypeFromField(const std::string& field, uint16_t current) {
  if (field == "1") return stFreeware | stClanServer;
  if (field == "2") return stFreeware | stPublicServer;
  return current;
}

// Bundles what a handler needs for one request. Its members are references, so it must not outlive
// the request. Session stays bound to the session the request came with, even after LogInOrOut or
// RecheckRights puts another one into Request.Session.
struct TCommandContext {
  TWebInterface& Web;
  TWebRequest& Request;
  TWebResponse& Response;
  TWebSession& Session;
  const TWebParams& P;
  std::string Referer() const { return RefererUrl(Request.Referer, Request.Host); }
  // Only writes the answer; it does not stop the handler. That is why failures are written as
  // "return c.Error(...)", and why locks and loaded accounts must be dealt with on that same path.
  void Error(const std::string& text) { Web.DisplayError(kErrorTitle, text, Response, "index.html"); }
  void Ok(const std::string& text, const std::string& url) { Web.DisplayOk(kOkTitle, text, Response, url); }
};

// --- process settings and superadmin accounts (group 1) ---

void SettingsBasic(TCommandContext& c) {
  long long country = 0, maxCommands = 0, inSeconds = 0;
  const std::string maxText = c.P.Get("SPAM_MAXCOMMANDS"), inText = c.P.Get("SPAM_INSECONDS");
  // These texts go into server.ini, where a line break would start keys and sections of its own.
  for (const char* field : {"BASIC_ADMINEMAIL", "BASIC_ISPLINKURL", "BASIC_ISPNAME", "WEBPOST_POSTURL"})
    if (HasControlCharacter(c.P.Get(field))) return c.Error(kBadCharacters);
  // The country must be present, while the two spam limits may be left empty. An empty limit skips
  // its check here and its assignment below, so the current setting stays; "0" is refused because
  // the range starts at 1.
  if (!ParseNumber(c.P.Get("basic_country"), 0, 9999, country) ||
      (!maxText.empty() && !ParseNumber(maxText, 1, 1000000, maxCommands)) ||
      (!inText.empty() && !ParseNumber(inText, 1, 1000000, inSeconds)))
    return c.Error(kBadNumber);
  ChangeSettings([&](TSettings& s) {
    s.WebPost.AdminEmail = Cut(Trim(c.P.Get("BASIC_ADMINEMAIL")), 255);
    s.WebPost.ISPLinkURL = Cut(Trim(c.P.Get("BASIC_ISPLINKURL")), 255);
    s.WebPost.ISPName = Cut(Trim(c.P.Get("BASIC_ISPNAME")), kShortStringCapacity);
    s.WebPost.ISPCountryNumber = int(country);
    s.WebPost.PostURL = Cut(c.P.Get("WEBPOST_POSTURL"), 255);
    // A field that is absent from the form does not equal "1", so leaving out either of these two
    // switches turns it off.
    s.WebPost.Enabled = c.P.Get("WEBPOST_ENABLED") == "1";
    s.WebPost.ListPublic = c.P.Get("BASIC_LISTPUBLIC") == "1";
    if (!maxText.empty()) s.Spam.max_commands = int(maxCommands);
    if (!inText.empty()) s.Spam.in_seconds = int(inSeconds);
  });
  SaveBasicSettings();
  c.Web.Redirect(c.Response, "index.html");
}

// First half of a deletion in two steps. It changes no account: it checks that the account exists,
// remembers its id in the session and shows the question whose "yes" leads to DeleteSClient.
void AskDeleteSClient(TCommandContext& c) {
  long long id = 0;
  if (!ParseNumber(c.P.Get("CLIENTID"), 1, INT32_MAX, id)) return c.Error(kBadNumber);
  TClientPtr account = _DBLoadUser(*Storage, 0, int32_t(id));
  if (!account) return c.Error(kNoSuchUser);
  // DeleteSClient takes the id from here. The client name in the "yes" link is not read by it, so
  // altering the link does not change which account goes.
  c.Session.Set("CLIENT_TO_DELETE", std::to_string(id));
  // The name is copied out first because the account is released before the question is built.
  std::string name = account->LoginName.str();
  FreeAndClearClient(account);
  c.Web.DisplayChoice(kChoiceTitle, FormatArgs("you really want do delete %1", {name}), c.Response,
                      "DELETE_SCLIENT.VXCMD?client=" + UrlEncode(name), "index.html", "yes", "no");
}

// How many superadmin accounts there are; the caller holds the storage lock.
size_t SuperAdminCount(TCustomStorage& storage) { return TAccountStore(storage).ListAccounts(0).size(); }

// Second half of the deletion: acts on the id AskDeleteSClient left in the session and refuses
// with kNothingAsked when there is no usable one.
void DeleteSClient(TCommandContext& c) {
  long long id = 0;
  if (!ParseNumber(c.Session.Get("CLIENT_TO_DELETE"), 1, INT32_MAX, id)) return c.Error(kNothingAsked);
  {
    // The count and the delete under one hold of the lock, so two deletes cannot remove the last two.
    TStorageLock guard(*Storage);
    // The last superadmin stays: without one nobody could administer the process from the web.
    if (TClientPtr account = _DBLoadUser(*Storage, 0, int32_t(id))) {
      // The account was loaded only to learn that it exists. With two superadmins left, the first
      // delete counts 2 and goes on; a second one, waiting for the lock, then counts 1 and is
      // refused.
      FreeAndClearClient(account);
      if (SuperAdminCount(*Storage) <= 1) return c.Error("the last superadmin cant be deleted");
    }
    // An id whose account is already gone skips the count, since removing nothing cannot lower it,
    // and the user still gets the "user deleted" box.
    _DBDeleteUser(*Storage, 0, int32_t(id));
  }
  // The pending id is cleared only after the delete. A refusal for the last superadmin returns
  // earlier and leaves it in place.
  c.Session.Set("CLIENT_TO_DELETE", "");
  c.Ok("user deleted", "index.html");
}

void AddSClient(TCommandContext& c) {
  // The name is cut before the lookup below, so the name searched for is the same one that is
  // stored. The password stays uncut here, so two entries that differ only beyond the stored
  // length still count as different.
  const std::string name = Cut(c.P.Get("CLIENTLOGINNAME"), kShortStringCapacity), pw1 = c.P.Get("CLIENTPW1");
  // Every check runs; the last failing one is shown.
  std::string failure;
  // Later checks overwrite earlier messages. With a taken name and two empty passwords, "empty
  // password" is set first and then replaced by "a user with name already exists", which is what
  // the user sees.
  if (pw1 != c.P.Get("CLIENTPW2")) failure = "the passwords dont match";
  if (Trim(pw1).empty()) failure = "empty password";
  if (Trim(name).empty()) failure = "empty username";
  if (TClientPtr existing = DBLoadUser(*Storage, 0, name)) {
    failure = "a user with name already exists";
    FreeAndClearClient(existing);
  }
  if (!failure.empty()) return c.Error(failure);
  TClientPtr client = NewClient();
  if (!client) return c.Error("error");
  client->LoginName = name;
  client->Password = Cut(pw1, kShortStringCapacity);
  client->PlayerPrivileges = spServerAdmin | spSuperAdmin;
  // The lookup above and this insert are not held under one lock here, so the insert's own result
  // decides as well. A result other than 0 is reported as a taken name.
  if (DBAddSuperUser(*Storage, client.get()) != 0) {
    FreeAndClearClient(client);
    return c.Error("a user with name already exists");
  }
  // The local name is used from here on, because client has been released.
  FreeAndClearClient(client);
  c.Ok(FormatArgs("the user %1 was added to server", {name}), "index.html");
  if (SaLogOn())
    LogFmt(lmtALL, lmdInfo, "SALog", "web : superserveradmin created by [LoginName: %1] for [LoginName: %2]",
           {LogSafe(c.Session.Get("username")), LogSafe(name)});
}

// Sets a new password for a superadmin. The password is mandatory, so the form cannot be saved
// with it left blank, and the login name is never changed here.
void EditSClient(TCommandContext& c) {
  long long id = 0;
  if (!ParseNumber(c.P.Get("CLIENTID"), 1, INT32_MAX, id)) return c.Error(kBadNumber);
  TClientPtr account = _DBLoadUser(*Storage, 0, int32_t(id));
  if (!account) return c.Error(kNoSuchUser);
  const std::string pw1 = c.P.Get("CLIENTPW1");
  std::string failure;
  if (Trim(pw1).empty())
    failure = "empty password";
  else if (pw1 != c.P.Get("CLIENTPW2"))
    failure = "the passwords dont match";
  if (!failure.empty()) {
    // From the load onwards the account has to be released on each way out, so the checks collect
    // their message and leave through this one place.
    FreeAndClearClient(account);
    return c.Error(failure);
  }
  account->Password = Cut(pw1, kShortStringCapacity);
  account->PlayerPrivileges |= spServerAdmin;
  const std::string name = account->LoginName.str();
  _DBSaveSuperUser(*Storage, account.get());
  FreeAndClearClient(account);
  bool own;
  {
    std::lock_guard guard(c.Session.Lock);
    // Account numbers are looked up per server, with 0 for superadmins, so a server's login may
    // carry the same number. The session must therefore be a superadmin's as well as match the id.
    own = c.Session.SuperAdmin() && c.Session.AccountID == id;
  }
  // The user's own session must take over the new password's stamp, as the login is checked again
  // on the next command. The session lock taken above is already released at this point.
  if (own) c.Web.RefreshPasswordStamp(c.Session);
  c.Ok(FormatArgs("the user %1 was edited", {name}), "index.html");
}

// --- virtual servers (group 4) ---

void AddServer(TCommandContext& c) {
  long long port = 0, maxUsers = 0;
  // The port must be from 1 to 65535, whereas 0 is accepted for the user limit. These ranges also
  // make the narrowing to uint16_t below lossless.
  if (!ParseNumber(c.P.Get("SERVERUDPPORT"), 1, 65535, port) ||
      !ParseNumber(c.P.Get("SERVERMAXUSERS"), 0, 65535, maxUsers))
    return c.Error(kBadNumber);
  TServerSettings s;
  s.UDPPort = int32_t(port);
  s.Name = Cut(c.P.Get("SERVERNAME"), kShortStringCapacity);
  s.WelcomeMessage = Cut(c.P.Get("SERVERWELCOMEMESSAGE"), 255);
  s.MaxUsers = uint16_t(maxUsers);
  s.Password = Cut(Trim(c.P.Get("SERVERPASSWORD")), kShortStringCapacity);
  s.ServerType = ServerTypeFromField(c.P.Get("SERVERTYPE"), 0);
  // The index is the codec id, so the order of kCodecFields decides which box sets which codec. A
  // box that is not sent counts as off.
  for (size_t k = 0; k < 13; ++k) s.AllowCodec[k] = c.P.Get(kCodecFields[k]) == "1";
  s.WebLinkURL = Cut(Trim(c.P.Get("SERVERWEBPOSTLINKURL")), 255);
  s.WebPostURL = Cut(Trim(c.P.Get("SERVERWEBPOSTPOSTURL")), 255);
  s.GroupPrivileges = DefaultGroupPrivileges();
  TCustomStorage& storage = *Storage;
  int64_t id;
  {
    // The port check and the insert under one hold of the lock, so two requests cannot take one port.
    TStorageLock guard(storage);
    // Returning from inside the block also releases the storage lock.
    if (TServerStore(storage).IsPortInUse(int(port)))
      return c.Error("there is already an server with the same udpport");
    // The insert gets only the port. Privileges and the other settings need the new id, so they
    // are written afterwards, once the lock is released.
    id = TServerStore(storage).AddServer(int(port));
  }
  if (id < 1) return c.Error("error");
  for (TUserGroup g : kGroupRowOrder)
    WriteServerPrivileges(storage, int32_t(id), UserGroupName(g), s.GroupPrivileges[g]);
  WriteServerSettings(storage, int32_t(id), s);
  c.Ok("server config has been changed", c.Referer());
}

// Among hosts sharing the database, START and STOP set the row's desired state, which the members follow
// at their next round wherever the server runs; the box comes once they have (at most two rounds).
void ClusterStopServer(TCommandContext& c, int32_t id) {
  // Must be read before SetActive: once the desired state is off, a member may stop the server and
  // it would look as if it had never run. The stored state is set to off even for a server that
  // was not running; only the message differs.
  const bool ran = FindServer(id) || ServerHosts(*Storage).count(id);
  if (!TServerStore(*Storage).SetActive(id, false)) return c.Error("error");
  if (!ran) return c.Error("server has been NOT stopped");
  WaitForPlacement(*Storage, id, false);
  c.Ok("server has been stopped", c.Referer());
}

void ClusterStartServer(TCommandContext& c, int32_t id) {
  TServerSettings record;
  int32_t loadedId = 0;
  // A server running in this process, or an id without a stored row, is refused before the desired
  // state is touched.
  if (FindServer(id) || !c.Web.LoadServerData(id, record, loadedId)) return c.Error("server has been NOT started");
  // An empty text means the server does not run elsewhere; otherwise the text itself is the
  // message for the user.
  if (const std::string elsewhere = RunsElsewhereText(*Storage, id); !elsewhere.empty()) return c.Error(elsewhere);
  if (!TServerStore(*Storage).SetActive(id, true)) return c.Error("server has been NOT started");
  WaitForPlacement(*Storage, id, true);
  // A server that was started also becomes the selected one, so the pages of the selected server
  // show it next.
  c.Session.Set("serverid", std::to_string(id));
  c.Ok("server has been started", c.Referer());
}

void StopServerCommand(TCommandContext& c) {
  long long id = 0;
  if (!ParseNumber(c.P.Get("serverid"), 1, INT32_MAX, id)) return c.Error(kBadNumber);
  // The cluster branch comes before the FindServer check, because a server running on another host
  // is not found here and would be refused as not running.
  if (ClusterMode()) return ClusterStopServer(c, int32_t(id));
  if (!FindServer(int32_t(id))) return c.Error("server has been NOT stopped");
  StopServer(int32_t(id));
  c.Ok("server has been stopped", c.Referer());
}

// Running here, or on another host sharing the database.
bool RunsAnywhere(int32_t id) { return FindServer(id) || (ClusterMode() && ServerHosts(*Storage).count(id)); }

void AskDeleteServer(TCommandContext& c) {
  long long id = 0;
  if (!ParseNumber(c.P.Get("SERVERID"), 1, INT32_MAX, id)) return c.Error(kBadNumber);
  if (RunsAnywhere(int32_t(id))) return c.Error("server is running, cant delete it");
  // The id is held in the session for DeleteServer, which does not read the serverid in the "yes"
  // link.
  c.Session.Set("SERVER_TO_DELETE", std::to_string(id));
  c.Web.DisplayChoice(kChoiceTitle, FormatArgs("you really want do delete server %1", {id}), c.Response,
                      "DELETE_SERVER.VXCMD?serverid=" + std::to_string(id), "index.html", "yes", "no");
}

void DeleteServer(TCommandContext& c) {
  long long id = 0;
  if (!ParseNumber(c.Session.Get("SERVER_TO_DELETE"), 1, INT32_MAX, id)) return c.Error(kNothingAsked);
  // Checked again although AskDeleteServer did so, because the server may have been started while
  // the question was on the screen.
  if (RunsAnywhere(int32_t(id))) return c.Error("server is running, cant delete it");
  if (!TServerStore(*Storage).DeleteServer(int32_t(id))) return c.Error("error");
  c.Session.Set("SERVER_TO_DELETE", "");
  // Drops the selection when it points at the deleted server, since RunServerCommand needs a
  // stored row for the selected id. Another selected server stays selected.
  if (c.Session.Get("serverid") == std::to_string(id)) c.Session.Set("serverid", "");
  c.Ok("server was deleted", c.Referer());
}

void StartServerCommand(TCommandContext& c) {
  long long id = 0;
  if (!ParseNumber(c.P.Get("serverid"), 1, INT32_MAX, id)) return c.Error(kBadNumber);
  if (ClusterMode()) return ClusterStartServer(c, int32_t(id));
  TServerSettings record;
  int32_t loadedId = 0;
  // Only stored servers start; a start never creates a new one.
  if (FindServer(int32_t(id)) || !c.Web.LoadServerData(int32_t(id), record, loadedId))
    return c.Error("server has been NOT started");
  auto server = std::make_shared<TServerObject>();
  // Storage is handed over before Start, which receives only numbers and has to find the server's
  // data through it.
  server->Storage = Storage.get();
  if (!server->Start(int32_t(id), 0)) return c.Error("server has been NOT started");
  c.Session.Set("serverid", std::to_string(id));
  c.Ok("server has been started", c.Referer());
}

void SelectServer(TCommandContext& c) {
  long long id = 0;
  TServerSettings record;
  int32_t loadedId = 0;
  // The row is loaded only to prove that the id is stored, so the selection does not change on an
  // unknown id.
  if (!ParseNumber(c.P.Get("serverid"), 1, INT32_MAX, id) || !c.Web.LoadServerData(int32_t(id), record, loadedId))
    return c.Error("your selected server is invalid");
  c.Session.Set("serverid", std::to_string(id));
  // The overview's rows may lead straight on to a live page of the server.
  const std::string page = c.P.Get("page");
  // The form's page name is used as the target only when IsLivePage accepts it; other text, or
  // none, leads to index.html.
  c.Web.Redirect(c.Response, IsLivePage(page) ? page : "index.html");
}

// --- the selected server (group 5) ---

struct TSelected {
  // Filled by RunServerCommand for one command. Record is a private copy of the stored settings:
  // changing it has no effect until it is written to storage and, for a running server, copied
  // into the live settings.
  int32_t ServerID = 0;
  TServerSettings Record;
  // Null when this process does not run the server; the handlers then change storage alone.
  TServerObjectPtr Running;
};

// Judges by the group privileges in Record, so a handler that edits them must ask first, as
// PermissionsServer does.
bool Allowed(TCommandContext& c, const TSelected& s, int permission) {
  return c.Web.HasWebPermission(permission, s.Record.GroupPrivileges, c.Session);
}

// The account acted on is the user's own: a login of this server with that account id.
bool OwnAccount(TCommandContext& c, const TSelected& s, int32_t accountId) {
  // The lock keeps the three login fields consistent with each other while they are compared. A
  // superadmin never counts as owner here, even when the account number happens to match.
  std::lock_guard guard(c.Session.Lock);
  return !c.Session.SuperAdmin() && c.Session.LoginServerID == s.ServerID && c.Session.AccountID == accountId;
}

void PermissionsServer(TCommandContext& c, TSelected& s) {
  if (!Allowed(c, s, upAdminSetServerPermissions)) return c.Error("invalid permissions");
  // The group whose page the form came from (the hidden field "group" of its block).
  const std::string groupName = c.P.Get("group");
  for (TUserGroup g : kGroupRowOrder) {
    // The forms use the group name without the first character of UserGroupName, while storage
    // uses the full name. A group that matches none changes nothing in Record.
    if (!SameText(groupName, UserGroupName(g) + 1)) continue;
    // Only the permissions that the group's page offers change.
    for (int p = 0; p < kPermissionCount; ++p) {
      // A permission the page does not offer has no field in the form. Without this test it would
      // read as not "1" and be switched off by each save.
      if (!PermissionOffered(g, p)) continue;
      std::string field = std::string(UserGroupName(g) + 1) + "_" + PermissionInfo(p).Name;
      SetPermission(s.Record.GroupPrivileges[g], p, c.P.Get(field) == "1");
    }
  }
  for (TUserGroup g : kGroupRowOrder)
    WriteServerPrivileges(*Storage, s.ServerID, UserGroupName(g), s.Record.GroupPrivileges[g]);
  if (s.Running) {
    // A running server works on its own copy of the settings, so the new privileges are put there
    // too before its clients are notified.
    s.Running->ChangeSettings([&](TServerSettings& r) { r.GroupPrivileges = s.Record.GroupPrivileges; });
    TServerAdmin(*s.Running).NotifyServerPropertiesChanged(5500);
  }
  c.Ok("server config has been changed", c.Referer());
}

void SettingsServer(TCommandContext& c, TSelected& s) {
  const bool superadmin = c.Session.SuperAdmin();
  TServerSettings& r = s.Record;
  // Starting from the stored values means that a user who is no superadmin keeps the port and user
  // limit, whatever the form sends for them.
  long long port = r.UDPPort, maxUsers = r.MaxUsers;
  if (superadmin) {
    if (!ParseNumber(c.P.Get("SERVERUDPPORT"), 1, 65535, port) ||
        !ParseNumber(c.P.Get("SERVERMAXUSERS"), 0, 65535, maxUsers))
      return c.Error(kBadNumber);
    // A running server keeps its port, so a changed one is refused until it is stopped. The
    // port-in-use test runs only for a changed port, because the server's own row would otherwise
    // count as the conflict.
    if (port != r.UDPPort && s.Running) return c.Error("if you want to edit udpport, please stop first the server");
    if (port != r.UDPPort && TServerStore(*Storage).IsPortInUse(int(port)))
      return c.Error("there is already an server with the same udpport");
  }
  const std::string name = Cut(c.P.Get("SERVERNAME"), kShortStringCapacity);
  const std::string welcome = Cut(c.P.Get("SERVERWELCOMEMESSAGE"), 255);
  const std::string password = Cut(Trim(c.P.Get("SERVERPASSWORD")), kShortStringCapacity);
  const std::string linkUrl = Cut(Trim(c.P.Get("SERVERWEBPOSTLINKURL")), 255);
  const std::string postUrl = Cut(Trim(c.P.Get("SERVERWEBPOSTPOSTURL")), 255);
  const std::string type = c.P.Get("SERVERTYPE");
  // Compares the form with the clan flag alone: "1" on a clan server is no change, "2" on it is
  // one. The result feeds the permission check and TypeChanged below.
  const bool typeChange =
      (type == "1" && !(r.ServerType & stClanServer)) || (type == "2" && (r.ServerType & stClanServer));
  if (!superadmin) {
    // An unchanged field needs no permission, so someone who may edit only the welcome message can
    // send the whole form back. The comparison uses the cut and trimmed texts, the same form in
    // which they are stored.
    bool ok = (name == r.Name || Allowed(c, s, upAdminEditServerName)) &&
              (welcome == r.WelcomeMessage || Allowed(c, s, upAdminEditServerWelcomeMessage)) &&
              (password == r.Password || Allowed(c, s, upAdminEditServerPassword)) &&
              (linkUrl == r.WebLinkURL || Allowed(c, s, upAdminEditServerWebpostUrl)) &&
              (postUrl == r.WebPostURL || Allowed(c, s, upAdminEditServerWebpostUrl)) &&
              (!typeChange || Allowed(c, s, upAdminEditServerType));
    if (!ok) return c.Error("invalid permissions");
  }
  r.UDPPort = int32_t(port);
  r.MaxUsers = uint16_t(maxUsers);
  r.Name = name;
  r.WelcomeMessage = welcome;
  r.Password = password;
  r.ServerType = ServerTypeFromField(type, r.ServerType);
  // For other users the codec boxes are not looked at; taking their absence as "off" would disable
  // codecs they may not change.
  if (superadmin)
    for (size_t k = 0; k < 13; ++k) r.AllowCodec[k] = c.P.Get(kCodecFields[k]) == "1";
  r.WebLinkURL = linkUrl;
  r.WebPostURL = postUrl;
  WriteServerSettings(*Storage, s.ServerID, r);
  if (s.Running) {
    // Brings the running server in line with the row just written. The port is left out, as it
    // cannot have changed while the server runs.
    s.Running->ChangeSettings([&](TServerSettings& live) {
      live.Name = r.Name;
      live.WelcomeMessage = r.WelcomeMessage;
      live.MaxUsers = r.MaxUsers;
      live.Password = r.Password;
      // Only the clan and public flags are replaced; other flags of the live type stay. A live
      // clan server with one further flag that becomes public loses the clan flag, gains the
      // public one and keeps the further one.
      live.ServerType =
          (live.ServerType & ~(stClanServer | stPublicServer)) | (r.ServerType & (stClanServer | stPublicServer));
      live.AllowCodec = r.AllowCodec;
      live.WebLinkURL = r.WebLinkURL;
      live.WebPostURL = r.WebPostURL;
      // Only ever set here, so a later save without a type change does not withdraw an earlier
      // one.
      if (typeChange) live.TypeChanged = true;
    });
    TServerAdmin(*s.Running).NotifyServerPropertiesChanged(1500);
  }
  c.Ok("server config has been changed", c.Referer());
}

void AskDeleteClient(TCommandContext& c, TSelected& s) {
  long long id = 0;
  if (!ParseNumber(c.P.Get("CLIENTID"), 1, INT32_MAX, id)) return c.Error(kBadNumber);
  // Users may delete their own account without the delete permission; for others it is required.
  if (!Allowed(c, s, upPrivilegePlayerDelete) && !OwnAccount(c, s, int32_t(id))) return c.Error("invalid permissions");
  TClientPtr account = _DBLoadUser(*Storage, s.ServerID, int32_t(id));
  if (!account) return c.Error(kNoSuchUser);
  const std::string name = account->LoginName.str();
  FreeAndClearClient(account);
  c.Session.Set("CLIENT_TO_DELETE", std::to_string(id));
  c.Web.DisplayChoice(kChoiceTitle, FormatArgs("you really want do delete %1", {name}), c.Response,
                      "DELETE_CLIENT.VXCMD?client=" + UrlEncode(name), "index.html", "yes", "no");
}

void DeleteClient(TCommandContext& c, TSelected& s) {
  long long id = 0;
  if (!ParseNumber(c.Session.Get("CLIENT_TO_DELETE"), 1, INT32_MAX, id)) return c.Error(kNothingAsked);
  // Asked again because the permission may have been withdrawn since AskDeleteClient showed the
  // question.
  if (!Allowed(c, s, upPrivilegePlayerDelete) && !OwnAccount(c, s, int32_t(id))) return c.Error("invalid permissions");
  _DBDeleteUser(*Storage, s.ServerID, int32_t(id));
  c.Session.Set("CLIENT_TO_DELETE", "");
  c.Ok("user deleted", "index.html");
}

void AddClient(TCommandContext& c, TSelected& s) {
  if (!Allowed(c, s, upAdminRegisterPlayer)) return c.Error("invalid permissions");
  const std::string name = Cut(c.P.Get("CLIENTLOGINNAME"), kShortStringCapacity), pw1 = c.P.Get("CLIENTPW1");
  // Unlike in AddSClient the first failing check answers, so two empty passwords together with a
  // taken name give "empty password".
  if (Trim(pw1).empty()) return c.Error("empty password");
  if (Trim(name).empty()) return c.Error("empty username");
  if (pw1 != c.P.Get("CLIENTPW2")) return c.Error("the passwords dont match");
  if (TClientPtr existing = DBLoadUser(*Storage, s.ServerID, name)) {
    FreeAndClearClient(existing);
    return c.Error("a user with name already exists");
  }
  TClientPtr client = NewClient();
  if (!client) return c.Error("error");
  client->LoginName = name;
  client->Password = Cut(pw1, kShortStringCapacity);
  const bool admin = c.P.Get("CLIENTSERVERADMIN") == "1";
  client->PlayerPrivileges = admin ? spServerAdmin : 0;
  if (admin && SaLogOn())
    LogFmt(lmtALL, lmdInfo, "SALog", "web : serveradmin created by [LoginName: %1] for [LoginName: %2]",
           {LogSafe(c.Session.Get("username")), LogSafe(name)});
  // The result is kept so that the record can be released before either answer is written.
  int result = DBAddUser(*Storage, s.ServerID, client.get());
  FreeAndClearClient(client);
  if (result != 0) return c.Error("a user with name already exists");
  c.Ok(FormatArgs("the user %1 was added to server", {name}), "index.html");
}

void EditClient(TCommandContext& c, TSelected& s) {
  long long id = 0;
  if (!ParseNumber(c.P.Get("CLIENTID"), 1, INT32_MAX, id)) return c.Error(kBadNumber);
  const std::string pw1 = c.P.Get("CLIENTPW1");
  if (Trim(pw1).empty()) return c.Error("empty password");
  // Decides which permission is needed: changing one's own password and changing someone else's
  // are separate rights.
  const bool own = OwnAccount(c, s, int32_t(id));
  if (!Allowed(c, s, own ? upAdminChangeOwnPassword : upAdminChangeUserPassword)) return c.Error("invalid permissions");
  TClientPtr account = _DBLoadUser(*Storage, s.ServerID, int32_t(id));
  if (!account) return c.Error(kNoSuchUser);
  const bool wantAdmin = c.P.Get("CLIENTSERVERADMIN") == "1";
  // Measured against the stored account, so sending the ticked box back for someone who is already
  // a server admin needs no grant permission.
  const bool granting = !account->IsServerAdmin() && wantAdmin;
  const bool revoking = account->IsServerAdmin() && c.P.Get("CLIENTSERVERADMIN").empty();
  std::string failure;
  if ((granting && !Allowed(c, s, upPrivilegeGrantSA)) || (revoking && !Allowed(c, s, upPrivilegeRevokeSA)))
    failure = "invalid permissions";
  else if (pw1 != c.P.Get("CLIENTPW2"))
    failure = "the passwords dont match";
  if (!failure.empty()) {
    FreeAndClearClient(account);
    return c.Error(failure);
  }
  const std::string name = account->LoginName.str();
  account->Password = Cut(pw1, kShortStringCapacity);
  if (SaLogOn() && (granting || revoking))
    LogFmt(lmtALL, lmdInfo, "SALog",
           granting ? "web : serveradmin granted by [LoginName: %1] for [LoginName: %2]"
                    : "web : serveradmin revoked by [LoginName: %1] for [LoginName: %2]",
           {LogSafe(c.Session.Get("username")), LogSafe(name)});
  if (wantAdmin)
    account->PlayerPrivileges |= spServerAdmin;
  else
    account->PlayerPrivileges &= uint16_t(~spServerAdmin);
  DBSaveUser(*Storage, s.ServerID, account.get());
  FreeAndClearClient(account);
  // As in EditSClient, only the session whose own password changed takes over the new stamp.
  if (own) c.Web.RefreshPasswordStamp(c.Session);
  c.Ok(FormatArgs("the user %1 was edited", {name}), "index.html");
}

}  // namespace

// Gatekeeper for state changes: the request must be a POST, come from this site and, if needToken
// is set, carry the session's form token. On false the error box is already written, so the caller
// just returns.
bool TWebInterface::MayChangeState(TWebRequest& request, TWebResponse& response, bool needToken) {
  if (request.Method == "POST" && SameOriginRequest(request.Origin, request.Referer, request.Host) &&
      (!needToken || FormTokenMatches(*request.Session, request.Params.Get(kFormTokenField))))
    return true;
  // Anyone can cause this line with a plain GET: a few a minute are enough to see what goes on.
  static TLogRateLimit budget(20, 60);
  // Allow may fill note, which is appended to the line as %3. A refused request gets its error box
  // whether or not it is logged.
  if (std::string note; budget.Allow(note))
    LogFmt(lmtWARNING, lmdInfo, kCategory, "request refused, not from a form of this site [IP: %1, Document: %2]%3",
           {LogSafe(request.RemoteAddr), LogSafe(request.Document), note});
  DisplayError(kErrorTitle, kRefusedRequest, response, "index.html");
  return false;
}

namespace {

// Logging in and out, for every session; false when the command is neither. A login always starts a new
// session.
bool LogInOrOut(const std::string& command, TCommandContext& c) {
  // True means the command has been answered and nothing further may run. That covers failed
  // logins as well.
  if (command != "LOGOUT.VXCMD" && command != "LOGIN.VXCMD") return false;
  TWebRequest& request = c.Request;
  // The old session goes before the new login is tried, so a failed login also leaves the user
  // logged out.
  if (!c.Session.Id.empty()) c.Web.Sessions().Remove(c.Session.Id);
  // The request gets an empty stand-by session at once, because the old one has been removed and a
  // failed login supplies no other.
  request.Session = TWebSessions::Transient();
  if (command == "LOGOUT.VXCMD") {
    c.Web.Redirect(c.Response, "login.html");
    return true;
  }
  TWebSessionPtr fresh = c.Web.WebLogin(request, c.P.Get("username"), c.P.Get("password"), c.P.Get("serverport"),
                                        c.P.Get("superadmin") == "1");
  if (!fresh) {
    c.Web.Redirect(c.Response, "login_error.html");
    return true;
  }
  request.Session = fresh;
  c.Web.Redirect(c.Response, "index.html");
  return true;
}

// Rights come fresh from the database for every command; false, with the session ended, when they went.
bool RecheckRights(TCommandContext& c) {
  // Without a login there are no rights to check; RunServerCommand turns such a session away
  // afterwards.
  if (!c.Session.LoggedIn()) return true;
  if (!c.Web.RecheckWebLogin(c.Session, c.Request.RemoteAddr)) {
    // The session is removed and the request detached from it before the denial is written, so
    // nothing later in this request acts with the lost rights.
    c.Web.Sessions().Remove(c.Session.Id);
    c.Request.Session = TWebSessions::Transient();
    c.Web.AccessDenied(c.Response);
    return false;
  }
  std::lock_guard guard(c.Session.Lock);
  c.Session.Data.LastLoginCheck = Now();
  return true;
}

// The commands on the whole host; false when the command is none of them.
bool RunSuperadminCommand(const std::string& command, TCommandContext& c) {
  static const std::pair<const char*, void (*)(TCommandContext&)> kSuperCommands[] = {
      {"SETTINGS_BASIC.VXCMD", SettingsBasic},
      {"ASK_DELETE_SCLIENT.VXCMD", AskDeleteSClient},
      {"DELETE_SCLIENT.VXCMD", DeleteSClient},
      {"ADD_SCLIENT.VXCMD", AddSClient},
      {"EDIT_SCLIENT.VXCMD", EditSClient},
      {"SELECT_SERVER.VXCMD", SelectServer},
      {"ADD_SERVER.VXCMD", AddServer},
      {"STOP_SERVER.VXCMD", StopServerCommand},
      {"ASK_DELETE_SERVER.VXCMD", AskDeleteServer},
      {"DELETE_SERVER.VXCMD", DeleteServer},
      {"START_SERVER.VXCMD", StartServerCommand}};
  // The match is exact and relies on Progress_COMMAND having put the command into upper case, so
  // names in the table must be in upper case too.
  for (auto& [name, handler] : kSuperCommands)
    if (command == name) {
      handler(c);
      return true;
    }
  // The caller goes on to RunServerCommand, which is how a superadmin also reaches the commands of
  // the selected server.
  return false;
}

// The commands on the selected server, which must have a stored row.
void RunServerCommand(const std::string& command, TCommandContext& c) {
  TSelected selected;
  long long id = 0;
  // The tests run from left to right: the id is parsed only for a logged-in session and the row
  // loaded only for a valid id. LoadServerData fills both Record and ServerID, which the handlers
  // use from then on.
  if (!c.Session.LoggedIn() || !ParseNumber(c.Session.Get("serverid"), 1, INT32_MAX, id) ||
      !c.Web.LoadServerData(int32_t(id), selected.Record, selected.ServerID))
    return c.Error("your selected server is invalid");
  selected.Running = FindServer(selected.ServerID);
  static const std::pair<const char*, void (*)(TCommandContext&, TSelected&)> kServerCommands[] = {
      {"PERMISSIONS_SERVER.VXCMD", PermissionsServer},
      {"SETTINGS_SERVER.VXCMD", SettingsServer},
      {"ASK_DELETE_CLIENT.VXCMD", AskDeleteClient},
      {"DELETE_CLIENT.VXCMD", DeleteClient},
      {"ADD_CLIENT.VXCMD", AddClient},
      {"EDIT_CLIENT.VXCMD", EditClient}};
  for (auto& [name, handler] : kServerCommands)
    if (command == name) return handler(c, selected);
  // Names that are not in the table go to the live commands. A superadmin command sent by an
  // ordinary user ends up here too, since its table was never searched.
  Progress_LiveCommand(c.Web, command, c.Request, c.Response, selected.ServerID, selected.Record);
}

}  // namespace

void TWebInterface::Progress_COMMAND(TWebRequest& request, TWebResponse& response) {
  try {
    // Drops the leading slash, so "/login.vxcmd" becomes "LOGIN.VXCMD". On an empty document
    // substr(1) throws std::out_of_range, which the handler below logs.
    const std::string command = UpperCase(request.Document.substr(1));
    const TWebSessionPtr keep = request.Session;  // stays valid when a login or logout replaces it
    TCommandContext c{*this, request, response, *keep, request.Params};
    // Every command changes state (a login, the selected server, a pending deletion at least). A login
    // has no session and so no token yet; without a login no command has anything to act on.
    if (!MayChangeState(request, response, command != "LOGIN.VXCMD" && keep->LoggedIn())) return;
    // The order matters: logging in or out comes first, as it must work for a session whose rights
    // are gone. The recheck then comes before the commands, so that they run with current rights.
    if (LogInOrOut(command, c) || !Storage || !RecheckRights(c)) return;
    // The superadmin table is searched only for a superadmin's session. Its handlers do not check
    // rights themselves and depend on this line.
    if (keep->LoggedIn() && keep->SuperAdmin() && RunSuperadminCommand(command, c)) return;
    RunServerCommand(command, c);
  } catch (const std::exception& e) {
    // The exception ends here and is only logged; changes a handler made before it was thrown are
    // not undone.
    LogException(kCategory, "Progress_COMMAND", e);
  }
}

}  // namespace vx
