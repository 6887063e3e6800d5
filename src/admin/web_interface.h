// TWebInterface: the web administration site. An HTTP (or, with a certificate
// and key, HTTPS) server that serves pages built from the templates in
// DocsDir, images from the same directory, and commands whose path ends in
// ".vxcmd". Everything but images needs a login as an account of one virtual
// server or as a superadmin; /metrics (metrics_endpoint.h) has its own access
// rules and no login.
//
// Ownership: one instance per process, created by StartWebInterface and freed
// by StopWebInterface (host/startup_steps.cpp). It owns its HTTP server (all
// bound addresses, with the web port's connection limits and request
// deadlines: platform/http_server.h), the session store and the failed-login
// list; Storage and ServerList are the process's and not owned.
//
// Threads: the HTTP server runs each connection's requests on that
// connection's own thread; every member below may run on many of them at
// once. Shared state is the session store (own lock), each session (its
// Lock), the failed-login list (own lock), the MIME table (read-only after
// Activate) and the storage (its lock, taken per statement). An
// administration thread never holds a registry, channel or session lock
// while it waits for an external command.
//
// The mended forms: every value placed into a page is HTML-escaped, templates
// are substituted in one pass, redirect parameters are URL-encoded and box
// links accepted only as same-site relative paths, request paths must stay
// inside DocsDir, sessions start at login with a server-chosen id, no
// password is kept in a session, and rights and settings are read afresh for
// every request. Nothing changes for a request from another site: every
// command and every change on the session page takes POST only, from the
// site's own origin, with the session's form token in its form (the login,
// which has no session yet, without the token).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "admin/login_lockout.h"
#include "admin/web_params.h"
#include "admin/web_session.h"
#include "admin/web_template_engine.h"
#include "session/server_object.h"

namespace vx {

class TCustomStorage;
class THttpServer;
struct TSettings;

// The form field that carries the session's form token; pages get the token from the placeholder
// %%FORMTOKEN%%.
inline constexpr char kFormTokenField[] = "FORMTOKEN";

// Texts of the message boxes that the commands answer with.
namespace web_box {
inline constexpr char kErrorTitle[] = "error occured";
inline constexpr char kOkTitle[] = "operation successfully";
inline constexpr char kBadNumber[] = "invalid number format";
inline constexpr char kBadCharacters[] = "invalid characters";
inline constexpr char kNoPermission[] = "invalid permissions";
}  // namespace web_box

// One request as the routing, page and command code see it.
struct TWebRequest {
  std::string Method;      // "GET", "POST", "HEAD"
  std::string Document;    // the decoded path, "/index.html"
  std::string RemoteAddr;  // the peer's address text
  std::string Host;        // the Host header, for the same-site checks of Origin and Referer
  std::string Origin;
  std::string Referer;
  TWebParams Params;
  TWebSessionPtr Session;  // never null; transient until a login
};

// The answer being built; Status 0 means not answered yet.
struct TWebResponse {
  int Status = 0;
  std::string ContentType;
  std::string Body;
  std::string Location;
  bool Close = false;
  bool Answered() const { return Status != 0; }
};

// The group-permission page mask: whether the permission page of the group offers the permission.
bool PermissionOffered(TUserGroup group, int permission);

class TWebInterface {
 public:
  TWebInterface();
  ~TWebInterface();  // Destroy: stops the servers and joins their threads
  TWebInterface(const TWebInterface&) = delete;
  TWebInterface& operator=(const TWebInterface&) = delete;

  // Starts listening on port (bound by BindAddresses) with the templates in docsDir; HTTPS when certFile
  // and keyFile are both set. False (logged "WebInterface startup failed with port ...") on failure,
  // with everything released again.
  bool Activate(int port, const std::string& docsDir, const std::string& certFile = {},
                const std::string& keyFile = {});
  void Deactivate();

  // Handles one request (routing); used by the HTTP servers and by tests.
  void OnCommandGet(TWebRequest& request, TWebResponse& response);

