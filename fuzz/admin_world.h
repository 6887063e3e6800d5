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
// reads (a pair serves the next connection too, until one is closed). A line
// returns once every server it started has finished starting (its session
// thread has loaded the channel tree, writing the default channel of a new
// server), so no write of a start falls into a later line.
//
// Reset puts the database and the server's settings and bans back to the
// starting rows: the database by rolling back a savepoint that holds
// everything since the last reset (nothing is done when nothing changed),
// the settings from a copy in memory. It also empties the lockout list, stops
// any other server, starts the world's server again when an input stopped
// it or changed its channels, writes the settings file back when an input changed it, puts the
// process settings back and cuts the log back to what the world's start
// wrote (log and logfind read all of it).
//
// The world enters a network of its own (a network namespace) when the
// process may: then the servers inputs start bind their ports there, and no
// datagram from outside can reach a server, so every write during a line is
// the line's. Without one (OwnNetwork false) a datagram from outside during a
// line fails the run as a fault of the world, and a driver should not start
// or add servers (their ports would be the machine's).
//
// The settings file is read again only when a watch of its directory
// (inotify) saw it written, created, renamed or removed: RunningState sees
// every change a line makes to it without reading it for every line.
//
// Not thread-safe: one world per process, used on one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin/query_session.h"
#include "admin/tcp_query.h"
#include "config/settings.h"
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
  bool OwnNetwork() const { return ownNetwork_; }
  // Returns once every listed server has loaded its channel tree (and written a new server's default
  // channel), so that no write of a start falls into a later line or request.
  void WaitForStartedServers();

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
  // The same into a text the caller keeps (its room is used again).
  void RunningState(std::string& into);

 private:
  void Drain(std::string& into);
  // The world's server's channels, as RunningState writes them.
  std::string ChannelsText();
  // Drops the session and the connection, noting whether the connection shut the socketpair down.
  void ReleaseConnection();
  // A new server object for the world, started (id 0: a new server on port).
  void StartServer(int32_t id, int port);
  // The datagrams every listed server has received.
  uint64_t DatagramsReceived();
  void WatchIni();
  // Takes the watch's events: a change of the settings file makes it stale and touched.
  void PollIni();
  // The settings file's text, read again when its directory's watch saw it change.
  const std::string& IniText();
  // The settings file, the process settings and the log as they were when the world had started.
  void RestoreFiles();

  std::string dir_;
  int voicePort_ = 0;
  int32_t serverId_ = 0;
  int64_t cleanChanges_ = 0;  // TotalChanges() when the world was last put back
  TServerSettings startSettings_;
  std::string startChannels_;  // the world's server's channels when the world had started
  std::unique_ptr<TTCPQuery> query_;
  TServerObjectPtr server_;
  bool ownNetwork_ = false;
  int ownFd_ = -1;         // the server's end of the socketpair; each connection holds a duplicate
  int peerFd_ = -1;        // the client's end
  bool pairShut_ = false;  // a connection over the pair was closed (which shuts the socket down)
  std::shared_ptr<TTCPConnection> connection_;
  std::shared_ptr<TQuerySession> session_;
  int iniWatch_ = -1;  // inotify descriptor watching the directory of the settings file
  std::string iniName_;
  bool iniStale_ = true;     // iniText_ may differ from the file
  bool iniTouched_ = false;  // the file may differ from startIni_
  std::string startIni_;
  TSettings startProcessSettings_;
  off_t startLogSize_ = 0;
  std::string iniText_;
};

}  // namespace vx::fuzz
