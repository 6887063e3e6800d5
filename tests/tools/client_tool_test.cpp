// voxmere-client and voxmere-load as an operator runs them: real processes
// against the real server on loopback, checked by their output, their exit
// status and what a second client sees.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "harness/server_process.h"
#include "harness/voice_server.h"
#include "test_client.h"

namespace vx::testing {
namespace {

std::string Server(const TVoiceServer& server) { return "--server=127.0.0.1:" + std::to_string(server.Port()); }

TRunResult RunTool(const std::string& binary, const std::vector<std::string>& args, TVoiceServer& server) {
  return RunServerToEnd(args, server.Process().Dir(), 60s, binary);
}

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(ClientTool, LogsInListsChannelsSendsTextAndVoiceAndQuits) {
  TVoiceServer server;
  server.AddAccount("op", "op-secret", /*serverAdmin=*/true);
  ASSERT_TRUE(server.Start()) << server.Log();

  // Another player makes a channel of his own, which the tool then joins.
  TTestClient watcher(server.Port());
  TLoginRequest login;
  login.NickName = "watcher";
  ASSERT_EQ(watcher.Login(login).Result, 1);
  std::vector<uint8_t> create = {0, 0, 0, 0, 0x01, 0, 5, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 100, 0};
  for (char c : std::string("Lobby")) create.push_back(static_cast<uint8_t>(c));
  create.insert(create.end(), {0, 0, 0, 0});
  watcher.SendCommand(201, create);
  ASSERT_TRUE(watcher.WaitForCommand(103));  // moved into it

  TRunResult run = RunTool(VX_CLIENT_BINARY,
                           {Server(server), "--nick=checker", "--login=op", "--password=op-secret", "--channel=Lobby",
                            "--text=hello all", "--text-to=all", "--talk=0.4", "--listen=0.3"},
                           server);
  ASSERT_EQ(run.ExitCode, 0) << run.Stdout << run.Stderr;
  EXPECT_EQ(run.Stderr, "");
  const std::string& out = run.Stdout;
  // The channel tree and the player list of the login.
  EXPECT_NE(out.find("channels (2):\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Default [id "), std::string::npos) << out;
  EXPECT_NE(out.find("  Lobby [id "), std::string::npos) << out;
  EXPECT_NE(out.find("players (2):\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\"watcher\" [id " + std::to_string(watcher.PlayerID()) + "] in \"Lobby\", channel admin"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"checker\" [id "), std::string::npos) << out;
  EXPECT_NE(out.find("joined channel \"Lobby\"\n"), std::string::npos) << out;
  // A text to everybody comes back to its sender too.
  EXPECT_NE(out.find("<- text from \"checker\" (to all): hello all\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-> voice: 20 frames of 33 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("<- player \"checker\" left\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 5), "quit\n") << out;

  // The other player saw all of it: the text, the voice, and a clean departure.
  auto text = watcher.WaitForCommand(130);
  ASSERT_TRUE(text);
  size_t offset = 59;
  EXPECT_EQ(text->CString(offset), "hello all");
  EXPECT_FALSE(watcher.Voice().empty());
  uint32_t checker = 0;
  for (auto& c : watcher.Commands(100))
    if (c.EnteredEntry().NickName == "checker") checker = c.EnteredEntry().PlayerID;
  ASSERT_NE(checker, 0u);
  auto left = watcher.WaitForLeft(checker);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->U16(28), 1);  // left, not timed out or kicked
}

TEST(ClientTool, RefusalsAndMissingServersAreOneLineErrors) {
  TServerSeed seed;
  seed.Password = "serverpw";
  TVoiceServer server(seed);
  ASSERT_TRUE(server.Start()) << server.Log();
  const std::string closedPort = "--server=127.0.0.1:" + std::to_string(FreeUdpPort());
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{Server(server), "--nick=a", "--password=wrong"}, 3, "login refused: Wrong Password"},
      // The password field carries the account's password, here also the server's.
      {{Server(server), "--nick=a", "--login=nobody", "--password=serverpw"},
       3,
       "login refused: Bad Login (name and/or password wrong) (login result -21)"},
      {{closedPort, "--timeout=5"}, 2, "Port on the server is closed"},
      {{"--server=no-such-host.invalid"}, 2, "Unable to resolve hostname to ip number"},
      {{Server(server), "--talk=x"}, 1, "--talk must be a number"},
      {{Server(server), "--bogus"}, 1, "unknown option \"--bogus\""},
  };
  for (const Case& c : cases) {
    TRunResult run = RunTool(VX_CLIENT_BINARY, c.args, server);
    EXPECT_EQ(run.ExitCode, c.exitCode) << c.args[0] << " " << run.Stderr;
    EXPECT_EQ(run.Stderr.rfind("voxmere-client: ", 0), 0u) << run.Stderr;
    EXPECT_NE(run.Stderr.find(c.message), std::string::npos) << run.Stderr;
    EXPECT_EQ(Lines(run.Stderr), 1) << run.Stderr;
  }
  // The refused logins left nobody behind: the right password still gets in.
  TRunResult ok = RunTool(VX_CLIENT_BINARY, {Server(server), "--nick=a", "--password=serverpw", "--listen=0"}, server);
  EXPECT_EQ(ok.ExitCode, 0) << ok.Stderr;
  TRunResult help = RunTool(VX_CLIENT_BINARY, {"--help"}, server);
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Stdout.find("Usage: voxmere-client"), std::string::npos);
}

