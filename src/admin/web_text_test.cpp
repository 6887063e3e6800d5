#include "admin/web_text.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(WebText, HtmlEscapeCoversQuotesAndAmpersand) {
  EXPECT_EQ(HtmlEscape("<script>alert(\"x\")</script>&'"), "&lt;script&gt;alert(&#34;x&#34;)&lt;/script&gt;&amp;&#39;");
  EXPECT_EQ(HtmlEscape("plain text"), "plain text");
}

TEST(WebText, UrlEncodeRoundTripsEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string encoded = UrlEncode(all);
  EXPECT_EQ(encoded.find_first_of("\r\n &?=#"), std::string::npos);
  EXPECT_EQ(UrlDecode(encoded), all);
  EXPECT_EQ(UrlEncode("a b\r\nLocation: x"), "a%20b%0D%0ALocation%3A%20x");
  EXPECT_EQ(UrlDecode("%zz%4"), "%zz%4");  // malformed sequences stay
}

TEST(WebText, SameSiteUrlAcceptsOnlyLocalRelativePaths) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"index.html", "index.html"},
      {"/server.html?clientid=3&client=a", "/server.html?clientid=3&client=a"},
      {"", "index.html"},
      {"http://evil.example/", "index.html"},
      {"//evil.example/x", "index.html"},
      {"javascript:alert(1)", "index.html"},
      {"JaVaScRiPt:alert(1)", "index.html"},
      {"/\\evil.example", "index.html"},
      {"index.html\r\nSet-Cookie: x=1", "index.html"},
      {"a b.html", "index.html"},
      {"x\"onmouseover=1", "index.html"},
      {"page.html?u=http://x", "page.html?u=http://x"},  // a scheme only counts before the path
  };
  for (auto& c : cases) EXPECT_EQ(SameSiteUrl(c.in), c.out) << c.in;
}

TEST(WebText, RefererMustNameThisHost) {
  EXPECT_EQ(RefererUrl("http://127.0.0.1:8080/server.html?a=1#top", "127.0.0.1:8080"), "/server.html?a=1");
  EXPECT_EQ(RefererUrl("http://evil.example/server.html", "127.0.0.1:8080"), "index.html");
  EXPECT_EQ(RefererUrl("http://127.0.0.1:8080.evil/x", "127.0.0.1:8080"), "index.html");
  EXPECT_EQ(RefererUrl("ftp://127.0.0.1:8080/x", "127.0.0.1:8080"), "index.html");
  EXPECT_EQ(RefererUrl("", "127.0.0.1:8080"), "index.html");
  EXPECT_EQ(RefererUrl("http://h/x", ""), "index.html");
}

TEST(WebText, OnlyTheSitesOwnOriginCounts) {
  const char* host = "127.0.0.1:8080";
  struct {
    const char* origin;
    const char* referer;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:8080", "", true},
      {"https://127.0.0.1:8080", "", true},  // behind a TLS-terminating proxy
      {"HTTP://127.0.0.1:8080", "", true},
      {"", "http://127.0.0.1:8080/sclients.html?x=1", true},
      {"", "http://127.0.0.1:8080", true},
      {"http://attacker.example", "http://127.0.0.1:8080/index.html", false},  // the Origin decides
      {"http://127.0.0.1:8081", "", false},                                    // another port is another site
      {"http://127.0.0.1", "", false},
      {"http://127.0.0.1:8080.attacker.example", "", false},
      {"http://127.0.0.1:8080@attacker.example", "", false},
      {"", "http://attacker.example/?http://127.0.0.1:8080/", false},
      {"null", "http://127.0.0.1:8080/index.html", false},
      {"", "", false},
      {"ftp://127.0.0.1:8080", "", false},
      {"127.0.0.1:8080", "", false},
  };
  for (auto& c : cases) EXPECT_EQ(SameOriginRequest(c.origin, c.referer, host), c.same) << c.origin << " " << c.referer;
  // Host names compare without regard to case; a sibling host is another site; default ports are no port.
  EXPECT_TRUE(SameOriginRequest("https://Admin.Example.org", "", "admin.example.org"));
  EXPECT_FALSE(SameOriginRequest("https://www.example.org", "", "admin.example.org"));
  EXPECT_TRUE(SameOriginRequest("http://admin.example.org:80", "", "admin.example.org"));
  EXPECT_TRUE(SameOriginRequest("https://admin.example.org", "", "admin.example.org:443"));
  EXPECT_TRUE(SameOriginRequest("http://[::1]:8080", "", "[::1]:8080"));
  EXPECT_FALSE(SameOriginRequest("http://127.0.0.1:8080", "", ""));
}

TEST(WebText, ControlCharactersAreFound) {
  for (const char* text : {"a\nb", "\r", "tab\there", "\x7f", "x\x1b[31m"})
    EXPECT_TRUE(HasControlCharacter(text)) << text;
  EXPECT_FALSE(HasControlCharacter("admin@example.org, Grüße ~"));
  EXPECT_TRUE(HasControlCharacter(std::string("a\0b", 3)));
}

TEST(WebText, LogSafeEscapesControlCharacters) {
  EXPECT_EQ(LogSafe("a\r\nb\tc\\d\x7f"), "a\\x0D\\x0Ab\\x09c\\\\d\\x7F");
  EXPECT_EQ(LogSafe("Grüße"), "Grüße");
}

}  // namespace
}  // namespace vx
