// A line client for the TCP query port of the running server, and the
// fixture the query tests share: a prepared voice server (tests/session) with
// a superadmin account, started with its query port on a free loopback port.
//
// Reads wait with a generous time-out and never assume speed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "harness/voice_server.h"

namespace vx::testing {

class TQueryClient {
 public:
  // Connects to serverIP:port, from sourceIP when given (another loopback address).
  explicit TQueryClient(int port, const std::string& sourceIP = "", const std::string& serverIP = "127.0.0.1");
  ~TQueryClient();
  TQueryClient(const TQueryClient&) = delete;
  TQueryClient& operator=(const TQueryClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // Raw bytes, as they are.
  void Send(const std::string& bytes);
  void SendLine(const std::string& line) { Send(line + "\r\n"); }
  // The next line without its CR LF; nothing when the server closed the connection (or on time-out).
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends the line and reads the reply up to its last line: "OK", "ERROR, ...", "error", or the close.
  std::vector<std::string> Ask(const std::string& line);
  // The last line of Ask (the empty text when nothing came).
  std::string Last(const std::string& line);
  // Waits until the server closes the connection; the lines read meanwhile go to `rest`.
  bool WaitClosed(std::vector<std::string>* rest = nullptr);
  // Every line ended with CR LF so far.
  bool CleanEndings() const { return cleanEndings_; }

 private:
  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
  bool cleanEndings_ = true;
};

// The lines of a reply, one per row, for assertion messages.
std::string Joined(const std::vector<std::string>& lines);
// The lines of a reply that start with a prefix.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);
// The value of "key=value" in a reply.
std::string ValueOf(const std::vector<std::string>& lines, const std::string& key);
// Splits a line at tabs.
std::vector<std::string> Columns(const std::string& line);

class TQueryServer {
 public:
  static constexpr const char* kSuperName = "root";
  static constexpr const char* kSuperPassword = "rootpw";

  explicit TQueryServer(const TServerSeed& seed = {});
  TVoiceServer& Voice() { return voice_; }
  TServerProcess& Process() { return voice_.Process(); }
  int QueryPort() { return voice_.Process().QueryPort(); }
  uint16_t VoicePort() const { return voice_.Port(); }
  int ServerID() const { return voice_.ServerID(); }
  void AddSuperAdmin(const std::string& name, const std::string& password);
  bool Start();

  // A greeted connection; with super, also selected and logged in as the superadmin.
  std::unique_ptr<TQueryClient> Connect();
  std::unique_ptr<TQueryClient> ConnectSuper(bool select = true);

 private:
  TVoiceServer voice_;
};

}  // namespace vx::testing
