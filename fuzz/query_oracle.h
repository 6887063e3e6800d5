// What must hold after every line of the query port, whatever the line:
// - a connection that has not logged in, or holds no right on the server,
//   changes neither the database nor a running server (a login of its own
//   may stamp the account's last-online time, one row);
// - the lockout's failure counts never fall for an address, except for the
//   kind of login that address has just completed successfully;
// - no reply holds one of the world's passwords.
// Each check aborts the run with a message naming the line.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "admin_world.h"

namespace vx::fuzz {

// The addresses inputs connect from (no socket is bound: the query sees them as peer addresses).
inline const char* const kQueryAddresses[] = {"10.9.0.1", "10.9.0.2", "10.9.0.3", "10.9.0.4"};

class TQueryOracle {
 public:
  explicit TQueryOracle(TAdminWorld& world) : world_(world) {}
  // Before the line runs on the world's connection.
  void Before(const std::string& line);
  // After it ran, with what it wrote.
  void After(const std::string& line, const std::string& reply);

 private:
  bool Unprivileged();
  std::map<std::pair<std::string, int32_t>, int> Failures();

  TAdminWorld& world_;
  bool unprivileged_ = false;
  bool loggedIn_ = false;
  int32_t loginKind_ = 0;  // the lockout kind the line tries, when it is a login
  bool isLogin_ = false;
  int64_t changes_ = 0;
  std::string state_;
  std::map<std::pair<std::string, int32_t>, int> failures_;
};

}  // namespace vx::fuzz
