#include "platform/http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>


namespace vx {

namespace {

using Clock = std::chrono::steady_clock;

// After a refusal the peer may still be sending the rest of its request; closing with unread input
// would reset the connection and could destroy the refusal before the peer reads it. So the rest is read
// and dropped for a moment first.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1024 * 1024;

const char kEndOfHeaders[] = "\r\n\r\n";

std::string AddressText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return std::string();
  return text;
}

// A complete answer with a short text body that tells a person what happened; the connection closes after it.
std::string CannedResponse(int status, std::string_view reason) {
  const std::string body = std::string(reason) + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

}  // namespace

// ------------------------------------------------------------------ TLS

struct THttpServer::TTlsContext {
  struct TFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };
  std::unique_ptr<SSL_CTX, TFree> Context;
};

void THttpServer::SetCertificate(const std::string& certFile, const std::string& keyFile) {
  auto tls = std::make_shared<TTlsContext>();
  tls->Context.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = tls->Context.get();
  const bool loaded = ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                      SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) == 1 &&
                      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
                      SSL_CTX_check_private_key(ctx) == 1;
  ERR_clear_error();
  if (!loaded) throw std::runtime_error("unable to load certificate or key");
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Writes are retried after a wait, possibly from another position of the same buffer.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  tls_ = std::move(tls);
}

// ------------------------------------------------------------------ connection

// One accepted connection: its thread reads requests from it through this Stream, within the limits,
// and hands each to the router.
class THttpServer::TConnection : public httplib::Stream {
 public:
  TConnection(THttpServer& server, int fd, const sockaddr_in& peer, const sockaddr_in& local)
      : server_(server),
        limits_(server.limits_),
        fd_(fd),
        peerIP_(AddressText(peer)),
        peerPort_(ntohs(peer.sin_port)),
        localIP_(AddressText(local)),
        localPort_(ntohs(local.sin_port)) {}
  ~TConnection() override {
    if (Thread.joinable()) Thread.join();
    ssl_.reset();
    close(fd_);
  }

  const std::string& PeerIP() const { return peerIP_; }
  // Whether the peer has closed its sending side: no request can follow, and the thread ends as soon as it
  // runs. Called by the acceptor; the descriptor stays open until the acceptor itself reaps the connection.
  bool PeerClosed() const {
    pollfd p{fd_, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }
  // The thread's body: requests until the peer closes, a limit or the keep-alive ends, or Stop.
  void Run();
  // The response being written asks to close the connection.
  void CloseAfterResponse() { closeAfterResponse_ = true; }

  std::atomic<bool> Finished{false};
  std::thread Thread;
  // The connection whose request this thread serves; lets the router's post-routing hook reach it.
  static thread_local TConnection* Serving;

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peerIP_;
    port = peerPort_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = localIP_;
    port = localPort_;
  }
  socket_t socket() const override { return fd_; }

 private:
  enum class TIo { Ok, WantRead, WantWrite, Eof, Failed, TimedOut, Stopping };
  // Why the current request was cut short; the connection closes after it.
  enum class TFailure { None, TimedOut, HeadersTooLarge, BodyTooLarge, Gone };
  struct TFreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };

  // The outcome of an SSL_read, SSL_write or SSL_accept that returned result.
  TIo TlsStep(int result, size_t& done);
  // One non-blocking step each; WantRead/WantWrite say what to wait for (TLS may need either).
  TIo ReceiveSome(char* buffer, size_t size, size_t& received);
  TIo SendSome(const char* data, size_t size, size_t& sent);
  // Waits until the socket is ready for the direction (TIo::Ok), the deadline (TimedOut) or Stop (Stopping).
  TIo Wait(TIo direction, Clock::time_point deadline) const;
  // Appends what arrives to input_, waiting at most until the deadline when nothing is there yet.
  TIo Fill(Clock::time_point deadline);
  bool SendAll(const char* data, size_t size);
  bool Handshake(Clock::time_point deadline);
  void BeginRequest();
  // How many of the available bytes the request may still take; sets failure_ when none.
  size_t Allowance(size_t available);
  // Answers a cut-short request with what cut it (408, 431 or 413), then lingers.
  void Refuse();
  // Ends our side and drops what the peer still sends, for a moment, so that the refusal reaches it.
  void Linger();

  THttpServer& server_;
  const THttpLimits& limits_;  // fixed while active
  const int fd_;               // owned
  std::unique_ptr<SSL, TFreeSsl> ssl_;
  const std::string peerIP_;
  const int peerPort_;
  const std::string localIP_;
  const int localPort_;

  // Everything below belongs to the connection's thread.
  std::string input_;  // received, not yet handed to the library; input_[inputPos_..]
  size_t inputPos_ = 0;
  Clock::time_point deadline_;  // of the current request
  bool inHeaders_ = true;       // the end of the current request's headers has not been read yet
  size_t endMatched_ = 0;       // bytes of kEndOfHeaders matched so far
  size_t headerBytes_ = 0, bodyBytes_ = 0;
  TFailure failure_ = TFailure::None;
  bool closeAfterResponse_ = false;
};

