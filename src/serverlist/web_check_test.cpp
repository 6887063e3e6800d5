#include "serverlist/web_check.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(WebCheck, SplitsAtBreaksInAnyCase) {
  EXPECT_EQ(SplitPageLines("Name=x<br>IP=1.2.3.4<BR>Port=5<bR>\nlast"),
            (std::vector<std::string>{"Name=x", "IP=1.2.3.4", "Port=5", "", "last"}));
  EXPECT_EQ(SplitPageLines("IP=1.2.3.4"), (std::vector<std::string>{"IP=1.2.3.4"}));
}

TEST(WebCheck, ExternalAddress) {
  struct {
    std::vector<std::string> lines;
    std::optional<std::string> address;
  } cases[] = {
      {{"Name=x", "IP=203.0.113.7", "IP=1.1.1.1"}, "203.0.113.7"},
      {{"ip= 203.0.113.7 "}, "203.0.113.7"},
      {{"IP=2001:db8::1"}, "2001:db8::1"},
      {{"IPX=1.2.3.4"}, std::nullopt},
      {{"IP=<script>"}, std::nullopt},
      {{"IP=1.2.3.4\x1b[2J"}, std::nullopt},
      {{std::string("IP=1.2.3.4\0junk", 15)}, std::nullopt},  // the text after a NUL would pass unseen
      {{"IP=" + std::string(100, '1')}, std::nullopt},
      {{"IP="}, std::nullopt},
      {{}, std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(ExternalAddress(c.lines), c.address) << (c.lines.empty() ? "" : c.lines[0]);
}

TEST(WebCheck, DisabledReportsNoLinesWithoutARequest) {
  std::atomic<int> done{-1};
  bool failed = false;
  {
    TWebCheck check(
        false, "http://127.0.0.1:1/", [&](const std::vector<std::string>& lines) { done = lines.size(); },
        [&] { failed = true; });
    check.Start();
    while (!check.Finished()) std::this_thread::yield();
  }
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace vx
