// Fuzz target of the web administration: requests (method, path, Host,
// Origin, cookie, form fields) go through the routing, the sessions, the
// pages and the command handlers in process (TWebInterface::OnCommandGet, as
// the HTTP server calls it), over the administration world of the query
// target (admin_world.h). Oracles, after every request:
// - a request without a logged-in session's cookie, POST, this site's
//   Origin and the session's form token changes neither the database, nor a
//   running server, nor the settings file, nor the sessions' selections (a
//   login, which has no token yet, may start a session and stamp the
//   account's last-online time);
// - no page holds a "<" that came from a value: the byte 0x01 of any input
//   text stands for "<vxz>", and no answer may hold "<vxz" unescaped;
// - no answer holds a password.
//
// Input: a series of requests, each:
//   [flags u8] bit 0 POST; bit 1 Origin of this site (else the input's);
//              bit 2 the session's form token; bits 3-4 the cookie: none,
//              the current session's, the previous session's, the input's;
//              bit 5 a prepared login instead (bit 6: root, else boss with
//              the server's port; bit 7: plain instead of boss)
//   [document u8] one of the site's pages and commands (255: the input's)
//   [fields u8 % 8] then per field [name u8] [length u8] [value]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "admin/web_interface.h"
#include "admin/web_session.h"
#include "admin_world.h"
#include "fuzz_input.h"
#include "platform/text_utils.h"
#include "support/test_files.h"

namespace {

using namespace vx;
using namespace vx::fuzz;

constexpr const char* kTag = "<vxz>";
constexpr const char* kAddress = "10.9.1.1";

const char* const kDocuments[] = {"/LOGIN.VXCMD",
                                  "/LOGOUT.VXCMD",
                                  "/SETTINGS_BASIC.VXCMD",
                                  "/ASK_DELETE_SCLIENT.VXCMD",
                                  "/DELETE_SCLIENT.VXCMD",
                                  "/ADD_SCLIENT.VXCMD",
                                  "/EDIT_SCLIENT.VXCMD",
                                  "/SELECT_SERVER.VXCMD",
                                  "/ADD_SERVER.VXCMD",
                                  "/ASK_DELETE_SERVER.VXCMD",
                                  "/DELETE_SERVER.VXCMD",
                                  "/PERMISSIONS_SERVER.VXCMD",
                                  "/SETTINGS_SERVER.VXCMD",
                                  "/ASK_DELETE_CLIENT.VXCMD",
                                  "/DELETE_CLIENT.VXCMD",
                                  "/ADD_CLIENT.VXCMD",
                                  "/EDIT_CLIENT.VXCMD",
                                  "/ADD_BAN.VXCMD",
                                  "/DELETE_BAN.VXCMD",
                                  "/BAN_PLAYER.VXCMD",
                                  "/KICK_PLAYER.VXCMD",
                                  "/KICK_FROM_CHANNEL.VXCMD",
                                  "/MOVE_PLAYER.VXCMD",
                                  "/index.html",
                                  "/login.html",
                                  "/login_error.html",
                                  "/slogin.html",
                                  "/session",
                                  "/bans.html",
                                  "/channels.html",
                                  "/clients.html",
                                  "/players.html",
                                  "/permissions.html",
                                  "/permissions_r.html",
                                  "/permissions_sa.html",
                                  "/sclients.html",
                                  "/server_add.html",
                                  "/server_settings.html",
                                  "/settings_basic.html",
                                  "/sclient_edit.html",
                                  "/client_edit.html",
                                  "/error_box.html",
                                  "/ok_box.html",
                                  "/gfx/logo.gif",
                                  "/"};

const char* const kFields[] = {"BANID",
                               "BANIP",
                               "BASIC_ADMINEMAIL",
                               "BASIC_ISPLINKURL",
                               "BASIC_ISPNAME",
                               "BASIC_LISTPUBLIC",
                               "CHANNELID",
                               "CLIENTID",
                               "CLIENTLOGINNAME",
                               "CLIENTPW1",
                               "CLIENTPW2",
                               "CLIENTSERVERADMIN",
                               "MINUTES",
                               "PLAYERID",
                               "Param",
                               "ParamName",
                               "REASON",
                               "SERVERID",
                               "SERVERMAXUSERS",
                               "SERVERNAME",
                               "SERVERPASSWORD",
                               "SERVERTYPE",
                               "SERVERUDPPORT",
                               "SERVERWEBPOSTLINKURL",
                               "SERVERWEBPOSTPOSTURL",
                               "SERVERWELCOMEMESSAGE",
                               "SPAM_INSECONDS",
                               "SPAM_MAXCOMMANDS",
                               "WEBPOST_ENABLED",
                               "WEBPOST_POSTURL",
                               "action",
                               "basic_country",
                               "page",
                               "password",
                               "refresh",
                               "serverid",
                               "serverport",
                               "superadmin",
                               "username",
                               "client",
                               "group"};

// An input text: the byte 0x01 stands for the tag, and the passwords' mark never appears.
std::string Text(TInput& in, size_t max) {
  std::string out;
  for (char c : in.Text(in.U8() % max)) {
    if (c == '\x01')
      out += kTag;
    else
      out += c;
  }
  for (size_t at; (at = out.find(kPasswordMark)) != std::string::npos;) out[at + 1] = 'x';
  return out;
}

struct TWebWorld {
  TAdminWorld Admin;
  TWebInterface Web;
  std::string Host;
  TWebSessionPtr Current, Previous;  // the sessions the last two logins started