thread_local THttpServer::TConnection* THttpServer::TConnection::Serving = nullptr;

THttpServer::TConnection::TIo THttpServer::TConnection::TlsStep(int result, size_t& done) {
  if (result > 0) {
    done = static_cast<size_t>(result);
    return TIo::Ok;
  }
  const int error = SSL_get_error(ssl_.get(), result);
  ERR_clear_error();
  if (error == SSL_ERROR_WANT_READ) return TIo::WantRead;
  if (error == SSL_ERROR_WANT_WRITE) return TIo::WantWrite;
  return error == SSL_ERROR_ZERO_RETURN ? TIo::Eof : TIo::Failed;
}

THttpServer::TConnection::TIo THttpServer::TConnection::ReceiveSome(char* buffer, size_t size, size_t& received) {
  received = 0;
  if (ssl_) return TlsStep(SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<size_t>(size, INT_MAX))), received);
  for (;;) {
    const ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n > 0) {
      received = static_cast<size_t>(n);
      return TIo::Ok;
    }
    if (n == 0) return TIo::Eof;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? TIo::WantRead : TIo::Failed;
  }
}

THttpServer::TConnection::TIo THttpServer::TConnection::SendSome(const char* data, size_t size, size_t& sent) {
  sent = 0;
  if (ssl_) return TlsStep(SSL_write(ssl_.get(), data, static_cast<int>(std::min<size_t>(size, INT_MAX))), sent);
  for (;;) {
    const ssize_t n = send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent = static_cast<size_t>(n);
      return TIo::Ok;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? TIo::WantWrite : TIo::Failed;
  }
}

THttpServer::TConnection::TIo THttpServer::TConnection::Wait(TIo direction, Clock::time_point deadline) const {
  for (;;) {
    pollfd p[2] = {{fd_, static_cast<short>(direction == TIo::WantWrite ? POLLOUT : POLLIN), 0},
                   {server_.acceptor_.StopFd(), POLLIN, 0}};
    const int waitMs = MillisecondsUntil(deadline);
    const int ready = poll(p, 2, waitMs);
    if (ready < 0 && errno != EINTR) return TIo::Failed;
    if (p[1].revents) return TIo::Stopping;
    if (ready > 0) return TIo::Ok;  // readable, writable, or an error that the next step reports
    if (Clock::now() >= deadline) return TIo::TimedOut;
  }
}

THttpServer::TConnection::TIo THttpServer::TConnection::Fill(Clock::time_point deadline) {
  if (inputPos_ == input_.size()) {
    input_.clear();
    inputPos_ = 0;
  }
  char buffer[16 * 1024];
  for (;;) {
    size_t received = 0;
    TIo step = ReceiveSome(buffer, sizeof buffer, received);
    if (step == TIo::Ok) {
      input_.append(buffer, received);
      return TIo::Ok;
    }
    if (step != TIo::WantRead && step != TIo::WantWrite) return step;
    if (TIo waited = Wait(step, deadline); waited != TIo::Ok) return waited;
  }
}

bool THttpServer::TConnection::SendAll(const char* data, size_t size) {
  // The time-out counts from the last progress: a slow but reading peer gets its whole answer.
  auto deadline = Clock::now() + std::chrono::seconds(limits_.WriteTimeoutSeconds);
  while (size > 0) {
    size_t sent = 0;
    TIo step = SendSome(data, size, sent);
    if (step == TIo::Ok) {
      data += sent;
      size -= sent;
      deadline = Clock::now() + std::chrono::seconds(limits_.WriteTimeoutSeconds);
      continue;
    }
    if (step != TIo::WantRead && step != TIo::WantWrite) return false;
    if (Wait(step, deadline) != TIo::Ok) return false;
  }
  return true;
}

bool THttpServer::TConnection::Handshake(Clock::time_point deadline) {
  ssl_.reset(SSL_new(server_.tls_->Context.get()));
  if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1) {
    ERR_clear_error();
    return false;
  }
  for (;;) {
    size_t ignored = 0;
    const TIo step = TlsStep(SSL_accept(ssl_.get()), ignored);
    if (step == TIo::Ok) return true;
    if (step != TIo::WantRead && step != TIo::WantWrite) return false;
    if (Wait(step, deadline) != TIo::Ok) return false;
  }
}

