#include "query_oracle.h"

#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "admin/login_lockout.h"
#include "fuzz_input.h"
#include "platform/text_utils.h"
#include "session/model/permissions.h"

namespace vx::fuzz {

namespace {

// Whether the line's command word is that word, as the query matches it (any letter case).
bool IsWord(const std::string& line, std::string_view word) {
  return SameText(std::string_view(line).substr(0, line.find(' ')), word);
}

}  // namespace

bool TQueryOracle::Unprivileged() {
  TQuerySession& s = world_.Session();
  if (!s.LoggedIn()) return true;
  if (s.IsSuperAdmin()) return false;
  // Any permission past the port access on the server it logged in to (the world's, or one an input
  // added) counts as a right.
  // (HasAdminRight's rule, with the server's group rights read once rather than for every permission.)
  for (const TServerObjectPtr& server : ServerList.Snapshot()) {
    if (server->ServerID.load() != static_cast<int32_t>(s.LoginServerID)) continue;
    const TGroupPrivileges groups = server->GetSettings().GroupPrivileges;
    for (int p = upAccessTcpServer + 1; p < kPermissionCount; ++p)
      if (HasPermission(s.Account.get(), p, groups)) return false;
  }
  return true;
}

std::optional<int32_t> TQueryOracle::Kind(size_t index) const {
  const int32_t kinds[kLoginKindsWatched] = {kSuperAdminLogin, world_.ServerID(), kUnknownServerLogin};
  const size_t k = index % (kLoginKindsWatched + 1);
  if (k == kLoginKindsWatched) return std::nullopt;
  return kinds[k];
}

bool TQueryOracle::IsWatched(int32_t kind) const {
  for (size_t k = 0; k < kLoginKindsWatched; ++k)
    if (Kind(k) == kind) return true;
  return false;
}

TFailureCounts TQueryOracle::Failures() {
  static const std::vector<std::string> addresses(std::begin(kQueryAddresses), std::end(kQueryAddresses));
  TFailureCounts out{};
  TFailedLogins& list = world_.Query().FailedLogins;
  for (size_t a = 0; a < addresses.size(); ++a) {
    // The address's own count holds every kind: what is not watched kind by kind is the rest.
    int rest = list.Failures(addresses[a]);
    for (size_t k = 0; k < kLoginKindsWatched; ++k) {
      const size_t i = a * (kLoginKindsWatched + 1) + k;
      out[i] = list.Failures(addresses[a], *Kind(i));
      rest -= out[i];
    }
    out[a * (kLoginKindsWatched + 1) + kLoginKindsWatched] = rest;
  }
  return out;
}

void TQueryOracle::Before(const std::string& line) {
  TQuerySession& s = world_.Session();
  loggedIn_ = s.LoggedIn();
  unprivileged_ = Unprivileged();
  const bool slogin = IsWord(line, "slogin");
  isLogin_ = slogin || IsWord(line, "login");
  TServerObjectPtr selected = s.Selected();
  loginKind_ = slogin ? kSuperAdminLogin : selected ? selected->ServerID.load() : kUnknownServerLogin;
  changes_ = world_.TotalChanges();
  if (unprivileged_ && !stateKnown_) world_.RunningState(state_);
  if (!failuresKnown_) failures_ = Failures();
}

void TQueryOracle::After(const std::string& line, const std::string& reply) {
  const auto shown = [&line] { return "line \"" + line + "\""; };
  if (reply.find(kPasswordMark) != std::string::npos)
    OracleFailure("query", "a reply holds a password: " + shown() + " answered \"" + reply + "\"");

  const bool loggedInNow = world_.Session().LoggedIn();
  const bool succeededLogin = isLogin_ && loggedInNow;
  if (unprivileged_) {
    const int64_t changed = world_.TotalChanges() - changes_;
    const int64_t allowed = succeededLogin ? 1 : 0;  // the account's last-online stamp
    if (changed > allowed)
      OracleFailure("query", std::string(loggedIn_ ? "a connection without a right" : "a connection not logged in") +
                                 " changed " + std::to_string(changed) + " database rows: " + shown());
    world_.RunningState(scratch_);
    if (scratch_ != state_)
      OracleFailure("query", std::string(loggedIn_ ? "a connection without a right" : "a connection not logged in") +
                                 " changed a running server: " + shown());
    state_.swap(scratch_);
  }
  stateKnown_ = unprivileged_;

  const std::string& ip = world_.Session().Connection.PeerIP();
  const TFailureCounts counts = Failures();
  for (size_t i = 0; i < counts.size(); ++i) {
    const int before = failures_[i], now = counts[i];
    if (now >= before) continue;
    const std::string address = kQueryAddresses[i / (kLoginKindsWatched + 1)];
    const std::optional<int32_t> kind = Kind(i);
    // A success clears its own kind; the rest holds the kinds not watched one by one.
    const bool own = succeededLogin && address == ip && (kind ? *kind == loginKind_ : !IsWatched(loginKind_));
    if (!own)
      OracleFailure("query", "the lockout's count of " + address + " (kind " +
                                 (kind ? std::to_string(*kind) : std::string("not watched")) + ") fell from " +
                                 std::to_string(before) + " to " + std::to_string(now) + " on " + shown() + " from " +
                                 ip);
  }
  failures_ = counts;
  failuresKnown_ = true;
}

}  // namespace vx::fuzz
