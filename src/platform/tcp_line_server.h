// A line-oriented TCP server: one acceptor thread for all bindings and one
// thread per connection, which reads lines (LF-terminated; a CR before the
// LF is dropped) and hands each to the line handler.
//
// Limits: a line longer than MaxLineLength bytes ends the connection; at most
// MaxConnections connections in total and MaxPerAddress from one peer address
// are served (a connection beyond them receives RefusalLine and is closed);
// a connection that sends nothing for IdleTimeoutSeconds is closed. Writes
// that cannot proceed for WriteTimeoutMs close the connection, so a peer that
// stops reading never blocks its thread for long.
//
// Strangers get less: a connection counts as unauthenticated until the owner
// says otherwise (SetAuthenticated, after a login). It is closed when it has
// not authenticated within LoginTimeoutSeconds, at most MaxUnauthenticatedPerAddress
// of them are served per address, and when MaxUnauthenticated are open a new one
// takes the place of the oldest unauthenticated connection of the address that
// holds the most (when that address holds more than the newcomer's). So
// connections that never log in, from however many addresses, can neither fill
// the port nor keep an administrator from another address from logging in.
//
// Threads: SetBindings, SetLimits, SetHandlers and SetActive are called by the
// owner, never from a handler. The handlers run on the connection's own
// thread: OnConnect once, OnLine per line, OnDisconnect once at the end (also
// when the server is deactivated). Connections() may be called from any
// thread; a TTCPConnection's Write/Close may be called from any thread.
// SetActive(false) wakes every connection thread and joins it, and the
// acceptor, before it returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket_binding.h"
#include "platform/tcp_acceptor.h"

namespace vx {

struct TTCPLimits {
  size_t MaxLineLength = 16384;
  int MaxConnections = 64;
  int MaxPerAddress = 8;
  int IdleTimeoutSeconds = 600;  // <= 0: no idle time-out
  int WriteTimeoutMs = 10000;
  int LoginTimeoutSeconds = 0;  // <= 0: unauthenticated connections may stay
  int MaxUnauthenticated = 1 << 30;
  int MaxUnauthenticatedPerAddress = 1 << 30;
};

class TTCPLineServer;

class TTCPConnection {
 public:
  // A connection over a socket the caller has already connected (one end of a socketpair), served by no
  // server and no thread: the owner hands lines to its handler itself and reads the replies from the other
  // end, which drives a line handler in process (fuzzing, tests). Takes the descriptor.
  static std::shared_ptr<TTCPConnection> Adopt(int fd, std::string peerIP, uint16_t peerPort, int writeTimeoutMs);
  ~TTCPConnection();
  TTCPConnection(const TTCPConnection&) = delete;
  TTCPConnection& operator=(const TTCPConnection&) = delete;

  const std::string& PeerIP() const { return peerIP_; }
  uint16_t PeerPort() const { return peerPort_; }
  // Writes the bytes; false (and the connection closed) when the peer is gone or does not read.
  bool Write(std::string_view bytes);
  // Writes text followed by CR LF.
  bool WriteLine(std::string_view text);
  // Ends the connection: the read loop stops before the next line, and nothing more is written.
  void Close();
  bool Closed() const { return closed_.load(); }
  // Logged in (true) or not (false, which starts a new login time-out). Any thread.
  void SetAuthenticated(bool authenticated);
  bool Authenticated() const { return authenticated_.load(); }

  // The owner's per-connection state, set by OnConnect on the connection thread. Readers on other
  // threads copy the pointer under DataLock.
  std::mutex DataLock;
  std::shared_ptr<void> Data;  // guarded by DataLock

 private:
  friend class TTCPLineServer;
  TTCPConnection(int fd, std::string peerIP, uint16_t peerPort, int stopFd, int writeTimeoutMs);
  void ReadLoop(TTCPLineServer& server);

  int fd_;  // owned; closed by the destructor
  const std::string peerIP_;
  const uint16_t peerPort_;
  const int stopFd_;  // the server's wake-up event, not owned
  const int writeTimeoutMs_;
  std::mutex writeLock_;  // one writer at a time
  std::atomic<bool> closed_{false};
  std::atomic<bool> finished_{false};  // the thread has ended
  std::atomic<bool> authenticated_{false};
  std::atomic<int64_t> unauthenticatedSinceMs_{0};  // steady clock; when authenticated_ last became false
  std::thread thread_;
};

using TTCPConnectionPtr = std::shared_ptr<TTCPConnection>;

class TTCPLineServer {
 public:
  struct THandlers {
    std::function<void(TTCPConnection&)> OnConnect;
    std::function<void(TTCPConnection&, const std::string& line)> OnLine;
    std::function<void(TTCPConnection&)> OnDisconnect;
  };

  TTCPLineServer();
  ~TTCPLineServer();  // deactivates
  TTCPLineServer(const TTCPLineServer&) = delete;
  TTCPLineServer& operator=(const TTCPLineServer&) = delete;

  void SetBindings(const TSocketBindings& bindings);
  void SetLimits(const TTCPLimits& limits);
  // The line a connection beyond the limits receives before it is closed (empty: none).
  void SetRefusalLine(std::string line);
  void SetHandlers(THandlers handlers);
  // Activation listens on every binding and starts the acceptor; a binding that fails raises ESocketError
  // and leaves the server inactive. Deactivation closes the listeners and every connection and joins all
  // threads.
  void SetActive(bool active);
  bool Active() const { return active_.load(); }
  // The bindings as bound (port 0 replaced by the real one); empty when inactive.
  TSocketBindings BoundBindings() const;
  // The open connections, in the order they were accepted.
  std::vector<TTCPConnectionPtr> Connections() const;

 private:
  friend class TTCPConnection;
  void Accept(int fd, const sockaddr_in& peer);  // acceptor thread
  // Joins and forgets connections whose thread has ended.
  void Reap();
  // Whether a new connection from ip may be served; may close another unauthenticated connection to make
  // room. Caller holds connectionsLock_.
  bool Admit(const std::string& ip);

  TSocketBindings bindings_;  // owner thread only
  TTCPLimits limits_;         // set while inactive
  std::string refusalLine_;   // set while inactive
  THandlers handlers_;        // set while inactive
  TTCPAcceptor acceptor_;     // its stop event wakes every connection thread at deactivation
  std::atomic<bool> active_{false};
  mutable std::mutex connectionsLock_;
  std::vector<TTCPConnectionPtr> connections_;  // guarded by connectionsLock_
};

}  // namespace vx
