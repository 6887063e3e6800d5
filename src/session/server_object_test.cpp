/*
 * Checks ban matching, the cached ban list, registration in ServerList, start and stop, and
 * external commands. The matching tests call plain functions. The others work on a fixture with a
 * storage, a log and a server that has not been started, so runtime behaviour is tested on servers
 * made inside the tests. Bans written straight to the store reach the server only through
 * LoadBans, and times are passed in rather than waited for. Tests that list a server take it out
 * again, because ServerList is shared by the whole process.
 */
#include "session/server_object.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/process_state.h"
#include "session/loop/udp_listener.h"
#include "session/model/channels.h"
#include "session/session_handlers.h"
#include "storage/ban_store.h"
#include "storage/server_store.h"
#include "support/session_fixtures.h"

namespace vx::testing {
namespace {

TEST(BanMatching, PartsAreStarsOrEqual) {
  struct Case {
    const char* ban;
    const char* address;
    bool match;
  } cases[] = {
      {"10.0.*.*", "10.0.3.7", true},   {"10.0.*.*", "10.1.3.7", false},  {"10.0.3.7", "10.0.3.7", true},
      {"10.0.3.7", "10.0.3.70", false}, {"10.0.3.7", "10.0.3.8", false},  {"*.*.*.*", "192.168.1.1", true},
      {"*.0.3.7", "99.0.3.7", true},    {"10.*.3.*", "10.200.3.1", true}, {"10.*.3.*", "10.200.4.1", false},
      {"127.0.0.1", "127.0.0.1", true}, {"10.0.3", "10.0.3.3", true},     {"10.0.3", "10.0.3.4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(BanMatches(c.ban, c.address), c.match) << c.ban << " vs " << c.address;
}

TEST(BanMatching, SplitKeepsTheLastPartAndFillsStars) {
  EXPECT_EQ(SplitBanAddress("10.0.3.7"), (std::array<std::string, 4>{"10", "0", "3", "7"}));
  EXPECT_EQ(SplitBanAddress("10.0.*.*"), (std::array<std::string, 4>{"10", "0", "*", "*"}));
  // An empty text becomes four stars, which as a ban would match any address; ValidBanPattern
  // refuses it for that reason.
  EXPECT_EQ(SplitBanAddress(""), (std::array<std::string, 4>{"*", "*", "*", "*"}));
}

TEST(BanMatching, AnAdministratorsPatternHasFourPartsAndNotOnlyStars) {
  // Leading zeros are allowed, and a star may stand in any place as long as one part is a number.
  for (const char* good : {"1.2.3.4", "10.0.*.*", "*.*.*.7", "255.255.255.255", "0.0.0.0", "001.2.3.4"})
    EXPECT_TRUE(ValidBanPattern(good)) << good;
  // The near misses matter here: a trailing space or line break, a fourth digit and an empty part
  // each make the pattern invalid.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "*.*.*.*", "256.1.1.1", "a.b.c.d", "1..2.3", "1.2.3.", ".1.2.3",
                          "1.2.3.4 ", "-1.2.3.4", "1.2.3.1234", "1.2.3.*x", "1.2.3.4\n"})
    EXPECT_FALSE(ValidBanPattern(bad)) << bad;
}

class ServerObjectTest : public ServerStorageTest {
 protected:
  // Writes only to the store, so a test must call LoadBans before the server sees the ban. Zero
  // minutes makes a permanent ban. A failed assertion leaves just this helper, not the calling
  // test.
  void AddBan(const std::string& ip, int minutes) {
    ASSERT_GT(TBanStore(*storage).AddBan(kServerId, minutes, ip, "test"), 0);
  }
  // TDateTime counts in days, so a minute is 1/1440 of one.
  static TDateTime MinutesLater(TDateTime t, double minutes) { return t + minutes / 1440.0; }
};

TEST_F(ServerObjectTest, TimedBanReportsItsTimeLeftPlusFiveSeconds) {
  TDateTime made = Now();
  AddBan("10.0.3.7", 10);
  AddBan("10.9.*.*", 0);
  server->LoadBans();
  EXPECT_EQ(server->BanCount(), 2);
  std::string remaining = "x";
  EXPECT_TRUE(server->IsBannedAt("10.0.3.7", MinutesLater(made, 4), remaining));
  // 10 minutes less the 4 that have passed leaves 6, and the added 5 seconds give 00:06:05.
  EXPECT_EQ(remaining, "00:06:05");
  // Run out but not yet purged: still banned, no time left to report.
  EXPECT_TRUE(server->IsBannedAt("10.0.3.7", MinutesLater(made, 11), remaining));
  // The string still held 00:06:05 from the earlier call, so this also shows that a match without
  // time left clears it.
  EXPECT_EQ(remaining, "");
  // A ban of 0 minutes does not run out, even 5000 minutes later, and has no remaining time to
  // report.
  EXPECT_TRUE(server->IsBannedAt("10.9.1.2", MinutesLater(made, 5000), remaining));
  EXPECT_EQ(remaining, "");
  EXPECT_FALSE(server->IsBannedAt("10.0.3.8", made, remaining));
}

TEST_F(ServerObjectTest, LongBansShowDays) {
  TDateTime made = Now();
  AddBan("1.2.3.4", 3 * 24 * 60);
  server->LoadBans();
  std::string remaining;
  EXPECT_TRUE(server->IsBannedAt("1.2.3.4", made, remaining));
  // 3 * 24 * 60 is 4320 minutes with nothing elapsed, so three whole days are split off and only
  // the added 5 seconds remain.
  EXPECT_EQ(remaining, "3D 00:00:05");
}

TEST_F(ServerObjectTest, NoBansNoMatch) {
  std::string remaining;
  EXPECT_FALSE(server->IsBannedAt("1.2.3.4", Now(), remaining));
  server->LoadBans();
  EXPECT_EQ(server->BanCount(), 0);
  EXPECT_FALSE(server->IsBannedAt("1.2.3.4", Now(), remaining));
}

TEST_F(ServerObjectTest, ExpiredBansArePurgedAtMostEveryFourSeconds) {
  // Eleven minutes ahead, so that a 10-minute ban made now has already expired at t0, without any
  // waiting.
  TDateTime t0 = MinutesLater(Now(), 11);
  AddBan("10.0.0.1", 10);
  AddBan("10.0.0.9", 0);
  server->LoadBans();
  server->DBRemoveOldBansAt(t0);
  EXPECT_EQ(server->BanCount(), 1);  // the permanent one stays
  // This ban has also expired by t0, so only the 4-second interval can keep it in the list at the
  // next purge.
  AddBan("10.0.0.2", 10);
  server->LoadBans();
  server->DBRemoveOldBansAt(t0 + 2.0 / 86400);  // within 4 s of the last purge: nothing happens
  EXPECT_EQ(server->BanCount(), 2);
  EXPECT_EQ(RowCount("vx2_bans"), 2);
  server->DBRemoveOldBansAt(t0 + 5.0 / 86400);
  EXPECT_EQ(server->BanCount(), 1);
  EXPECT_EQ(RowCount("vx2_bans"), 1);
}

TEST_F(ServerObjectTest, AReplacedBanTakesThePlaceOfTheAddressesEarlierOnesAndGoesById) {
  AddBan("10.0.0.1", 5);
  AddBan("10.0.0.1", 0);
  AddBan("10.0.0.2", 0);
  const int64_t id = server->ReplaceBan("10.0.0.1", 30, "root; reason: spam");
  ASSERT_GT(id, 0);
  std::vector<TBanEntry> bans = server->BanList();
  ASSERT_EQ(bans.size(), 2u);
  EXPECT_EQ(bans[0].IP, "10.0.0.2");
  EXPECT_EQ(bans[1].IP, "10.0.0.1");
  EXPECT_EQ(bans[1].ID, id);
  EXPECT_EQ(bans[1].Minutes, 30);
  EXPECT_EQ(bans[1].By, "root; reason: spam");
  server->DeleteBan(bans[0].ID);
  server->DeleteBan(12345);  // none of ours: nothing goes
  bans = server->BanList();
  ASSERT_EQ(bans.size(), 1u);
  EXPECT_EQ(bans[0].ID, id);
  EXPECT_EQ(RowCount("vx2_bans"), 1);
}

TEST_F(ServerObjectTest, RegisterRefusesASecondServerWithTheSameId) {
  ASSERT_TRUE(server->Register(7));
  auto twin = std::make_shared<TServerObject>();
  twin->ServerID = 7;
  EXPECT_FALSE(twin->Register(7));
  auto fresh = std::make_shared<TServerObject>();
  EXPECT_TRUE(fresh->Register(0));  // a new server never conflicts
  // Ids below 1 are not compared with the listed ones. The two registrations are matched by two
  // Unregister calls, so the list ends empty.
  EXPECT_TRUE(fresh->Register(-1));
  fresh->Unregister();
  fresh->Unregister();
  server->Unregister();
  EXPECT_EQ(ServerList.Count(), 0u);
}

TEST_F(ServerObjectTest, FindServerByText) {
  ASSERT_TRUE(server->Register(7));
  EXPECT_EQ(FindServerByText(" 7 "), nullptr);  // registered but not running yet
  server->Running = true;
  EXPECT_EQ(FindServerByText(" 7 "), server);
  EXPECT_EQ(FindServerByText("7"), server);
  EXPECT_EQ(FindServerByText(""), nullptr);
  EXPECT_EQ(FindServerByText("   "), nullptr);
  EXPECT_EQ(FindServerByText("x7"), nullptr);
  EXPECT_EQ(FindServerByText("8"), nullptr);
  // Start never ran here, so the flag is cleared by hand; left set, it would claim runtime objects
  // that were never created.
  server->Running = false;
  server->Unregister();
}

TEST_F(ServerObjectTest, NewServerStoresItsRowAndRunsUntilStopped) {
  auto fresh = std::make_shared<TServerObject>();
  fresh->Storage = storage.get();
  uint16_t port = FreeUdpPort();
  ASSERT_TRUE(fresh->Start(0, port));
  const int32_t id = fresh->ServerID;
  EXPECT_GE(id, 1);
  EXPECT_TRUE(fresh->Running);
  EXPECT_EQ(FindServer(id), fresh);
  EXPECT_EQ(fresh->ServerType(), stClanServer | stFreeware);
  EXPECT_EQ(RowCount("vx2_servers",
                     "i_server_id = " + std::to_string(id) + " AND i_server_udpport = " + std::to_string(port)),
            1);
  // Counts the whole table, so it relies on no other server having stored privileges in this test.
  EXPECT_EQ(RowCount("vx2_server_privileges"), 6);
  EXPECT_EQ(fresh->GetSettings().GroupPrivileges, DefaultGroupPrivileges());
  EXPECT_TRUE(log.Contains("Started VirtualServer id:" + std::to_string(id) + " with port:" + std::to_string(port)));

  // A second start of the running id is refused and leaves it alone.
  auto twin = std::make_shared<TServerObject>();
  twin->Storage = storage.get();
  // The refused start must clean up after itself without removing the listed server that holds the
  // same id.
  EXPECT_FALSE(twin->Start(id, 0));
  EXPECT_TRUE(log.Contains("ERROR,All,SERVER,\tunable to register VirtualServer"));
  EXPECT_EQ(FindServer(id), fresh);

  // The list gives up its reference here, but fresh still holds the object, so its flag can be
  // read afterwards.
  StopServer(id);
  EXPECT_EQ(FindServer(id), nullptr);
  EXPECT_FALSE(fresh->Running);
  EXPECT_TRUE(log.Contains("Stopped VirtualServer id:" + std::to_string(id)));
}

TEST_F(ServerObjectTest, PortZeroMeansTheDefaultPort) {
  // Only the stored row is looked at: the default port may be in use on this machine.
  auto fresh = std::make_shared<TServerObject>();
  fresh->Storage = storage.get();
  // The result is ignored on purpose: settings and row must already be in place before a busy port
  // can make the start fail.
  fresh->Start(0, 0);
  EXPECT_EQ(fresh->GetSettings().UDPPort, kDefaultVoicePort);
  EXPECT_EQ(RowCount("vx2_servers", "i_server_udpport = 8767"), 1);
}

TEST_F(ServerObjectTest, StoredRowGivesTypeAndDefaultCodec) {
  int64_t id = TServerStore(*storage).AddServer(FreeUdpPort());
  ASSERT_GT(id, 0);
  {
    std::optional<TServerRow> row = TServerStore(*storage).ReadServer(static_cast<int32_t>(id));
    ASSERT_TRUE(row.has_value());
    row->ClanServer = false;
    for (int codec : {5, 7, 8, 9}) row->AllowCodec[codec] = false;  // speex 2150, 5950, 8000, 11000
    row->Name = "Stored";
    ASSERT_TRUE(TServerStore(*storage).SaveServer(*row));
  }
  auto stored = std::make_shared<TServerObject>();
  stored->Storage = storage.get();
  ASSERT_TRUE(stored->Start(static_cast<int32_t>(id), 0)) << log.Text();
  EXPECT_EQ(stored->ServerType(), stPublicServer | stFreeware);
  // Codecs 5, 7, 8 and 9 were switched off in the row, which leaves 6 as the expected default.
  EXPECT_EQ(stored->Channels->DefaultCodec, 6);
  EXPECT_EQ(stored->GetSettings().Name, "Stored");
  stored->Stop();

  auto unknown = std::make_shared<TServerObject>();
  unknown->Storage = storage.get();
  EXPECT_FALSE(unknown->Start(999, 0));
  EXPECT_EQ(ServerList.Count(), 0u);
}

TEST_F(ServerObjectTest, TakenPortFailsTheStartAndUnlistsTheServer) {
  // Occupies a port on the loopback address. The zeroed sin_port lets the kernel choose one, and
  // getsockname then tells which.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);

  auto blocked = std::make_shared<TServerObject>();
  blocked->Storage = storage.get();
  EXPECT_FALSE(blocked->Start(0, port));
  // Closed only after the failed start, since the port has to stay taken while Start tries to bind
  // it.
  close(fd);
  EXPECT_FALSE(blocked->Running);
  EXPECT_EQ(ServerList.Count(), 0u);
  EXPECT_TRUE(log.Contains("VirtualServer startup failed with port " + std::to_string(port) + ", Exception: "))
      << log.Text();
}

TEST_F(ServerObjectTest, ExternalCommandOnAStoppedServerAnswersWithoutWaiting) {
  TExternalCommand command;
  command.CommandCode = 9;
  // The minute of timeout is not used up: a server that is not running answers -10 at once.
  EXPECT_EQ(server->ExecuteExternalCommand(command, 60000), -10);
}

}  // namespace
}  // namespace vx::testing

