#include "serverlist/web_post.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vx {
namespace {

TAnnouncement Sample() {
  TAnnouncement a;
  a.ISPName = "Hoster";
  a.ISPLinkURL = "http://hoster.example/";
  a.AdminEmail = std::string(30, 'e') + "@host.org";  // 39 characters
  a.ISPCountryNumber = 4428;
  a.Name = "My Server";
  a.PlatformText = "Linux";
  a.VersionMajor = 2, a.VersionMinor = 0, a.VersionRelease = 22, a.VersionBuild = 3;
  a.UDPPort = 8767;
  a.ListPublic = true;
  a.ClanServer = false;
  a.Freeware = true;
  a.HasPassword = true;
  a.MaxUsers = 16;
  a.Players = 3;
  a.Channels = 5;
  a.Uptime = 70000;
  a.TrafficPerSecond = 2.5;
  a.TCPQueryPort = 51234;
  return a;
}

uint64_t LE(const TAnnouncementRecord& r, size_t offset, size_t size) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= uint64_t(r[offset + i]) << (8 * i);
  return v;
}

std::string Text(const TAnnouncementRecord& r, size_t offset) {
  return std::string(reinterpret_cast<const char*>(&r[offset + 1]), r[offset]);
}

TEST(WebPost, RecordFieldsAtTheirOffsets) {
  TAnnouncementRecord r = BuildAnnouncementRecord(Sample());
  ASSERT_EQ(r.size(), 403u);
  EXPECT_EQ(Text(r, 0), "Hoster");
  EXPECT_EQ(Text(r, 30), "http://hoster.example/");
  EXPECT_EQ(Text(r, 286), std::string(29, 'e'));  // cut to 29
  EXPECT_EQ(Text(r, 316), "My Server");
  EXPECT_EQ(Text(r, 346), "Linux");
  // The bytes after a text are zero.
  for (size_t i = 1 + 6; i < 30; ++i) EXPECT_EQ(r[i], 0) << i;
  EXPECT_EQ(r[376], 1 | 4 | 8);
  EXPECT_EQ(LE(r, 377, 2), 8767u);
  EXPECT_EQ(LE(r, 379, 2), 4428u);
  EXPECT_EQ(LE(r, 381, 2), 16u);
  EXPECT_EQ(LE(r, 383, 2), 3u);
  EXPECT_EQ(LE(r, 385, 2), 5u);
  EXPECT_EQ(LE(r, 387, 4), 70000u);
  EXPECT_EQ(LE(r, 391, 8), 2u);  // 2.5 rounds to even
  EXPECT_EQ(r[399], 2);
  EXPECT_EQ(r[400], 0);
  EXPECT_EQ(r[401], 22);
  EXPECT_EQ(r[402], 3);
}

TEST(WebPost, RecordEdges) {
  TAnnouncement a = Sample();
  a.ISPLinkURL = std::string(300, 'u');
  a.ClanServer = true;
  a.ListPublic = false;
  a.Freeware = false;
  a.HasPassword = false;
  a.ISPCountryNumber = -1;
  a.TrafficPerSecond = 3.5;
  TAnnouncementRecord r = BuildAnnouncementRecord(a);
  EXPECT_EQ(r[30], 255);
  EXPECT_EQ(Text(r, 30), std::string(255, 'u'));
  EXPECT_EQ(r[376], 2);
  EXPECT_EQ(LE(r, 379, 2), 0xFFFFu);
  EXPECT_EQ(LE(r, 391, 8), 4u);  // 3.5 rounds to even
  a.TrafficPerSecond = 1e300;    // clamped, never undefined
  EXPECT_GT(LE(BuildAnnouncementRecord(a), 391, 8), 0u);
}

TEST(WebPost, FieldsInOrderWithEmptyOnesLeftOut) {
  TAnnouncement a = Sample();
  a.ISPLinkURL = "";
  TFormFields f = BuildPostFields(a);
  const TFormFields expected = {
      {"server_adminemail", a.AdminEmail},
      {"server_ispname", "Hoster"},
      {"server_ispcountry", "Germany"},
      {"server_platform", "Linux"},
      {"server_version_major", "2"},
      {"server_version_minor", "0"},
      {"server_version_release", "22"},
      {"server_version_build", "3"},
      {"server_port", "8767"},
      {"server_name", "My Server"},
      {"server_uptime", "70000"},
      {"server_password", "1"},
      {"server_type1", "public"},
      {"server_type2", "freeware"},
      {"clients_current", "3"},
      {"clients_maximum", "16"},
      {"channels_current", "5"},
      {"server_queryport", "51234"},
      {"public", "1"},
  };
  EXPECT_EQ(f, expected);

  a.WebLinkURL = "http://mine/";
  a.ClanServer = true;
  a.Freeware = false;
  a.HasPassword = false;
  a.ListPublic = false;
  a.ISPCountryNumber = 9999;
  f = BuildPostFields(a);
  auto value = [&](const std::string& name) {
    for (auto& [n, v] : f)
      if (n == name) return v;
    return std::string("(absent)");
  };
  EXPECT_EQ(value("server_linkurl"), "http://mine/");
  EXPECT_EQ(value("server_type1"), "clan");
  EXPECT_EQ(value("server_type2"), "commercial");
  EXPECT_EQ(value("server_password"), "0");
  EXPECT_EQ(value("public"), "0");
  EXPECT_EQ(value("server_ispcountry"), "Unknown");
  a.ISPCountryNumber = 4400;
  f = BuildPostFields(a);
  EXPECT_EQ(value("server_ispcountry"), "Western Europe");
}

TEST(WebPost, FormEncoding) {
  EXPECT_EQ(EncodeForm({{"a", "b c"}, {"x&y", "1=2/%"}, {"n", "R\xC3\xA9-._~"}}),
            "a=b+c&x%26y=1%3D2%2F%25&n=R%C3%A9-._~");
  EXPECT_EQ(EncodeForm({}), "");
}

TEST(WebPost, AnnounceHost) {
  struct {
    const char* text;
    bool valid;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"list.example.org", true, "list.example.org", 45647},
      {" 127.0.0.1 ", true, "127.0.0.1", 45647},
      {"127.0.0.1:9000", true, "127.0.0.1", 9000},
      {"", false, "", 0},
      {"   ", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:x", false, "", 0},
      {":9000", false, "", 0},
      {"::1", false, "", 0},
      // A host name never holds a blank or a control character: such a text names no host, and would
      // carry its line break into the log lines that name the host.
      {"list.example.org\n[WebPost]", false, "", 0},
      {"z\x01:9000", false, "", 0},
      {"list example.org", false, "", 0},
      {"list.example.org\t:9000", false, "", 0},
  };
  for (auto& c : cases) {
    auto t = ParseAnnounceHost(c.text);
    ASSERT_EQ(t.has_value(), c.valid) << c.text;
    if (!t) continue;
    EXPECT_EQ(t->Host, c.host);
    EXPECT_EQ(t->Port, c.port);
  }
}

}  // namespace
}  // namespace vx
