/*
 * Checks default paths, version texts and the loading of the bad-names list against real
 * directories. The code under test works on globals that outlive a test, so each path test begins
 * with ClearPaths and each list test points BadNamesPath into a temporary directory of its own.
 */
#include "config/process_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_files.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

using testing::TTempDir;

TEST(ProcessState, DefaultPathsFillOnlyEmptyOnes) {
  ClearPaths();
  LogPath = "/var/log/vx.log";
  // LogPath was set beforehand and must survive. PidPath has no default, so it is expected to stay
  // empty.
  FillDefaultPaths("/opt/vx");
  EXPECT_EQ(DatabasePath, "/opt/vx/server.dbs");
  EXPECT_EQ(IniPath, "/opt/vx/server.ini");
  EXPECT_EQ(HttpDocsDir, "/opt/vx/httpdocs");
  EXPECT_EQ(TcpQueryDocsDir, "/opt/vx/tcpquerydocs");
  EXPECT_EQ(LogPath, "/var/log/vx.log");
  EXPECT_EQ(SqlDir, "/opt/vx/sqlite_sql/");
  EXPECT_EQ(BadNamesPath, "/opt/vx/bad_names.txt");
  EXPECT_EQ(PidPath, "");
}

TEST(ProcessState, DataDirectoriesOfAnInstalledServer) {
  vx::testing::TTempDir dir;
  std::filesystem::create_directories(dir / "bin/sqlite_sql");
  std::filesystem::create_directories(dir / "share/voxmere/sqlite_sql");
  std::filesystem::create_directories(dir / "share/voxmere/httpdocs");
  ClearPaths();
  // The program directory is "bin", so the installed data is looked up in "bin/../share/voxmere".
  // tcpquerydocs exists in neither place and therefore resolves to the path beside the program.
  FillDefaultPaths(dir / "bin");
  // Beside the program wins; the installed directory is the fallback; files stay beside the program.
  EXPECT_EQ(SqlDir, dir / "bin/sqlite_sql/");
  EXPECT_EQ(HttpDocsDir, dir / "share/voxmere/httpdocs");
  EXPECT_EQ(TcpQueryDocsDir, dir / "bin/tcpquerydocs");
  EXPECT_EQ(DatabasePath, dir / "bin/server.dbs");
  std::filesystem::remove(dir / "bin/sqlite_sql");
  // Without clearing, SqlDir would keep the value of the first call, because only empty paths are
  // filled.
  ClearPaths();
  FillDefaultPaths(dir / "bin");
  EXPECT_EQ(SqlDir, dir / "share/voxmere/sqlite_sql/");
}

TEST(ProcessState, Version) {
  PlatformName = "Linux";
  EXPECT_EQ(VersionText(), "2.0.22.3");
  EXPECT_EQ(VersionWithPlatform(), "2.0.22.3 Linux");
}

// The file is written only when no name could be read from it. In the "admin only" case the list
// gains "server" while the file keeps its content, and in the last case "SERVER" already satisfies
// the check, so nothing is added.
TEST(BadNames, LoadCases) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    std::vector<std::string> list;
    const char* fileAfter;  // null: no file
  } cases[] = {
      {"missing", nullptr, {"server"}, "server\n"},
      {"empty", "", {"server"}, "server\n"},
      {"admin only", "admin\n", {"admin", "server"}, "admin\n"},
      {"crlf, server in other case", "Admin\r\nSERVER\r\n", {"Admin", "SERVER"}, "Admin\r\nSERVER\r\n"},
  };
  for (auto& c : cases) {
    TTempDir dir;
    BadNamesPath = (dir.Path() / "bad_names.txt").string();
    if (c.content) std::ofstream(BadNamesPath, std::ios::binary) << c.content;
    LoadBadNames();
    EXPECT_EQ(BadNames, c.list) << c.name;
    EXPECT_EQ(testing::ReadFile(BadNamesPath), c.fileAfter) << c.name;
  }
}

// The attempt to write the default entry fails here as well and is ignored; the list in memory
// must still end up with "server".
TEST(BadNames, UnreadableFileCountsAsEmpty) {
  TTempDir dir;
  BadNamesPath = dir.Path().string();  // a directory cannot be read as a list, nor replaced
  LoadBadNames();
  EXPECT_EQ(BadNames, std::vector<std::string>{"server"});
  EXPECT_TRUE(fs::is_directory(dir.Path()));
}

}  // namespace
}  // namespace vx
