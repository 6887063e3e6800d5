/*
 * Compares the query world before and after one line and aborts on a change the line had no right
 * to make. Before records the connection's standing, the login kind, the database change count,
 * the running state and the failure counts; After reads them again and judges the difference. The
 * two are called as a pair around each line, as the record holds one line at a time.
 */
#include "query_oracle.h"

#include "admin/login_lockout.h"
#include "fuzz_input.h"
#include "platform/text_utils.h"
#include "session/model/permissions.h"

namespace vx::fuzz {

namespace {

// The command word of a line, as the query matches it (any letter case).
std::string Word(const std::string& line) { return LowerCase(line.substr(0, line.find(' '))); }

}  // namespace

// One permission numbered above upAccessTcpServer is enough to end the checks; a logged-in
// connection holding none of them stays under them.
bool TQueryOracle::Unprivileged() {
  TQuerySession& s = world_.Session();
  if (!s.LoggedIn()) return true;
  if (s.IsSuperAdmin()) return false;
  // Any permission past the port access on the server it logged in to counts as a right.
  for (int p = upAccessTcpServer + 1; p < kPermissionCount; ++p)
    if (s.HasAdminRight(world_.Server(), p)) return false;
  return true;
}

// Reads all the addresses and not just the connected one, so a line that lowers another address's
// count is noticed.
std::map<std::pair<std::string, int32_t>, int> TQueryOracle::Failures() {
  std::map<std::pair<std::string, int32_t>, int> out;
  TFailedLogins& list = world_.Query().FailedLogins;
  for (const char* ip : kQueryAddresses)
    for (int32_t kind : {kSuperAdminLogin, world_.ServerID(), kUnknownServerLogin})
      out[{ip, kind}] = list.Failures(ip, kind);
  return out;
}

void TQueryOracle::Before(const std::string& line) {
  TQuerySession& s = world_.Session();
  loggedIn_ = s.LoggedIn();
  unprivileged_ = Unprivileged();
  const std::string word = Word(line);
  isLogin_ = word == "login" || word == "slogin";
  TServerObjectPtr selected = s.Selected();
  // Worked out before the line runs, since the line may change the selection the kind depends on.
  loginKind_ = word == "slogin" ? kSuperAdminLogin : selected ? selected->ServerID.load() : kUnknownServerLogin;
  changes_ = world_.TotalChanges();
  state_ = unprivileged_ ? world_.RunningState() : std::string();
  failures_ = Failures();
}

void TQueryOracle::After(const std::string& line, const std::string& reply) {
  const std::string shown = "line \"" + line + "\"";
  if (reply.find(kPasswordMark) != std::string::npos)
    OracleFailure("query", "a reply holds a password: " + shown + " answered \"" + reply + "\"");

  const bool loggedInNow = world_.Session().LoggedIn();
  const bool succeededLogin = isLogin_ && loggedInNow;
  // Uses the standing from before the line, so a login that gains rights is still held to its one
  // row.
  if (unprivileged_) {
    const int64_t changed = world_.TotalChanges() - changes_;
    const int64_t allowed = succeededLogin ? 1 : 0;  // the account's last-online stamp
    if (changed > allowed)
      OracleFailure("query", std::string(loggedIn_ ? "a connection without a right" : "a connection not logged in") +
                                 " changed " + std::to_string(changed) + " database rows: " + shown);
    if (world_.RunningState() != state_)
      OracleFailure("query", std::string(loggedIn_ ? "a connection without a right" : "a connection not logged in") +
                                 " changed a running server: " + shown);
  }

  const std::string ip = world_.Session().Connection.PeerIP();
  for (const auto& [key, now] : Failures()) {
    const int before = failures_[key];
    if (now >= before) continue;
    // A fall, say from 3 to 0, passes only for the peer's own address and the kind of login this
    // line tried.
    const bool own = succeededLogin && key.first == ip && key.second == loginKind_;
    if (!own)
      OracleFailure("query", "the lockout's count of " + key.first + " (kind " + std::to_string(key.second) +
                                 ") fell from " + std::to_string(before) + " to " + std::to_string(now) + " on " +
                                 shown + " from " + ip);
  }
}

}  // namespace vx::fuzz