  // --- Part of routing and the boxes (web_interface.cpp) ---
  void Progress_FILE(const std::string& path, TWebResponse& response, TWebRequest& request);
  void AccessDenied(TWebResponse& response);
  void DisplayError(const std::string& title, const std::string& text, TWebResponse& response, const std::string& url);
  void DisplayOk(const std::string& title, const std::string& text, TWebResponse& response, const std::string& url);
  void DisplayChoice(const std::string& title, const std::string& text, TWebResponse& response,
                     const std::string& urlYes, const std::string& urlNo, const std::string& labelYes,
                     const std::string& labelNo);
  void Redirect(TWebResponse& response, const std::string& url);
  void ServeVirtualFolder(TWebRequest& request, TWebResponse& response);
  std::string GetMIMEType(const std::string& fileName) const;
  bool FileCheck(const std::string& name) const;
  // The template file's text, lines joined with CR LF; empty when missing or not a plain name inside DocsDir.
  std::string LoadFile(const std::string& name) const;
  // The file that the document names inside DocsDir, or nothing when it lies outside or is malformed.
  std::optional<std::string> ResolveDocument(const std::string& document) const;

  // --- logins (web_login.cpp) ---
  // Checks name and password (superadmin accounts, or the accounts of the server on that UDP port) and on
  // success starts a new stored session for them, returned; null on failure. The attempt is reserved in
  // the process's lockout before the check and the hash runs in the process's bounded pool; an unknown
  // port or name costs a hash all the same.
  TWebSessionPtr WebLogin(TWebRequest& request, const std::string& name, const std::string& password,
                          const std::string& serverPort, bool superadmin);
  // The periodic re-check of a logged-in session: the account still exists, its password is unchanged
  // and (server logins) it still holds upAccessWebAdminServer and has not lost the server-admin
  // privilege. Updates "admin" (a privilege granted meanwhile is taken over).
  bool RecheckWebLogin(TWebSession& session, const std::string& remoteAddr);
  // Superadmin sessions hold every permission; others are tested as a registered player (plus server
  // admin when the session's "admin" is "1") against the table.
  bool HasWebPermission(int permission, const TGroupPrivileges& table, const TWebSession& session) const;
  // Keeps the session's stamp in step after the user changed his own password.
  void RefreshPasswordStamp(TWebSession& session);
  // The stamp of an account's stored password value.
  std::string PasswordStamp(const std::string& storedPassword) const;

  // --- pages (web_pages.cpp) ---
  // Expands the includes of a template text.
  std::string ParseCommands(const std::string& text) const;
  // Replaces every placeholder in one pass.
  std::string SetVariables(const std::string& text, TWebRequest& request, TWebResponse& response);
  // The stored server row and its group rows; false (record zero-filled, loadedId 0) without a row.
  bool LoadServerData(int32_t serverId, TServerSettings& record, int32_t& loadedId);
  // The lists; each answers with the error box and gives an empty text when its row template is missing.
  // The rows' forms carry formToken.
  std::string CreateServerList(TWebResponse& response, const std::string& formToken);
  // serverId 0: the superadmin accounts.
  std::string CreateDataBaseClientList(TWebResponse& response, int32_t serverId, const char* rowTemplate,
                                       const std::string& formToken);
  std::string CreateCountryOptionList(TWebResponse& response, const TSettings& settings);
  // The group's block of the permission form, naming the group in its hidden field "group".
  std::string CreateGroupPermissions(TWebResponse& response, TWebSession& session, TUserGroup group,
                                     const TServerSettings& record);

  // --- commands (web_commands.cpp) ---
  void Progress_COMMAND(TWebRequest& request, TWebResponse& response);
  // Whether the request may change state: POST, Origin (or Referer) of this site, and when needToken the
  // session's form token in the field kFormTokenField. Otherwise answers the error box and gives false.
  bool MayChangeState(TWebRequest& request, TWebResponse& response, bool needToken);

  const std::string& DocsDir() const { return docsDir_; }
  TWebSessions& Sessions() { return sessions_; }
  TFailedLogins& FailedLogins() { return AdminFailedLogins(); }  // shared with the query port

 private:
  void LoadMimeTypes();
  void SendFile(const std::string& path, TWebRequest& request, TWebResponse& response);

  std::string docsDir_;                      // canonical, without a trailing '/'; fixed after Activate
  std::map<std::string, std::string> mime_;  // lower-case extension -> type; fixed after Activate
  std::unique_ptr<THttpServer> http_;        // null when not active
  TWebSessions sessions_;
  std::string stampKey_;  // random key of the password stamps; fixed after construction
};

// The process's web administration; null when it is not running. Set and cleared on the main thread.
extern std::unique_ptr<TWebInterface> WebInterface;

}  // namespace vx
