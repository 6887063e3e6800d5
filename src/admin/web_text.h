// Text forms of the web administration: HTML escaping, URL encoding, the
// same-site check of redirect targets and log-safe texts. Pure functions, any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace vx {

// & < > " ' written as character references, so a value can sit in element text and in quoted attributes.
std::string HtmlEscape(std::string_view text);
// Every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~) as %XX.
std::string UrlEncode(std::string_view text);
// %XX and '+' (blank) decoded; a malformed % sequence is kept as it is.
std::string UrlDecode(std::string_view text);

// A redirect or link target that stays on this site: a relative path with an optional query
// ("index.html", "/server.html?x=1"), made of printable ASCII without backslashes, without a scheme and
// not starting with "//". Anything else (and the empty text) gives "index.html".
std::string SameSiteUrl(std::string_view url);
// The Referer as a same-site target: an absolute URL counts only when its host (with port) equals host;
// its path and query are then checked by SameSiteUrl. Anything else gives "index.html".
std::string RefererUrl(std::string_view referer, std::string_view host);
// Whether a request comes from this site's own pages: the authority (host and port) of the Origin, or of
// the Referer when the request has no Origin, equals the Host header, without regard to case, a scheme's
// default port the same as none. Schemes http and https both count, since a TLS-terminating proxy makes
// the browser's scheme differ from ours. "null", no header at all, and anything malformed are foreign.
bool SameOriginRequest(std::string_view origin, std::string_view referer, std::string_view host);
// Whether the text holds a control character (below 0x20, or 0x7f), the tab included.
bool HasControlCharacter(std::string_view text);

// Control characters (below 0x20 and 0x7f) written as \xHH, backslash as \\, so an outside value can never
// start a new log line or hide text.
std::string LogSafe(std::string_view text);

}  // namespace vx