void THttpServer::TConnection::BeginRequest() {
  deadline_ = Clock::now() + std::chrono::seconds(limits_.RequestTimeoutSeconds);
  inHeaders_ = true;
  endMatched_ = 0;
  headerBytes_ = bodyBytes_ = 0;
  closeAfterResponse_ = false;
}

size_t THttpServer::TConnection::Allowance(size_t available) {
  if (!inHeaders_) {
    const size_t left = limits_.MaxBodyBytes - std::min(bodyBytes_, limits_.MaxBodyBytes);
    if (left == 0) failure_ = TFailure::BodyTooLarge;
    bodyBytes_ += std::min(available, left);
    return std::min(available, left);
  }
  // Up to the end of the headers, which is found byte by byte (the library reads them that way too).
  size_t taken = 0;
  while (taken < available && inHeaders_) {
    if (headerBytes_ >= limits_.MaxHeaderBytes) {
      if (taken == 0) failure_ = TFailure::HeadersTooLarge;
      break;
    }
    const char c = input_[inputPos_ + taken];
    ++taken;
    ++headerBytes_;
    endMatched_ = c == kEndOfHeaders[endMatched_] ? endMatched_ + 1 : (c == '\r' ? 1 : 0);
    if (endMatched_ == sizeof kEndOfHeaders - 1) inHeaders_ = false;
  }
  return taken;
}

bool THttpServer::TConnection::is_readable() const {
  return inputPos_ < input_.size() || Wait(TIo::WantRead, deadline_) == TIo::Ok;
}

bool THttpServer::TConnection::is_writable() const {
  return Wait(TIo::WantWrite, Clock::now() + std::chrono::seconds(limits_.WriteTimeoutSeconds)) == TIo::Ok;
}

ssize_t THttpServer::TConnection::read(char* ptr, size_t size) {
  if (failure_ != TFailure::None) return -1;
  if (inputPos_ == input_.size()) {
    switch (Fill(deadline_)) {
      case TIo::Ok:
        break;
      case TIo::Eof:
        return 0;
      case TIo::TimedOut:
        failure_ = TFailure::TimedOut;
        return -1;
      default:
        failure_ = TFailure::Gone;
        return -1;
    }
  }
  const size_t n = Allowance(std::min(size, input_.size() - inputPos_));
  if (n == 0) return -1;
  std::memcpy(ptr, input_.data() + inputPos_, n);
  inputPos_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t THttpServer::TConnection::write(const char* ptr, size_t size) {
  // After a cut-short request the library's own answer is not sent: Refuse answers instead.
  if (failure_ != TFailure::None) return -1;
  if (SendAll(ptr, size)) return static_cast<ssize_t>(size);
  failure_ = TFailure::Gone;
  return -1;
}

void THttpServer::TConnection::Refuse() {
  std::string answer;
  switch (failure_) {
    case TFailure::TimedOut:
      answer = CannedResponse(408, "Request Timeout");
      break;
    case TFailure::HeadersTooLarge:
      answer = CannedResponse(431, "Request Header Fields Too Large");
      break;
    case TFailure::BodyTooLarge:
      answer = CannedResponse(413, "Payload Too Large");
      break;
    default:
      return;
  }
  if (SendAll(answer.data(), answer.size())) Linger();
}

void THttpServer::TConnection::Linger() {
  if (ssl_) SSL_shutdown(ssl_.get());
  ERR_clear_error();
  shutdown(fd_, SHUT_WR);
  const auto until = Clock::now() + kLingerTime;
  size_t dropped = 0;
  while (dropped < kLingerBytes) {
    input_.clear();
    inputPos_ = 0;
    if (Fill(until) != TIo::Ok) break;
    dropped += input_.size();
  }
}

// ------------------------------------------------------------------ router

class THttpServer::TRouter : public httplib::Server {
 public:
  TRouter() {
    // A handler's "Connection: close" is kept: the connection ends after this response.
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      if (TConnection::Serving && res.get_header_value("Connection") == "close")
        TConnection::Serving->CloseAfterResponse();
    });
  }
  // Reads one request from the stream, routes it and writes the response; false when the connection
  // cannot go on.
  bool Serve(httplib::Stream& stream, bool lastRequest, bool& peerCloses) {
    return process_request(stream, lastRequest, peerCloses, [](httplib::Request& req) { req.ranges.clear(); });
  }
};

