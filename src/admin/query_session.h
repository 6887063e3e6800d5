// One query connection's state (TQueryConnection) and the operations every
// command handler shares: the reply forms, the server look-up, the check
// order and the two rights rules.
//
// Ownership and threads: a TQuerySession belongs to one TCP connection and is
// used by that connection's thread only, except for the fields that `lc`
// reads from other connection threads (account name and bits, selected
// server id, LastCommand), which the owner changes and others copy under
// ViewLock.
//
// Servers: the selected server and the snapshot hold shared references, so a
// server stopped by another connection stays a valid (stopped) object here;
// every use checks that it still runs (Running), and its players, channels
// and figures are read only as copies through TServerAdmin (server_admin.h),
// which answers "not running" for a server stopped meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "session/model/client_record.h"
#include "session/server_object.h"
#include "storage/storage.h"

namespace vx {

class TTCPConnection;
class TTCPQuery;

// Error messages shared by the commands.
namespace qe {
inline constexpr const char* NotLoggedIn = "not logged in";
inline constexpr const char* NoServer = "no server selected";
inline constexpr const char* Permissions = "invalid permissions";
inline constexpr const char* ParamCount = "invalid paramcount";
inline constexpr const char* NumberFormat = "invalid number format";
inline constexpr const char* InvalidId = "invalid id";
inline constexpr const char* InvalidLogin = "invalid login";
inline constexpr const char* NoData = "no data available";
inline constexpr const char* Error = "error";
inline constexpr const char* ServerRunning = "server is running";
inline constexpr const char* PortInUse = "port already in use";
inline constexpr const char* UnableToInit = "unable to initialize server";
inline constexpr const char* LooksDead = "server looks dead";
inline constexpr const char* PasswordMismatch = "password dont match";
inline constexpr const char* MaxRecords = "maximal record count reached";
inline constexpr const char* LoginBusy = "login busy, try again";
}  // namespace qe

// What `lc` shows of a connection.
struct TQueryConnectionView {
  std::string LoginName;  // empty when not logged in
  int32_t ServerID = 0;   // of the selected server; 0 when none
  bool SuperAdmin = false;
  bool ServerAdmin = false;
  std::string LastCommand;
};

class TQuerySession {
 public:
  TQuerySession(TTCPQuery& query, TTCPConnection& connection);
  ~TQuerySession();

  TTCPQuery& Query;
  TTCPConnection& Connection;

  // --- TQueryConnection ---
  TServerObjectPtr SelectedServer;        // may have been stopped since; see Selected()
  TClientPtr Account;                     // the logged-in account; null when not logged in
  uint32_t LoginServerID = 0;             // 0 for a superadmin login or when not logged in
  std::vector<TServerObjectPtr> Servers;  // the snapshot, in ServerList order
  // The parameters of the command being run (split at blanks, no empty ones).
  std::vector<std::string> Params;

  // --- replies ---
  void SendLine(const std::string& text);
  void SendOK();
  // Each line, then "OK".
  void SendList(const std::vector<std::string>& lines);
  // "ERROR, " and the message cut to kShortStringCapacity characters.
  void SendError(const std::string& message);
  // The reply to an external command's result: 0 "OK"; rcConnectionTimedOut (no answer in time) "server looks dead";
  // other codes their text, or "error" for a code without one.
  void SendResult(int32_t result);

  // --- state ---
  bool LoggedIn() const { return Account != nullptr; }
  bool IsSuperAdmin() const { return Account && (Account->PlayerPrivileges & spSuperAdmin); }
  std::string LoginName() const { return Account ? Account->LoginName.str() : std::string(); }
  // The selected server while it still runs; null when none is selected or it has stopped since.
  TServerObjectPtr Selected();
  void Select(TServerObjectPtr server);
  void SetAccount(TClientPtr account, uint32_t loginServerId);
  void Logout();
  void SetLastCommand(const std::string& text);
  void RefreshSnapshot();
  TQueryConnectionView View() const;

  // --- look-up and checks (each writes the error itself and returns false/null) ---
  // The selected server; else the running server of the snapshot whose UDP port is the first parameter.
  // A selected server that has stopped since answers "no server selected".
  TServerObjectPtr GetServer();
  bool CheckLogin();
  // Logged in, a running server selected (set into server), and the superadmin right.
  bool CheckSuperSelected(TServerObjectPtr& server);
  bool CheckSuper();
  // The server-admin rule with that permission on server.
  bool HasAdminRight(const TServerObject& server, int permission) const;
  // Logged in, a running server selected, and the server-admin rule with that permission.
  bool CheckAdminSelected(TServerObjectPtr& server, int permission);
  bool CheckParamCount(bool ok);
  // A whole decimal number in 32 bits; "invalid number format" otherwise.
  bool ParamNumber(size_t index, int32_t& out);
  // The parameters from index on, joined with single blanks.
  std::string JoinParams(size_t from = 0) const;

 private:
  mutable TMutex ViewLock;
  TQueryConnectionView view_ GUARDED_BY(ViewLock);
  void UpdateView();
};

// A whole decimal number in 32 bits.
bool ParseInt32(const std::string& text, int32_t& out);

// A date-time in the configured display format; 0 is "never" when zeroIsNever.
std::string DisplayDateTime(TDateTime value, bool zeroIsNever);
// "1" or "0".
inline const char* Bit(bool on) { return on ? "1" : "0"; }
// A value between double quotes, unchanged inside.
inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace vx
