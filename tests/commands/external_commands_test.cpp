// The external commands, driven in-process through the administration interface (TServerAdmin) that the
// query and web ports use, against a started virtual server with test clients logged in over loopback.
#include "session/handlers/external_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "command_fixture.h"
#include "config/process_state.h"
#include "session/loop/udp_listener.h"
#include "session/model/accounts.h"
#include "session/model/channels.h"
#include "session/server_admin.h"
#include "session/server_object.h"
#include "session/session_handlers.h"
#include "support/session_fixtures.h"

namespace vx::testing {
namespace {

using vx::testing::Command;
using vx::testing::CreateChannel;
using vx::testing::Eventually;
using vx::testing::RoundTrip;
using vx::testing::TPayload;
using vx::testing::TTestClient;
using vx::testing::WaitCount;

std::atomic<bool> busy{false};

// A command that keeps the session thread busy for two seconds.
void Stall(TSessionContext&, TPacket&) {
  busy = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  busy = false;
}

std::atomic<int> slowRuns{0};

// An external command that answers 1234 after 1.5 seconds.
void SlowExternal(TSessionContext&, const TExternalCommand&, int32_t& result) {
  ++slowRuns;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  result = 1234;
}

class ExternalCommandsTest : public SessionStorageTest {
 protected:
  void SetUp() override {
    SessionStorageTest::SetUp();
    IniPath = dir / "server.ini";
    WriteFile(IniPath, "[Main Config]\nBoundToIp1=127.0.0.1\n");
    RegisterSessionHandlers(table);
    table.SetCommand(999, Stall);
    table.SetExternal(20, SlowExternal);
    server = std::make_shared<TServerObject>();
    server->Storage = storage.get();
    server->Handlers = &table;
    ASSERT_TRUE(server->Start(0, static_cast<int32_t>(vx::testing::FreeUdpPort()))) << log.Text();
    TClientPtr boss = NewClient();
    boss->LoginName = "boss";
    boss->Password = "pw";
    boss->PlayerPrivileges = spServerAdmin;
    ASSERT_EQ(DBAddUser(*storage, server->ServerID, boss.get()), 0);
  }
  void TearDown() override {
    clients.clear();
    ServerList.StopServer(0);
    server.reset();
  }

  TTestClient& Join(const std::string& nickName, bool account = false) {
    clients.push_back(std::make_unique<TTestClient>(static_cast<uint16_t>(server->GetSettings().UDPPort)));
    TTestClient& c = *clients.back();
    vx::testing::TLoginRequest login{.NickName = nickName};
    if (account) login = {.NickName = nickName, .LoginName = "boss", .Password = "pw", .Account = true};
    EXPECT_EQ(c.Login(login).Result, 1);
    RoundTrip(c);
    return c;
  }

  // The "SERVER" texts a client got.
  static std::vector<std::string> ServerTexts(TTestClient& c) {
    std::vector<std::string> texts;
    for (auto& n : c.Commands(130)) {
      size_t offset = 59;
      if (n.U32(24) == 255) texts.push_back(n.CString(offset));
    }
    return texts;
  }

  int DbCount(const std::string& where) { return RowCount("vx2_channels", where); }
  TServerAdmin admin() const { return TServerAdmin(*server); }

