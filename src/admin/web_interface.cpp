#include "admin/web_interface.h"

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "admin/admin_statistics.h"
#include "admin/metrics_endpoint.h"
#include "admin/web_text.h"
#include "config/settings.h"
#include "metrics/exposition.h"
#include "platform/http_server.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "storage/storage.h"

namespace vx {

std::unique_ptr<TWebInterface> WebInterface;

namespace {

const char kCategory[] = "WEBINTERFACE";
const char kCookieName[] = "VXSESSION";
const char kHtmlType[] = "text/html; charset=utf-8";
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
constexpr int kRecheckSeconds = 11;

namespace fs = std::filesystem;

std::string Extension(const std::string& document) {
  size_t slash = document.find_last_of('/');
  size_t dot = document.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return LowerCase(document.substr(dot));
}

bool IsImage(const std::string& document) {
  std::string ext = Extension(document);
  return ext == ".gif" || ext == ".jpg" || ext == ".png";
}

std::string CookieValue(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = Trim(std::string_view(header).substr(pos, end - pos));
    size_t eq = part.find('=');
    if (eq != std::string::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  if (out.size() > kMaxFileSize) out.resize(kMaxFileSize);
  return true;
}

// The web port's limits from the settings; each at least 1, so that no setting switches a limit off.
THttpLimits WebLimits(const TSettings& settings) {
  THttpLimits limits;
  limits.MaxConnections = std::max(1, settings.MainConfig.HTTPServerMaxConnections);
  limits.MaxPerAddress = std::max(1, settings.MainConfig.HTTPServerMaxConnectionsPerIP);
  limits.IdleTimeoutSeconds = std::clamp(settings.MainConfig.HTTPServerIdleTimeout, 1, 3600);
  return limits;
}

// GET /metrics: answered here, before sessions and templates, for the monitoring system (no login).
void ServeMetrics(const httplib::Request& req, httplib::Response& res, size_t webSessions) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
  const bool viaProxy = req.has_header("Forwarded") || req.has_header("X-Forwarded-For") || req.has_header("X-Real-IP");
  switch (CheckMetricsAccess(GetSettings(), req.remote_addr, req.get_header_value("Authorization"), viaProxy)) {
    case TMetricsAccess::Disabled:
      res.status = 404;
      res.set_content("<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>", kHtmlType);
      return;
    case TMetricsAccess::AddressRefused:
      res.status = 403;
      res.set_content("Forbidden\n", "text/plain; charset=utf-8");
      return;
    case TMetricsAccess::TokenRefused:
      res.status = 401;
      res.set_header("WWW-Authenticate", "Bearer realm=\"metrics\"");
      res.set_content("Unauthorized\n", "text/plain; charset=utf-8");
      return;
    case TMetricsAccess::Allowed:
      break;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    res.set_content("Method Not Allowed\n", "text/plain; charset=utf-8");
    return;
  }
  res.status = 200;
  res.set_content(MetricsDocument(webSessions), kExpositionContentType);
}

}  // namespace

// ------------------------------------------------------------------ server

TWebInterface::TWebInterface() : stampKey_(NewSessionId()) {}

TWebInterface::~TWebInterface() { Deactivate(); }

bool TWebInterface::Activate(int port, const std::string& docsDir, const std::string& certFile,
                             const std::string& keyFile) {
  try {
    if (port < 1 || port > 65535) throw std::runtime_error("invalid port");
    docsDir_ = fs::canonical(docsDir).string();
    if (!fs::is_directory(docsDir_)) throw std::runtime_error("template directory not found: " + docsDir);
    LoadMimeTypes();
    TSocketBindings bindings{{"", static_cast<uint16_t>(port)}};
    BindAddresses(static_cast<uint16_t>(port), bindings);
    const bool tls = !certFile.empty() && !keyFile.empty();
    auto http = std::make_unique<THttpServer>();
    if (tls) http->SetCertificate(certFile, keyFile);
    http->SetBindings(bindings);
    http->SetLimits(WebLimits(GetSettings()));
    auto handler = [this, tls](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/metrics") {
        ServeMetrics(req, res, sessions_.Count());
        WebStatistics().CountRequest(res.status);
        return;
      }
      TWebRequest request;
      request.Method = req.method;
      request.Document = req.path;
      request.RemoteAddr = req.remote_addr;
      request.Host = req.get_header_value("Host");
      request.Origin = req.get_header_value("Origin");
      request.Referer = req.get_header_value("Referer");
      for (auto& [name, value] : req.params) request.Params.Add(name, value);
      std::string cookie = CookieValue(req.get_header_value("Cookie"), kCookieName);
      request.Session = sessions_.Find(cookie);
      if (!request.Session) request.Session = TWebSessions::Transient();
      TWebResponse response;
      OnCommandGet(request, response);
      if (!response.Answered()) {
        response.Status = 404;
        response.ContentType = kHtmlType;
        response.Body = "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";
      }
      res.status = response.Status;
      if (!response.Location.empty()) res.set_header("Location", response.Location);
      if (response.Close) res.set_header("Connection", "close");
      // Logins start a new session, logouts and closed sessions end the old one.
      const std::string& id = request.Session->Id;
      if (id != cookie) {
        std::string flags = "; Path=/; HttpOnly; SameSite=Strict";
        if (tls) flags += "; Secure";
        if (id.empty())
          res.set_header("Set-Cookie", std::string(kCookieName) + "=; Max-Age=0" + flags);
        else
          res.set_header("Set-Cookie", std::string(kCookieName) + "=" + id + flags);
      }
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("X-Frame-Options", "DENY");
      res.set_header("Referrer-Policy", "same-origin");
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: http: https:; "
                     "script-src 'none'; "
                     "frame-ancestors 'none'; form-action 'self'");
      if (response.ContentType == kHtmlType) res.set_header("Cache-Control", "no-store");
      res.set_content(std::move(response.Body), response.ContentType.empty() ? kHtmlType : response.ContentType);
      WebStatistics().CountRequest(res.status);
    };
    http->Routes().Get("[\\s\\S]*", handler);
    http->Routes().Post("[\\s\\S]*", handler);
    http->Start();
    http_ = std::move(http);
    return true;
  } catch (const std::exception& e) {
    Log(lmtERROR, lmdAll, kCategory,
        FormatArgs("WebInterface startup failed with port %1, Exception:", {port}) + LogSafe(e.what()));
    Deactivate();
    return false;
  }
}

