// The listening side shared by the process's TCP servers (the query port's line server and the web
// administration's HTTP server): listening sockets on a set of bindings, the one thread that accepts on
// all of them, and the stop event that wakes every connection thread at shutdown.
//
// The kernel's queue of connections not yet accepted is as long as the system allows (SOMAXCONN), so a
// burst of connections is not turned away before the server could look at it. Accepted sockets are
// non-blocking and close on exec; the owner decides at once whether to serve or close each.
//
// Threads: Open, Start, Stop and Close are called by the owner, never from a callback. The callbacks run
// on the acceptor thread: OnAccept for every accepted socket, OnWake after every wake of the thread (at
// least once a second) for the owner's housekeeping. StopFd() may be polled by any thread: it becomes
// readable when Stop begins and stays so until Close.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/socket_binding.h"

namespace vx {

class TTCPAcceptor {
 public:
  // Takes the accepted socket (the callee owns and closes it), with the peer's address.
  using TOnAccept = std::function<void(int fd, const sockaddr_in& peer)>;

  TTCPAcceptor() = default;
  ~TTCPAcceptor();  // Stop and Close
  TTCPAcceptor(const TTCPAcceptor&) = delete;
  TTCPAcceptor& operator=(const TTCPAcceptor&) = delete;

  // Listens on every binding (port 0: a port the kernel chooses). A binding that fails raises ESocketError
  // and leaves nothing open.
  void Open(const TSocketBindings& bindings);
  // Starts the acceptor thread.
  void Start(TOnAccept onAccept, std::function<void()> onWake);
  // Makes StopFd readable and joins the acceptor thread; the listeners stay open until Close.
  void Stop();
  // Closes the listeners and the stop event (after the owner has joined its connection threads).
  void Close();
  bool Active() const { return active_.load(); }
  int StopFd() const { return stopFd_; }
  // The bindings as bound (port 0 replaced by the real one); empty when not open.
  TSocketBindings Bound() const;

 private:
  void Loop(const TOnAccept& onAccept, const std::function<void()>& onWake);
  struct TListener {
    TSocketBinding Binding;
    int Fd = -1;
  };
  std::vector<TListener> listeners_;  // owner thread, and the acceptor thread while active
  int stopFd_ = -1;                   // eventfd
  std::thread thread_;
  std::atomic<bool> active_{false};
};

}  // namespace vx
