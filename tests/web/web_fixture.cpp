/*
 * Drives the web administration over loopback for the tests. Requests made through the client end
 * in one place that copies the response and updates the stored cookie and form token, so each
 * request depends on the ones before it. Logins build on the form post and then load the landing
 * page to pick up the session's token. Raw requests bypass the client and its state and work on a
 * plain socket.
 */
#include "web_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vx::testing {

TWebClient::TWebClient(int port, const std::string& sourceIP, const std::string& serverIP)
    : host_(serverIP), port_(port), client_(serverIP, port) {
  if (!sourceIP.empty())
    client_.set_socket_options([sourceIP](int fd) {
      // Runs on each new socket before it connects. The port stays 0, so the system picks a free
      // one and repeated connections from one address do not collide.
      sockaddr_in source{};
      source.sin_family = AF_INET;
      if (inet_pton(AF_INET, sourceIP.c_str(), &source.sin_addr) != 1 ||
          bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0)
        throw std::runtime_error("cannot bind to " + sourceIP);
    });
  client_.set_keep_alive(false);
  // A followed redirect would hide the 302 whose Location and Set-Cookie are read below.
  client_.set_follow_location(false);
  client_.set_connection_timeout(10);
  client_.set_read_timeout(30);
}

// Without a response the answer keeps Status 0, and Cookie and Token stay as they were.
THttpAnswer TWebClient::Take(const httplib::Result& result) {
  THttpAnswer answer;
  if (!result) return answer;
  answer.Status = result->status;
  answer.Body = result->body;
  answer.Location = result->get_header_value("Location");
  answer.SetCookie = result->get_header_value("Set-Cookie");
  answer.ContentType = result->get_header_value("Content-Type");
  answer.Headers = result->headers;
  if (!answer.SetCookie.empty()) {
    // Drops the attributes: "VXSESSION=ab; Path=/" is kept as "VXSESSION=ab". An empty value means
    // the session ended, so no cookie is sent afterwards.
    std::string pair = answer.SetCookie.substr(0, answer.SetCookie.find(';'));
    Cookie = pair == "VXSESSION=" ? "" : pair;
  }
  const std::string field = "name=\"" + std::string(kFormToken) + "\" value=\"";
  size_t at = answer.Body.find(field);
  // A page without the field leaves the earlier token in place.
  if (at != std::string::npos) {
    at += field.size();
    Token = answer.Body.substr(at, answer.Body.find('"', at) - at);
  }
  return answer;
}

THttpAnswer TWebClient::Get(const std::string& path, const httplib::Headers& extra) {
  httplib::Headers headers = extra;
  if (!Cookie.empty()) headers.emplace("Cookie", Cookie);
  return Take(client_.Get(path.c_str(), headers));
}

THttpAnswer TWebClient::Head(const std::string& path) {
  httplib::Headers headers;
  if (!Cookie.empty()) headers.emplace("Cookie", Cookie);
  return Take(client_.Head(path.c_str(), headers));
}

THttpAnswer TWebClient::Post(const std::string& path, const httplib::Params& form, const httplib::Headers& extra) {
  httplib::Headers headers = extra;
  if (headers.find("Origin") == headers.end()) headers.emplace("Origin", Origin());
  httplib::Params fields = form;
  // A token field already in the form wins, even an empty one.
  if (!Token.empty() && fields.find(kFormToken) == fields.end()) fields.emplace(kFormToken, Token);
  return PostAsIs(path, fields, headers);
}

THttpAnswer TWebClient::PostAsIs(const std::string& path, const httplib::Params& form, const httplib::Headers& extra) {
  httplib::Headers headers = extra;
  if (!Cookie.empty()) headers.emplace("Cookie", Cookie);
  return Take(client_.Post(path.c_str(), headers, form));
}

// Judges a login by its redirect alone, since a refused one also answers 302.
bool TWebClient::LoggedInTo(const THttpAnswer& login) {
  if (login.Location != "/index.html") return false;
  Get("/index.html");  // the page a browser lands on, with the session's form token
  return true;
}

bool TWebClient::LoginSuper(const std::string& name, const std::string& password) {
  return LoggedInTo(Post("/login.vxcmd", {{"superadmin", "1"}, {"username", name}, {"password", password}}));
}

bool TWebClient::LoginServer(const std::string& udpPort, const std::string& name, const std::string& password) {
  return LoggedInTo(Post("/login.vxcmd", {{"serverport", udpPort}, {"username", name}, {"password", password}}));
}

std::string RawRequest(int port, const std::string& bytes, const std::string& sourceIP) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  if (!sourceIP.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (inet_pton(AF_INET, sourceIP.c_str(), &source.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
      close(fd);
      return {};
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

std::string BoxText(const THttpAnswer& answer) {
  for (const char* key : {"error_text=", "ok_text=", "choice_text="}) {
    size_t pos = answer.Location.find(key);
    if (pos == std::string::npos) continue;
    pos += std::string(key).size();
    size_t end = answer.Location.find('&', pos);
    // For "/error_box.html?error_text=a+b&x=1" pos is 27 and end 30, giving "a+b", decoded to "a
    // b". Without a '&' the length exceeds the string and substr stops at its end.
    return httplib::detail::decode_url(answer.Location.substr(pos, end - pos), true);
  }
  return {};
}

TWebServer::TWebServer() = default;

// Further accounts can be added before this call, as Start comes last.
bool TWebServer::StartWithAccounts() {
  AddAccount("admin", "adminpw", true);
  AddAccount("player", "playerpw", false);
  AddSuperAdmin("root", "rootpw");
  return Start();
}

}  // namespace vx::testing