void TWebInterface::Deactivate() {
  http_.reset();  // stops the server and joins its threads
  sessions_.Clear();
}

// ------------------------------------------------------------------ MIME types

void TWebInterface::LoadMimeTypes() {
  mime_.clear();
  // The system's registry of types; a few fall-backs for machines without it.
  mime_ = {{".html", "text/html"}, {".htm", "text/html"},     {".css", "text/css"},      {".png", "image/png"},
           {".gif", "image/gif"},  {".jpg", "image/jpeg"},    {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},
           {".txt", "text/plain"}, {".js", "text/javascript"}};
  std::ifstream in("/etc/mime.types");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, ext;
    if (!(words >> type)) continue;
    // Built in place: GCC 12 warns (wrongly) about the overlap of "." + a temporary.
    while (words >> ext) mime_[LowerCase(ext).insert(0, 1, '.')] = type;
  }
}

std::string TWebInterface::GetMIMEType(const std::string& fileName) const {
  auto it = mime_.find(Extension(fileName));
  std::string type = it == mime_.end() ? "application/octet-stream" : it->second;
  if (type.rfind("text/", 0) == 0) type += "; charset=utf-8";
  return type;
}

// ------------------------------------------------------------------ files

std::optional<std::string> TWebInterface::ResolveDocument(const std::string& document) const {
  if (docsDir_.empty() || document.size() > 1024) return std::nullopt;
  for (char c : document)
    if (c == '\0' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  // Component-wise: no ".." anywhere, empty and "." parts skipped.
  fs::path relative;
  size_t pos = 0;
  while (pos <= document.size()) {
    size_t end = document.find('/', pos);
    if (end == std::string::npos) end = document.size();
    std::string part = document.substr(pos, end - pos);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") relative /= part;
    pos = end + 1;
  }
  fs::path full = fs::path(docsDir_) / relative;
  std::error_code ec;
  if (relative.empty() || (fs::is_directory(full, ec) && fs::exists(full / "index.html", ec))) full /= "index.html";
  fs::path canonical = fs::weakly_canonical(full, ec);
  if (ec) return std::nullopt;
  // Case-sensitive containment, component by component (symbolic links resolved).
  fs::path base(docsDir_);
  auto b = base.begin();
  auto c = canonical.begin();
  for (; b != base.end(); ++b, ++c)
    if (c == canonical.end() || *b != *c) return std::nullopt;
  return canonical.string();
}

bool TWebInterface::FileCheck(const std::string& name) const {
  try {
    auto path = ResolveDocument("/" + name);
    return path && fs::is_regular_file(*path);
  } catch (const std::exception& e) {
    LogException(kCategory, "FileCheck", e);
    return false;
  }
}

std::string TWebInterface::LoadFile(const std::string& name) const {
  try {
    auto path = ResolveDocument("/" + name);
    std::string raw;
    if (!path || !fs::is_regular_file(*path) || !ReadWholeFile(*path, raw)) return {};
    std::string text;
    text.reserve(raw.size() + raw.size() / 16);
    for (auto& line : SplitLines(raw)) {
      text += line;
      text += "\r\n";
    }
    return text;
  } catch (const std::exception& e) {
    LogException(kCategory, "LoadFile", e);
    return {};
  }
}

void TWebInterface::Progress_FILE(const std::string& path, TWebResponse& response, TWebRequest& request) {
  try {
    std::string raw;
    if (!fs::is_regular_file(path) || !ReadWholeFile(path, raw)) {
      LogFmt(lmtWARNING, lmdInfo, kCategory, "File not found: %1", {LogSafe(path)});
      return;
    }
    response.Status = 200;
    response.ContentType = kHtmlType;
    std::string text = ParseCommands(raw);
    std::string page = SetVariables(text, request, response);
    // A page builder may have turned the answer into a redirect to the error box.
    if (response.Status == 200) response.Body = std::move(page);
  } catch (const std::exception& e) {
    LogException(kCategory, "Progress_FILE", e);
  }
}

void TWebInterface::SendFile(const std::string& path, TWebRequest& request, TWebResponse& response) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    LogFmt(lmtERROR, lmdAll, kCategory, "FileNotFound: \"%1\"", {LogSafe(path)});
    response.Status = 404;
    response.ContentType = kHtmlType;
    response.Body = "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";
    return;
  }
  std::string body;
  if (!ReadWholeFile(path, body)) {
    AccessDenied(response);
    return;
  }
  response.Status = 200;
  response.ContentType = GetMIMEType(path);
  response.Body = std::move(body);
}