void THttpServer::TConnection::Run() {
  // SSL writes to a peer that has gone would raise SIGPIPE; here they fail instead.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  Serving = this;
  const auto accepted = Clock::now();
  bool open = !server_.tls_ || Handshake(accepted + std::chrono::seconds(limits_.RequestTimeoutSeconds));
  for (int count = 1; open && count <= limits_.MaxRequestsPerConnection; ++count) {
    // The first byte of the next request, or the keep-alive ends.
    if (inputPos_ == input_.size() && Fill(Clock::now() + std::chrono::seconds(limits_.IdleTimeoutSeconds)) != TIo::Ok)
      break;
    BeginRequest();
    bool peerCloses = false;
    const bool answered = server_.router_->Serve(*this, count == limits_.MaxRequestsPerConnection, peerCloses);
    if (failure_ != TFailure::None) {
      Refuse();
      break;
    }
    open = answered && !peerCloses && !closeAfterResponse_;
  }
  if (ssl_ && failure_ == TFailure::None) SSL_shutdown(ssl_.get());  // close_notify; no wait for the reply
  ERR_clear_error();
  // The peer sees the end now; the descriptor itself is closed when the acceptor reaps the connection.
  shutdown(fd_, SHUT_RDWR);
  Serving = nullptr;
  Finished = true;
}

// ------------------------------------------------------------------ server

THttpServer::THttpServer() : router_(std::make_unique<TRouter>()) {}

THttpServer::~THttpServer() { Stop(); }

httplib::Server& THttpServer::Routes() { return *router_; }

void THttpServer::SetBindings(const TSocketBindings& bindings) { bindings_ = bindings; }

void THttpServer::SetLimits(const THttpLimits& limits) { limits_ = limits; }

TSocketBindings THttpServer::BoundBindings() const { return Active() ? acceptor_.Bound() : TSocketBindings(); }

size_t THttpServer::OpenConnections() const {
  std::lock_guard guard(connectionsLock_);
  return static_cast<size_t>(
      std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c->Finished; }));
}

void THttpServer::Start() {
  if (Active()) return;
  acceptor_.Open(bindings_);
  router_->set_keep_alive_timeout(limits_.IdleTimeoutSeconds);  // announced in the Keep-Alive header
  router_->set_keep_alive_max_count(static_cast<size_t>(limits_.MaxRequestsPerConnection));
  router_->set_payload_max_length(limits_.MaxBodyBytes);
  active_ = true;
  acceptor_.Start([this](int fd, const sockaddr_in& peer) { Accept(fd, peer); }, [this] { Reap(); });
}

void THttpServer::Stop() {
  if (!Active()) return;
  active_ = false;
  acceptor_.Stop();
  std::vector<std::unique_ptr<TConnection>> closing;
  {
    std::lock_guard guard(connectionsLock_);
    closing.swap(connections_);
  }
  closing.clear();  // each destructor joins its thread, which the stop event has woken
  acceptor_.Close();
}

void THttpServer::Accept(int fd, const sockaddr_in& peer) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // headers and body go out as separate writes
  auto connection = std::make_unique<TConnection>(*this, fd, peer, local);
  std::lock_guard guard(connectionsLock_);
  auto withinCaps = [&](bool closingToo) {
    int total = 0, fromPeer = 0;
    for (const auto& c : connections_) {
      if (c->Finished || (closingToo && c->PeerClosed())) continue;
      ++total;
      if (c->PeerIP() == connection->PeerIP()) ++fromPeer;
    }
    return total < limits_.MaxConnections && fromPeer < limits_.MaxPerAddress;
  };
  // A client that closes one connection and opens the next at once may find its old one not yet ended:
  // those whose peer has gone do not count.
  if (!withinCaps(false) && !withinCaps(true)) {
    // One try, no waiting: the acceptor never waits on a peer. A TLS peer could not read the answer.
    static const std::string kBusy = CannedResponse(503, "Service Unavailable");
    if (!tls_) (void)!send(fd, kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return;  // the connection's destructor closes the socket
  }
  TConnection* raw = connection.get();
  connections_.push_back(std::move(connection));
  try {
    raw->Thread = std::thread([raw] { raw->Run(); });
  } catch (const std::system_error&) {
    connections_.pop_back();  // no thread to be had: the connection is closed, the acceptor goes on
  }
}

void THttpServer::Reap() {
  std::vector<std::unique_ptr<TConnection>> done;
  {
    std::lock_guard guard(connectionsLock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->Finished) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The destructors join the ended threads and close the sockets, outside the lock.
}

}  // namespace vx
