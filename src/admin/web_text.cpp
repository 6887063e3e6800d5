#include "admin/web_text.h"

#include "platform/text_utils.h"

namespace vx {

namespace {
const char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UrlEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string SameSiteUrl(std::string_view url) {
  const std::string fallback = "index.html";
  if (url.empty() || url.size() > 2048) return fallback;
  for (unsigned char c : url)
    if (c < 0x21 || c > 0x7e || c == '\\' || c == '"' || c == '<' || c == '>' || c == '\'') return fallback;
  if (url.size() >= 2 && url[0] == '/' && url[1] == '/') return fallback;
  // A ':' before the first '/', '?' or '#' would make a scheme ("javascript:", "http:").
  size_t end = url.find_first_of("/?#");
  if (url.substr(0, end).find(':') != std::string_view::npos) return fallback;
  return std::string(url);
}

std::string RefererUrl(std::string_view referer, std::string_view host) {
  const std::string fallback = "index.html";
  size_t scheme = referer.find("://");
  if (scheme == std::string_view::npos) return fallback;
  std::string_view protocol = referer.substr(0, scheme);
  if (protocol != "http" && protocol != "https") return fallback;
  std::string_view rest = referer.substr(scheme + 3);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (host.empty() || authority != host) return fallback;
  if (slash == std::string_view::npos) return fallback;
  std::string_view path = rest.substr(slash);
  size_t hash = path.find('#');
  return SameSiteUrl(path.substr(0, hash));
}

namespace {

// "host:80" of an http origin is "host", as is "host:443" of an https one.
std::string_view WithoutDefaultPort(std::string_view authority, std::string_view scheme) {
  std::string_view port = scheme == "https" ? ":443" : ":80";
  if (authority.ends_with(port)) authority.remove_suffix(port.size());
  return authority;
}

}  // namespace

bool SameOriginRequest(std::string_view origin, std::string_view referer, std::string_view host) {
  std::string_view url = origin.empty() ? referer : origin;
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || host.empty()) return false;
  const std::string scheme = LowerCase(url.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = url.substr(schemeEnd + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A Referer's path may be anything; the authority must be a plain host[:port].
  if (authority.empty() || authority.find_first_of("@\\ ") != std::string_view::npos) return false;
  return SameText(WithoutDefaultPort(authority, scheme), WithoutDefaultPort(host, scheme));
}

bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string LogSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace vx
