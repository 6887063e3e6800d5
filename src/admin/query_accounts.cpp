// The account commands of the query port: server accounts of the selected
// server and the superadmin accounts (server id 0).
#include "admin/query_commands.h"
#include "admin/query_session.h"
#include "admin/tcp_query.h"
#include "config/settings.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "session/model/accounts.h"
#include "session/model/permissions.h"

namespace vx {

namespace {

constexpr size_t kMaxNameLength = kShortStringCapacity;
constexpr const char* kTooLong = "name or password too long";

void SALog(const char* format, const std::string& by, const std::string& name) {
  if (GetSettings().Log.sa) LogFmt(lmtALL, lmdInfo, "SALog", format, {by, name});
}

// The two password parameters are equal and every text fits its short-string field (a longer one would be
// cut into a different, unusable value). Writes the error itself.
bool CheckPasswords(TQuerySession& s, size_t first, const std::string& name = {}) {
  if (s.Params[first] != s.Params[first + 1]) {
    s.SendError(qe::PasswordMismatch);
    return false;
  }
  if (s.Params[first].size() > kMaxNameLength || name.size() > kMaxNameLength) {
    s.SendError(kTooLong);
    return false;
  }
  return true;
}

// How many superadmin accounts there are.
int SuperAdminCount(TQuerySession& s) {
  return static_cast<int>(TAccountStore(*s.Query.Storage).ListAccounts(0).size());
}

}  // namespace

// ------------------------------------------------------------------ server accounts

void Cmd_dbuseradd(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckAdminSelected(server, upAdminRegisterPlayer)) return;
  if (!s.CheckParamCount(s.Params.size() >= 4)) return;
  if (!CheckPasswords(s, 1, s.Params[0])) return;
  TClientPtr client = NewClient();
  if (!client) return s.SendError(qe::Error);
  client->LoginName = s.Params[0];
  client->Password = s.Params[1];
  client->PlayerPrivileges = LowerCase(s.Params[3]) == "1" ? spServerAdmin : 0;
  client->Created = Now();
  const bool admin = client->IsServerAdmin();
  const int result = DBAddUser(*s.Query.Storage, server->ServerID, client.get());
  FreeAndClearClient(client);
  if (result < 0) return s.SendError(qe::Error);
  if (admin) SALog("tcpquery : serveradmin created by [LoginName: %1] for [LoginName: %2]", s.LoginName(), s.Params[0]);
  s.SendOK();
}

void Cmd_dbuserdel(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckAdminSelected(server, upPrivilegePlayerDelete)) return;
  if (!s.CheckParamCount(!s.Params.empty())) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  _DBDeleteUser(*s.Query.Storage, server->ServerID, id);
  s.SendOK();
}

void Cmd_dbuserchangepw(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckAdminSelected(server, upAdminChangeUserPassword)) return;
  if (!s.CheckParamCount(s.Params.size() >= 3)) return;
  if (!CheckPasswords(s, 1)) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  TClientPtr client = _DBLoadUser(*s.Query.Storage, server->ServerID, id);
  if (!client) return s.SendError(qe::InvalidId);
  client->Password = s.Params[1];
  DBSaveUser(*s.Query.Storage, server->ServerID, client.get());
  FreeAndClearClient(client);
  s.SendOK();
}

void Cmd_dbuserchangeattribs(TQuerySession& s) {
  if (!s.CheckLogin()) return;
  TServerObjectPtr server = s.Selected();
  if (!server) return s.SendError(qe::NoServer);
  if (!s.CheckParamCount(s.Params.size() == 2)) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  TClientPtr client = _DBLoadUser(*s.Query.Storage, server->ServerID, id);
  if (!client) return s.SendError(qe::InvalidId);
  const bool grant = LowerCase(s.Params[1]) == "1";
  if (!s.HasAdminRight(*server, grant ? upPrivilegeGrantSA : upPrivilegeRevokeSA)) {
    FreeAndClearClient(client);
    return s.SendError(qe::Permissions);
  }
  if (grant)
    client->PlayerPrivileges |= spServerAdmin;
  else
    client->PlayerPrivileges &= static_cast<uint16_t>(~spServerAdmin);
  SALog(grant ? "tcpquery : serveradmin granted by [LoginName: %1] for [LoginName: %2]"
              : "tcpquery : serveradmin revoked by [LoginName: %1] for [LoginName: %2]",
        s.LoginName(), client->LoginName.str());
  DBSaveUser(*s.Query.Storage, server->ServerID, client.get());
  FreeAndClearClient(client);
  s.SendOK();
}

// ------------------------------------------------------------------ superadmin accounts

void Cmd_dbsuseradd(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  if (!s.CheckParamCount(s.Params.size() >= 3)) return;
  if (!CheckPasswords(s, 1, s.Params[0])) return;
  TClientPtr client = NewClient();
  if (!client) return s.SendError(qe::Error);
  client->LoginName = s.Params[0];
  client->Password = s.Params[1];
  client->PlayerPrivileges = spSuperAdmin;
  client->Created = Now();
  const int result = DBAddSuperUser(*s.Query.Storage, client.get());
  FreeAndClearClient(client);
  if (result < 0) return s.SendError(qe::Error);
  SALog("tcpquery : superserveradmin created by [LoginName: %1] for [LoginName: %2]", s.LoginName(), s.Params[0]);
  s.SendOK();
}

void Cmd_dbsuserdel(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  if (!s.CheckParamCount(s.Params.size() == 1)) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  // The last superadmin stays: without one nobody could administer the process from here.
  if (LoadSuperUser(*s.Query.Storage, id) && SuperAdminCount(s) <= 1) return s.SendError(qe::Error);
  _DBDeleteUser(*s.Query.Storage, 0, id);
  s.SendOK();
}

void Cmd_dbsuserchangepw(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  if (!s.CheckParamCount(s.Params.size() >= 3)) return;
  if (!CheckPasswords(s, 1)) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  TClientPtr client = LoadSuperUser(*s.Query.Storage, id);
  if (!client) return s.SendError(qe::InvalidId);
  client->Password = s.Params[1];
  _DBSaveSuperUser(*s.Query.Storage, client.get());
  FreeAndClearClient(client);
  s.SendOK();
}

}  // namespace vx
