// The process as an operator sees it: files created, command-line switches,
// version and help output, PID file, signals and failed starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "harness/server_process.h"
#include "platform/ini_file.h"
#include "platform/text_utils.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDashes(63, '-');

// Bare names of the directory's direct entries; nothing is read from subdirectories. The set sorts
// them, since directory_iterator gives no fixed order and two snapshots must compare equal when
// the content is the same.
std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The last three lines of the log are the end banner.
void ExpectEndBanner(const std::string& log) {
  auto lines = SplitLines(log);
  // Without this check lines.size() - 3 would wrap round to a huge index for a short log. A failed
  // ASSERT leaves just this helper, and the calling test goes on.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], kDashes);
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("--------------- log ended at ")) << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), kDashes);
}

TEST(Startup, FirstStartCreatesItsFilesBesideTheProgram) {
  TServerProcess server({.Layout = TServerProcess::TLayout::Copied});
  ASSERT_TRUE(server.StartAndWaitReady()) << server.Log() << server.Stderr();

  std::string log = server.Log();
  auto lines = SplitLines(log);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], kDashes);
  EXPECT_TRUE(lines[1].starts_with("-------------- log started at ")) << lines[1];
  EXPECT_EQ(lines[2], kDashes);
  // The comparison starts at index 17, the comma after the leading part of the line, so that part
  // may differ from run to run. A line shorter than 17 characters makes substr throw.
  EXPECT_EQ(lines[3].substr(17), ",ALL,Info,server,\tServer init initialized");
  EXPECT_EQ(lines[4].substr(17), ",ALL,Info,server,\tServer version: 2.0.22.3 Linux");

  EXPECT_EQ(ReadFile(server.File("bad_names.txt")), "server\n");
  EXPECT_TRUE(fs::exists(server.File("server.dbs")));
  // The files that hold secrets are their owner's alone; the log is for his group too.
  auto mode = [&](const char* name) { return fs::status(server.File(name)).permissions() & fs::perms::all; };
  // Whole modes are compared, so a bit too many fails like a bit too few: 0600 for the
  // configuration and the database, 0640 for the log.
  EXPECT_EQ(mode("server.ini"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode("server.dbs"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode("server.log"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  TIniFile ini(server.File("server.ini").string());
  // Keys the server has to write on its first start. Odd spellings such as ExternalIPDectection
  // and channel_registerred are the names as they stand in the file; with another spelling here
  // the lookup would fail.
  const std::map<std::string, std::vector<std::string>> saved = {
      {"debug", {"MessageTypes", "MessageDepths"}},
      {"Main Config",
       {"ExternalIPDectection", "HTTPServer Port", "HTTPServer Enabled", "DateTimeFormat", "TCPQueryPort",
        "AllowedClientNameChars", "DisAllowedClientNameChars"}},
      {"WebPost",
       {"AdminEmail", "ISPLinkURL", "ISPName", "ISPCountryNumber", "Enabled", "PostURL", "ListPublic", "UserAgent"}},
      {"log",
       {"access_r", "access_u", "channel_registerred", "channel_unregisterred", "sa", "chat", "kick_server",
        "kick_channel"}},
      {"Spam", {"max_commands", "in_seconds", "login_replies", "account_failures"}},
  };
  for (auto& [section, keys] : saved)
    for (auto& key : keys) EXPECT_TRUE(ini.ValueExists(section, key)) << section << "/" << key;
  EXPECT_EQ(ini.ReadString("debug", "MessageTypes", ""), "LMTALL");
  EXPECT_EQ(ini.ReadString("Main Config", "DisAllowedClientNameChars", ""), "()[]{}");
  // Values set before the start survive the rewrite.
  EXPECT_EQ(ini.ReadInteger("Main Config", "HTTPServer Port", 0), server.HttpPort());

  std::string out = server.Stdout();
  EXPECT_NE(out.find("Your Ip's:"), std::string::npos) << out;
  EXPECT_NE(out.find("Administration: "), std::string::npos) << out;

  EXPECT_EQ(server.Stop(SIGTERM), 0);
  log = server.Log();
  EXPECT_NE(log.find(",ALL,Info,server,\tServer shutdown initialized\n"), std::string::npos);
  EXPECT_NE(log.find(",ALL,Info,server,\tServer shutdown finished\n"), std::string::npos);
  ExpectEndBanner(log);
}

TEST(Startup, VersionAndHelpPrintAndCreateNothing) {
  const std::string version = "Version Voxmere v2.0.22.3 Linux";
  // The help text starts with the version line but without the newline that ends the plain version
  // output; its own line breaks are newline followed by carriage return.
  const std::string help = version +
                           "\n\rCommand parameters:\n\r -db=<path>\n\r -ini=<path>\n\r -sql=<path>\n\r -log=<path>\n\r"
                           " -pid=<path>\n\r -badnames=<filename>\n\r -httpdocs=<path>\n\r -tcpquerydocs=<path>\n\r";
  // The rows show how loosely switches are matched: upper or lower case, one dash, two or a slash,
  // and -Verbose or -hello count as well as the exact words. In the last row a path switch comes
  // first and the help text is still what is printed.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-version"}, version + "\n"},
      {{"-Verbose"}, version + "\n"},
      {{"--VERSION"}, version + "\n"},
      {{"-ver"}, version + "\n"},
      {{"-?"}, help},
      {{"/help"}, help},
      {{"-hello"}, help},
      {{"-httpdocs=web", "--h"}, help},
  };
  TServerProcess server({.Layout = TServerProcess::TLayout::Copied, .SafeDefaults = false});
  const auto before = Entries(server.Dir());
  for (auto& c : cases) {
    TRunResult r = server.RunToEnd(c.args);
    EXPECT_EQ(r.ExitCode, 0) << c.args[0];
    EXPECT_EQ(r.Stdout, c.out) << c.args[0];
    EXPECT_EQ(Entries(server.Dir()), before) << c.args[0];
  }
}

TEST(Startup, PathSwitchesInAnyCase) {
  TServerProcess server({.Layout = TServerProcess::TLayout::Copied, .SafeDefaults = false});
  const fs::path ini = server.File("conf.ini"), log = server.File("Run.log"), names = server.File("names.txt");
  // A configuration of the test's own, as SafeDefaults is off: bound to loopback, web posting off,
  // and two free ports instead of fixed ones that another server might hold.
  WriteFile(ini, "[Main Config]\nBoundToIp1=127.0.0.1\nExternalIPDectection=0\nHTTPServer Port=" +
                     std::to_string(FreeTcpPort()) + "\nTCPQueryPort=" + std::to_string(FreeTcpPort()) +
                     "\n[WebPost]\nEnabled=0\n");
  // The mixed case of the names is what is tested; -unknown must not keep the server from
  // starting.
  server.Start({"-ini=" + ini.string(), "-Log=" + log.string(), "-bAdNaMeS=" + names.string(), "-unknown"});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The log is at a path chosen by this test, so the test polls that file itself. A process that
  // has ended breaks the wait early instead of using up the 60 seconds.
  while (ReadFile(log).find("Server init finished") == std::string::npos && server.Running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(ReadFile(log).find("Server init finished"), std::string::npos) << server.Stderr();
  EXPECT_EQ(ReadFile(names), "server\n");
  // The text written above has no [Spam] section, so finding one shows that the server rewrote the
  // file named by -ini.
  EXPECT_NE(ReadFile(ini).find("[Spam]"), std::string::npos);
  EXPECT_FALSE(fs::exists(server.File("server.ini")));
  EXPECT_FALSE(fs::exists(server.File("server.log")));
  EXPECT_FALSE(fs::exists(server.File("bad_names.txt")));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(Startup, ExistingBadNamesFileIsKept) {
  TServerProcess server;
  // Differs from the default content "server", so both replacing and appending would show in the
  // final comparison, which comes after the stop to include the shutdown.
  WriteFile(server.File("bad_names.txt"), "admin\n");
  ASSERT_TRUE(server.StartAndWaitReady()) << server.Log();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(ReadFile(server.File("bad_names.txt")), "admin\n");
}

TEST(Startup, PidFileAndCleanStopOnEitherSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    TServerProcess server;
    const fs::path pid = server.File("run/voxmere.pid");
    fs::create_directory(server.File("run"));
    ASSERT_TRUE(server.StartAndWaitReady({"-pid=" + pid.string()})) << server.Log();
    // The PID file may still be empty when the server reports ready, so its content is waited for.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ReadFile(pid).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ReadFile(pid), std::to_string(server.Pid()) + "\n");
    EXPECT_EQ(server.Stop(sig), 0) << sig;
    EXPECT_FALSE(fs::exists(pid)) << sig;
    ExpectEndBanner(server.Log());
  }
}

TEST(Startup, HangupReopensTheLog) {
  TServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady()) << server.Log();
  // The rename has to come before the signal: the process keeps writing to the renamed file
  // through its open descriptor until SIGHUP makes it open the old path again.
  fs::rename(server.LogPath(), server.File("server.log.1"));
  server.Signal(SIGHUP);
  EXPECT_TRUE(server.WaitForLog("Log file reopened"));
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(ReadFile(server.File("server.log.1")).find("Server init finished"), std::string::npos);
  std::string fresh = server.Log();
  // The early lines went with the renamed file; the new one must start without a copy of them.
  EXPECT_EQ(fresh.find("Server init finished"), std::string::npos);
  ExpectEndBanner(fresh);
}

TEST(Startup, FailedStorageStepEndsTheStartWithoutTouchingTheDatabaseFile) {
  TServerProcess server;
  server.SetIni("DBEXPRESS", "Active", "1");  // the MySQL backend, which this build cannot open
  server.Start();
  auto code = server.WaitExit(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_FALSE(fs::exists(server.File("server.dbs")));
  std::string log = server.Log();
  EXPECT_NE(log.find(",ERROR,All,GENERAL,\tcritical error, shutdown initiated\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Server init finished"), std::string::npos);
  // A start that fails still has to close its log with the end banner.
  ExpectEndBanner(log);
}

TEST(Startup, UnreadableConfigurationEndsTheStart) {
  TServerProcess server({.SafeDefaults = false});
  const fs::path ini = server.File("conf.d");
  // A directory in place of the file cannot be read as a configuration by any user, whereas
  // permission bits would not hold back root.
  fs::create_directory(ini);
  server.Start({"-INI=" + ini.string()});
  auto code = server.WaitExit(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  std::string log = server.Log();
  EXPECT_NE(log.find(",ERROR,All,SERVER,\tStart_Server: unable to open server config file: " + ini.string() + " \n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(",ERROR,All,GENERAL,\tcritical error, shutdown initiated\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Server init finished"), std::string::npos);
  EXPECT_EQ(log.find("Server shutdown initialized"), std::string::npos);  // no shutdown sequence
  EXPECT_TRUE(fs::is_directory(ini));
}

}  // namespace
}  // namespace vx::testing