// ------------------------------------------------------------------ boxes

void TWebInterface::AccessDenied(TWebResponse& response) {
  response.Status = 403;
  response.ContentType = kHtmlType;
  response.Body =
      "<html><head><title>Error</title></head><body><h1>Access denied</h1>\r"
      "You do not have sufficient priviligies to access this document.</body></html>";
  response.Close = true;
}

void TWebInterface::Redirect(TWebResponse& response, const std::string& url) {
  response.Status = 302;
  response.ContentType = kHtmlType;
  response.Body.clear();
  std::string target = SameSiteUrl(url);
  response.Location = target[0] == '/' ? target : "/" + target;
  response.Close = true;
}

void TWebInterface::DisplayError(const std::string& title, const std::string& text, TWebResponse& response,
                                 const std::string& url) {
  Redirect(response, "error_box.html?error_title=" + UrlEncode(title) + "&error_text=" + UrlEncode(text) +
                         "&error_url=" + UrlEncode(SameSiteUrl(url)));
}

void TWebInterface::DisplayOk(const std::string& title, const std::string& text, TWebResponse& response,
                              const std::string& url) {
  Redirect(response, "ok_box.html?ok_title=" + UrlEncode(title) + "&ok_text=" + UrlEncode(text) +
                         "&ok_url=" + UrlEncode(SameSiteUrl(url)));
}

void TWebInterface::DisplayChoice(const std::string& title, const std::string& text, TWebResponse& response,
                                  const std::string& urlYes, const std::string& urlNo, const std::string& labelYes,
                                  const std::string& labelNo) {
  Redirect(response, "choice_box.html?choice_title=" + UrlEncode(title) + "&choice_text=" + UrlEncode(text) +
                         "&choice_url_yes=" + UrlEncode(SameSiteUrl(urlYes)) +
                         "&choice_url_no=" + UrlEncode(SameSiteUrl(urlNo)) + "&choice_yes=" + UrlEncode(labelYes) +
                         "&choice_no=" + UrlEncode(labelNo));
}

// ------------------------------------------------------------------ routing

