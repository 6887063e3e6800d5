// What must hold after every line of the query port, whatever the line:
// - a connection that has not logged in, or holds no right on the server it
//   logged in to, changes neither the database nor a running server (a login
//   of its own may stamp the account's last-online time, one row);
// - the lockout's failure counts never fall for an address, except for the
//   kind of login that address has just completed successfully (kinds other
//   than the world's are counted together);
// - no reply holds one of the world's passwords.
// Each check aborts the run with a message naming the line.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "admin_world.h"

namespace vx::fuzz {

// The addresses inputs connect from (no socket is bound: the query sees them as peer addresses).
inline const char* const kQueryAddresses[] = {"10.9.0.1", "10.9.0.2", "10.9.0.3", "10.9.0.4"};
// The lockout's failure counts, address by address: one for each kind a login of the world can try
// (superadmin, the world's server, an unknown server), then the rest of the address's count (any other
// kind, such as a server an input added).
constexpr size_t kLoginKindsWatched = 3;
using TFailureCounts = std::array<int, std::size(kQueryAddresses) * (kLoginKindsWatched + 1)>;

class TQueryOracle {
 public:
  explicit TQueryOracle(TAdminWorld& world) : world_(world) {}
  // Before the line runs on the world's connection.
  void Before(const std::string& line);
  // After it ran, with what it wrote.
  void After(const std::string& line, const std::string& reply);

 private:
  bool Unprivileged();
  TFailureCounts Failures();
  // The kind of the count at index; nothing for an address's rest.
  std::optional<int32_t> Kind(size_t index) const;
  bool IsWatched(int32_t kind) const;

  TAdminWorld& world_;
  bool unprivileged_ = false;
  bool loggedIn_ = false;
  int32_t loginKind_ = 0;  // the lockout kind the line tries, when it is a login
  bool isLogin_ = false;
  int64_t changes_ = 0;
  std::string state_;
  // The running state after the line before, when it was taken: nothing but lines changes it (the world's
  // servers get no datagrams from outside and have finished starting when a line returns), so it is the
  // state before this line. A change between two lines is then laid at the second, never missed.
  bool stateKnown_ = false;
  std::string scratch_;  // the state after the line, swapped into state_
  // The counts after the line before, which nothing between two lines changes.
  TFailureCounts failures_{};
  bool failuresKnown_ = false;
};

}  // namespace vx::fuzz
