#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_files.h"

namespace vx {
namespace {

std::string TempPath() {
  char tmpl[] = "/tmp/vxiniXXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  std::filesystem::remove(tmpl);
  return tmpl;
}

TEST(IniFile, CaseInsensitiveAndTypedReads) {
  std::string path = TempPath();
  std::ofstream(path) << "; comment\n[Main Config]\nHTTPServer Port=abc\nTCPQueryPort= 4000 \nFlag=2\nName= x \n";
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("main config", "httpserver port", 14534), 14534);  // not a number: default
  EXPECT_EQ(ini.ReadInteger("MAIN CONFIG", "tcpqueryport", 0), 4000);
  EXPECT_TRUE(ini.ReadBool("Main Config", "Flag", false));
  EXPECT_EQ(ini.ReadString("Main Config", "Name", ""), " x ");
  EXPECT_EQ(ini.ReadString("Other", "Name", "def"), "def");
  std::filesystem::remove(path);
}

TEST(IniFile, KeepsUnknownKeysOrderAndComments) {
  std::string path = TempPath();
  std::ofstream(path) << "; top\n[A]\nz=1\nUnknown=keep me\n\n[B]\nk=v\n";
  {
    TIniFile ini(path);
    ini.WriteInteger("a", "Z", 5);
    ini.WriteString("A", "new", "n");
    ini.WriteString("C", "c", "3");
    ini.DeleteKey("B", "K");
    ASSERT_TRUE(ini.UpdateFile());
  }
  EXPECT_EQ(testing::ReadFile(path), "; top\n[A]\nz=5\nUnknown=keep me\nnew=n\n\n[B]\n\n[C]\nc=3\n");
  TIniFile again(path);
  EXPECT_EQ(again.ReadString("A", "unknown", ""), "keep me");
  EXPECT_FALSE(again.ValueExists("B", "k"));
  std::filesystem::remove(path);
}

TEST(IniFile, MissingFileIsEmptyAndLoaded) {
  TIniFile ini("/tmp/definitely/not/here.ini");
  EXPECT_TRUE(ini.Loaded());
  EXPECT_EQ(ini.ReadInteger("x", "y", 7), 7);
  EXPECT_FALSE(ini.UpdateFile());
}

TEST(IniFile, NoWrittenValueStartsALine) {
  struct {
    std::string value;
    std::string stored;
  } cases[] = {
      {"a\n[Metrics]\nEnabled=1", "a"},
      {"a\r[Metrics]\rEnabled=1", "a"},
      {"a\r\n[Metrics]\r\nEnabled=1", "a"},
      {"\n[Metrics]", ""},
      {"a\x0b[Metrics]", "a"},
      {"a\x0c[Metrics]", "a"},
      {"a\x7f[Metrics]", "a"},
      {std::string("a\0[Metrics]", 11), "a"},
      {"tab\tkept", "tab\tkept"},
  };
  for (auto& c : cases) {
    std::string path = TempPath();
    std::ofstream(path) << "[WebPost]\nAdminEmail=old\n";
    {
      TIniFile ini(path);
      ini.WriteString("WebPost", "AdminEmail", c.value);
      ini.WriteString("WebPost", "PostURL", c.value);
      ini.WriteString("New\nSection", "Key\r\nOther=1", c.value);
      ASSERT_TRUE(ini.UpdateFile());
    }
    TIniFile again(path);
    EXPECT_EQ(again.ReadString("WebPost", "AdminEmail", "?"), c.stored);
    EXPECT_EQ(again.ReadString("WebPost", "PostURL", "?"), c.stored);
    EXPECT_EQ(again.ReadString("New", "Key", "?"), c.stored);
    // Nothing else appeared: no section or key of the value's own.
    EXPECT_FALSE(again.SectionExists("Metrics"));
    EXPECT_FALSE(again.SectionExists("Section"));
    EXPECT_EQ(again.ReadSection("WebPost"), (std::vector<std::string>{"AdminEmail", "PostURL"}));
    EXPECT_EQ(again.ReadSection("New"), std::vector<std::string>{"Key"});
    const std::string text = testing::ReadFile(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::filesystem::remove(path);
  }
}

TEST(IniFile, UnreadablePathIsNotLoadedAndNeverReplaced) {
  std::string dir = TempPath();
  std::filesystem::create_directory(dir);
  TIniFile ini(dir);
  EXPECT_FALSE(ini.Loaded());
  ini.WriteString("debug", "MessageTypes", "LMTALL");
  EXPECT_FALSE(ini.UpdateFile());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  std::filesystem::remove_all(dir);
}

TEST(IniFile, RewriteKeepsModeAndSymbolicLink) {
  std::string real = TempPath(), link = TempPath();
  std::ofstream(real) << "[DBEXPRESS]\nPassword=secret\n";
  chmod(real.c_str(), 0600);
  std::filesystem::create_symlink(real, link);
  {
    TIniFile ini(link);
    ini.WriteString("Spam", "in_seconds", "2");
    ASSERT_TRUE(ini.UpdateFile());
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testing::ReadFile(real), "[DBEXPRESS]\nPassword=secret\n\n[Spam]\nin_seconds=2\n");
  struct stat st {};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove(link);
  std::filesystem::remove(real);
}

}  // namespace
}  // namespace vx
