// The world of the query and web fuzz targets: an in-process query port (no TCP) over
// an SQLite storage in a temporary directory, with one running virtual
// server and three accounts:
//   "root"  superadmin                   password kRootPassword
//   "boss"  server admin of the server   password kBossPassword
//   "plain" registered account, no right password kPlainPassword
// The registered and anonymous groups hold no permission but access to the
// query port (an account's login counts in either), so "plain" can log in
// and do nothing else until a superadmin grants a right.
//
// Lines are handed to the query's line handler as its connection thread
// would; each connection is one end of a socketpair whose other end the world
// reads. Reset puts the database and the server's settings and bans back to
// the starting rows: the database by rolling back a savepoint that holds
// everything since the last reset (nothing is done when nothing changed),
// the settings from a copy in memory. It also empties
// the lockout list and stops any other server.
//
// Not thread-safe: one world per process, used on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "admin/query_session.h"
#include "admin/tcp_query.h"
#include "platform/tcp_line_server.h"

namespace vx::fuzz {

// Every password of the world holds this text, and input texts never do: a reply that holds it leaks one.
constexpr const char* kPasswordMark = "Secret";
constexpr const char* kRootPassword = "rootSecret1";
constexpr const char* kBossPassword = "bossSecret2";
constexpr const char* kPlainPassword = "plainSecret3";

class TAdminWorld {
 public:
  TAdminWorld();
  ~TAdminWorld();
  TAdminWorld(const TAdminWorld&) = delete;
  TAdminWorld& operator=(const TAdminWorld&) = delete;

  // Back to the starting state, with no connection open.
  void Reset();
  // A fresh connection from that address (the previous one goes).
  void Connect(const std::string& ip);
  // Runs one line on the current connection and returns what it wrote. Nothing for a closed connection.
  std::string RunLine(const std::string& line);
  bool Closed() const { return !connection_ || connection_->Closed(); }

  TQuerySession& Session() { return *session_; }
  TTCPQuery& Query() { return *query_; }
  TServerObject& Server() { return *server_; }
  TCustomStorage& Storage();
  int32_t ServerID() const { return serverId_; }
  int VoicePort() const { return voicePort_; }
  // Rows changed in the database since it was opened.
  int64_t TotalChanges();
  // The running servers as the administration sees them, and the settings file: equal texts, equal state.
  std::string RunningState();

 private:
  void Drain(std::string& into);

  std::string dir_;
  int voicePort_ = 0;
  int32_t serverId_ = 0;
  int64_t cleanChanges_ = 0;  // TotalChanges() when the world was last put back
  TServerSettings startSettings_;
  std::unique_ptr<TTCPQuery> query_;
  TServerObjectPtr server_;
  int peerFd_ = -1;  // the client's end of the current connection
  std::shared_ptr<TTCPConnection> connection_;
  std::shared_ptr<TQuerySession> session_;
};

}  // namespace vx::fuzz