TEST(LoadTool, MeasuresASmallLoadAndRefusesOtherMachines) {
  TVoiceServer server;
  ASSERT_TRUE(server.Start()) << server.Log();
  TRunResult run = RunTool(VX_LOAD_BINARY,
                           {Server(server), "--players=6", "--channels=2", "--talkers=2", "--seconds=1",
                            "--server-pid=" + std::to_string(server.Process().Pid())},
                           server);
  ASSERT_EQ(run.ExitCode, 0) << run.Stdout << run.Stderr;
  const std::string& out = run.Stdout;
  EXPECT_NE(out.find("logged in 6 players in 2 channels"), std::string::npos) << out;
  EXPECT_NE(out.find("KiB per player"), std::string::npos) << out;
  EXPECT_NE(out.find("us per relayed datagram"), std::string::npos) << out;
  // Two talkers in different channels of three: each has two listeners, so 4 of every 2 frames sent arrive.
  size_t at = out.find("RESULT talkers=2 ");
  ASSERT_NE(at, std::string::npos) << out;
  unsigned long long sent = 0, expected = 0, delivered = 0;
  ASSERT_EQ(
      sscanf(out.c_str() + at, "RESULT talkers=2 sent=%llu expected=%llu delivered=%llu", &sent, &expected, &delivered),
      3)
      << out;
  EXPECT_GT(sent, 0u);
  EXPECT_EQ(expected, 2 * sent);
  EXPECT_GT(delivered, 0u);
  EXPECT_LE(delivered, expected);
  // The load's players and its channels go once their departures are through.
  bool empty = false;
  for (int attempt = 0; attempt < 50 && !empty; ++attempt) {
    TTestClient after(server.Port());
    ASSERT_EQ(after.Login().Result, 1);
    empty = after.Players().size() == 1 && after.Channels().size() == 1;
    after.Quit();
    after.WaitForLeft(after.PlayerID());
    after.WaitAllAcknowledged();
    if (!empty) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(empty) << server.Log();

  TRunResult remote = RunTool(VX_LOAD_BINARY, {"--server=192.0.2.7:8767", "--players=2"}, server);
  EXPECT_EQ(remote.ExitCode, 1);
  EXPECT_NE(remote.Stderr.find("refusing 192.0.2.7:8767"), std::string::npos) << remote.Stderr;
}

}  // namespace
}  // namespace vx::testing
