/*
 * Holds the state of one query connection (account, selected server, parameters, server snapshot)
 * and the helpers commands build on. The Check and Get helpers send the error line themselves on
 * failure, so a caller just returns without replying again. Changes to the account or selection go
 * through SetAccount and Select, which copy the result into a locked view that View() hands out.
 */
#include "admin/query_session.h"

#include "admin/cluster_admin.h"
#include "admin/tcp_query.h"
#include "config/process_state.h"
#include "config/settings.h"
#include "platform/tcp_line_server.h"
#include "platform/text_utils.h"
#include "session/model/permissions.h"
#include "session/model/result_codes.h"
#include "storage/server_store.h"

namespace vx {

// Leaves out untouched on failure. The text is parsed as a wider type first, so 2147483648 is
// refused rather than wrapped.
bool ParseInt32(const std::string& text, int32_t& out) {
  long long v;
  // The parameters hold no blanks; TryStrToInt would also accept surrounding ones.
  if (text.empty() || !TryStrToInt(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

std::string DisplayDateTime(TDateTime value, bool zeroIsNever) {
  if (zeroIsNever && value == 0) return "never";
  return FormatDateTime(GetSettings().MainConfig.DateTimeFormat, value);
}

TQuerySession::TQuerySession(TTCPQuery& query, TTCPConnection& connection) : Query(query), Connection(connection) {}

TQuerySession::~TQuerySession() { FreeAndClearClient(Account); }

void TQuerySession::SendLine(const std::string& text) { Connection.WriteLine(text); }

void TQuerySession::SendOK() { SendLine("OK"); }

// The closing OK marks the end of the list; an empty list is answered by OK alone.
void TQuerySession::SendList(const std::vector<std::string>& lines) {
  for (const auto& line : lines) SendLine(line);
  SendOK();
}

// Only the message is cut; the prefix comes on top of kShortStringCapacity.
void TQuerySession::SendError(const std::string& message) { SendLine("ERROR, " + Cut(message, kShortStringCapacity)); }

// Zero means success. A code without a text, or with an empty one, falls back to the general
// error, so the client always gets a reason.
void TQuerySession::SendResult(int32_t result) {
  if (result == 0) return SendOK();
  if (result == rcConnectionTimedOut) return SendError(qe::LooksDead);
  std::string text;
  if (!ResultCodeText(result, text) || text.empty()) text = qe::Error;
  SendError(text);
}

TServerObjectPtr TQuerySession::Selected() {
  // A server stopped meanwhile stays selected (and answers "no server selected") until the next sel.
  return SelectedServer && SelectedServer->Running ? SelectedServer : nullptr;
}

void TQuerySession::Select(TServerObjectPtr server) {
  SelectedServer = std::move(server);
  UpdateView();
}

// Takes over the account and releases the previous one first. A null account logs out: the login
// server becomes 0 and the connection is marked unauthenticated.
void TQuerySession::SetAccount(TClientPtr account, uint32_t loginServerId) {
  FreeAndClearClient(Account);
  Account = std::move(account);
  LoginServerID = Account ? loginServerId : 0;
  Connection.SetAuthenticated(Account != nullptr);
  UpdateView();
}

void TQuerySession::Logout() { SetAccount(nullptr, 0); }

void TQuerySession::SetLastCommand(const std::string& text) {
  TLockGuard guard(ViewLock);
  view_.LastCommand = Cut(text, 255);
}

// GetServer looks up ports in this copy, so a server added later is not found until the next
// refresh.
void TQuerySession::RefreshSnapshot() { Servers = ServerList.Snapshot(); }

void TQuerySession::UpdateView() {
  TLockGuard guard(ViewLock);
  view_.LoginName = Account ? Account->LoginName.str() : std::string();
  view_.SuperAdmin = Account && (Account->PlayerPrivileges & spSuperAdmin);
  view_.ServerAdmin = Account && (Account->PlayerPrivileges & spServerAdmin);
  // Reads SelectedServer, not Selected(), so a stopped server's ID stays in the view while it
  // remains selected.
  view_.ServerID = SelectedServer ? SelectedServer->ServerID.load() : 0;
}

TQueryConnectionView TQuerySession::View() const {
  TLockGuard guard(ViewLock);
  return view_;
}

// A selection takes precedence: Params[0] is read as a port only when nothing is selected, and a
// stopped selection is an error rather than a reason to try the port.
TServerObjectPtr TQuerySession::GetServer() {
  if (SelectedServer) {
    if (TServerObjectPtr server = Selected()) return server;
    SendError(qe::NoServer);
    return nullptr;
  }
  if (Params.empty()) {
    SendError(qe::ParamCount);
    return nullptr;
  }
  int32_t port;
  if (!ParseInt32(Params[0], port)) {
    SendError(qe::NumberFormat);
    return nullptr;
  }
  if (port > 0)
    for (const auto& server : Servers)
      if (server->Running && server->GetSettings().UDPPort == port) return server;
  // Among hosts sharing the database, the server may run on another one: say which (the name whole).
  if (port > 0 && ClusterMode() && Query.Storage) {
    const std::string elsewhere =
        RunsElsewhereText(*Query.Storage, TServerStore(*Query.Storage).FindServerByPort(port));
    if (!elsewhere.empty()) {
      // Sent directly because SendError would cut the text.
      SendLine("ERROR, " + elsewhere);
      return nullptr;
    }
  }
  SendError(qe::InvalidId);
  return nullptr;
}

bool TQuerySession::CheckLogin() {
  if (LoggedIn()) return true;
  SendError(qe::NotLoggedIn);
  return false;
}

bool TQuerySession::CheckSuper() {
  if (!CheckLogin()) return false;
  if (IsSuperAdmin()) return true;
  SendError(qe::Permissions);
  return false;
}

// The order decides the reply: a logged-in user with neither a selection nor the right is told
// about the missing server first. The server is already filled in when only the right is lacking,
// so use it only on true.
bool TQuerySession::CheckSuperSelected(TServerObjectPtr& server) {
  if (!CheckLogin()) return false;
  server = Selected();
  if (!server) {
    SendError(qe::NoServer);
    return false;
  }
  if (IsSuperAdmin()) return true;
  SendError(qe::Permissions);
  return false;
}

bool TQuerySession::HasAdminRight(const TServerObject& server, int permission) const {
  if (IsSuperAdmin()) return true;
  // Rights come from the server the account logged in to: with a login on server 3, a command on
  // server 5 is refused unless the account is super admin.
  if (!Account || server.ServerID.load() != static_cast<int32_t>(LoginServerID)) return false;
  return HasPermission(Account.get(), permission, server.GetSettings().GroupPrivileges);
}

bool TQuerySession::CheckAdminSelected(TServerObjectPtr& server, int permission) {
  if (!CheckLogin()) return false;
  server = Selected();
  if (!server) {
    SendError(qe::NoServer);
    return false;
  }
  if (HasAdminRight(*server, permission)) return true;
  SendError(qe::Permissions);
  return false;
}

bool TQuerySession::CheckParamCount(bool ok) {
  if (!ok) SendError(qe::ParamCount);
  return ok;
}

// A missing parameter is reported as a number format error too, so call CheckParamCount first
// where the count should be named.
bool TQuerySession::ParamNumber(size_t index, int32_t& out) {
  if (index < Params.size() && ParseInt32(Params[index], out)) return true;
  SendError(qe::NumberFormat);
  return false;
}

// Rebuilds text that was split into parameters: from 1, {"a", "b", "c"} gives "b c". An index past
// the end gives an empty string.
std::string TQuerySession::JoinParams(size_t from) const {
  std::string out;
  for (size_t i = from; i < Params.size(); ++i) {
    if (i > from) out += ' ';
    out += Params[i];
  }
  return out;
}

}  // namespace vx
