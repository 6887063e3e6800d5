#include "platform/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ini_file.h"
#include "platform/text_utils.h"
#include "support/test_files.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

using testing::TTempDir;

void WriteIni(const std::string& path, const std::string& types, const std::string& depths) {
  TIniFile ini(path);
  ini.WriteString("debug", "MessageTypes", types);
  ini.WriteString("debug", "MessageDepths", depths);
  ini.UpdateFile();
}

TEST(FormatArgs, ReplacesEveryOccurrenceInOrder) {
  struct Case {
    std::string format;
    TLogArgs args;
    std::string expected;
  } cases[] = {
      {"Stopping VirtualServer id:%1 with port:%2", {3, 8767}, "Stopping VirtualServer id:3 with port:8767"},
      {"%1 and %1", {"x"}, "x and x"},
      {"no args %1 %2", {}, "no args %1 %2"},
      {"%1", {"%1%2", "y"}, "%1y"},  // inserted text is not searched again for %1, but is for later ones
      {"%2 %1", {"a"}, "%2 a"},
      {"%10 %1", {"a"}, "a0 a"},
  };
  for (auto& c : cases) EXPECT_EQ(FormatArgs(c.format, c.args), c.expected) << c.format;
}

TEST(LogFilter, ConfigureAndIsEnabled) {
  TTempDir dir;
  struct Case {
    std::string types, depths;
    TLogMessageType type;
    TLogMessageDepth depth;
    bool enabled;
  } cases[] = {
      {"LMTERROR", "LMDALL", lmtWARNING, lmdInfo, false},
      {"LMTERROR", "LMDALL", lmtERROR, lmdProcedureInfo, true},
      {"LMTERROR", "LMDIMPORTANT", lmtERROR, lmdAll, false},
      {"LMTERROR", "LMDIMPORTANT", lmtERROR, lmdImportant, true},
      {"lmtdebug,lmtwarning", "lmdinfo lmdcommands", lmtWARNING, lmdCommands, true},
      {"LMTDEBUG", "LMDALL", lmtALL, lmdAll, false},  // ALL is an ordinary member
      {"LMTALL", "LMDUSEFULL", lmtDEBUG, lmdUsefull, true},
  };
  for (auto& c : cases) {
    std::string ini = dir / "server.ini";
    WriteIni(ini, c.types, c.depths);
    TLogFile log(dir / "server.log");
    log.Configure(ini, "debug");
    EXPECT_EQ(log.IsEnabled(c.type, c.depth), c.enabled) << c.types << " / " << c.depths;
  }
}

TEST(LogFilter, EmptySectionGetsDefaultsWritten) {
  TTempDir dir;
  TLogFile log(dir / "server.log");
  log.Configure(dir / "server.ini", "debug");
  TIniFile ini(dir / "server.ini");
  EXPECT_EQ(ini.ReadString("debug", "MessageTypes", ""), "LMTALL");
  EXPECT_EQ(ini.ReadString("debug", "MessageDepths", ""), "LMDALL");
  EXPECT_TRUE(log.IsEnabled(lmtDEBUG, lmdInfo));
  EXPECT_TRUE(log.IsEnabled(lmtALL, lmdImportant));
}

TEST(LogFile, BannersAndLineFormat) {
  TTempDir dir;
  {
    TLogFile log(dir / "server.log");
    log.Open();
    log.Log(lmtALL, lmdInfo, "server", "Server init initialized");
    log.LogFmt(lmtERROR, lmdAll, "SERVER", "x:%1", {42});
    // A name from the network cannot end the line and forge the next one.
    log.Log(lmtALL, lmdInfo, "AccessLog", "Nick: a\r\n01-01-26 00:00:00,ALL,Info,server,\tforged\x01");
  }
  auto lines = SplitLines(testing::ReadFile(dir / "server.log"));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[5].substr(17), ",ALL,Info,AccessLog,\tNick: a\\r\\n01-01-26 00:00:00,ALL,Info,server,\tforged\\x01");
  EXPECT_EQ(lines[0], std::string(63, '-'));
  EXPECT_EQ(lines[1].rfind("-------------- log started at ", 0), 0u);
  EXPECT_EQ(lines[1].size(), 30 + 14 + 14u);
  EXPECT_EQ(lines[3].substr(17), ",ALL,Info,server,\tServer init initialized");
  EXPECT_EQ(lines[3][2], '-');
  EXPECT_EQ(lines[4].substr(17), ",ERROR,All,SERVER,\tx:42");
  EXPECT_EQ(lines[7].rfind("--------------- log ended at ", 0), 0u);
  EXPECT_EQ(lines[8], std::string(63, '-'));
}