  TDispatchTable table;
  TServerObjectPtr server;
  std::vector<std::unique_ptr<TTestClient>> clients;
};

TEST_F(ExternalCommandsTest, MoveKickAndRemove) {
  TTestClient& boss = Join("Boss", true);
  TTestClient& a = Join("A");
  TTestClient& b = Join("B");
  const int32_t vault = CreateChannel(boss, "Vault", 0x08, -1, "", 5, 1);
  ASSERT_GT(vault, 0);
  EXPECT_EQ(Command(boss, 203, TPayload().I32(vault).Short("gold")), 0);
  EXPECT_EQ(vx::testing::Switch(boss, vault, "gold"), 0);  // now full, too

  struct Case {
    const char* name;
    int32_t channel, player, result;
  } cases[] = {
      {"unknown channel", 9999, static_cast<int32_t>(a.PlayerID()), -102},
      {"unknown player", vault, 4711, -100},
      {"into a full, password-protected channel", vault, static_cast<int32_t>(a.PlayerID()), 0},
      {"already there", vault, static_cast<int32_t>(a.PlayerID()), -119},
  };
  for (auto& k : cases) EXPECT_EQ(admin().MovePlayer(k.channel, k.player), k.result) << k.name;
  ASSERT_TRUE(Eventually([&] {
    for (auto& n : b.Commands(109))
      if (n.U32(24) == a.PlayerID() && n.I32(32) == vault && n.U32(36) == 0) return true;
    return false;
  }));

  EXPECT_EQ(admin().KickPlayer(4711, "", "admin"), -100);
  EXPECT_EQ(admin().KickPlayer(static_cast<int32_t>(a.PlayerID()), "rude", "admin"), 0);
  ASSERT_TRUE(Eventually([&] { return !ServerTexts(boss).empty(); }));
  EXPECT_EQ(ServerTexts(boss).back(), "Client \"A\" got kicked from Server by \"admin\", reason \"rude\"");
  auto kicked = b.WaitForLeft(a.PlayerID());
  ASSERT_TRUE(kicked.has_value());
  EXPECT_EQ(kicked->U16(28), 2);
  EXPECT_EQ(kicked->ShortString(34), "rude");
  EXPECT_EQ(kicked->U32(30), 0u);

  // The removal is an ordinary departure, without a word to the admins.
  EXPECT_EQ(admin().RemoveClient(static_cast<int32_t>(b.PlayerID()), ""), 0);
  auto removed = boss.WaitForLeft(b.PlayerID());
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->U16(28), 1);
  RoundTrip(boss);
  EXPECT_EQ(ServerTexts(boss).size(), 1u);
}

TEST_F(ExternalCommandsTest, ServerPropertiesAliveCheckAndUnknownCodes) {
  TTestClient& a = Join("A");
  TTestClient& b = Join("B");
  const int32_t club = CreateChannel(b, "Club", 0x01);  // B moves there
  ASSERT_GT(club, 0);

  server->ChangeSettings([](TServerSettings& s) {
    s.MaxUsers = 25;
    s.Name = "Renamed";
    s.WelcomeMessage = "Hello";
  });
  EXPECT_EQ(admin().NotifyServerPropertiesChanged(), 0);
  ASSERT_TRUE(WaitCount(a, 140, 1));
  auto n = a.Commands(140)[0];
  ASSERT_EQ(n.Bytes.size(), 390u);
  EXPECT_EQ(n.U32(24), 0x1FFFu);
  EXPECT_EQ(n.U32(28), 0u);
  EXPECT_EQ(n.U16(32), server->ServerType());
  const TGroupPrivileges groups = server->GetSettings().GroupPrivileges;
  EXPECT_EQ(std::vector<uint8_t>(n.Bytes.begin() + 34, n.Bytes.begin() + 100),
            std::vector<uint8_t>(&groups[0][0], &groups[0][0] + 66));
  EXPECT_EQ(n.U32(100), 25u);
  EXPECT_EQ(n.ShortString(104), "Hello");
  EXPECT_EQ(n.ShortString(360), "Renamed");
  ASSERT_TRUE(WaitCount(a, 116, 1));
  EXPECT_EQ(a.Commands(116).back().U16(28), 25);
  EXPECT_EQ(a.Commands(116).back().U32(30), 0u);

  // Becoming public: players of other trees drop out of each other's view.
  server->ChangeSettings([](TServerSettings& s) {
    s.ServerType = stPublicServer | stFreeware;
    s.TypeChanged = true;
  });
  EXPECT_EQ(admin().NotifyServerPropertiesChanged(), 0);
  auto gone = a.WaitForLeft(b.PlayerID());
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->U16(28), 6);
  EXPECT_FALSE(server->GetSettings().TypeChanged);

  // Clan again: each player is sent, in a 108 list, the players he did not see.
  const size_t listsBefore = a.Commands(108).size();
  server->ChangeSettings([](TServerSettings& s) {
    s.ServerType = stClanServer | stFreeware;
    s.TypeChanged = true;
  });
  EXPECT_EQ(admin().NotifyServerPropertiesChanged(), 0);
  ASSERT_TRUE(WaitCount(a, 108, listsBefore + 1));
  const auto list = a.Commands(108).back();
  EXPECT_EQ(list.U32(24), 1u);
  EXPECT_EQ(list.U32(28), b.PlayerID());

  EXPECT_TRUE(admin().CheckServerOK());
  TExternalCommand unknown;
  unknown.CommandCode = 77;
  EXPECT_EQ(admin().Execute(unknown), -10);

  // A session thread busy for longer than the check waits looks dead; afterwards it answers again.
  a.SendCommand(999);
  ASSERT_TRUE(Eventually([] { return busy.load(); }));
  EXPECT_FALSE(admin().CheckServerOK());
  ASSERT_TRUE(Eventually([] { return !busy.load(); }));
  EXPECT_TRUE(admin().CheckServerOK());
}

