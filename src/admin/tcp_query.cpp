/*
 * Serves the TCP query port: it accepts connections, turns each received line into a command from
 * one table, and implements the commands that select a server and log in. OnConnect stores a
 * TQuerySession in the connection's Data, and OnLine fetches it and passes it to RunLine, which
 * first lets OnBeforeCommand recheck a logged-in account and then calls the matching handler. Both
 * login commands reserve an attempt from the shared FailedLogins before a password is checked,
 * hold a TVerificationShare during the check, and then settle the attempt as succeeded, failed or
 * cancelled. Refusals from a lockout close the connection.
 */
#include "admin/tcp_query.h"

#include <algorithm>

#include "admin/admin_statistics.h"
#include "admin/query_commands.h"
#include "admin/query_session.h"
#include "config/process_state.h"
#include "config/settings.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "session/model/accounts.h"
#include "session/model/clients.h"
#include "session/model/permissions.h"
#include "storage/account_store.h"
#include "storage/password_pool.h"
#include "storage/storage.h"

namespace vx {

std::unique_ptr<TTCPQuery> TCPQuery;

namespace {

constexpr const char* kCategory = "TCPQUERY";
// The 3 and the 10 minutes are plain text, so changing the lockout's constants does not change
// them here.
constexpr const char* kLockoutMessage =
    "Your password failed 3 consecutive times, please wait 10 minutes before trying again!";
constexpr const char* kStillBanned = "You are still banned or a failed password try caused a 30 second delay!";
// Carries its own "ERROR, " because the server object sends it as a raw line, not through
// SendError.
constexpr const char* kTooManyConnections = "ERROR, too many connections";
// Shortest time between two credential checks of a session; a command arriving sooner runs on the
// earlier result.
constexpr long long kRecheckSeconds = 2;

// Copies the shared pointer under DataLock, so the session outlives a disconnect that empties Data
// meanwhile. The unchecked cast holds only as long as OnConnect stores nothing but a TQuerySession
// there. Null when no session was stored.
std::shared_ptr<TQuerySession> SessionOf(TTCPConnection& connection) {
  std::lock_guard guard(connection.DataLock);
  return std::static_pointer_cast<TQuerySession>(connection.Data);
}

// Splits at blanks only, and a run of them gives no empty entry: for "a  b" the first word ends at
// 1, positions 1 and 2 are skipped, and "b" runs to the end. Other white space stays inside a
// parameter.
std::vector<std::string> SplitParams(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

bool SALogOn() { return GetSettings().Log.sa; }

// The same credentials still log in with at least the same rights: a superadmin against the superadmins, a
// server login against the server it was made on while that server is selected, with its server privileges
// and the group's right to this port. Rights that grew are taken over. The verification cache keeps this
// cheap.
bool CredentialsStillValid(TQuerySession& s) {
  const std::string name = s.Account->LoginName.str();
  const std::string password = s.Account->Password.str();
  if (!s.Query.Storage) return false;
  // Comes before the server test because a superadmin login belongs to no server and stays valid
  // with none selected.
  if (s.IsSuperAdmin()) return TAccountStore(*s.Query.Storage).CheckLogin(0, name, password).has_value();
  TServerObjectPtr server = s.Selected();
  // Selecting another server, or the login server stopping, therefore ends a server login at the
  // next recheck that is due.
  if (!server || server->ServerID.load() != static_cast<int32_t>(s.LoginServerID)) return false;
  const std::optional<TClientRow> again = DBValidLogin(*s.Query.Storage, server->ServerID, name, password);
  if (!again) return false;
  const uint16_t privileges = AccountPrivileges(*again);
  // Every privilege bit held so far must still be present: held 0110 against a fresh 0111 passes,
  // against 0010 it fails and the session is logged out.
  const bool valid = (privileges & s.Account->PlayerPrivileges) == s.Account->PlayerPrivileges &&
                     HasPermission(privileges, 0, upAccessTcpServer, server->GetSettings().GroupPrivileges);
  if (valid) s.Account->PlayerPrivileges = privileges;
  return valid;
}

// The index of the table entry the line runs, or the table's size when none matches.
size_t MatchCommand(const std::string& line) {
  const std::vector<TQueryCommand>& table = QueryCommands();
  for (size_t index = 0; index < table.size(); ++index) {
    const size_t n = std::char_traits<char>::length(table[index].Word);
    // The word must be followed by a blank or the end of the line, so "msgall hi" does not run
    // "msg" and the table's order does not affect matching. The size test comes first to keep
    // line[n] in range.
    if (line.size() >= n && (line.size() == n || line[n] == ' ') &&
        SameText(std::string_view(line).substr(0, n), table[index].Word))
      return index;
  }
  return table.size();
}

}  // namespace

// Built once, on first use. An entry's position also picks its statistics counter in RunLine, so
// inserting or reordering entries moves the counts. A null handler means the connection is closed.
const std::vector<TQueryCommand>& QueryCommands() {
  static const std::vector<TQueryCommand> table = {
      {"banlist", Cmd_banlist},
      {"banadd", Cmd_banadd},
      {"bandel", Cmd_bandel},
      {"banclear", Cmd_banclear},
      {"banplayer", Cmd_banplayer},
      {"sl", Cmd_sl},
      {"pl", Cmd_pl},
      {"cl", Cmd_cl},
      {"ver", Cmd_ver},
      {"sel", Cmd_sel},
      {"gi", Cmd_gi},
      {"si", Cmd_si},
      {"msg", Cmd_msg},
      {"msgu", Cmd_msgu},
      {"msgall", Cmd_msgall},
      {"login", Cmd_login},
      {"slogin", Cmd_slogin},
      {"sppriv", Cmd_sppriv},
      {"kick", Cmd_kick},
      {"removeclient", Cmd_removeclient},
      {"fp", Cmd_fp},
      {"dbfp", Cmd_dbfp},
      {"pi", Cmd_pi},
      {"dbpi", Cmd_dbpi},
      {"gapl", Cmd_gapl},
      {"fc", Cmd_fc},
      {"ci", Cmd_ci},
      {"dbci", Cmd_dbci},
      {"mptc", Cmd_mptc},
      {"serverstart", Cmd_serverstart},
      {"serverstop", Cmd_serverstop},
      {"serveradd", Cmd_serveradd},
      {"serverdel", Cmd_serverdel},
      {"serverset", Cmd_serverset},
      {"dbserverlist", Cmd_dbserverlist},
      {"globalset", Cmd_globalset},
      {"dbuseradd", Cmd_dbuseradd},
      {"dbuserdel", Cmd_dbuserdel},
      {"dbuserchangepw", Cmd_dbuserchangepw},
      {"dbuserchangeattribs", Cmd_dbuserchangeattribs},
      {"dbuserlist", Cmd_dbuserlist},
      {"dbuserid", Cmd_dbuserid},
      {"dbsuseradd", Cmd_dbsuseradd},
      {"dbsuserdel", Cmd_dbsuserdel},
      {"dbsuserchangepw", Cmd_dbsuserchangepw},
      {"dbsuserlist", Cmd_dbsuserlist},
      {"checkserverok", Cmd_checkserverok},
      {"rehash", Cmd_rehash},
      {"help", Cmd_help},
      {"dccl", Cmd_dccl},
      {"log", Cmd_log},
      {"logfind", Cmd_logfind},
      {"logmark", Cmd_logmark},
      {"lc", Cmd_lc},
      {"ki", Cmd_ki},
      {"channelset", Cmd_channelset},
      {"clusterlist", Cmd_clusterlist},
      {"quit", nullptr},
  };
  return table;
}

// Builds the text kept as a session's last command, which other connections can see through `lc`.
// A new command that takes a password must be added to the cases below, or its parameters are
// shown in full.
std::string HiddenCommandText(const std::string& line) {
  const size_t index = MatchCommand(line);
  // A line that runs no command shows nothing of itself: it may be a login typed with a blank in front.
  if (index >= QueryCommands().size()) return {};
  const std::string word = line.substr(0, std::char_traits<char>::length(QueryCommands()[index].Word));
  const std::vector<std::string> params = SplitParams(std::string_view(line).substr(word.size()));
  // Independent of the parameters, so a login with too few or too many words reveals nothing
  // either.
  if (SameText(word, "login") || SameText(word, "slogin")) return "login/slogin username=hidden password=hidden";
  // All parameters of these are hidden, not just the password, so one typed in the wrong position
  // stays hidden too.
  static const char* const kWithPassword[] = {"dbuseradd", "dbuserchangepw", "dbsuseradd", "dbsuserchangepw"};
  for (const char* w : kWithPassword)
    if (SameText(word, w)) return params.empty() ? word : word + " hidden";
  if (SameText(word, "serverset") && !params.empty() && SameText(params[0], "server_password"))
    return word + " " + params[0] + " hidden";
  std::string shown = word;
  for (const auto& p : params) shown += " " + p;
  return shown;
}

// ------------------------------------------------------------------ server

TTCPQuery::TTCPQuery(int port, TCustomStorage* storage) : Storage(storage) {
  const TSettings settings = GetSettings();
  TSocketBindings bindings{{"", static_cast<uint16_t>(port)}};
  BindAddresses(static_cast<uint16_t>(port), bindings);
  TTCPLimits limits;
  limits.MaxConnections = settings.MainConfig.TCPQueryMaxConnections;
  limits.MaxPerAddress = settings.MainConfig.TCPQueryMaxConnectionsPerIP;
  limits.IdleTimeoutSeconds = settings.MainConfig.TCPQueryIdleTimeout;
  // Connections that have not logged in get half the room, so strangers never fill the port.
  limits.LoginTimeoutSeconds = settings.MainConfig.TCPQueryLoginTimeout;
  // The lower bound of 1 keeps login possible with tiny limits: a maximum of 5 leaves 2 places, a
  // maximum of 1 would otherwise leave 0.
  limits.MaxUnauthenticated = std::max(1, limits.MaxConnections / 2);
  limits.MaxUnauthenticatedPerAddress = std::max(1, limits.MaxPerAddress / 2);
  Server.SetBindings(bindings);
  Server.SetLimits(limits);
  Server.SetRefusalLine(kTooManyConnections);
  Server.SetHandlers({[this](TTCPConnection& c) { OnConnect(c); },
                      [this](TTCPConnection& c, const std::string& line) { OnLine(c, line); },
                      [this](TTCPConnection& c) { OnDisconnect(c); }});
  try {
    // The casts above would turn 65537 into port 1; throwing here, before activation, keeps the
    // server from listening there. The failure is logged and the object stays constructed but
    // inactive.
    if (port < 1 || port > 65535) throw std::out_of_range("port outside 1..65535");
    // Comes last because connections may arrive from here on and need the limits and handlers in
    // place.
    Server.SetActive(true);
  } catch (const std::exception& e) {
    Log(lmtERROR, lmdAll, kCategory,
        FormatArgs("TCPQuery startup failed with port %1, Exception: ", {port}) + e.what());
  }
}

TTCPQuery::~TTCPQuery() {
  // The handlers capture this, so the server is stopped while the members still exist. An
  // exception must not leave a destructor, as that would end the process.
  try {
    Server.SetActive(false);
  } catch (const std::exception&) {
  }
}

void TTCPQuery::OnConnect(TTCPConnection& connection) {
  QueryStatistics().Connections.Add();
  QueryStatistics().Open.Add();
  const TDateTime now = Now();
  // Expired records go first, so that an address whose retention has passed is not refused below.
  FailedLogins.PurgeFailedLogins(now);
  if (FailedLogins.IsLockedOut(connection.PeerIP(), now)) {
    connection.WriteLine(kStillBanned);
    connection.Close();
    return;
  }
  try {
    // The session is filled before it is published under DataLock, so nobody finds it half built.
    // If this fails, Data stays empty and OnLine closes the connection at its first non-empty
    // line.
    auto session = std::make_shared<TQuerySession>(*this, connection);
    session->RefreshSnapshot();
    std::lock_guard guard(connection.DataLock);
    connection.Data = session;
  } catch (const std::exception&) {
    Log(lmtERROR, lmdAll, kCategory, "TTCPQuery.OnConnect: unable to initialize object");
  }
  connection.WriteLine("[VX]");
}

void TTCPQuery::OnDisconnect(TTCPConnection& connection) {
  QueryStatistics().Open.Sub();
  // Takes the reference out under the lock but releases it after the lock is gone, so the
  // session's destructor does not run while DataLock is held.
  std::shared_ptr<void> data;
  {
    std::lock_guard guard(connection.DataLock);
    data.swap(connection.Data);
  }
  // The session (its account and server references) goes with the last reference, here or in an `lc`.
}

void TTCPQuery::OnLine(TTCPConnection& connection, const std::string& line) {
  if (line.empty()) return;
  std::shared_ptr<TQuerySession> session = SessionOf(connection);
  if (!session) {
    // Without its state the connection can only end.
    connection.Close();
    return;
  }
  RunLine(*session, line);
}

void TTCPQuery::RunLine(TQuerySession& session, const std::string& line) {
  if (line.empty()) return;
  // Runs before the dispatch, so an account that is no longer valid is already logged out when the
  // handler checks its rights.
  OnBeforeCommand(session, line);
  const std::vector<TQueryCommand>& table = QueryCommands();
  const size_t index = MatchCommand(line);
  if (index < table.size()) {
    const TQueryCommand& command = table[index];
    const size_t n = std::char_traits<char>::length(command.Word);
    // Entries beyond the last slot share its counter instead of indexing past the array.
    QueryStatistics().Commands[std::min(index, TQueryStatistics::kCommandSlots - 1)].Add();
    if (!command.Handler) {
      session.Connection.Close();
      return;
    }
    // Skips the word and its blank: "kick 5" has n = 4 and splits from position 5. A bare word is
    // handled apart because substr would throw for a start beyond the end.
    session.Params = line.size() == n ? std::vector<std::string>() : SplitParams(std::string_view(line).substr(n + 1));
    try {
      command.Handler(session);
    } catch (const std::exception& e) {
      // A query error (storage, network) fails this command only.
      Log(lmtERROR, lmdAll, kCategory,
          std::string(command.Word) + " Exception: " + ExceptionClassName(e) + "." + e.what());
      session.SendError(qe::Error);
    }
    return;
  }
  QueryStatistics().UnknownCommands.Add();
  // A bare "error", unlike the "ERROR, " form that SendError writes for known commands.
  session.SendLine("error");
}

void TTCPQuery::OnBeforeCommand(TQuerySession& session, const std::string& line) {
  if (!session.Account) return;
  session.SetLastCommand(HiddenCommandText(line));
  const TDateTime now = Now();
  if (SecondsDiff(now, session.Account->LoginTime) < kRecheckSeconds) return;
  // LoginTime doubles as the time of the last check. After a check at second 10, a command at 11
  // skips it and one at 12 checks again.
  session.Account->LoginTime = now;
  if (!CredentialsStillValid(session)) session.Logout();
}

// Reserves a login attempt before any password is checked. An empty result means the reply is
// written and the connection closed, so the caller just returns. A granted attempt has to be
// settled by Succeeded, LoginFailed or LoginRefused.
std::optional<TLoginAttempt> TTCPQuery::BeginLogin(TQuerySession& session, TLoginKind kind, const std::string& name) {
  const std::string& ip = session.Connection.PeerIP();
  TLoginAttempt attempt = FailedLogins.BeginAttempt(ip, kind, name, kCategory, Now());
  switch (attempt.Start()) {
    case TAttemptStart::Granted:
      return attempt;
    case TAttemptStart::LockedOut:
      // Its guesses are used up: this try fails whatever its password, unchecked, and closes the
      // connection as a failure would; once more than that have failed, as at connect.
      if (FailedLogins.IsLockedOut(ip, Now())) {
        session.SendLine(kStillBanned);
        break;
      }
      // Counted although unchecked, and answered like a checked failure, so the reply does not
      // tell whether the password was right.
      FailedLogins.AddFailedLogin(ip, kind, name, Now());
      session.SendLine(kLockoutMessage);
      break;
    case TAttemptStart::Busy:
      session.SendLine(kStillBanned);
      break;
  }
  session.Connection.Close();
  return std::nullopt;
}

// The password was never checked, so the attempt is cancelled rather than counted as failed. If
// the address is not itself full, the connection stays open for another try.
void TTCPQuery::LoginRefused(TQuerySession& session, TLoginAttempt& attempt, const TVerificationShare& share) {
  attempt.Cancel();
  if (!share.AddressFull()) return session.SendError(qe::LoginBusy);
  // The address has checks running already: like guesses beyond the lockout's, refused and closed.
  session.SendLine(kStillBanned);
  session.Connection.Close();
}

// Records the failure; Failed answers true once the address has reached the limit, and then the
// lockout text replaces the command's own message and the connection closes.
void TTCPQuery::LoginFailed(TQuerySession& session, TLoginAttempt& attempt, const char* message) {
  if (!attempt.Failed(Now())) return session.SendError(message);
  session.SendLine(kLockoutMessage);
  session.Connection.Close();
}

// ------------------------------------------------------------------ session commands

void Cmd_sel(TQuerySession& s) {
  // With a server still selected, GetServer would return that one and ignore the port parameter. A
  // failed `sel` therefore leaves no server selected.
  s.Select(nullptr);
  if (TServerObjectPtr server = s.GetServer()) {
    s.Select(server);
    s.SendOK();
  }
}

void Cmd_login(TQuerySession& s) {
  // The old account goes first, so a failed login leaves the session logged out. The server and
  // parameter checks precede BeginLogin, so a malformed command uses up no attempt.
  s.Logout();
  TServerObjectPtr server = s.Selected();
  if (!server) return s.SendError(qe::NoServer);
  if (!s.CheckParamCount(s.Params.size() == 2)) return;
  const std::string& name = s.Params[0];
  const std::string& password = s.Params[1];
  std::optional<TLoginAttempt> attempt = s.Query.BeginLogin(s, server->ServerID, name);
  if (!attempt) return;
  TClientPtr account;
  {
    // Held for the password check only; the block's end gives it back before the attempt is
    // settled.
    TVerificationShare share(s.Connection.PeerIP());
    if (!share) return s.Query.LoginRefused(s, *attempt, share);
    // Over-long names and passwords match no account; they are not cut into another one.
    if (s.Query.Storage && name.size() <= kShortStringCapacity && password.size() <= kShortStringCapacity)
      if (const std::optional<TClientRow> row = DBValidLogin(*s.Query.Storage, server->ServerID, name, password))
        account = NewAccountClient(*row, true);
  }
  if (!account) return s.Query.LoginFailed(s, *attempt, qe::InvalidLogin);
  // A correct password without the right to this port still counts as a failed attempt, which is
  // why Succeeded comes only afterwards.
  if (!HasPermission(account.get(), upAccessTcpServer, server->GetSettings().GroupPrivileges)) {
    FreeAndClearClient(account);
    return s.Query.LoginFailed(s, *attempt, qe::Permissions);
  }
  attempt->Succeeded(Now());
  if (SALogOn())
    LogFmt(lmtALL, lmdInfo, "SALog", "tcpquery : client connected [IP: %1, LoginName: %2]",
           {s.Connection.PeerIP(), name});
  account->LoginTime = Now();
  // The name and password are kept as typed because CredentialsStillValid logs in with them again.
  account->LoginName = name;
  account->Password = password;
  // Read now, because the move in the next statement leaves account empty.
  const int32_t accountId = account->AccountID;
  s.SetAccount(std::move(account), static_cast<uint32_t>(server->ServerID.load()));
  if (s.Query.Storage) TAccountStore(*s.Query.Storage).UpdateLastOnline(accountId);
  s.SendOK();
}

// Follows the same sequence as Cmd_login but needs no selected server, and checks against server
// id 0, where the superadmins are kept.
void Cmd_slogin(TQuerySession& s) {
  s.Logout();
  if (!s.CheckParamCount(s.Params.size() == 2)) return;
  const std::string& name = s.Params[0];
  const std::string& password = s.Params[1];
  std::optional<TLoginAttempt> attempt = s.Query.BeginLogin(s, kSuperAdminLogin, name);
  if (!attempt) return;
  std::optional<TClientRow> row;
  {
    TVerificationShare share(s.Connection.PeerIP());
    if (!share) return s.Query.LoginRefused(s, *attempt, share);
    if (s.Query.Storage && name.size() <= kShortStringCapacity && password.size() <= kShortStringCapacity)
      row = TAccountStore(*s.Query.Storage).CheckLogin(0, name, password);
  }
  if (!row) return s.Query.LoginFailed(s, *attempt, qe::InvalidLogin);
  attempt->Succeeded(Now());
  TClientPtr account = NewClient();
  if (!account) return s.SendError(qe::Error);
  account->LoginName = name;
  account->Password = password;
  account->AccountID = row->AccountID;
  account->LoginTime = Now();
  // The rights are set here, not read from the row; spSuperAdmin also steers later rechecks to the
  // superadmin branch.
  account->PlayerPrivileges = spServerAdmin | spSuperAdmin;
  s.SetAccount(std::move(account), 0);
  if (SALogOn())
    LogFmt(lmtALL, lmdInfo, "SALog", "tcpquery : superserveradmin connected [IP: %1, LoginName: %2]",
           {s.Connection.PeerIP(), name});
  // Storage needs no test here: row is filled only when it was present.
  TAccountStore(*s.Query.Storage).UpdateLastOnline(row->AccountID);
  s.SendOK();
}

}  // namespace vx
