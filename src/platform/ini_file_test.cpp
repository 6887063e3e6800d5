#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vx {
namespace {

std::string TempPath() {
  char tmpl[] = "/tmp/vxiniXXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  std::filesystem::remove(tmpl);
  return tmpl;
}

std::string ReadAll(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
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
  EXPECT_EQ(ReadAll(path), "; top\n[A]\nz=5\nUnknown=keep me\nnew=n\n\n[B]\n\n[C]\nc=3\n");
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

}  // namespace
}  // namespace vx
