#include "admin/web_template_engine.h"

#include <gtest/gtest.h>

#include <map>

namespace vx {
namespace {

TEST(TemplateEngine, ReplacesValuesAndBlocksWithoutRegardToCase) {
  TPageValues v;
  v.Set("SERVERNAME", "A<B>");
  v.SetBlock("COMMENT_ON_X", "<!--");
  v.SetBlock("COMMENT_OFF_X", "-->");
  v.Set("EMPTY", "");
  EXPECT_EQ(v.Apply("[%%servername%%|%%ServerName%%] %!COMMENT_ON_X!%hidden%!comment_off_x!% %%EMPTY%%."),
            "[A&lt;B&gt;|A&lt;B&gt;] <!--hidden--> .");
}

TEST(TemplateEngine, UnknownPlaceholdersStayAsWritten) {
  TPageValues v;
  v.Set("A", "1");
  EXPECT_EQ(v.Apply("%%UNKNOWN%% %!LIST!% 100% %%A%% %% %%A% %!A!%"), "%%UNKNOWN%% %!LIST!% 100% 1 %% %%A% %!A!%");
}

TEST(TemplateEngine, InsertedValuesAreNeverScannedAgain) {
  TPageValues v;
  v.Set("NAME", "%%SECRET%%");
  v.Set("SECRET", "leak");
  v.SetMarkup("LINK", "<a href=\"x?id=%%SECRET%%\">");
  EXPECT_EQ(v.Apply("%%NAME%% %%LINK%%"), "%%SECRET%% <a href=\"x?id=%%SECRET%%\">");
  // A value that closes a placeholder started in the template does not join with it.
  v.Set("HALF", "SECRET%%");
  EXPECT_EQ(v.Apply("%%%%HALF%%"), "%%SECRET%%");
}

TEST(TemplateEngine, BlocksAreBuiltOnlyWhenUsedAndOnce) {
  TPageValues v;
  int built = 0;
  v.SetBlockBuilder("LIST", [&] {
    ++built;
    return std::string("<li>%%A%%</li>");
  });
  v.Set("A", "x");
  EXPECT_EQ(v.Apply("no list here"), "no list here");
  EXPECT_EQ(built, 0);
  EXPECT_EQ(v.Apply("%!LIST!%%!list!%"), "<li>%%A%%</li><li>%%A%%</li>");
  EXPECT_EQ(built, 1);
}

TEST(TemplateEngine, OutputIsBounded) {
  TPageValues v;
  v.SetMarkup("BIG", std::string(1000, 'x'));
  std::string page;
  for (int i = 0; i < 100; ++i) page += "%%BIG%%";
  EXPECT_EQ(v.Apply(page, 5000).size(), 5000u);
}

TEST(TemplateEngine, IncludesExpandNestedAndStopAtDepth) {
  std::map<std::string, std::string> files = {{"footer.html", "<footer>%%INCLUDE%copy.html%</footer>"},
                                              {"copy.html", "(c)"},
                                              {"self.html", "x%%INCLUDE%self.html%"}};
  auto load = [&](const std::string& name) {
    auto it = files.find(name);
    return it == files.end() ? std::string() : it->second;
  };
  EXPECT_EQ(ExpandIncludes("a%%INCLUDE%footer.html%b", load), "a<footer>(c)</footer>b");
  EXPECT_EQ(ExpandIncludes("a%%include%footer.html%b", load), "a%%include%footer.html%b");
  EXPECT_EQ(ExpandIncludes("a%%INCLUDE%missing.html%b", load), "ab");
  EXPECT_EQ(ExpandIncludes("a%%INCLUDE%no-close", load), "a%%INCLUDE%no-close");
  EXPECT_EQ(ExpandIncludes("%%INCLUDE%self.html%", load), std::string(kMaxIncludeDepth, 'x'));
}

}  // namespace
}  // namespace vx
