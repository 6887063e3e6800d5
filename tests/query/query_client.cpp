/*
 * Turns the query port's byte stream into whole reply lines and prepares the server that the tests
 * talk to. Ask sends a command and collects lines from ReadLine until one closes the reply; the
 * free functions then pick that reply apart. Bytes beyond the current line wait in buffer_ for the
 * next read, so a reply left unread would show up in front of the next one. A server object is
 * seeded first, then started, then connected to.
 */
#include "query_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/process_state.h"

namespace vx::testing {

// A failed socket or connect leaves fd_ at -1, which Connected reports and which turns Send and
// ReadLine into no-ops. No exception is thrown here.
TQueryClient::TQueryClient(int port, const std::string& sourceIP, const std::string& serverIP) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (!sourceIP.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, sourceIP.c_str(), &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, serverIP.c_str(), &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

TQueryClient::~TQueryClient() {
  if (fd_ >= 0) close(fd_);
}

void TQueryClient::Send(const std::string& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::optional<std::string> TQueryClient::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before closed_ is looked at, so lines that arrived ahead of the close
    // are still handed out.
    size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      if (line.empty() || line.back() != '\r')
        cleanEndings_ = false;
      else
        line.pop_back();
      return line;
    }
    if (closed_ || fd_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, and the deadline check above ends the
    // wait.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      // An unfinished last line is not returned; it only marks the endings as unclean.
      if (!buffer_.empty()) cleanEndings_ = false;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::vector<std::string> TQueryClient::Ask(const std::string& line) {
  SendLine(line);
  std::vector<std::string> reply;
  while (auto got = ReadLine()) {
    reply.push_back(*got);
    if (*got == "OK" || *got == "error" || got->rfind("ERROR, ", 0) == 0) break;
  }
  return reply;
}

std::string TQueryClient::Last(const std::string& line) {
  auto reply = Ask(line);
  return reply.empty() ? std::string() : reply.back();
}

bool TQueryClient::WaitClosed(std::vector<std::string>* rest) {
  while (auto line = ReadLine())
    if (rest) rest->push_back(*line);
  // ReadLine gives nothing for a close and for a time-out alike; closed_ tells them apart.
  return closed_;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// The "=" belongs to the match, so a key does not match a longer one that starts with it. The
// marker for a missing key differs from an empty value and names the key in the failure message.
std::string ValueOf(const std::vector<std::string>& lines, const std::string& key) {
  for (const auto& l : lines)
    if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
  return "<missing " + key + ">";
}

std::vector<std::string> Columns(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    // A line with n tabs gives n + 1 cells: "a\tb\t" becomes "a", "b" and "".
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

TQueryServer::TQueryServer(const TServerSeed& seed) : voice_(seed) { AddSuperAdmin(kSuperName, kSuperPassword); }

void TQueryServer::AddSuperAdmin(const std::string& name, const std::string& password) {
  SqlDir = SqlDirectory();
  voice_.AddSuperAdmin(name, password);
}

bool TQueryServer::Start() {
  if (!voice_.Start()) return false;
  return voice_.Process().WaitForLog("Server init finished");
}

std::unique_ptr<TQueryClient> TQueryServer::Connect() {
  auto client = std::make_unique<TQueryClient>(QueryPort());
  EXPECT_TRUE(client->Connected());
  // Taking the greeting here keeps it out of the first reply that Ask collects.
  EXPECT_EQ(client->ReadLine().value_or("<closed>"), "[VX]");
  return client;
}

std::unique_ptr<TQueryClient> TQueryServer::ConnectSuper(bool select) {
  auto client = Connect();
  if (select) {
    EXPECT_EQ(client->Last("sel " + std::to_string(VoicePort())), "OK");
  }
  EXPECT_EQ(client->Last(std::string("slogin ") + kSuperName + " " + kSuperPassword), "OK");
  return client;
}

}  // namespace vx::testing