TEST_F(ExternalCommandsTest, LateCompletionNeverAnswersALaterRequest) {
  TTestClient& a = Join("A");
  TExternalCommand slow;
  slow.CommandCode = 20;
  // The requester gives up; the next request gets its own answer, not the late 1234.
  EXPECT_EQ(admin().Execute(slow, 200), -10);
  ASSERT_TRUE(Eventually([] { return slowRuns.load() == 1; }));
  EXPECT_TRUE(admin().CheckServerOK(5000));
  EXPECT_EQ(admin().NotifyServerPropertiesChanged(), 0);

  // A request the busy session thread has not taken yet is withdrawn at the time-out and never runs.
  a.SendCommand(999);
  ASSERT_TRUE(Eventually([] { return busy.load(); }));
  EXPECT_EQ(admin().Execute(slow, 200), -10);
  ASSERT_TRUE(Eventually([] { return !busy.load(); }));
  EXPECT_TRUE(admin().CheckServerOK(5000));
  EXPECT_EQ(slowRuns.load(), 1);
}

TEST_F(ExternalCommandsTest, UserPrivilegesAndChannelRegistration) {
  TTestClient& boss = Join("Boss", true);
  TTestClient& a = Join("A");

  // Removals first, then additions; a server admin cannot stay sticky.
  EXPECT_EQ(admin().SetUserPrivilege(4711, 0x10), -100);
  EXPECT_EQ(admin().SetUserPrivilege(static_cast<int32_t>(a.PlayerID()), 0x10), 0);
  EXPECT_EQ(admin().SetUserPrivilege(static_cast<int32_t>(a.PlayerID()), 0x11), 0);
  ASSERT_TRUE(WaitCount(boss, 107, 3));
  std::vector<std::array<int, 3>> seen;
  for (auto& n : boss.Commands(107))
    if (n.U32(24) == a.PlayerID()) seen.push_back({n.U8(28), n.U8(29), static_cast<int>(n.U32(30))});
  EXPECT_EQ(seen, (std::vector<std::array<int, 3>>{{0, 4, 0}, {0, 0, 0}, {2, 4, 0}}));
  // A registered player's change is stored with his account.
  EXPECT_EQ(admin().SetUserPrivilege(static_cast<int32_t>(boss.PlayerID()), 0x04 | 0x02), 0);
  EXPECT_EQ(RowCount("vx2_clients", "s_client_name = 'boss' AND b_client_privilege_serveradmin = 0"), 1);

  // Channel registration: whole trees, any letter case, never a sub-channel or the default channel.
  const int32_t club = CreateChannel(a, "Club", 0x09);  // A is inside
  const int32_t room = CreateChannel(a, "Room", 0, club);
  ASSERT_GT(room, 0);
  const int32_t fallback = a.ChannelByName("Default")->Id;
  struct Case {
    const char* name;
    int32_t channel;
    const char* text;
    int32_t result;
  } cases[] = {
      {"unknown channel", 9999, "registered", -102},       {"sub-channel", room, "registered", -123},
      {"default channel", fallback, "unregistered", -107}, {"another word", club, "permanent", -107},
      {"capital letters", club, "Registered", 0},
  };
  for (auto& k : cases) EXPECT_EQ(admin().SetChannel(k.channel, k.text), k.result) << k.name;
  EXPECT_EQ(DbCount("s_channel_name = 'Club'"), 1);
  EXPECT_EQ(RowCount("vx2_channels s JOIN vx2_channels p ON s.i_channel_parent_id = p.i_channel_id",
                     "s.s_channel_name = 'Room' AND p.s_channel_name = 'Club'"),
            1);
  ASSERT_TRUE(Eventually([&] {
    for (auto& n : boss.Commands(113))
      if (n.I32(24) == room && (n.U16(28) & 0x01) == 0 && n.U32(32) == 0) return true;
    return false;
  }));

  // Unregistered with a player inside: it stays, without rows; once empty, it goes.
  EXPECT_EQ(admin().SetChannel(club, "UNREGISTERED"), 0);
  EXPECT_EQ(DbCount("s_channel_name IN ('Club', 'Room')"), 0);
  EXPECT_EQ(admin().SetChannel(club, "registered"), 0);
  EXPECT_EQ(vx::testing::Switch(a, fallback), 0);
  EXPECT_EQ(admin().SetChannel(club, "unregistered"), 0);
  ASSERT_TRUE(WaitCount(boss, 115, 2));
  EXPECT_EQ(DbCount("s_channel_name IN ('Club', 'Room')"), 0);
  EXPECT_EQ(admin().SetChannel(club, "registered"), -102);
}

}  // namespace
}  // namespace vx::testing
