// The /metrics document of the web server: the process's, every running
// virtual server's and the administration ports' counters in the text
// exposition format, for a monitoring system to scrape.
//
// Access ([Metrics] of server.ini): off unless Enabled; then only peers whose
// address AllowFrom lists, and, when a Token is set, only requests carrying
// "Authorization: Bearer <Token>" (compared in constant time). Without a
// Token a request that came through a reverse proxy is refused: there every
// request has the proxy's address, so the address list would let anyone in.
// No web login is involved, and the document holds no names, addresses or
// passwords: only numbers, labelled by server id and UDP port.
//
// Threads: everything here runs on a web worker thread and may run on several
// at once. Collecting takes no lock of the voice relay: each server's figures
// come from TServerAdmin::Status(false) (server_admin.h), which reads relaxed
// atomic counters (the transport's without its rate counters, whose locks the
// relay takes) while the server cannot stop, and copies the server's settings
// and ban count under their own short locks, each held for a copy only.
#pragma once

#include <cstddef>
#include <string>

namespace vx {

struct TSettings;

enum class TMetricsAccess {
  Allowed,
  Disabled,        // 404: the document does not exist
  AddressRefused,  // 403
  TokenRefused,    // 401 with "WWW-Authenticate: Bearer"
};

// Whether the address is in the list: entries separated by commas or blanks, each an address
// ("127.0.0.1", "::1"), a prefix ("10.0.0.0/8", "fd00::/8") or "*" for any. IPv4 addresses seen as
// IPv6 ("::ffff:10.1.2.3") match IPv4 entries. Unparsable entries match nothing.
bool AddressAllowed(const std::string& list, const std::string& address);
// Whether an Authorization header value is "Bearer <token>" (scheme in any case) for exactly this token;
// the comparison takes the same time wherever the values differ. An empty token never matches.
bool BearerTokenMatches(const std::string& token, const std::string& authorization);
// viaProxy: the request carries a header that a reverse proxy adds (Forwarded, X-Forwarded-For, X-Real-IP).
TMetricsAccess CheckMetricsAccess(const TSettings& settings, const std::string& remoteAddr,
                                  const std::string& authorization, bool viaProxy);

// The whole document; webSessions is the web server's count of open sessions.
std::string MetricsDocument(size_t webSessions);

}  // namespace vx
