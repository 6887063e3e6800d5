/*
 * Runs the settings code against real ini files in a temporary directory and checks both the
 * values in memory and the text on disk. The fixture restores the defaults before each test
 * because the settings are process-wide, and the current values serve as defaults for whatever a
 * file leaves out. The remembered first bound address is not reset, so tests that depend on it
 * either set it themselves or compare with its current value.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/process_state.h"
#include "platform/log_file.h"
#include "support/test_files.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

using testing::TTempDir;

// Each test starts from the defaults, with IniPath in a fresh directory.
class SettingsTest : public ::testing::Test {
 protected:
  // IniPath names a file that does not exist yet; a test that needs content calls WriteFile.
  void SetUp() override {
    ResetSettings();
    IniPath = dir / "server.ini";
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next line opens the file.
  void WriteFile(const std::string& text) { std::ofstream(IniPath, std::ios::binary) << text; }
  TTempDir dir;
};

// Every key is absent, so each value passes through ReadSettings as its own default. This also
// shows that the limits applied there leave the built-in defaults unchanged.
TEST_F(SettingsTest, MissingFileKeepsEveryDefault) {
  ReadSettings(TIniFile(IniPath));
  TSettings s = GetSettings();
  EXPECT_EQ(s.MainConfig.HTTPServerPort, 14534);
  EXPECT_TRUE(s.MainConfig.HTTPServerEnabled);
  EXPECT_TRUE(s.MainConfig.ExternalIPDectection);
  EXPECT_EQ(s.MainConfig.DateTimeFormat, "dd-mm-yyyy hh:nn:ss");
  EXPECT_EQ(s.MainConfig.TCPQueryPort, 51234);
  EXPECT_EQ(s.MainConfig.HTTPServerMaxConnections, 128);
  EXPECT_EQ(s.MainConfig.HTTPServerMaxConnectionsPerIP, 8);
  EXPECT_EQ(s.MainConfig.HTTPServerIdleTimeout, 5);
  EXPECT_EQ(s.MainConfig.AllowedClientNameChars, "");
  EXPECT_EQ(s.MainConfig.DisAllowedClientNameChars, "()[]{}");
  EXPECT_EQ(s.WebPost.AdminEmail, "na");
  EXPECT_EQ(s.WebPost.ISPLinkURL, "na");
  EXPECT_EQ(s.WebPost.ISPName, "Private");
  EXPECT_EQ(s.WebPost.ISPCountryNumber, 0);
  EXPECT_TRUE(s.WebPost.Enabled);
  EXPECT_EQ(s.WebPost.PostURL, "");
  EXPECT_TRUE(s.WebPost.ListPublic);
  EXPECT_EQ(s.WebPost.UserAgent, "voxmere");
  EXPECT_EQ(s.WebPost.AnnounceHost, "");
  EXPECT_EQ(s.WebPost.FirstPostDelay, 150);
  EXPECT_EQ(s.WebPost.PostInterval, 300);
  EXPECT_EQ(s.MainConfig.ExternalIPCheckURL, "");
  EXPECT_FALSE(s.Log.access_r || s.Log.access_u || s.Log.channel_registerred || s.Log.channel_unregisterred ||
               s.Log.sa || s.Log.chat || s.Log.kick_server || s.Log.kick_channel);
  EXPECT_EQ(s.Spam.max_commands, 10);
  EXPECT_EQ(s.Spam.in_seconds, 2);
  EXPECT_FALSE(s.Metrics.Enabled);
  EXPECT_EQ(s.Metrics.AllowFrom, "127.0.0.1,::1");
  EXPECT_EQ(s.Metrics.Token, "");
  EXPECT_FALSE(s.Cluster.Enabled);
  EXPECT_EQ(s.Cluster.LeaseSeconds, 15);
  EXPECT_EQ(s.Cluster.RenewSeconds, 3);
  EXPECT_EQ(s.Cluster.MaxServers, 0);
  char machine[256] = {};
  ASSERT_EQ(gethostname(machine, sizeof(machine) - 1), 0);
  EXPECT_EQ(ClusterHostName(s), machine);  // without a name of its own, a member goes by the machine's
}

// One file mixes valid, malformed and extreme values. Section and key names are partly written in
// another letter case to show that lookup ignores case.
TEST_F(SettingsTest, TypedReadsTrimAndLimits) {
  WriteFile(
      "[main config]\n"
      "httpserver port=abc\n"       // a word: default
      "TCPQueryPort=99999999999\n"  // out of range: default
      "HTTPServer Enabled=0\n"
      "HTTPServer MaxConnectionsPerIP= 3\n"
      "ExternalIPDectection=2\n"  // any value but 0 is true
      "DateTimeFormat= yyyy \n"   // not trimmed
      "[WebPost]\n"
      "ISPName=  " +
      std::string(40, 'n') +
      "  \n"
      "AdminEmail=  ops@example.org \n"
      "PostURL= " +
      std::string(300, 'u') +
      "\n"
      "ISPCountryNumber= 49 \n"
      "AnnounceHost=  list.example.org \n"
      "PostInterval=x\n"
      "[ISP]\nGFX URL=http://x/p.png\n"
      "[log]\nkick_server=1\nkick_channel=0\n"
      "[Spam]\nmax_commands=5\nin_seconds=-\n"
      "[metrics]\nenabled=1\nAllowFrom= 10.0.0.0/8 \nToken= s3cret \n"
      "[Cluster]\nEnabled=1\nHostName= " +
      std::string(70, 'h') + " \nLeaseSeconds=1\nRenewSeconds=9\nMaxServers=-4\n");
  ReadSettings(TIniFile(IniPath));
  TSettings s = GetSettings();
  EXPECT_EQ(s.MainConfig.HTTPServerPort, 14534);
  EXPECT_EQ(s.MainConfig.TCPQueryPort, 51234);
  EXPECT_FALSE(s.MainConfig.HTTPServerEnabled);
  EXPECT_EQ(s.MainConfig.HTTPServerMaxConnectionsPerIP, 3);
  EXPECT_TRUE(s.MainConfig.ExternalIPDectection);
  EXPECT_EQ(s.MainConfig.DateTimeFormat, " yyyy ");
  // The 40 letters are first freed of their blanks and then cut to 29; with the order reversed,
  // the two leading blanks would have taken up part of the limit.
  EXPECT_EQ(s.WebPost.ISPName, std::string(29, 'n'));
  EXPECT_EQ(s.WebPost.AdminEmail, "ops@example.org");
  // PostURL is not trimmed, so the leading blank counts towards the limit of 255 and leaves room
  // for 254 letters.
  EXPECT_EQ(s.WebPost.PostURL, " " + std::string(254, 'u'));
  EXPECT_EQ(s.WebPost.ISPCountryNumber, 49);
  EXPECT_EQ(s.WebPost.AnnounceHost, "list.example.org");
  EXPECT_EQ(s.WebPost.PostInterval, 300);
  EXPECT_EQ(s.ISP.GFXURL, "http://x/p.png");
  EXPECT_TRUE(s.Log.kick_server);
  EXPECT_FALSE(s.Log.kick_channel);
  EXPECT_EQ(s.Spam.max_commands, 5);
  // A lone minus sign is not a number, so the default stays.
  EXPECT_EQ(s.Spam.in_seconds, 2);
  EXPECT_TRUE(s.Metrics.Enabled);
  EXPECT_EQ(s.Metrics.AllowFrom, "10.0.0.0/8");
  EXPECT_EQ(s.Metrics.Token, "s3cret");
  // A lease shorter than four seconds, or renewed less often than every third of it less a second, leaves
  // fencing no time: the host would stop serving before its next renewal.
  EXPECT_TRUE(s.Cluster.Enabled);
  // 70 letters are cut to the 64 that a member name may have, and ClusterHostName returns the
  // configured name instead of asking the machine.
  EXPECT_EQ(s.Cluster.HostName, std::string(64, 'h'));
  EXPECT_EQ(ClusterHostName(s), std::string(64, 'h'));
  // The lease of 1 is raised to 4, which in turn limits the renewal to (4 - 1) / 3 = 1 although
  // the file asks for 9.
  EXPECT_EQ(s.Cluster.LeaseSeconds, 4);
  EXPECT_EQ(s.Cluster.RenewSeconds, 1);
  // The file's -4 is raised to 0, meaning no limit.
  EXPECT_EQ(s.Cluster.MaxServers, 0);
}

// A host serves for LeaseSeconds - 2 x RenewSeconds after each renewal: at least a second more than the
// wait for the next one.
TEST_F(SettingsTest, ClusterRenewalsLeaveFencingASecondToSpare) {
  // The upper bound for the renewal is (lease - 1) / 3 in whole numbers: 15 gives 4, so 5 is
  // lowered to 4; 9 gives 2, so 3 is lowered to 2; 10 gives 3, so 3 stays. A lease of 3 is first
  // raised to 4.
  const struct {
    int lease, renew, wantLease, wantRenew;
  } cases[] = {{15, 3, 15, 3}, {15, 5, 15, 4}, {4, 1, 4, 1}, {3, 1, 4, 1}, {10, 3, 10, 3}, {9, 3, 9, 2}};
  for (const auto& c : cases) {
    // Both keys are written in every case, so the values left running by the previous case cannot
    // slip in as defaults.
    WriteFile("[Cluster]\nLeaseSeconds=" + std::to_string(c.lease) + "\nRenewSeconds=" + std::to_string(c.renew) +
              "\n");
    ReadSettings(TIniFile(IniPath));
    const TSettings s = GetSettings();
    EXPECT_EQ(s.Cluster.LeaseSeconds, c.wantLease) << c.lease << "/" << c.renew;
    EXPECT_EQ(s.Cluster.RenewSeconds, c.wantRenew) << c.lease << "/" << c.renew;
    // The rule itself, checked apart from the expected numbers: 15 and 4 leave 7 seconds of
    // serving against the 5 required, and 4 and 1 leave exactly the 2 required.
    EXPECT_GE(s.Cluster.LeaseSeconds - 2 * s.Cluster.RenewSeconds, s.Cluster.RenewSeconds + 1);
  }
}

// Compares the whole file, so a change in key order, spacing or number format shows up here. The
// unknown [debug] section and TrayIdent, which is never saved, must survive, and the port is
// replaced at its old position while new keys follow behind it.
TEST_F(SettingsTest, SaveWritesSavedKeysInOrderAndKeepsOthers) {
  WriteFile("[debug]\nMessageTypes=LMTALL\n[Main Config]\nTrayIdent=keep\nHTTPServer Port=1\n");
  // The file is not read first, so its port of 1 never reaches the running settings and is simply
  // overwritten with 8080.
  ChangeSettings([](TSettings& s) {
    s.MainConfig.HTTPServerPort = 8080;
    s.Log.sa = true;
  });
  SaveBasicSettings();
  EXPECT_EQ(testing::ReadFile(IniPath),
            "[debug]\nMessageTypes=LMTALL\n"
            "[Main Config]\nTrayIdent=keep\nHTTPServer Port=8080\nExternalIPDectection=1\nHTTPServer Enabled=1\n"
            "DateTimeFormat=dd-mm-yyyy hh:nn:ss\nTCPQueryPort=51234\nTCPQuery MaxConnections=64\n"
            "TCPQuery MaxConnectionsPerIP=8\nTCPQuery IdleTimeout=600\nTCPQuery LoginTimeout=30\nHTTPServer "
            "CertFile=\nHTTPServer KeyFile=\n"
            "HTTPServer MaxConnections=128\nHTTPServer MaxConnectionsPerIP=8\nHTTPServer IdleTimeout=5\n"
            "AllowedClientNameChars=\n"
            "DisAllowedClientNameChars=()[]{}\nExternalIPCheckURL=\n"
            "\n[WebPost]\nAdminEmail=na\nISPLinkURL=na\nISPName=Private\nISPCountryNumber=0\nEnabled=1\nPostURL=\n"
            "ListPublic=1\nUserAgent=voxmere\nAnnounceHost=\nFirstPostDelay=150\nPostInterval=300\n"
            "\n[log]\naccess_r=0\naccess_u=0\nchannel_registerred=0\nchannel_unregisterred=0\nsa=1\nchat=0\n"
            "kick_server=0\nkick_channel=0\n"
            "\n[Spam]\nmax_commands=10\nin_seconds=2\nlogin_replies=20\naccount_failures=5\n"
            "\n[Voice]\nmax_delay_ms=200\n"
            "\n[Metrics]\nEnabled=0\nAllowFrom=127.0.0.1,::1\nToken=\n"
            "\n[Cluster]\nEnabled=0\nHostName=\nLeaseSeconds=15\nRenewSeconds=3\nMaxServers=0\n");
}

// Covers both ways to call the save: into a file the caller has open, and through IniPath when
// that path cannot be read.
TEST_F(SettingsTest, SaveIntoAGivenFileAndWithoutReadableFile) {
  {
    TIniFile ini(IniPath);
    SaveBasicSettings(&ini);
    EXPECT_EQ(ini.ReadString("Spam", "in_seconds", ""), "2");
  }
  // The save flushes the caller's file itself; the test never calls UpdateFile.
  EXPECT_NE(testing::ReadFile(IniPath).find("[Spam]"), std::string::npos);

  // A path that cannot be read: logged, nothing written.
  IniPath = dir.Path().string();
  // A real log file is installed for the call so that the message can be checked.
  LogFile = std::make_unique<TLogFile>(dir / "server.log");
  SaveBasicSettings();
  // Destroying the log object before reading makes sure its text has reached the disk, and leaves
  // no log behind for later tests.
  LogFile.reset();
  EXPECT_NE(testing::ReadFile(dir / "server.log")
                .find("ERROR,All,SERVER,\tSaveBasicSettings: unable to open server config file: " + IniPath + " \n"),
            std::string::npos);
  // The path is still a directory, so the failed save has replaced nothing.
  EXPECT_TRUE(fs::is_directory(IniPath));
}

// The directory of the file is missing. Unlike the unreadable path above, this passes the load
// check and fails only when the file is written, which reaches the other error message.
TEST_F(SettingsTest, SaveWriteFailureIsLogged) {
  IniPath = dir / "missing/server.ini";
  LogFile = std::make_unique<TLogFile>(dir / "server.log");
  SaveBasicSettings();
  LogFile.reset();
  EXPECT_NE(testing::ReadFile(dir / "server.log").find(",\tSaveBasicSettings Exception: EFCreateError."),
            std::string::npos);
}

// Each case supplies at least one address, so each sets the remembered address anew and does not
// depend on the case before it.
TEST_F(SettingsTest, BindAddresses) {
  struct Case {
    const char* name;
    std::string mainConfig;
    std::vector<std::string> ips;  // empty: the bindings stay as they were
    std::string boundToIp1;
  } cases[] = {
      {"single old key", "BoundToIp= 10.0.0.5 \n", {"10.0.0.5"}, "10.0.0.5"},
      {"old key wins", "BoundToIp=10.0.0.5\nBoundToIp1=10.0.0.6\n", {"10.0.0.5"}, "10.0.0.5"},
      {"gap ends the list",
       "BoundToIp1=127.0.0.1\nBoundToIp2=127.0.0.2\nBoundToIp3=\nBoundToIp4=127.0.0.4\n",
       {"127.0.0.1", "127.0.0.2"},
       "127.0.0.1"},
  };
  for (auto& c : cases) {
    WriteFile("[Main Config]\n" + c.mainConfig);
    // Starts with a binding on another port, so the test notices if old entries are kept instead
    // of replaced.
    TSocketBindings bindings{{"", 9}};
    BindAddresses(8767, bindings);
    ASSERT_EQ(bindings.size(), c.ips.size()) << c.name;
    for (size_t i = 0; i < c.ips.size(); ++i) {
      EXPECT_EQ(bindings[i].IP, c.ips[i]) << c.name;
      EXPECT_EQ(bindings[i].Port, 8767) << c.name;
    }
    // Opens the file again to check what was written: the unnumbered key is gone and its address
    // now stands under BoundToIp1, even where that key held a different one.
    TIniFile ini(IniPath);
    EXPECT_FALSE(ini.ValueExists("Main Config", "BoundToIp")) << c.name;
    EXPECT_EQ(ini.ReadString("Main Config", "BoundToIp1", "?"), c.boundToIp1) << c.name;
    EXPECT_EQ(FirstBoundAddress(), c.boundToIp1) << c.name;
  }
}

// The blank BoundToIp1 ends the list at once, so the address under BoundToIp2 is not used and the
// caller's binding for all addresses remains.
TEST_F(SettingsTest, BindAddressesWithoutAddressKeepsAllLocalAddresses) {
  WriteFile("[Main Config]\nBoundToIp1= \nBoundToIp2=10.0.0.9\n");
  TSocketBindings bindings{{"", 51234}};
  BindAddresses(51234, bindings);
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].IP, "");
  // The key is written back with the address remembered so far (none in a fresh process).
  EXPECT_EQ(TIniFile(IniPath).ReadString("Main Config", "BoundToIp1", "?"), FirstBoundAddress());
}

// The allowed list is used whenever it is set, as in the first case, where "()" has no effect. In
// "a(b)(c]" the second '(' is not reported again, which gives "()]".
TEST_F(SettingsTest, InvalidNameChars) {
  struct Case {
    std::string allowed, refused, name, expected;
  } cases[] = {
      {"abc", "()", "Cab-d", "-d"},  // the upper-case C passes: compared in upper case
      {"", "", "any(thing)", ""},   {"", "()[]{}", "a(b)(c]", "()]"},
      {"", "a", "AaA", "Aa"},  // each offending character once, the repeat test is case-sensitive
      {"x", "", "aAa", "aA"},       {"abc", "", "", ""},
  };
  for (auto& c : cases) {
    // Sets both lists directly, without a file, so nothing from the previous case remains.
    ChangeSettings([&](TSettings& s) {
      s.MainConfig.AllowedClientNameChars = c.allowed;
      s.MainConfig.DisAllowedClientNameChars = c.refused;
    });
    EXPECT_EQ(InvalidNameChars(c.name), c.expected) << c.allowed << "/" << c.refused << "/" << c.name;
  }
}

}  // namespace
}  // namespace vx
