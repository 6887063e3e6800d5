// The external-address check of the console: a page of the test on
// 127.0.0.1 plays the outside service.
#include <gtest/gtest.h>

#include "harness/voice_server.h"
#include "local_endpoints.h"

namespace vx::testing {
namespace {

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Polls standard output of the process for text.
bool WaitForStdout(TServerProcess& p, const std::string& text, size_t count = 1) {
  // 600 rounds of 100 ms, so the wait gives up after about a minute.
  for (int i = 0; i < 600; ++i) {
    if (Count(p.Stdout(), text) >= count) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Turns detection on and names the page; the tests call it before Start().
void CheckAt(TServerProcess& p, const std::string& url) {
  p.SetIni("Main Config", "ExternalIPDectection", "1");
  p.SetIni("Main Config", "ExternalIPCheckURL", url);
}

TEST(WebCheck, ExternalAddressIsPrintedAndLoggedAndUpdatedOnSigusr1) {
  THttpEndpoint endpoint("Name=test<BR>IP=203.0.113.9<br>Port=8767");
  TVoiceServer server;
  auto& p = server.Process();
  CheckAt(p, endpoint.Url("/redirect"));  // redirects are followed
  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_TRUE(WaitForStdout(p, "  203.0.113.9  (External IP)\n")) << p.Stdout() << server.Log();
  ASSERT_TRUE(p.WaitForLog(",ALL,Info,frmMain,\tExternal IP: 203.0.113.9\n"));
  std::string out = p.Stdout();
  // The list is printed again, the local addresses first.
  EXPECT_EQ(Count(out, "Your Ip's:\n"), 2u) << out;
  // rfind gives the second heading, so the first external line must come after the start of the
  // reprinted list.
  EXPECT_LT(out.rfind("Your Ip's:\n"), out.find("(External IP)"));

  p.Signal(SIGUSR1);  // "Update IP's"
  ASSERT_TRUE(WaitForStdout(p, "(External IP)", 2)) << p.Stdout();
  // One fetch at the start and one for the signal. Each also leaves a "/redirect" request, which
  // this count skips.
  EXPECT_EQ(endpoint.RequestsTo("/page").size(), 2u);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.Log().find("unable to detect external ip"), std::string::npos);
}

TEST(WebCheck, FailuresLogOneLineAndChangeNothing) {
  // Only "/page" serves this text. "/huge" and the local file do hold a valid address, so those
  // cases fail for the size or the redirect and not for want of an address.
  THttpEndpoint endpoint("Name=test<br>IP=not-an-address");
  // The page times out (5 s), is missing, names no address, is oversized, or redirects off the web.
  TTempDir files;
  WriteFile(files.Path() / "ip.txt", "IP=203.0.113.9");
  const std::string toFile = "/to-file?path=" + (files.Path() / "ip.txt").string();
  for (const std::string& path :
       {std::string("/hang"), std::string("/missing"), std::string("/page"), std::string("/huge"), toFile}) {
    // A new server for each path keeps the counts of one below tied to a single failure.
    TVoiceServer server;
    auto& p = server.Process();
    CheckAt(p, endpoint.Url(path));
    ASSERT_TRUE(server.Start()) << server.Log();
    // For "/hang" this line has to come while the endpoint still holds the request, as the release
    // follows only after the loop.
    ASSERT_TRUE(p.WaitForLog(",ERROR,All,frmMain,\tunable to detect external ip\n")) << path;
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(Count(p.Stdout(), "Your Ip's:\n"), 1u) << path;
    EXPECT_EQ(Count(server.Log(), "unable to detect external ip"), 1u) << path;
    EXPECT_EQ(p.Stdout().find("(External IP)"), std::string::npos) << path;
  }
  endpoint.ReleaseHanging();
}

TEST(WebCheck, OffWithoutUrlOrWithoutDetection) {
  THttpEndpoint endpoint("IP=203.0.113.9");
  {
    TVoiceServer server;
    CheckAt(server.Process(), "");
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_TRUE(server.Process().WaitForLog(
        ",ALL,Info,frmMain,\texternal ip check is off: [Main Config] ExternalIPCheckURL is empty\n"));
    EXPECT_EQ(server.Stop(), 0);
  }
  {
    TVoiceServer server;
    CheckAt(server.Process(), endpoint.Url("/page"));
    // Has to follow CheckAt, which has just set the same key to 1.
    server.Process().SetIni("Main Config", "ExternalIPDectection", "0");
    ASSERT_TRUE(server.Start()) << server.Log();
    // Asks for an update as well, so neither the start nor the signal may cause a fetch.
    server.Process().Signal(SIGUSR1);
    EXPECT_EQ(server.Stop(), 0);
  }
  // Read after both servers have stopped, when no late request can still come from them.
  EXPECT_TRUE(endpoint.Requests().empty());
}

}  // namespace
}  // namespace vx::testing
