// An HTTP/1.1 (or, with a certificate, HTTPS) server whose connections we
// accept and pace ourselves; cpp-httplib only parses each request, routes it
// to the handlers registered on Routes() and writes the response.
//
// Why our own accept layer: the library reads with a time-out per read, not
// per request, and serves connections from a small worker pool, so a few
// slow clients could hold every worker. Here every connection has its own
// thread, and every wait is bounded:
// - a connection (and each keep-alive connection between requests) that
//   sends nothing for IdleTimeoutSeconds is closed;
// - a request (request line, headers and body) must arrive within
//   RequestTimeoutSeconds of its first byte (a TLS handshake within as long
//   after the accept), or it is answered 408 and closed;
// - request line and headers beyond MaxHeaderBytes are answered 431, a body
//   beyond MaxBodyBytes 413, and the connection closed;
// - a write that makes no progress for WriteTimeoutSeconds ends the
//   connection;
// - at most MaxConnections connections in total and MaxPerAddress from one
//   peer address are open; one more is answered a canned 503 without waiting
//   and closed at once.
// Byte ranges are not served (a request's Range header is ignored), so one
// small request cannot make the server build a response many times the size
// of the document.
//
// Threads: SetBindings, SetLimits, SetCertificate, Routes (registration) and
// Start/Stop are called by the owner, never from a handler. The acceptor
// thread accepts for every binding; each connection runs on its own thread,
// which also runs the handlers of its requests (so handlers run on many
// threads at once). Stop wakes every waiting connection thread, joins it and
// the acceptor before it returns; a handler in progress is waited for.
// Routes() and its handlers must not set the pre- or post-routing handler:
// this class uses them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_binding.h"
#include "platform/tcp_acceptor.h"

namespace httplib {
class Server;
}

namespace vx {

struct THttpLimits {
  int MaxConnections = 128;
  int MaxPerAddress = 8;
  int RequestTimeoutSeconds = 10;
  int IdleTimeoutSeconds = 5;
  int WriteTimeoutSeconds = 10;
  size_t MaxHeaderBytes = 16 * 1024;
  size_t MaxBodyBytes = 64 * 1024;
  int MaxRequestsPerConnection = 100;
};

class THttpServer {
 public:
  THttpServer();
  ~THttpServer();  // stops
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // The request router: register handlers (Get, Post) before Start.
  httplib::Server& Routes();
  void SetBindings(const TSocketBindings& bindings);
  void SetLimits(const THttpLimits& limits);
  // Serves HTTPS only: loads the certificate (chain) and key files, both PEM, now. Throws
  // std::runtime_error("unable to load certificate or key") when they cannot be read or do not match.
  void SetCertificate(const std::string& certFile, const std::string& keyFile);
  // Listens on every binding and starts the acceptor; a binding that fails raises ESocketError and leaves
  // the server stopped.
  void Start();
  // Closes the listeners and every connection and joins all threads. Safe to call when stopped.
  void Stop();
  bool Active() const { return active_.load(); }
  // The bindings as bound (port 0 replaced by the real one); empty when stopped.
  TSocketBindings BoundBindings() const;
  // Connections open now (their threads not yet ended).
  size_t OpenConnections() const;

 private:
  class TRouter;
  class TConnection;
  struct TTlsContext;

  void Accept(int fd, const sockaddr_in& peer);  // acceptor thread
  // Joins and forgets connections whose thread has ended.
  void Reap();

  std::unique_ptr<TRouter> router_;
  THttpLimits limits_;                // set while stopped
  std::shared_ptr<TTlsContext> tls_;  // set while stopped; null: plain HTTP
  TSocketBindings bindings_;          // owner thread only
  TTCPAcceptor acceptor_;             // its stop event wakes every connection thread at Stop
  std::atomic<bool> active_{false};
  mutable std::mutex connectionsLock_;
  std::vector<std::unique_ptr<TConnection>> connections_;  // guarded by connectionsLock_
};

}  // namespace vx