  TWebWorld() {
    const int port = vx::testing::FreeTcpPort();
    Host = "127.0.0.1:" + std::to_string(port);
    if (!Web.Activate(port, VX_HTTPDOCS_DIR)) OracleFailure("web", "the web interface does not start");
  }

  void Reset() {
    for (const TWebSessionPtr& s : {Current, Previous})
      if (s && !s->Id.empty()) Web.Sessions().Remove(s->Id);
    Current.reset();
    Previous.reset();
    Admin.Reset();
  }

  // What no refused request may change: the database, the running servers and settings file, the sessions.
  std::string State() {
    std::string state = std::to_string(Admin.TotalChanges()) + "\n" + Admin.RunningState();
    state += "sessions " + std::to_string(Web.Sessions().Count());
    for (const TWebSessionPtr& s : {Current, Previous})
      if (s) state += "\nsession " + s->Get("LOGGEDIN") + " " + s->Get("serverid") + " " + s->Get("permissiongroup");
    return state;
  }
};

void Login(TWebWorld& w, TWebRequest& request, uint8_t flags) {
  request.Method = "POST";
  request.Document = "/LOGIN.VXCMD";
  request.Origin = "http://" + w.Host;
  if (flags & 0x40) {
    request.Params.Add("username", "root");
    request.Params.Add("password", kRootPassword);
    request.Params.Add("superadmin", "1");
  } else {
    request.Params.Add("username", (flags & 0x80) ? "plain" : "boss");
    request.Params.Add("password", (flags & 0x80) ? kPlainPassword : kBossPassword);
    request.Params.Add("serverport", std::to_string(w.Admin.VoicePort()));
  }
}

void Request(TWebWorld& w, TInput& in, TWebRequest& request, uint8_t flags) {
  request.Method = (flags & 1) ? "POST" : "GET";
  const uint8_t document = in.U8();
  if (document == 255)
    request.Document.append("/").append(Text(in, 64));
  else
    request.Document = kDocuments[document % std::size(kDocuments)];
  const std::string origin = Text(in, 32);
  request.Origin = (flags & 2) ? "http://" + w.Host : origin;
  for (int fields = in.U8() % 8; fields > 0; --fields) {
    const uint8_t name = in.U8();
    const std::string field = name == 255 ? Text(in, 16) : kFields[name % std::size(kFields)];
    request.Params.Add(field, Text(in, 128));
  }
  const TWebSessionPtr& session = (flags & 0x10) ? w.Previous : w.Current;
  if ((flags & 4) && session) request.Params.Add(kFormTokenField, session->FormToken);
}

TWebSessionPtr Cookie(TWebWorld& w, TInput& in, uint8_t flags) {
  switch ((flags >> 3) & 3) {
    case 1:
      return w.Current ? w.Web.Sessions().Find(w.Current->Id) : nullptr;
    case 2:
      return w.Previous ? w.Web.Sessions().Find(w.Previous->Id) : nullptr;
    case 3:
      return w.Web.Sessions().Find(Text(in, 48));
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TWebWorld w;
  w.Reset();
  TInput in(data, size);
  while (!in.Empty()) {
    const uint8_t flags = in.U8();
    TWebRequest request;
    request.RemoteAddr = kAddress;
    request.Host = w.Host;
    const bool login = flags & 0x20;
    if (login)
      Login(w, request, flags);
    else
      Request(w, in, request, flags);
    TWebSessionPtr found = login ? nullptr : Cookie(w, in, flags);
    request.Session = found ? found : TWebSessions::Transient();
    const bool sameSite = request.Origin == "http://" + w.Host;
    // The oracle's own comparison: the server's token check is what it watches.
    const bool valid = found && found->LoggedIn() && request.Method == "POST" && sameSite &&
                       !found->FormToken.empty() && request.Params.Get(kFormTokenField) == found->FormToken;
    const bool loginAllowed = request.Method == "POST" && sameSite && UpperCase(request.Document) == "/LOGIN.VXCMD";
    const std::string before = w.State();
    const TWebSessionPtr sent = request.Session;
    TWebResponse response;
    const std::vector<TServerObjectPtr> servers = ServerList.Snapshot();
    w.Web.OnCommandGet(request, response);
    if (ServerList.Snapshot() != servers) w.Admin.WaitForStartedServers();
    if (std::getenv("VX_FUZZ_TRACE"))
      std::fprintf(stderr, "%s %s -> %d %s\n%s\n", request.Method.c_str(), request.Document.c_str(), response.Status,
                   response.Location.c_str(), response.Body.substr(0, 3000).c_str());
    if (request.Session != sent && !request.Session->Id.empty()) {
      w.Previous = w.Current;
      w.Current = request.Session;
    }
    if (!valid && !loginAllowed && w.State() != before)
      OracleFailure("web", request.Method + " " + request.Document + " without a valid session and token changed " +
                               "state:\n--- before\n" + before + "\n--- after\n" + w.State());
    const std::string lower = LowerCase(response.Body + "\n" + response.Location);
    if (lower.find("<vxz") != std::string::npos)
      OracleFailure("web", "an answer to " + request.Method + " " + request.Document +
                               " holds a value's \"<\" unescaped: " + response.Body.substr(0, 2000));
    if (response.Body.find(kPasswordMark) != std::string::npos)
      OracleFailure("web", "an answer to " + request.Document + " holds a password");
  }
  return 0;
}
