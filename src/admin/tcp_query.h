// TTCPQuery: the line-oriented administration port of the process. One
// instance exists (TCPQuery, created by StartTCPQuery). Each connection
// runs on its own thread of the TCP line server; this file holds the command
// table, the hook that runs before every command, the failed-login lockout
// and the session commands sel, login, slogin and quit. The other commands
// live in query_info.cpp and query_admin*.cpp.
//
// Ownership: TTCPQuery owns its line server (and so every connection and its
// TQuerySession) and the lockout list; Storage is the process storage, not
// owned, and must outlive the object. Construction and destruction run on the
// main thread; the destructor closes every connection and joins its thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/login_lockout.h"
#include "platform/tcp_line_server.h"
#include "storage/password_pool.h"

namespace vx {

class TCustomStorage;
class TQuerySession;

using TQueryHandler = void (*)(TQuerySession& session);

struct TQueryCommand {
  const char* Word;
  TQueryHandler Handler;  // null for quit
};

// The command table in registration order.
const std::vector<TQueryCommand>& QueryCommands();

class TTCPQuery {
 public:
  // Opens the port (bindings from BindAddresses, limits from the settings). When that fails, logs
  // "TCPQuery startup failed with port %1, Exception: ..." and stays without a port.
  TTCPQuery(int port, TCustomStorage* storage);
  ~TTCPQuery();
  TTCPQuery(const TTCPQuery&) = delete;
  TTCPQuery& operator=(const TTCPQuery&) = delete;

  bool Listening() const { return Server.Active(); }

  TCustomStorage* const Storage;                      // not owned
  TFailedLogins& FailedLogins = AdminFailedLogins();  // the process's, shared with the web administration
  TTCPLineServer Server;
  // How long serverstart and serverstop wait before they answer, so that the server's threads have started
  // or finished. A driver that runs lines in process and waits for that itself shortens them; set before
  // any line runs.
  struct TServerWaits {
    int AfterStartMs = 1000;
    int AfterStopMs = 2000;
  } ServerWaits;

  // Runs one line on the session (the hook, then the matching handler, or "error"). Connection thread.
  void RunLine(TQuerySession& session, const std::string& line);
  // Reserves a login attempt (kind: the accounts it tries). When the address may not try now, writes the
  // lockout message (its guesses are used up; counted as one more failure) or the still-banned line (its
  // remaining guesses are being checked), closes the connection and gives nothing.
  std::optional<TLoginAttempt> BeginLogin(TQuerySession& session, TLoginKind kind, const std::string& name);
  // No place in the process's verification pool: the attempt is given back uncounted; the still-banned
  // line and the connection closed when the address has its share running, else "login busy, try again".
  void LoginRefused(TQuerySession& session, TLoginAttempt& attempt, const TVerificationShare& share);
  // Counts the attempt as failed: the message, or the lockout message and the connection closed when that
  // failure blocked the address.
  void LoginFailed(TQuerySession& session, TLoginAttempt& attempt, const char* message);

 private:
  void OnConnect(TTCPConnection& connection);
  void OnLine(TTCPConnection& connection, const std::string& line);
  void OnDisconnect(TTCPConnection& connection);
  void OnBeforeCommand(TQuerySession& session, const std::string& line);
};

// The process's query server; null when TCPQueryPort <= 0 or before StartTCPQuery.
extern std::unique_ptr<TTCPQuery> TCPQuery;

// The session commands of this file.
void Cmd_sel(TQuerySession& s);
void Cmd_login(TQuerySession& s);
void Cmd_slogin(TQuerySession& s);

// The text `lc` shows for a command line: the command word as typed and its parameters; login and slogin
// become "login/slogin username=hidden password=hidden", the commands that carry a password keep their word
// and hide the rest, and a line that runs no command shows nothing.
std::string HiddenCommandText(const std::string& line);

}  // namespace vx
