/*
 * Checks parsing, text building, switch lookup and the program directory against the real
 * process-wide variables. The tests share these, so those that depend on them set them first,
 * through Parse, by assigning CommandLineArgs or by calling BuildPlatformName.
 */
#include "config/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/platform_name.h"
#include "config/process_state.h"

namespace vx {
namespace {

// Puts a program name at index 0, because the scan starts at 1, and clears the paths so that no
// value left by an earlier case can satisfy an expectation.
TCommandLineAction Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/vx/voxmere-server");
  CommandLineArgs = args;
  ClearPaths();
  return ParseCommandLine();
}

TEST(CommandLine, PathSwitchesInAnyCase) {
  struct Case {
    std::string arg;
    std::string* target;
    std::string expected;
  } cases[] = {
      {"-db=/d/x.dbs", &DatabasePath, "/d/x.dbs"},
      {"-DB=/d/X.dbs", &DatabasePath, "/d/X.dbs"},  // the value keeps its case
      {"-Ini=a b.ini ", &IniPath, "a b.ini "},      // only the doc directories are trimmed
      {"-LOG=l.log", &LogPath, "l.log"},
      {"-pid=/run/vx.pid", &PidPath, "/run/vx.pid"},
      {"-sql=/s/", &SqlDir, "/s/"},
      {"-sql=/s", &SqlDir, "/s/"},  // file names are appended: the separator is added
      {"-BadNames=names.txt", &BadNamesPath, "names.txt"},
      {"-httpdocs= web ", &HttpDocsDir, "web"},
      {"-TCPQUERYDOCS=\tq\t", &TcpQueryDocsDir, "q"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Parse({c.arg}), TCommandLineAction::Run) << c.arg;
    EXPECT_EQ(*c.target, c.expected) << c.arg;
  }
}

// Switches match by prefix, so "-Verbose" counts as "-VER" and "-hello" as "-H", while
// "-httpdocs=web" is claimed by its path switch first. "version" has no dash and is ignored.
TEST(CommandLine, VersionHelpAndIgnoredArguments) {
  struct Case {
    std::string arg;
    TCommandLineAction action;
  } cases[] = {
      {"-ver", TCommandLineAction::ShowVersion},
      {"-Verbose", TCommandLineAction::ShowVersion},
      {"--VERSION", TCommandLineAction::ShowVersion},
      {"-hello", TCommandLineAction::ShowHelp},
      {"/help", TCommandLineAction::ShowHelp},
      {"-?", TCommandLineAction::ShowHelp},
      {"--?", TCommandLineAction::ShowHelp},
      {"/?", TCommandLineAction::ShowHelp},
      {"--Help", TCommandLineAction::ShowHelp},
      {"-httpdocs=web", TCommandLineAction::Run},
      {"-nopwdialog", TCommandLineAction::Run},
      {"version", TCommandLineAction::Run},
      {"-x", TCommandLineAction::Run},
  };
  for (auto& c : cases) EXPECT_EQ(Parse({c.arg}), c.action) << c.arg;
  // Arguments before the version switch are still taken.
  EXPECT_EQ(Parse({"-db=a", "-ver", "-log=b"}), TCommandLineAction::ShowVersion);
  // The scan stores "a", stops at "-ver" and does not reach "-log=b", so LogPath stays empty.
  EXPECT_EQ(DatabasePath, "a");
  EXPECT_EQ(LogPath, "");
}

TEST(CommandLine, VersionAndHelpTexts) {
  // VersionBoxText reads PlatformName, so it must be built before the comparison.
  BuildPlatformName();
  EXPECT_EQ(VersionBoxText(), "Version Voxmere v2.0.22.3 Linux");
  EXPECT_EQ(HelpBoxText(),
            "Version Voxmere v2.0.22.3 Linux\n\rCommand parameters:\n\r -db=<path>\n\r -ini=<path>\n\r -sql=<path>\n\r"
            " -log=<path>\n\r -pid=<path>\n\r -badnames=<filename>\n\r -httpdocs=<path>\n\r -tcpquerydocs=<path>\n\r");
}

TEST(CommandLine, HasSwitchComparesWholeArgumentsWithoutCase) {
  CommandLineArgs = {"./voxmere-server", "-NoPwDialog", "-db=x"};
  EXPECT_TRUE(HasSwitch("-nopwdialog"));
  EXPECT_TRUE(HasSwitch("./VOXMERE-SERVER"));  // the program name counts too
  // A prefix is not enough here, unlike in ParseCommandLine: "-db" does not match "-db=x".
  EXPECT_FALSE(HasSwitch("-db"));
  EXPECT_FALSE(HasSwitch("-nopwdialo"));
}

TEST(CommandLine, ApplicationDirIsTheProgramsDirectory) {
  std::string dir = GetApplicationDir();
  // canonical resolves the link by itself, a second route to the path that GetApplicationDir gets
  // from readlink.
  EXPECT_EQ(dir, std::filesystem::canonical("/proc/self/exe").parent_path().string());
  EXPECT_NE(dir.back(), '/');
}

}  // namespace
}  // namespace vx
