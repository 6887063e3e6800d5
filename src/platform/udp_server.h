// A UDP server: one socket and one read thread per binding.
//
// Each datagram that arrives is handed to the read handler on the binding's
// read thread, with the peer's address and the local address it arrived on
// (LocalIP): the binding's own address text, or, for a binding to every local
// address (empty IP), the actual destination address of the datagram.
// SendTo leaves through the binding whose address text equals the given
// local address; a datagram whose local address was learnt on a wildcard
// binding leaves through that binding with that address as its source.
//
// Threads: SetBindings and SetActive are called by the owner (not from the
// read handler). SendTo and Active may be called from any thread. The read
// handler may be replaced or cleared at any time; clearing waits until no
// handler call is running.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/log_file.h"
#include "platform/socket_binding.h"

namespace vx {

class ESocketError : public ENamedError {
 public:
  explicit ESocketError(const std::string& message) : ENamedError("ESocketError", message) {}
};

class TUDPServer;

// One received datagram; the bytes are valid only during the handler call.
struct TUDPDatagram {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  std::string PeerIP;
  uint16_t PeerPort = 0;
  std::string LocalIP;
};

using TUDPReadHandler = std::function<void(TUDPServer& server, const TUDPDatagram& datagram)>;

// One datagram to send; the referenced texts and bytes must stay valid during the SendMany call.
struct TUDPOutgoing {
  const std::string* LocalIP = nullptr;
  const std::string* PeerIP = nullptr;
  uint16_t PeerPort = 0;
  const void* Data = nullptr;
  size_t Size = 0;
  uint32_t PeerAddress = 0;  // PeerIP already parsed (network order); 0: SendMany parses PeerIP
};

// The dotted text of an IPv4 address ("127.0.0.1"), as datagrams report their peer and local address.
std::string IPv4Text(const in_addr& address);
// The address of such a text; false when it is none.
bool ParseIPv4(const std::string& text, in_addr& address);

class TUDPServer {
 public:
  TUDPServer();
  ~TUDPServer();  // deactivates
  TUDPServer(const TUDPServer&) = delete;
  TUDPServer& operator=(const TUDPServer&) = delete;

  // The addresses to bind; takes effect at the next activation.
  void SetBindings(const TSocketBindings& bindings);
  void SetOnRead(TUDPReadHandler handler);
  // Activation binds every binding and starts the read threads; a binding that fails raises ESocketError
  // and leaves the server inactive with nothing bound. Deactivation closes the sockets and joins the threads.
  void SetActive(bool active);
  bool Active() const;
  // The bindings as bound (an ephemeral port 0 replaced by the real one); empty when inactive.
  TSocketBindings BoundBindings() const;
  // Sends through every binding matching localIP (see above); returns how many sends succeeded.
  size_t SendTo(const std::string& localIP, const std::string& peerIP, uint16_t peerPort, const void* data,
                size_t size);
  // SendTo for each datagram in order, with runs of datagrams that leave through the same single binding
  // handed to the kernel in one call; returns how many sends succeeded.
  size_t SendMany(const TUDPOutgoing* datagrams, size_t count);

 private:
  struct TBound;
  void ReadLoop(TBound& bound);
  // SendTo with sockets_ held shared; peer already parsed.
  size_t SendLocked(const std::string& localIP, const sockaddr_in& peer, const void* data, size_t size);
  // The one binding localIP names when it is a plain (non-wildcard) binding matched by no other; else null.
  TBound* SingleBinding(const std::string& localIP) const;

  TSocketBindings bindings_;           // owner thread only
  mutable std::shared_mutex sockets_;  // guards bound_ (exclusive to change, shared to send)
  std::vector<std::unique_ptr<TBound>> bound_;
  std::shared_mutex handlerLock_;  // shared while a handler runs, exclusive to replace it
  TUDPReadHandler handler_;        // guarded by handlerLock_
  int stopFd_ = -1;                // eventfd that wakes the read threads at deactivation
  std::atomic<bool> active_{false};
};

}  // namespace vx
