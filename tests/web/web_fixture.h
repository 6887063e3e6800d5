// A voxmere-server process with a seeded virtual server, accounts of it and a
// superadmin, and an HTTP client for its web administration on loopback.
#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <string>

#include "voice_server.h"

namespace vx::test {

// One answer, with the headers the tests look at.
struct THttpAnswer {
  int Status = 0;
  std::string Body;
  std::string Location;
  std::string SetCookie;
  std::string ContentType;
  httplib::Headers Headers;
};

// A browser-like client: keeps the session cookie it was given, never follows redirects.
class TWebClient {
 public:
  explicit TWebClient(int port);
  THttpAnswer Get(const std::string& path, const httplib::Headers& extra = {});
  THttpAnswer Head(const std::string& path);
  THttpAnswer Post(const std::string& path, const httplib::Params& form, const httplib::Headers& extra = {});
  // Posts to login.vxcmd; true when it led to index.html.
  bool LoginSuper(const std::string& name, const std::string& password);
  bool LoginServer(int udpPort, const std::string& name, const std::string& password) {
    return LoginServer(std::to_string(udpPort), name, password);
  }
  bool LoginServer(const std::string& udpPort, const std::string& name, const std::string& password);
  std::string Cookie;  // "VXSESSION=..." or empty

 private:
  THttpAnswer Take(const httplib::Result& result);
  httplib::Client client_;
};

// Sends the bytes on a new connection to 127.0.0.1:port and returns everything the server answered;
// from sourceIP (a loopback address such as 127.0.0.2) when given.
std::string RawRequest(int port, const std::string& bytes, const std::string& sourceIP = "");

// The text of a box the answer redirects to ("" when it is no box redirect): the decoded value of the
// error_text / ok_text / choice_text parameter.
std::string BoxText(const THttpAnswer& answer);

class TWebServer : public TVoiceServer {
 public:
  TWebServer();
  // A superadmin account, stored before Start.
  void AddSuperAdmin(const std::string& name, const std::string& password);
  int HttpPort() { return Process().HttpPort(); }
  // Stores the accounts the web suites log in with (server admin "admin", plain "player", superadmin
  // "root"; each password is the name followed by "pw"), then starts the server. False when it did not start.
  bool StartWithAccounts();
};

}  // namespace vx::test
