// The page builders of the web administration: includes, the placeholders
// of every page and the generated lists.
#include <cmath>
#include <map>

#include "admin/cluster_admin.h"
#include "admin/web_interface.h"
#include "admin/web_live.h"
#include "admin/web_row_list.h"
#include "admin/web_text.h"
#include "config/process_state.h"
#include "config/settings.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "serverlist/countries.h"
#include "session/model/accounts.h"
#include "session/server_admin.h"
#include "storage/account_store.h"
#include "storage/server_store.h"
#include "storage/storage.h"

namespace vx {

namespace {

const char kCategory[] = "WEBINTERFACE";

// Placeholder names of the codec boxes and the ADD/SETTINGS form fields, in codec id order.
const char* const kCodecNames[13] = {"Celp51",     "Celp63",     "GSM148",    "GSM164",    "WindowsCELP52",
                                     "SPEEX2150",  "SPEEX3950",  "SPEEX5950", "SPEEX8000", "SPEEX11000",
                                     "SPEEX15000", "SPEEX18200", "SPEEX24600"};

// Permissions that the pages of these groups never offer.
const TUserPermissions kMaskSA[] = {upAdminListDBServers, upAdminAddServer, upAdminDeleteServer,
                                    upAdminEditServerIpPort, upAdminEditServerMaxUsers};
const TUserPermissions kMaskChannelGroups[] = {upAccessWebAdminServer,
                                               upAccessTcpServer,
                                               upAccessVoice,
                                               upAdminRegisterPlayer,
                                               upAdminListDBUsers,
                                               upAdminChangeOwnPassword,
                                               upAdminChangeUserPassword,
                                               upAdminSetServerPermissions,
                                               upAdminListDBServers,
                                               upAdminAddServer,
                                               upAdminDeleteServer,
                                               upAdminEditServerIpPort,
                                               upAdminEditServerWebpostUrl,
                                               upAdminEditServerName,
                                               upAdminEditServerMaxUsers,
                                               upAdminEditServerWelcomeMessage,
                                               upAdminEditServerPassword,
                                               upAdminEditServerType,
                                               upAdminEditServerAllodCodecs,
                                               upAdminBanIp,
                                               upAdminMovePlayer,
                                               upAdminStopServer,
                                               upAdminStartServer,
                                               upChannelJoinRegisterred,
                                               upChannelCreateRegisterred,
                                               upChannelCreateUnregisterred,
                                               upChannelCreateDefault,
                                               upChannelJoinChannelWithoutPassword,
                                               upPrivilegeGrantSA,
                                               upPrivilegeGrantAllowRegistration,
                                               upPrivilegeRevokeSA,
                                               upPrivilegeRevokeAllowRegistration,
                                               upPrivilegeAdminPlayerRegister,
                                               upPrivilegePlayerDelete,
                                               upPrivilegeRegisterSelfByDefault,
                                               upSendTextToAllChannel};
// Shorter than the channel groups' mask: upAdminMovePlayer, upSendTextToAllChannel and the
// upChannel and upPrivilege entries listed there are missing here, so the anonymous page does
// offer them.
const TUserPermissions kMaskAnonymous[] = {upAccessWebAdminServer,
                                           upAccessTcpServer,
                                           upAccessVoice,
                                           upAdminRegisterPlayer,
                                           upAdminListDBUsers,
                                           upAdminChangeOwnPassword,
                                           upAdminChangeUserPassword,
                                           upAdminSetServerPermissions,
                                           upAdminListDBServers,
                                           upAdminAddServer,
                                           upAdminDeleteServer,
                                           upAdminEditServerIpPort,
                                           upAdminEditServerWebpostUrl,
                                           upAdminEditServerName,
                                           upAdminEditServerMaxUsers,
                                           upAdminEditServerWelcomeMessage,
                                           upAdminEditServerPassword,
                                           upAdminEditServerType,
                                           upAdminEditServerAllodCodecs,
                                           upAdminBanIp,
                                           upAdminStopServer,
                                           upAdminStartServer};

// N is deduced from the array, so masks of different lengths share this scan without a count or an
// end marker.
template <size_t N>
bool InMask(const TUserPermissions (&mask)[N], int permission) {
  for (auto p : mask)
    if (p == permission) return true;
  return false;
}

std::string DisplayDate(TDateTime dt) { return FormatDateTime(GetSettings().MainConfig.DateTimeFormat, dt); }

// The server list places this field as markup, so name and value are escaped here; a quote in
// either would otherwise end the attribute early.
std::string HiddenField(const std::string& name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" + HtmlEscape(value) + "\">";
}

// The yes button of the choice box posts with the form token, so it may only confirm a deletion: those
// act on what the session asked about before, never on the link's own parameters.
std::string ConfirmationUrl(const std::string& requested) {
  // Filtering comes first, so the URL that is compared is also the one returned. The comparison
  // drops the query and one leading slash and ignores case: a filtered "/delete_server.vxcmd?x=1"
  // is compared as DELETE_SERVER.VXCMD and returned whole, with its query.
  std::string url = SameSiteUrl(requested);
  std::string path = UpperCase(url.substr(0, url.find('?')));
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  for (const char* command : {"DELETE_SCLIENT.VXCMD", "DELETE_SERVER.VXCMD", "DELETE_CLIENT.VXCMD"})
    if (path == command) return url;
  // Anything but the three deletions sends the yes button to the start page.
  return "index.html";
}

// Round half to even, as the live rates are shown.
long long RoundRate(float rate) { return static_cast<long long>(std::nearbyint(static_cast<double>(rate))); }

// The figures of the selected server while it runs, or the blocks that say it does not.
void SetRunningServerValues(TPageValues& v, const TServerObjectPtr& running) {
  // A null pointer and a server whose Status() gives nothing are treated alike: both end in the
  // not-running blocks, and none of the figures below is set.
  const std::optional<TServerStatus> status = running ? TServerAdmin(*running).Status() : std::nullopt;
  if (!status) {
    // The two blocks enclose a part of the template. "<!--" and "-->" turn that part into an HTML
    // comment, and two empty strings let it show. The other COMMENT_ON and COMMENT_OFF pairs work
    // the same way, so both halves must change together or the page is left with an unclosed
    // comment.
    v.SetBlock("COMMENT_ON_SERVER_NOT_RUNNING", "<!--");
    v.SetBlock("COMMENT_OFF_SERVER_NOT_RUNNING", "-->");
    return;
  }
  v.SetBlock("COMMENT_ON_SERVER_NOT_RUNNING", "");
  v.SetBlock("COMMENT_OFF_SERVER_NOT_RUNNING", "");
  const TTransportStatistics& stats = status->Transport;
  v.Set("SERVERPACKETSSEND", stats.PacketsSent);
  v.Set("SERVERBYTESSEND", static_cast<long long>(stats.BytesSent));
  v.Set("SERVERPACKETSRECEIVED", stats.PacketsReceived);
  v.Set("SERVERBYTESRECEIVED", static_cast<long long>(stats.BytesReceived));
  v.Set("SERVERBWLASTSECIN", RoundRate(stats.ReceiveRateSecond));
  v.Set("SERVERBWLASTSECOUT", RoundRate(stats.SendRateSecond));
  v.Set("SERVERBWLASTMININ", RoundRate(stats.ReceiveRateMinute));
  v.Set("SERVERBWLASTMINOUT", RoundRate(stats.SendRateMinute));
  v.Set("SERVERUPTIME", FormatDuration(SecondsDiff(Now(), status->StartTime)));
  const long long users = static_cast<long long>(status->PlayerCount);
  const long long channels = static_cast<long long>(status->ChannelCount);
  // Each count is placed under two names, so a template may use either one and shows the same
  // number.
  v.Set("CURRENTUSERS", users);
  v.Set("SERVERUSERSONLINE", users);
  v.Set("CURRENTCHANNELS", channels);
  v.Set("SERVERCHANNELS", channels);
}

}  // namespace

// Decides which permissions a group's page shows. The range check must come first, because the
// number is then used to look up the permission's name; a negative number or kPermissionCount
// itself gives false.
bool PermissionOffered(TUserGroup group, int permission) {
  if (permission < 0 || permission >= kPermissionCount) return false;
  // Reserved entries are recognised by their name, in any case, and are withheld from every group.
  // This is the only filter, besides the range, that applies to ugRegisterred, which has no mask.
  if (LowerCase(PermissionInfo(permission).Name).find("reserved") != std::string::npos) return false;
  switch (group) {
    case ugSA:
      return !InMask(kMaskSA, permission);
    case ugCA:
    case ugOP:
    case ugV:
      return !InMask(kMaskChannelGroups, permission);
    case ugRegisterred:
      return true;
    case ugAnonymous:
      return !InMask(kMaskAnonymous, permission);
  }
  // Reached only by a group value outside the six cases; such a group is offered nothing.
  return false;
}

// Fetches each include through LoadFile. When the expansion throws, the text comes back as it was
// passed in, so the page is still served, with its includes unexpanded.
std::string TWebInterface::ParseCommands(const std::string& text) const {
  try {
    return ExpandIncludes(text, [this](const std::string& name) { return LoadFile(name); });
  } catch (const std::exception& e) {
    LogException(kCategory, "ParseCommands", e);
    return text;
  }
}

// Without storage, with an id below 1 or after a failed load, this gives false, a blanked record
// and loadedId 0. SetSelectedServerValues ignores the result and relies on exactly those values,
// so they must be set before any early return.
bool TWebInterface::LoadServerData(int32_t serverId, TServerSettings& record, int32_t& loadedId) {
  // The fields after this line are blanked by hand, so a server that was not loaded shows empty
  // values and not whatever defaults the settings type brings.
  record = TServerSettings{};
  record.Name.clear();
  record.WelcomeMessage.clear();
  record.ServerType = 0;
  record.MaxUsers = 0;
  record.UDPPort = 0;
  record.AllowCodec.fill(false);
  loadedId = 0;
  if (!Storage || serverId < 1) return false;
  // Loading goes into a copy, so a load that fails halfway cannot leave the caller a partly filled
  // record.
  TServerSettings loaded = record;
  if (!LoadServerSettings(*Storage, serverId, loaded)) return false;
  record = loaded;
  loadedId = serverId;
  return true;
}

namespace {

// The superadmin's blocks and lists. True when the request itself names the selected account, which then
// stays.
bool SetSuperadminValues(TWebInterface& web, TPageValues& v, TWebSession& session, const TWebParams& params,
                         TWebResponse& response) {
  const bool superadmin = session.SuperAdmin();
  // The names tell for whom the markup is commented out: the NOT_SUPERADMIN pair hides its part
  // from everyone but a superadmin, and the SUPERADMIN pair hides its part from the superadmin.
  v.SetBlock("COMMENT_ON_NOT_SUPERADMIN", superadmin ? "" : "<!--");
  v.SetBlock("COMMENT_OFF_NOT_SUPERADMIN", superadmin ? "" : "-->");
  v.SetBlock("COMMENT_ON_SUPERADMIN", superadmin ? "<!--" : "");
  v.SetBlock("COMMENT_OFF_SUPERADMIN", superadmin ? "-->" : "");
  // Other sessions leave before the builders below are registered, so the host-wide server and
  // superadmin account lists are never built by them here.
  if (!superadmin) return false;
  // A builder runs when the page is applied, after this function has returned. Its captures refer
  // to the caller's objects, so web, response and session must live until then.
  v.SetBlockBuilder("SERVER_LIST", [&] { return web.CreateServerList(response, session.FormToken); });
  v.SetBlockBuilder("SERVERCFG_DATABASE_SCLIENT_MANAGER_CLIENTLIST", [&] {
    // Server id 0 stands for the superadmin accounts, which belong to no virtual server.
    return web.CreateDataBaseClientList(response, 0, "database_sclient_manager_clientlist.html", session.FormToken);
  });
  // The name alone decides. The id is placed as sent, even when it is empty, and the result true
  // keeps SetSelectedClientValues from replacing either of them.
  if (params.Get("client").empty()) return false;
  v.Set("SELECTED_CLIENT_LOGINNAME", params.Get("client"));
  v.Set("SELECTED_CLIENT_ID", params.Get("clientid"));
  return true;
}

void SetVersionValues(TPageValues& v) {
  v.Set("SERVER_VERSION", "v2.0.r22.b3 " + PlatformName);
  v.Set("SERVERVERSIONMAJOR", kVersionMajor);
  v.Set("SERVERVERSIONMINOR", kVersionMinor);
  v.Set("SERVERVERSIONRELEASE", kVersionRelease);
  v.Set("SERVERVERSIONBUILD", kVersionBuild);
}

// The host's settings; settings must outlive the page (its country list is built when applied).
void SetHostValues(TWebInterface& web, TPageValues& v, const TSettings& settings, TWebResponse& response) {
  v.Set("BASIC_ADMINEMAIL", settings.WebPost.AdminEmail);
  v.Set("BASIC_ISPLINKURL", settings.WebPost.ISPLinkURL);
  v.Set("BASIC_ISPNAME", settings.WebPost.ISPName);
  v.Set("WEBPOST_POSTURL", settings.WebPost.PostURL);
  v.Set("HOSTER_GFX_URL", settings.ISP.GFXURL);
  v.Set("SPAM_MAXCOMMANDS", settings.Spam.max_commands);
  v.Set("SPAM_INSECONDS", settings.Spam.in_seconds);
  v.Set("BASIC_LISTPUBLIC", settings.WebPost.ListPublic ? "checked" : "");
  v.Set("WEBPOST_ENABLED", settings.WebPost.Enabled ? "checked" : "");
  v.SetBlockBuilder("COUNTRY_OPTIONLIST", [&] { return web.CreateCountryOptionList(response, settings); });
}

void SetServerRecordValues(TPageValues& v, const TServerSettings& record) {
  v.Set("SERVERNAME", record.Name);
  v.Set("SERVERPLATFORM", record.PlatformText);
  v.Set("SERVERWELCOMEMESSAGE", record.WelcomeMessage);
  v.Set("SERVERMAXUSERS", record.MaxUsers);
  v.Set("SERVERPASSWORD", record.Password);
  v.Set("SERVERWEBPOSTLINKURL", record.WebLinkURL);
  v.Set("SERVERWEBPOSTPOSTURL", record.WebPostURL);
  v.Set("SERVERUDPPORT", record.UDPPort);
  // The index is the codec id in both arrays, so the name table must keep its order and its 13
  // entries: c = 2 fills SERVERCFG_CODEC_GSM148_SELECTED from AllowCodec[2].
  for (size_t c = 0; c < 13; ++c)
    v.Set(std::string("SERVERCFG_CODEC_") + kCodecNames[c] + "_SELECTED", record.AllowCodec[c] ? "checked" : "");
  // The type is tested as bits, clan first, so a record with both bits shows as a clan server. The
  // 0 that LoadServerData leaves when nothing was loaded matches neither and shows as invalid.
  if (record.ServerType & stClanServer) {
    v.Set("SERVERTYPE", "Clan Server");
    v.Set("SERVERCFG_SERVERTYPE_CLANSERVER_SELECTED", "selected");
    v.Set("SERVERCFG_SERVERTYPE_PUBLICSERVER_SELECTED", "");
  } else if (record.ServerType & stPublicServer) {
    v.Set("SERVERTYPE", "Public Server");
    v.Set("SERVERCFG_SERVERTYPE_PUBLICSERVER_SELECTED", "selected");
    v.Set("SERVERCFG_SERVERTYPE_CLANSERVER_SELECTED", "");
  } else {
    v.Set("SERVERTYPE", "Invalid Server Type");
  }
}

// The SELECTED pair hides its part once a server is selected; the NOT_SELECTED pair hides its part
// while none is.
void SetServerSelectedBlocks(TPageValues& v, bool selected) {
  v.SetBlock("COMMENT_ON_SERVER_SELECTED", selected ? "<!--" : "");
  v.SetBlock("COMMENT_OFF_SERVER_SELECTED", selected ? "-->" : "");
  v.SetBlock("COMMENT_ON_SERVER_NOT_SELECTED", selected ? "" : "<!--");
  v.SetBlock("COMMENT_OFF_SERVER_NOT_SELECTED", selected ? "" : "-->");
}

// The selected account's values; a name given by the superadmin's request was placed first and stays.
void SetSelectedClientValues(TPageValues& v, const TClient& selected, bool selectedFromRequest) {
  if (!selectedFromRequest) {
    v.Set("SELECTED_CLIENT_LOGINNAME", selected.LoginName.str());
    v.Set("SELECTED_CLIENT_ID", selected.AccountID);
  }
  v.Set("SELECTED_CLIENT_REGISTERED", DisplayDate(selected.Created));
  v.Set("SELECTED_CLIENT_SERVERADMIN", selected.IsServerAdmin() ? "checked" : "");
}

// Box parameters; their links only as same-site relative paths.
void SetBoxValues(TPageValues& v, const TWebParams& params) {
  // Each placeholder is filled from the parameter of the same name in lower case, ERROR_TITLE from
  // error_title. A parameter that was not sent gives an empty text.
  for (const char* name :
       {"ERROR_TITLE", "ERROR_TEXT", "OK_TITLE", "OK_TEXT", "CHOICE_TITLE", "CHOICE_TEXT", "CHOICE_YES", "CHOICE_NO"})
    v.Set(name, params.Get(LowerCase(name)));
  // CHOICE_URL_YES is missing from this loop because it has to pass the stricter ConfirmationUrl,
  // which lets only deletions through.
  for (const char* name : {"ERROR_URL", "OK_URL", "CHOICE_URL_NO"})
    v.Set(name, SameSiteUrl(params.Get(LowerCase(name))));
  v.Set("CHOICE_URL_YES", ConfirmationUrl(params.Get("choice_url_yes")));
}

// The selected server's values and lists; gives the account the request selects on it, if any.
TClientPtr SetSelectedServerValues(TWebInterface& web, TPageValues& v, TWebRequest& request, TWebResponse& response) {
  TWebSession& session = *request.Session;
  const TWebParams& params = request.Params;
  // The selection is kept in the session, so a serverid among the request's parameters is not
  // looked at here.
  const std::string serverIdText = session.Get("serverid");
  SetServerSelectedBlocks(v, !serverIdText.empty());
  // With no server selected, only the name is blanked, and neither the live values nor the group
  // and account builders are set up.
  if (serverIdText.empty()) {
    v.Set("SERVERNAME", "");
    return nullptr;
  }
  long long idValue = 0;
  // Text that is no number, zero, negative numbers and anything above INT32_MAX all become 0,
  // which LoadServerData refuses. Without the upper bound, 4294967301 would be narrowed to 5 and
  // select another server.
  int32_t serverId = TryStrToInt(serverIdText, idValue) && idValue > 0 && idValue <= INT32_MAX ? int32_t(idValue) : 0;
  // Shared, not a plain local: the group builders below hold their own reference to the record and
  // read it when the page is applied, after this function has returned.
  auto record = std::make_shared<TServerSettings>();
  int32_t loadedId = 0;
  web.LoadServerData(serverId, *record, loadedId);
  TClientPtr selected;
  long long clientId = 0;
  // The id gets the same range check before it is narrowed. The account is looked up under
  // loadedId, so the request can select only within the session's server, and a server that failed
  // to load is not queried at all.
  if (!params.Get("clientid").empty() && TryStrToInt(params.Get("clientid"), clientId) && clientId > 0 &&
      clientId <= INT32_MAX && loadedId > 0 && Storage)
    selected = _DBLoadUser(*Storage, loadedId, int32_t(clientId));
  // FindServer is asked only about a server that was loaded; otherwise the null pointer brings up
  // the not-running blocks.
  SetRunningServerValues(v, loadedId > 0 ? FindServer(loadedId) : nullptr);
  SetLiveValues(web, v, request, response, loadedId, *record);
  v.Set("SERVERID", loadedId);
  SetServerRecordValues(v, *record);
  static const std::pair<const char*, TUserGroup> kGroupBlocks[] = {
      {"SERVERCFG_GROUP_PERMISSIONS_U", ugAnonymous}, {"SERVERCFG_GROUP_PERMISSIONS_R", ugRegisterred},
      {"SERVERCFG_GROUP_PERMISSIONS_OP", ugOP},       {"SERVERCFG_GROUP_PERMISSIONS_V", ugV},
      {"SERVERCFG_GROUP_PERMISSIONS_CA", ugCA},       {"SERVERCFG_GROUP_PERMISSIONS_SA", ugSA}};
  for (auto& [name, group] : kGroupBlocks) {
    // A plain copy, because a C++17 lambda cannot capture a structured binding. Captured by value,
    // it also gives each of the six builders its own group.
    TUserGroup g = group;
    v.SetBlockBuilder(name, [&web, &response, &session, record, g] {
      return web.CreateGroupPermissions(response, session, g, *record);
    });
  }
  // loadedId is a local and must be captured by value, since the builder outlives this call; web,
  // response and session refer to objects of the caller.
  v.SetBlockBuilder("SERVERCFG_DATABASE_CLIENT_MANAGER_CLIENTLIST", [&web, &response, &session, loadedId] {
    return web.CreateDataBaseClientList(response, loadedId, "database_client_manager_clientlist.html",
                                        session.FormToken);
  });
  return selected;
}

}  // namespace

// Collects all values in one TPageValues and applies them to the text once, at the end. The
// superadmin's values must be placed before the selected account's, because their result decides
// whose name stays. The live defaults are set for every page, while SetLiveValues is reached only
// when the session has a server selected.
std::string TWebInterface::SetVariables(const std::string& text, TWebRequest& request, TWebResponse& response) {
  TPageValues v;
  // The request must already carry its session; it is used here without a check.
  TWebSession& session = *request.Session;
  // A copy of its own, so the whole page shows one state of the settings. It is declared outside
  // the try block because the country list builder still reads it during Apply, also on the error
  // path.
  const TSettings settings = GetSettings();
  try {
    // Every form that changes something carries it; a transient session's is empty and opens nothing.
    v.Set(kFormTokenField, session.FormToken);
    const bool selectedFromRequest = SetSuperadminValues(*this, v, session, request.Params, response);
    SetLiveDefaults(v, request);
    SetVersionValues(v);
    SetHostValues(*this, v, settings, response);
    TClientPtr selected = SetSelectedServerValues(*this, v, request, response);
    if (selected) {
      SetSelectedClientValues(v, *selected, selectedFromRequest);
      // The account is needed only for the values just placed, so it is released before the page
      // is applied.
      FreeAndClearClient(selected);
    }
    SetBoxValues(v, request.Params);
    v.Set("LOGGEDINUSERNAME", session.Get("username"));
    v.Set("CURRENT_DATETIME", DisplayDate(Now()));
    return v.Apply(text);
  } catch (const std::exception& e) {
    LogException(kCategory, "SetVariables", e);
    // A step that throws costs only the values that would have followed it: the page is still
    // built from those placed so far.
    return v.Apply(text);
  }
}

std::string TWebInterface::CreateServerList(TWebResponse& response, const std::string& formToken) {
  // The two empty members at the end are the row text, which Ready loads, and the result, which
  // Add extends.
  TRowList list{*this, response, "server_manager_servers_list.html", formToken, {}, {}};
  // Ready is tested first. When the template is missing it has already put the error box into the
  // response, so the empty list needs no message of its own.
  if (!list.Ready() || !Storage) return {};
  // Among hosts sharing the database a server runs where its lease is; a host of its own runs its own.
  const bool cluster = ClusterMode();
  // Outside a cluster the map stays empty, so only a server found in this process counts as
  // running.
  const std::map<int32_t, std::string> hosts = cluster ? ServerHosts(*Storage) : std::map<int32_t, std::string>{};
  const std::string self = ClusterSelf();
  for (const TServerRow& row : TServerStore(*Storage).ListServers()) {
    const int32_t id = row.ID;
    std::string idText = std::to_string(id);
    TPageValues values;
    // Starting and stopping change state: a small form whose button is the status icon.
    const auto held = hosts.find(id);
    const bool here = FindServer(id) != nullptr;
    // A server leased to another host is not found here but still runs. The row then shows that
    // host and a stop button, where the local lookup alone would offer to start it a second time.
    const bool running = here || held != hosts.end();
    values.Set("SERVER_HOST", held != hosts.end() ? held->second : here ? self : std::string("-"));
    const std::string label = running ? "Stop Server" : "Start Server";
    // Placed as markup because the value is itself HTML. Only the id and the form token come from
    // data, and HiddenField escapes both; the rest is fixed text chosen by the running state.
    values.SetMarkup("SERVER_RUNNING", std::string("<form method=\"post\" action=\"") +
                                           (running ? "stop_server.vxcmd" : "start_server.vxcmd") +
                                           "\" class=\"inline\">" + HiddenField("serverid", idText) +
                                           HiddenField(kFormTokenField, formToken) +
                                           "<button type=\"submit\" class=\"icon\" title=\"" + label +
                                           "\"><img src=\"gfx/" + (running ? "server-run.png" : "server-stop.png") +
                                           "\" alt=\"" + label + "\" border=\"0\"></button></form>");
    values.Set("SERVER_ID", idText);
    values.Set("SERVER_NAME", row.Name);
    values.Set("SERVER_UDPPORT", row.UDPPort);
    list.Add(values);
  }
  return list.Result;
}

std::string TWebInterface::CreateDataBaseClientList(TWebResponse& response, int32_t serverId, const char* rowTemplate,
                                                    const std::string& formToken) {
  // Serves only the log entry, which tells the superadmin list from a server's own list.
  const char* operation = serverId == 0 ? "CreateDataBaseSuperClientList" : "CreateDataBaseClientList";
  try {
    TRowList list{*this, response, rowTemplate, formToken, {}, {}};
    if (!list.Ready() || !Storage) return {};
    for (const TClientRow& row : TAccountStore(*Storage).ListAccounts(serverId)) {
      TPageValues values;
      values.Set("CLIENT_LOGINNAME", row.LoginName);
      // For links that carry the name (the superadmin account page).
      values.Set("CLIENT_LOGINNAME_URL", UrlEncode(row.LoginName));
      values.Set("CLIENT_ID", row.AccountID);
      values.Set("CLIENT_REGISTERED", DisplayDate(row.Created));
      TDateTime last = row.LastOnline;
      // A LastOnline of 0 means there was no login yet; formatted, it would appear as a real but
      // meaningless date.
      values.Set("CLIENT_LASTONLINE", last == 0 ? std::string("never") : DisplayDate(last));
      list.Add(values);
    }
    return list.Result;
  } catch (const std::exception& e) {
    LogException(kCategory, operation, e);
    return {};
  }
}

std::string TWebInterface::CreateCountryOptionList(TWebResponse& response, const TSettings& settings) {
  TRowList list{*this, response, "server_country_option.html", {}, {}, {}};
  if (!list.Ready()) return {};
  for (const TCountry& country : CountryTable()) {
    // Table entries that IsCountry does not accept get no option.
    if (!IsCountry(country.Number)) continue;
    TPageValues values;
    values.Set("COUNTRY_NUMBER", country.Number);
    values.Set("COUNTRY_NAME", CountryName(country.Number));
    // Preselects the saved country. If its number has no row, no option is marked.
    values.Set("COUNTRY_SELECTED", country.Number == settings.WebPost.ISPCountryNumber ? "selected" : "");
    list.Add(values);
  }
  return list.Result;
}

std::string TWebInterface::CreateGroupPermissions(TWebResponse& response, TWebSession& session, TUserGroup group,
                                                  const TServerSettings& record) {
  // Two lists are nested: fields gathers one row per offered permission, and its finished text
  // then goes into the single row of groups. Both templates must load before either is used.
  TRowList fields{*this, response, "server_manager_permissionfield.html", {}, {}, {}};
  TRowList groups{*this, response, "server_manager_grouppermission.html", {}, {}, {}};
  if (!fields.Ready() || !groups.Ready()) return {};
  // The form names its group itself: a page view changes nothing, so a page opened from another site
  // cannot redirect the next save to another group.
  const std::string groupName = UserGroupName(group) + 1;  // "_ugSA" -> "ugSA"
  for (int p = 0; p < kPermissionCount; ++p) {
    // Skipped permissions get no field at all, so the form shows neither reserved entries nor
    // those masked for this group.
    if (!PermissionOffered(group, p)) continue;
    const std::string name = PermissionInfo(p).Name;
    TPageValues values;
    // Drops the two-letter prefix for display only: upAdminBanIp is shown as AdminBanIp, while the
    // field name for ugSA stays ugSA_upAdminBanIp. A name shorter than two characters would make
    // substr throw.
    values.Set("DESCRIPTION", name.substr(2));
    values.Set("NAME", groupName + "_" + name);
    values.Set("VALUE", "1");
    values.Set("SELECTED", TestPermission(record.GroupPrivileges[group], p) ? "checked" : "");
    fields.Add(values);
  }
  TPageValues values;
  // Cuts the prefix here too, "ugSA" to "SA"; GROUP keeps the full name for the form.
  values.Set("DESCRIPTION", groupName.substr(2));
  values.Set("GROUP", groupName);
  // The rows are finished HTML by now, so they go in as markup.
  values.SetMarkup("PERMISSIONS", fields.Result);
  groups.Add(values);
  return groups.Result;
}

}  // namespace vx