TEST(LogFile, AppendsAcrossRunsAndSurvivesUnwritableFile) {
  TTempDir dir;
  std::string path = dir / "server.log";
  { TLogFile(path).Open(); }
  { TLogFile(path).Open(); }
  EXPECT_EQ(SplitLines(testing::ReadFile(path)).size(), 12u);

  if (geteuid() == 0) GTEST_SKIP() << "root ignores file modes";
  chmod(path.c_str(), 0444);
  TLogFile log(path);
  log.Open();
  log.Log(lmtERROR, lmdAll, "x", "dropped");
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(SplitLines(testing::ReadFile(path)).size(), 12u);
}

TEST(LogFile, MissingDirectoryDropsEntriesQuietly) {
  TTempDir dir;
  TLogFile log(dir / "nodir/server.log");
  log.Open();
  log.Log(lmtERROR, lmdAll, "x", "dropped");
  EXPECT_FALSE(log.IsOpen());
  fs::create_directory(dir.Path() / "nodir");
  log.Log(lmtERROR, lmdAll, "x", "kept");  // the next entry tries again
  EXPECT_NE(testing::ReadFile(dir / "nodir/server.log").find("kept"), std::string::npos);
}

TEST(LogFile, LogMemoryIgnoresFilter) {
  TTempDir dir;
  std::string ini = dir / "server.ini";
  WriteIni(ini, "LMTERROR", "LMDIMPORTANT");
  TLogFile log(dir / "server.log");
  log.Configure(ini, "debug");
  log.LogMemory(lmtDEBUG, lmdInfo, "mem", nullptr, 0);
  log.Log(lmtDEBUG, lmdInfo, "mem", "filtered");
  std::string text = testing::ReadFile(dir / "server.log");
  EXPECT_NE(text.find("mem,\t !!! LogMemory not supported yet !!!"), std::string::npos);
  EXPECT_EQ(text.find("filtered"), std::string::npos);
}

TEST(LogFile, CreateLogFileConfiguresAndOpens) {
  TTempDir dir;
  WriteIni(dir / "server.ini", "LMTERROR", "LMDALL");
  auto log = CreateLogFile(dir / "server.ini", dir / "server.log");
  log->Log(lmtWARNING, lmdAll, "x", "dropped");
  log->Log(lmtERROR, lmdInfo, "x", "kept");
  auto lines = SplitLines(testing::ReadFile(dir / "server.log"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].rfind("-------------- log started at ", 0), 0u);
  EXPECT_EQ(lines[3].substr(17), ",ERROR,Info,x,\tkept");
}

TEST(LogFile, ReopenFollowsARotatedFile) {
  TTempDir dir;
  TLogFile log(dir / "server.log");
  log.Log(lmtALL, lmdInfo, "x", "before");
  fs::rename(dir / "server.log", dir / "server.log.1");
  log.Log(lmtALL, lmdInfo, "x", "still old");  // the open file moved with its name
  log.Reopen();
  log.Log(lmtALL, lmdInfo, "x", "after");
  EXPECT_NE(testing::ReadFile(dir / "server.log.1").find("still old"), std::string::npos);
  std::string fresh = testing::ReadFile(dir / "server.log");
  EXPECT_NE(fresh.find("after"), std::string::npos);
  EXPECT_EQ(fresh.find("before"), std::string::npos);
}

}  // namespace
}  // namespace vx