void TWebInterface::OnCommandGet(TWebRequest& request, TWebResponse& response) {
  try {
    const TWebSessionPtr keep = request.Session;  // stays valid when a command replaces it
    TWebSession& session = *keep;
    {
      std::lock_guard guard(session.Lock);
      ++session.NumViews;
    }
    const std::string& document = request.Document;
    const std::string lower = LowerCase(document);
    const bool image = IsImage(document);

    if (!image) {
      if (!session.LoggedIn()) {
        if (lower.find(".vxcmd") != std::string::npos) {
          Progress_COMMAND(request, response);
        } else if (document == "/login_error.html" || document == "/slogin.html") {
          Progress_FILE(docsDir_ + document, response, request);
        } else {
          Progress_FILE(docsDir_ + "/login.html", response, request);
        }
        return;
      }
      // The stored credentials are checked again every 11 seconds.
      bool due;
      {
        std::lock_guard guard(session.Lock);
        due = SecondsDiff(Now(), session.Data.LastLoginCheck) >= kRecheckSeconds;
      }
      if (due) {
        if (!RecheckWebLogin(session, request.RemoteAddr)) {
          // The account was deleted or changed elsewhere: the session ends here.
          sessions_.Remove(session.Id);
          request.Session = TWebSessions::Transient();
          AccessDenied(response);
          return;
        }
        std::lock_guard guard(session.Lock);
        session.Data.LastLoginCheck = Now();
      }
      if (lower.rfind("/session", 0) == 0) {
        ServeVirtualFolder(request, response);
        return;
      }
    }

    std::optional<std::string> path = ResolveDocument(document);
    if (!path) {
      AccessDenied(response);
      return;
    }
    std::string fileName = LowerCase(fs::path(*path).filename().string());
    if (!image && fileName.find(".htm") != std::string::npos)
      Progress_FILE(*path, response, request);
    else if (!image && fileName.find(".vxcmd") != std::string::npos)
      Progress_COMMAND(request, response);
    if (!response.Answered()) SendFile(*path, request, response);
  } catch (const std::exception& e) {
    LogException(kCategory, "OnCommandGet", e);
  }
}

// ------------------------------------------------------------------ session page

void TWebInterface::ServeVirtualFolder(TWebRequest& request, TWebResponse& response) {
  try {
    const TWebSessionPtr keep = request.Session;
    TWebSession& session = *keep;
    const bool close = SameText(request.Params.Get("action"), "close");
    const std::string name = request.Params.Get("ParamName");
    // Closing the session or setting a variable is a change: only from this page's own forms.
    if ((close || !Trim(name).empty()) && !MayChangeState(request, response, true)) return;
    response.Status = 200;
    response.ContentType = kHtmlType;
    std::string body = "<html><head><title>Virtual folder</title></head><body>";
    // Both forms post to the page itself, without the query that led here.
    const std::string formStart = "<form method=\"POST\" action=\"" + HtmlEscape(request.Document) +
                                  "\"><input type=\"hidden\" name=\"" + kFormTokenField + "\" value=\"" +
                                  HtmlEscape(session.FormToken) + "\">";
    if (close) {
      sessions_.Remove(session.Id);
      request.Session = TWebSessions::Transient();
      body += "<h1>Session cleared</h1><p><a href=\"/sessions\">Back</a></p>";
    } else {
      static const char* const kProtected[] = {
          "StartTime", "LOGGEDIN", "username",        "password",         "serverport",       "superadmin", "admin",
          "serverid",  "DATA",     "permissiongroup", "CLIENT_TO_DELETE", "SERVER_TO_DELETE", "NumViews"};
      bool isProtected = false;
      for (const char* p : kProtected) isProtected = isProtected || SameText(name, p);
      if (!Trim(name).empty() && !isProtected) session.Set(name, request.Params.Get("Param"));
      std::lock_guard guard(session.Lock);
      body += "<h1>Session informations</h1><table border=1>";
      body += "<tr><td>SessionID</td><td>" + HtmlEscape(session.Id) + "</td></tr>";
      body += "<tr><td>Number of page requested during this session</td><td>" + std::to_string(session.NumViews) +
              "</td></tr>";
      body += "<tr><td>Session data (raw)</td><td><pre>";
      for (auto& [key, value] : session.Variables())
        if (!SameText(key, "password")) body += HtmlEscape(key) + "=" + HtmlEscape(value) + "\n";
      body += "</pre></td></tr></table><h1>Tools:</h1><h2>Add new parameter</h2>" + formStart;
      body += "<p>Name: <input type=\"text\" Name=\"ParamName\"></p>";
      body += "<p>value: <input type=\"text\" Name=\"Param\"></p>";
      body += "<p><input type=\"Submit\"><input type=\"reset\"></p></form><h2>Other:</h2>";
      body += formStart + "<input type=\"hidden\" name=\"action\" value=\"close\">" +
              "<p><input type=\"submit\" value=\"Close current session\"></p></form>";
    }
    body += "</body></html>";
    response.Body = std::move(body);
  } catch (const std::exception& e) {
    LogException(kCategory, "ServeVirtualFolder", e);
  }
}

}  // namespace vx