namespace vx::testing {
namespace {

// The answer depends on the parameter, so 815 proves that the request reached the handler and its
// result came back.
void AnswerAlive(TSessionContext&, const TExternalCommand& command, int32_t& result) {
  result = command.CommandParam1 == 42 ? 815 : -107;
}

TEST_F(ServerObjectTest, ExternalCommandRunsOnTheSessionThread) {
  // Declared before the server, so it is destroyed after it; the session thread uses the table
  // through a plain pointer.
  TDispatchTable table;
  table.SetExternal(9, AnswerAlive);
  auto running = std::make_shared<TServerObject>();
  running->Storage = storage.get();
  running->Handlers = &table;
  ASSERT_TRUE(running->Start(0, FreeUdpPort()));
  TExternalCommand command;
  command.CommandCode = 9;
  command.CommandParam1 = 42;
  EXPECT_EQ(running->ExecuteExternalCommand(command, 60000), 815);
  command.CommandParam1 = 1;
  EXPECT_EQ(running->ExecuteExternalCommand(command, 60000), -107);
  // The request is still taken and finished without a handler, so the answer arrives without
  // waiting for the timeout.
  command.CommandCode = 77;  // no handler: the result stays -10
  EXPECT_EQ(running->ExecuteExternalCommand(command, 60000), -10);
  running->Stop();
  EXPECT_EQ(running->ExecuteExternalCommand(command, 60000), -10);
}

}  // namespace
}  // namespace vx::testing
