/*
 * Wraps POSIX and standard library calls for the tests: both port functions share one loopback
 * bind, and failures in setup or writing surface as exceptions, while cleanup and reading stay
 * quiet.
 */
#include "support/test_files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vx::testing {

namespace fs = std::filesystem;

namespace {

int FreePort(int type) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 from the zeroed address lets the kernel pick; getsockname then writes the pick back
  // into a.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  // Nothing reserves the port after this, so callers should bind it soon.
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

TTempDir::TTempDir() {
  char tmpl[] = "/tmp/vxtest-XXXXXX";
  // mkdtemp fills in the X's in place, so tmpl has to be a writable array.
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TTempDir::~TTempDir() {
  if (std::getenv("VX_KEEP_TEST_DIRS")) return;
  // With an error code, remove_all reports a failure instead of throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

int FreeTcpPort() { return FreePort(SOCK_STREAM); }
int FreeUdpPort() { return FreePort(SOCK_DGRAM); }

}  // namespace vx::testing
