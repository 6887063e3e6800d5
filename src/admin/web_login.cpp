// Logins of the web administration: the login itself, the periodic re-check
// and the permission test of a session.
#include <sodium.h>

#include "admin/web_interface.h"
#include "admin/web_text.h"
#include "config/settings.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "session/model/client_record.h"
#include "storage/account_store.h"
#include "storage/password.h"
#include "storage/password_pool.h"
#include "storage/server_store.h"
#include "storage/storage.h"

namespace vx {

namespace {

bool ServerAccessAllowed(const TServerSettings& record, bool admin) {
  // A web account is rated as registered, plus server admin where it applies; the channel
  // privileges are zero because the web login sits in no channel.
  uint16_t privileges = spRegistered | (admin ? spServerAdmin : 0);
  return HasPermission(privileges, 0, upAccessWebAdminServer, record.GroupPrivileges);
}

}  // namespace

std::string TWebInterface::PasswordStamp(const std::string& storedPassword) const {
  // A keyed hash lets a session notice a changed password without holding the stored one. The
  // digest is raw bytes and may contain zeros, so the string is built with an explicit length.
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof(digest), reinterpret_cast<const unsigned char*>(storedPassword.data()),
                     storedPassword.size(), reinterpret_cast<const unsigned char*>(stampKey_.data()), stampKey_.size());
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

bool TWebInterface::HasWebPermission(int permission, const TGroupPrivileges& table, const TWebSession& session) const {
  // The super admin passes without a look at the group table.
  if (session.SuperAdmin()) return true;
  uint16_t privileges = spRegistered | (session.Get("admin") == "1" ? spServerAdmin : 0);
  return HasPermission(privileges, 0, permission, table);
}

TWebSessionPtr TWebInterface::WebLogin(TWebRequest& request, const std::string& nameIn, const std::string& passwordIn,
                                       const std::string& portIn, bool superadmin) {
  const std::string name = Cut(nameIn, kShortStringCapacity);
  const std::string password = Cut(passwordIn, kShortStringCapacity);
  const std::string portText = Cut(portIn, kShortStringCapacity);
  const std::string& ip = request.RemoteAddr;
  if (!Storage) return nullptr;
  TCustomStorage& storage = *Storage;
  TAccountStore accounts(storage);
  // Stays 0 for the super admin and for an unusable port; the choice of the login kind below tells
  // the two apart.
  int32_t serverId = 0;
  if (!superadmin) {
    long long port = 0;
    if (TryStrToInt(portText, port) && port >= 1 && port <= 65535)
      serverId = TServerStore(storage).FindServerByPort(int(port));
  }
  // The server's own id serves as the kind, so attempts are kept apart by server. The super admin
  // is tested first, since his server id is 0 as well.
  const TLoginKind kind = superadmin ? kSuperAdminLogin : serverId >= 1 ? serverId : kUnknownServerLogin;
  // Asked before the password is checked, so a refused attempt costs no verification.
  TLoginAttempt attempt = FailedLogins().BeginAttempt(ip, kind, name, "WEBINTERFACE", Now());
  if (!attempt.Granted()) return nullptr;
  std::optional<TClientRow> row;
  {
    TVerificationShare share(ip);
    if (!share) {
      // No password was checked, so the attempt is withdrawn and counts neither as failed nor as
      // succeeded.
      attempt.Cancel();
      return nullptr;
    }
    if (kind == kUnknownServerLogin)
      VerifyDummyPassword(password);  // as slow as a real check: timing tells which ports have a server
    else
      row = accounts.CheckLogin(superadmin ? 0 : serverId, name, password);
  }
  bool admin = false;
  // The right password is not enough: the account's group must also have access to the web
  // administration. Dropping the row sends a refusal down the same path as a wrong password.
  if (row && !superadmin) {
    TServerSettings record;
    if (!LoadServerSettings(storage, serverId, record) || !ServerAccessAllowed(record, row->ServerAdmin))
      row.reset();
    else
      admin = row->ServerAdmin;
  }
  if (!row) {
    attempt.Failed(Now());
    return nullptr;
  }
  // Settled before the session is created, so a full session store does not count as a failed
  // login.
  attempt.Succeeded(Now());
  accounts.UpdateLastOnline(row->AccountID);
  // Read again for the stored password that the stamp is made from. For the super admin serverId
  // is 0, the same value CheckLogin was given.
  TClientRow stored = accounts.ReadAccount(serverId, row->AccountID);

  // Refused when the store or this address holds too many sessions; nobody else's session ends.
  TWebSessionPtr session = sessions_.Create({superadmin, serverId, row->AccountID}, ip);
  if (!session) return nullptr;
  {
    std::lock_guard guard(session->Lock);
    session->Set("LOGGEDIN", "1");
    // The stored spelling, which the re-checks compare with.
    session->Set("username", row->LoginName.empty() ? name : row->LoginName);
    session->Set("serverport", superadmin ? "" : portText);
    session->Set("superadmin", superadmin ? "1" : "");
    // Permission tests compare with "1", so an empty text means no admin.
    session->Set("admin", admin ? "1" : "");
    session->Set("serverid", superadmin ? "" : std::to_string(serverId));
    session->AccountID = row->AccountID;
    session->LoginServerID = serverId;
    session->Stamp = PasswordStamp(stored.Password);
    session->Data.LastLoginCheck = Now();
  }
  if (GetSettings().Log.sa) {
    if (superadmin)
      LogFmt(lmtALL, lmdInfo, "SALog", "web : superserveradmin connected [IP: %1, LoginName: %2]",
             {LogSafe(ip), LogSafe(name)});
    else
      LogFmt(lmtALL, lmdInfo, "SALog", "web : serveradmin connected [IP: %1, LoginName: %2, ServerPort: %3]",
             {LogSafe(ip), LogSafe(name), LogSafe(portText)});
  }
  return session;
}

bool TWebInterface::RecheckWebLogin(TWebSession& session, const std::string& remoteAddr) {
  if (!Storage) return false;
  // Copied under the lock and used after it is released, so the lock is not held while storage is
  // read.
  int32_t accountId, serverId;
  std::string stamp, username;
  bool superadmin;
  {
    std::lock_guard guard(session.Lock);
    accountId = session.AccountID;
    serverId = session.LoginServerID;
    stamp = session.Stamp;
    username = session.Get("username");
    superadmin = session.SuperAdmin();
  }
  // A super admin session has server id 0, so the server is required only of the others.
  if (accountId < 1 || (!superadmin && serverId < 1)) return false;
  TCustomStorage& storage = *Storage;
  TAccountStore accounts(storage);
  TClientRow row = accounts.ReadAccount(superadmin ? 0 : serverId, accountId);
  // Ends the session when the account is gone, was renamed or has a new password; the stamp shows
  // the last.
  if (row.AccountID != accountId || row.LoginName != username || PasswordStamp(row.Password) != stamp) return false;
  if (!superadmin) {
    // Rights that shrank end the session: a demoted admin keeps nothing of what he had.
    TServerSettings record;
    const bool wasAdmin = session.Get("admin") == "1";
    if ((wasAdmin && !row.ServerAdmin) || !LoadServerSettings(storage, serverId, record) ||
        !ServerAccessAllowed(record, row.ServerAdmin)) {
      // Any value other than "1" withdraws the admin role, even for code that still holds this
      // session.
      session.Set("admin", "0");
      return false;
    }
    // Works upwards too: an account promoted meanwhile gains the role without a new login.
    session.Set("admin", row.ServerAdmin ? "1" : "");
  }
  accounts.UpdateLastOnline(accountId);
  return true;
}

// Meant for a session that should outlive a password change: with the old stamp, the next
// RecheckWebLogin would refuse it.
void TWebInterface::RefreshPasswordStamp(TWebSession& session) {
  if (!Storage) return;
  int32_t accountId, serverId;
  {
    std::lock_guard guard(session.Lock);
    accountId = session.AccountID;
    serverId = session.SuperAdmin() ? 0 : session.LoginServerID;
  }
  TClientRow row = TAccountStore(*Storage).ReadAccount(serverId, accountId);
  // Locked a second time only for the write, as the account was read without the lock.
  std::lock_guard guard(session.Lock);
  session.Stamp = PasswordStamp(row.Password);
}

}  // namespace vx
