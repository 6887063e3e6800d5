// The server-list announcement as the list operator sees it: UDP records from
// each virtual server's own port and form posts, sent to endpoints of the test.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "harness/voice_server.h"
#include "local_endpoints.h"
#include "storage/sqlite_storage.h"
#include "test_client.h"

namespace vx::testing {
namespace {

// Longer than the 29 characters the record test expects in the UDP field, so the record shows it
// cut while the form post must carry it whole.
const std::string kEmail40 = "operations.team.lead@hosting.example.org";  // 40 characters

// Runs statements on the server's database before the start.
void Sql(TVoiceServer& server, const std::string& statement) {
  TSQLiteStorage storage(server.Process().File("server.dbs").string());
  // A failed ASSERT leaves only this helper: the test is marked as failed, but its body runs on.
  ASSERT_TRUE(storage.ExecSQL(TStatement::FromText(statement))) << statement;
}

// A second virtual server in the same database, on a free port; its id.
int AddServer(TVoiceServer& server, int port) {
  TSQLiteStorage storage(server.Process().File("server.dbs").string());
  storage.StatementDir = SqlDirectory();
  return SeedServer(storage, port);
}

// Announcements every second, to the test's receiver.
void Announce(TVoiceServer& server, const TUdpReceiver& receiver, bool postsEnabled, const std::string& postUrl) {
  auto& p = server.Process();
  // The receiver has to be bound already, since its port number becomes part of the setting.
  p.SetIni("WebPost", "AnnounceHost", "127.0.0.1:" + std::to_string(receiver.Port()));
  p.SetIni("WebPost", "FirstPostDelay", "1");
  p.SetIni("WebPost", "PostInterval", "1");
  p.SetIni("WebPost", "Enabled", postsEnabled ? "1" : "0");
  p.SetIni("WebPost", "PostURL", postUrl);
}

// Reads size bytes (at most 8) as a little-endian number: 0x4C 0x11 gives 76 + 17 * 256 = 4428.
// The cast comes before the shift because a byte promoted to int could not be shifted by 32 or
// more. There is no bounds check, so callers must know the record's length.
uint64_t LE(const std::vector<uint8_t>& d, size_t offset, size_t size) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= uint64_t(d[offset + i]) << (8 * i);
  return v;
}

// A text field is a length byte followed by its characters, so a length of 0 gives an empty
// string. Whatever fills the rest of the field is ignored.
std::string Text(const std::vector<uint8_t>& d, size_t offset) {
  return std::string(reinterpret_cast<const char*>(&d[offset + 1]), d[offset]);
}

// The next record that says players players are on.
std::optional<TDatagram> RecordWithPlayers(TUdpReceiver& receiver, uint64_t players) {
  // Records sent before a login took effect carry an older count and are skipped. At one record a
  // second, 60 tries are about a minute; a single silent Receive() ends the search early.
  for (int i = 0; i < 60; ++i) {
    auto d = receiver.Receive();
    if (!d) return std::nullopt;
    // The size is tested first because LE() would read past the end of a shorter record.
    if (d->Data.size() == 403 && LE(d->Data, 383, 2) == players) return d;
  }
  return std::nullopt;
}

TEST(WebPost, RecordFromTheServersPortAndPostsInOrder) {
  TVoiceServer server({.Name = "Announced", .ClanServer = true, .MaxUsers = 20, .Password = "secret"});
  TUdpReceiver receiver;
  THttpEndpoint endpoint;
  Announce(server, receiver, true, endpoint.Url("/list"));
  auto& p = server.Process();
  p.SetIni("WebPost", "AdminEmail", kEmail40);
  p.SetIni("WebPost", "ISPName", "Hoster");
  p.SetIni("WebPost", "ISPLinkURL", "");
  p.SetIni("WebPost", "ISPCountryNumber", "4428");
  p.SetIni("WebPost", "ListPublic", "1");
  // There is no WHERE, so each row gets the address; this test has a single server. The separate
  // path tells its own post from the one to the list.
  Sql(server, "UPDATE vx2_servers SET s_server_webposturl = '" + endpoint.Url("/own") + "'");
  ASSERT_TRUE(server.Start()) << server.Log();

  TTestClient client(server.Port());
  client.Login({.NickName = "listed", .Password = "secret"});

  // The client is logged in by now, so waiting for a count of 1 passes over records made before it
  // joined.
  auto record = RecordWithPlayers(receiver, 1);
  ASSERT_TRUE(record) << server.Log();
  const auto& d = record->Data;
  EXPECT_EQ(record->SourcePort, server.Port());
  EXPECT_EQ(Text(d, 0), "Hoster");
  EXPECT_EQ(Text(d, 30), "");
  // The field runs from 286 to 315: one length byte and 29 characters, which drops the last 11 of
  // the 40.
  EXPECT_EQ(Text(d, 286), kEmail40.substr(0, 29));
  EXPECT_EQ(Text(d, 316), "Announced");
  EXPECT_EQ(Text(d, 346), "Linux");
  EXPECT_EQ(d[376], 1 | 2 | 4 | 8);  // public, clan, freeware (every server started is), password
  EXPECT_EQ(LE(d, 377, 2), server.Port());
  EXPECT_EQ(LE(d, 379, 2), 4428u);
  EXPECT_EQ(LE(d, 381, 2), 20u);
  EXPECT_EQ(LE(d, 385, 2), 1u);  // the default channel
  EXPECT_LT(LE(d, 387, 4), 3600u);
  EXPECT_EQ(d[399], 2);
  EXPECT_EQ(d[400], 0);
  EXPECT_EQ(d[401], 22);
  EXPECT_EQ(d[402], 3);

  // Both waits must succeed before the loop, as back() on an empty list would be undefined.
  ASSERT_TRUE(endpoint.WaitFor("/list", 1));
  ASSERT_TRUE(endpoint.WaitFor("/own", 1));
  for (const std::string path : {"/list", "/own"}) {
    THttpRequest r = endpoint.RequestsTo(path).back();
    EXPECT_EQ(r.Method, "POST");
    EXPECT_EQ(r.UserAgent, "WebPost_UserAgent");
    EXPECT_EQ(r.ContentType, "application/x-www-form-urlencoded");
    auto fields = DecodeForm(r.Body);
    std::vector<std::string> names;
    // The map serves lookups only. It would sort the names and merge duplicates, so the vector
    // beside it is what proves the order and the exact set of fields.
    std::map<std::string, std::string> values;
    for (auto& [n, v] : fields) {
      names.push_back(n);
      values[n] = v;
    }
    // No "server_isplinkurl" and no "server_linkurl": both are empty.
    EXPECT_EQ(names,
              (std::vector<std::string>{"server_adminemail", "server_ispname", "server_ispcountry", "server_platform",
                                        "server_version_major", "server_version_minor", "server_version_release",
                                        "server_version_build", "server_port", "server_name", "server_uptime",
                                        "server_password", "server_type1", "server_type2", "clients_current",
                                        "clients_maximum", "channels_current", "server_queryport", "public"}))
        << r.Body;
    EXPECT_EQ(values["server_adminemail"], kEmail40);
    // The same setting, 4428, travels as a number in the UDP record and as a country name in the
    // form.
    EXPECT_EQ(values["server_ispcountry"], "Germany");
    EXPECT_EQ(values["server_port"], std::to_string(server.Port()));
    EXPECT_EQ(values["server_name"], "Announced");
    EXPECT_EQ(values["server_password"], "1");
    EXPECT_EQ(values["server_type1"], "clan");
    EXPECT_EQ(values["server_type2"], "freeware");
    EXPECT_EQ(values["clients_maximum"], "20");
    EXPECT_EQ(values["server_queryport"], std::to_string(p.QueryPort()));
    EXPECT_EQ(values["server_version_release"], "22");
  }
  EXPECT_EQ(server.Stop(), 0);
}

TEST(WebPost, DisabledPostsSendOnlyTheRecord) {
  TVoiceServer server;
  TUdpReceiver receiver;
  THttpEndpoint endpoint;
  Announce(server, receiver, false, endpoint.Url("/list"));
  // Both post addresses are filled in, so only Enabled=0 can be what keeps the posts away.
  Sql(server, "UPDATE vx2_servers SET s_server_webposturl = '" + endpoint.Url("/own") + "'");
  ASSERT_TRUE(server.Start()) << server.Log();
  // Two records: a whole cycle has passed since the first one.
  for (int i = 0; i < 2; ++i) {
    auto d = receiver.Receive();
    ASSERT_TRUE(d) << server.Log();
    EXPECT_EQ(d->Data.size(), 403u);
    EXPECT_EQ(d->SourcePort, server.Port());
  }
  EXPECT_EQ(server.Stop(), 0);
  // Checked after the stop, so a post sent late in the cycle would still be seen.
  EXPECT_TRUE(endpoint.Requests().empty());
}

TEST(WebPost, OwnPostAddressPostsOnlyForItsServer) {
  TVoiceServer server({.Name = "First"});
  const int secondPort = FreeUdpPort();
  const int second = AddServer(server, secondPort);
  TUdpReceiver receiver;
  THttpEndpoint endpoint;
  // A list address of nothing but blanks has to count as none; otherwise requests to other paths
  // would turn up below.
  Announce(server, receiver, true, "  ");
  // WHERE limits the change to the second server. The first keeps its name and gets no post
  // address from the test.
  Sql(server, "UPDATE vx2_servers SET s_server_name = 'Second', s_server_webposturl = '" + endpoint.Url("/own") +
                  "', s_server_weblinkurl = 'http://second.example/' WHERE i_server_id = " + std::to_string(second));
  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_TRUE(server.Process().WaitForLog("Started VirtualServer id:" + std::to_string(second)));

  // Both servers announce themselves, each from its own port.
  std::set<uint16_t> sources;
  // One server may announce itself several times before the other is heard. The set merges the
  // repeats, and the loop ends once two ports are known or after 20 records.
  for (int i = 0; i < 20 && sources.size() < 2; ++i) {
    auto d = receiver.Receive();
    ASSERT_TRUE(d) << server.Log();
    EXPECT_EQ(LE(d->Data, 377, 2), d->SourcePort);
    sources.insert(d->SourcePort);
  }
  EXPECT_EQ(sources, (std::set<uint16_t>{server.Port(), static_cast<uint16_t>(secondPort)}));

  // Waiting for a second post gives the first server a further cycle in which a wrong post of its
  // own would show up.
  ASSERT_TRUE(endpoint.WaitFor("/own", 2));
  EXPECT_EQ(server.Stop(), 0);
  for (auto& r : endpoint.Requests()) {
    EXPECT_EQ(r.Path, "/own");
    auto fields = DecodeForm(r.Body);
    std::map<std::string, std::string> values(fields.begin(), fields.end());
    EXPECT_EQ(values["server_name"], "Second");
    // This field is present because the server has a link address; the post test above expects it
    // to be left out when empty.
    EXPECT_EQ(values["server_linkurl"], "http://second.example/");
  }
}

TEST(WebPost, UnreachablePostCostsItsTimeOutAndShutdownCutsItShort) {
  TVoiceServer server;
  TUdpReceiver receiver;
  THttpEndpoint endpoint;
  Announce(server, receiver, true, endpoint.Url("/hang"));
  Sql(server, "UPDATE vx2_servers SET s_server_webposturl = '" + endpoint.Url("/own") + "'");
  ASSERT_TRUE(server.Start()) << server.Log();
  // The own post follows while the list's endpoint still holds the first post: the server gave up on it.
  ASSERT_TRUE(endpoint.WaitFor("/own", 1)) << server.Log();
  // At least 1 and not exactly 1: the handler stays in its wait even after the server gave up, and
  // the next cycle may already have added another.
  EXPECT_GE(endpoint.Hanging(), 1);
  // Stop in the middle of a later post: the process ends while that post is still unanswered.
  ASSERT_TRUE(endpoint.WaitFor("/hang", 3)) << server.Log();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  // Covers the whole run, so neither the posts that timed out nor the one cut short may be logged
  // this way.
  EXPECT_EQ(server.Log().find("DoWebPost Exception"), std::string::npos);
}

TEST(WebPost, PlainHostUsesTheListPort) {
  // Unlike the other tests this one needs a fixed port, which another process may hold; the test
  // is then skipped and does not fail.
  TUdpReceiver receiver(45647);
  if (!receiver.Open()) GTEST_SKIP() << "127.0.0.1:45647 is in use";
  TVoiceServer server;
  Announce(server, receiver, false, "");
  // Replaces the host:port value that Announce has just written, so this line must come after it.
  server.Process().SetIni("WebPost", "AnnounceHost", "127.0.0.1");
  ASSERT_TRUE(server.Start()) << server.Log();
  auto d = receiver.Receive();
  ASSERT_TRUE(d) << server.Log();
  EXPECT_EQ(d->Data.size(), 403u);
  EXPECT_EQ(d->SourcePort, server.Port());
  EXPECT_EQ(server.Stop(), 0);
}

TEST(WebPost, OffWithoutAnnounceHostAndEndsDuringItsWait) {
  TVoiceServer server;
  THttpEndpoint endpoint;
  auto& p = server.Process();
  p.SetIni("WebPost", "FirstPostDelay", "86400");
  p.SetIni("WebPost", "Enabled", "1");
  p.SetIni("WebPost", "PostURL", endpoint.Url("/list"));
  ASSERT_TRUE(server.Start()) << server.Log();
  EXPECT_NE(
      server.Log().find(
          ",ALL,Info,webpost,\tserver list announcement is off: [WebPost] AnnounceHost is empty or not host[:port]"),
      std::string::npos)
      << server.Log();
  // A day's wait does not hold up the shutdown.
  EXPECT_EQ(p.Stop(SIGTERM, 30s), 0);
  EXPECT_TRUE(endpoint.Requests().empty());
}

}  // namespace
}  // namespace vx::testing
