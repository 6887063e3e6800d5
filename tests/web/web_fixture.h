// A voxmere-server process with a seeded virtual server, accounts of it and a
// superadmin, and an HTTP client for its web administration on loopback.
#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <string>

#include "harness/voice_server.h"

namespace vx::testing {

// One answer, with the headers the tests look at.
struct THttpAnswer {
  int Status = 0;
  std::string Body;
  std::string Location;
  std::string SetCookie;
  std::string ContentType;
  httplib::Headers Headers;
};

// A browser-like client: keeps the session cookie it was given and the form token of the last page that
// held one, never follows redirects. Connects from sourceIP (another loopback address) when given, to
// serverIP.
class TWebClient {
 public:
  explicit TWebClient(int port, const std::string& sourceIP = "", const std::string& serverIP = "127.0.0.1");
  THttpAnswer Get(const std::string& path, const httplib::Headers& extra = {});
  THttpAnswer Head(const std::string& path);
  // Posts as a form of this site does: with the site's Origin (unless extra names one) and the form token
  // (unless the form has one).
  THttpAnswer Post(const std::string& path, const httplib::Params& form, const httplib::Headers& extra = {});
  // Posts exactly the form and headers given (and the cookie).
  THttpAnswer PostAsIs(const std::string& path, const httplib::Params& form, const httplib::Headers& extra = {});
  // Posts to login.vxcmd; true when it led to index.html, whose form token is then kept.
  bool LoginSuper(const std::string& name, const std::string& password);
  bool LoginServer(int udpPort, const std::string& name, const std::string& password) {
    return LoginServer(std::to_string(udpPort), name, password);
  }
  bool LoginServer(const std::string& udpPort, const std::string& name, const std::string& password);
  // The site's own origin, "http://<serverIP>:<port>".
  std::string Origin() const { return "http://" + host_ + ":" + std::to_string(port_); }
  std::string Cookie;  // "VXSESSION=..." or empty
  std::string Token;   // the form token of the last page that held one

 private:
  THttpAnswer Take(const httplib::Result& result);
  bool LoggedInTo(const THttpAnswer& login);
  std::string host_;
  int port_;
  httplib::Client client_;
};

// The form field of the form token.
inline constexpr char kFormToken[] = "FORMTOKEN";

// Sends the bytes on a new connection to 127.0.0.1:port and returns everything the server answered;
// from sourceIP (a loopback address such as 127.0.0.2) when given.
std::string RawRequest(int port, const std::string& bytes, const std::string& sourceIP = "");

// The text of a box the answer redirects to ("" when it is no box redirect): the decoded value of the
// error_text / ok_text / choice_text parameter.
std::string BoxText(const THttpAnswer& answer);

class TWebServer : public TVoiceServer {
 public:
  TWebServer();
  int HttpPort() { return Process().HttpPort(); }
  // Stores the accounts the web suites log in with (server admin "admin", plain "player", superadmin
  // "root"; each password is the name followed by "pw"), then starts the server. False when it did not start.
  bool StartWithAccounts();
};

}  // namespace vx::testing
