// Fuzz target: arbitrary lines and byte streams for the TCP query port of an
// in-process server (a storage in a temporary directory, one running virtual
// server, a superadmin account), sent over a real loopback connection.
//
// Input: byte 0 picks the preamble (0: none, 1: slogin, 2: sel and slogin, so
// that the fuzzer reaches the commands that need a login); the rest is sent
// as it is, then the sending side is closed and every reply read until the
// server closes. The lockout list is emptied before each input, so earlier
// failed logins do not lock the fuzzer out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "admin/tcp_query.h"
#include "config/process_state.h"
#include "platform/log_file.h"
#include "session/model/accounts.h"
#include "session/server_object.h"
#include "storage/schema.h"
#include "storage/sqlite_storage.h"

namespace {

using namespace vx;

int FreePort(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

struct TWorld {
  std::string dir;
  int queryPort = 0;
  int voicePort = 0;

  TWorld() {
    char pattern[] = "/tmp/vxqueryfuzzXXXXXX";
    dir = mkdtemp(pattern);
    IniPath = dir + "/server.ini";
    std::ofstream(IniPath) << "[Main Config]\nBoundToIp1=127.0.0.1\n";
    LogPath = dir + "/server.log";
    SqlDir = VX_SQL_DIR;
    TcpQueryDocsDir = VX_TCPQUERYDOCS_DIR;
    LogFile = CreateLogFile(IniPath, LogPath);
    Storage = std::make_unique<TSQLiteStorage>(dir + "/server.dbs");
    Storage->StatementDir = SqlDir;
    Storage->TimingEnabled = false;
    if (!CreateTables(Storage.get(), SqlDir)) std::abort();
    TClientPtr root = NewClient();
    root->LoginName = "root";
    root->Password = "rootpw";
    root->PlayerPrivileges = spSuperAdmin;
    DBAddSuperUser(*Storage, root.get());
    voicePort = FreePort(SOCK_DGRAM);
    queryPort = FreePort(SOCK_STREAM);
    EnsureServer();
    TCPQuery = std::make_unique<TTCPQuery>(queryPort, Storage.get());
    if (!TCPQuery->Listening()) std::abort();
  }

  // Everything goes before the process-wide objects it uses (the log above all).
  ~TWorld() {
    TCPQuery.reset();
    ServerList.StopServer(0);
    Storage.reset();
    LogFile.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // One running virtual server on voicePort; whatever inputs started besides goes.
  void EnsureServer() {
    if (ServerList.Count() == 1 && ServerList.Snapshot()[0]->GetSettings().UDPPort == voicePort) return;
    ServerList.StopServer(0);
    auto server = std::make_shared<TServerObject>();
    server->Storage = Storage.get();
    server->Start(0, voicePort);
  }
};

void Exchange(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return;
  }
  size_t sent = 0;
  char buffer[65536];
  bool open = true;
  while (open) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 8000) <= 0) break;
    if (p.revents & POLLIN) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) open = false;
    }
    if (open && sent < bytes.size() && (p.revents & POLLOUT)) {
      ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
      if (sent == bytes.size()) shutdown(fd, SHUT_WR);
    }
    if (bytes.empty() && sent == 0) {
      shutdown(fd, SHUT_WR);
      sent = 1;
    }
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TWorld world;
  if (size == 0) return 0;
  world.EnsureServer();
  TCPQuery->FailedLogins.Clear();
  std::string bytes;
  switch (data[0] % 3) {
    case 2:
      bytes += "sel " + std::to_string(world.voicePort) + "\n";
      [[fallthrough]];
    case 1:
      bytes += "slogin root rootpw\n";
      break;
    default:
      break;
  }
  bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
  Exchange(world.queryPort, bytes);
  return 0;
}
