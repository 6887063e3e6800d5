#include "admin/metrics_endpoint.h"

#include <gtest/gtest.h>

#include "admin/admin_statistics.h"
#include "admin/tcp_query.h"
#include "config/settings.h"
#include "storage/storage_statistics.h"

namespace vx {
namespace {

TEST(MetricsAccess, AddressLists) {
  struct Case {
    const char* List;
    const char* Address;
    bool Allowed;
  };
  const Case cases[] = {
      {"127.0.0.1,::1", "127.0.0.1", true},
      {"127.0.0.1,::1", "::1", true},
      {"127.0.0.1,::1", "0:0:0:0:0:0:0:1", true},   // another spelling of ::1
      {"127.0.0.1,::1", "::ffff:127.0.0.1", true},  // IPv4 seen through an IPv6 socket
      {"127.0.0.1,::1", "127.0.0.2", false},
      {"127.0.0.1,::1", "10.0.0.1", false},
      {"127.0.0.1 ,  10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.128/25", "192.168.1.200", true},
      {"192.168.1.128/25", "192.168.1.100", false},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::1", false},  // an IPv4 prefix covers IPv4 addresses only
      {"*", "2001:db8::1", true},
      {"", "127.0.0.1", false},
      {"10.0.0.0/33,10.0.0.0/x,10.0.0.0/,garbage", "10.0.0.1", false},
      {"127.0.0.1", "not an address", false},
      {"127.0.0.1", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressAllowed(c.List, c.Address), c.Allowed) << c.List << " / " << c.Address;
}

TEST(MetricsAccess, BearerTokens) {
  struct Case {
    const char* Token;
    const char* Header;
    bool Matches;
  };
  const Case cases[] = {
      {"s3cret", "Bearer s3cret", true},
      {"s3cret", "bearer s3cret", true},
      {"s3cret", "Bearer  s3cret ", true},
      {"s3cret", "Bearer s3cre", false},
      {"s3cret", "Bearer s3cret2", false},
      {"s3cret", "Basic s3cret", false},
      {"s3cret", "s3cret", false},
      {"s3cret", "", false},
      {"s3cret", "Bearer ", false},
      {"", "Bearer ", false},
      {"", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BearerTokenMatches(c.Token, c.Header), c.Matches) << c.Token << " / " << c.Header;
}

TEST(MetricsAccess, DecisionOrder) {
  TSettings s;
  EXPECT_EQ(CheckMetricsAccess(s, "127.0.0.1", "", false), TMetricsAccess::Disabled);  // off by default
  s.Metrics.Enabled = true;
  EXPECT_EQ(CheckMetricsAccess(s, "127.0.0.1", "", false), TMetricsAccess::Allowed);
  EXPECT_EQ(CheckMetricsAccess(s, "192.0.2.1", "", false), TMetricsAccess::AddressRefused);
  s.Metrics.Token = "t0k";
  EXPECT_EQ(CheckMetricsAccess(s, "127.0.0.1", "", false), TMetricsAccess::TokenRefused);
  EXPECT_EQ(CheckMetricsAccess(s, "127.0.0.1", "Bearer t0k", false), TMetricsAccess::Allowed);
  // A token does not open the document to addresses outside the list.
  EXPECT_EQ(CheckMetricsAccess(s, "192.0.2.1", "Bearer t0k", false), TMetricsAccess::AddressRefused);
}

TEST(MetricsAccess, ThroughAProxyOnlyTheTokenDecides) {
  TSettings s;
  s.Metrics.Enabled = true;
  // Without a token the proxy's allowed address would admit every reader behind it.
  EXPECT_EQ(CheckMetricsAccess(s, "127.0.0.1", "", true), TMetricsAccess::AddressRefused);
  EXPECT_EQ(CheckMetricsAccess(s, "127.0.0.1", "Bearer anything", true), TMetricsAccess::AddressRefused);
  EXPECT_EQ(CheckMetricsAccess(s, "192.0.2.1", "", true), TMetricsAccess::AddressRefused);
  EXPECT_EQ(CheckMetricsAccess(s, "127.0.0.1", "", false), TMetricsAccess::Allowed);
  s.Metrics.Token = "t0k";
  EXPECT_EQ(CheckMetricsAccess(s, "127.0.0.1", "Bearer t0k", true), TMetricsAccess::Allowed);
  EXPECT_EQ(CheckMetricsAccess(s, "127.0.0.1", "Bearer nope", true), TMetricsAccess::TokenRefused);
  EXPECT_EQ(CheckMetricsAccess(s, "127.0.0.1", "", true), TMetricsAccess::TokenRefused);
  EXPECT_EQ(CheckMetricsAccess(s, "192.0.2.1", "Bearer t0k", true), TMetricsAccess::AddressRefused);
  // Off stays off, proxy or not.
  s.Metrics.Enabled = false;
  EXPECT_EQ(CheckMetricsAccess(s, "127.0.0.1", "Bearer t0k", true), TMetricsAccess::Disabled);
}

TEST(MetricsDocument, ProcessFamiliesWithoutServers) {
  StorageStatistics().Statements.Add(3);
  WebStatistics().CountRequest(404);
  WebStatistics().CountRequest(99);
  const std::string doc = MetricsDocument(7);
  for (const char* line : {
           "# TYPE voxmere_build_info gauge\n",
           "voxmere_virtual_servers 0\n",
           "voxmere_web_sessions 7\n",
           "voxmere_web_requests_total{status=\"404\"} ",
           "voxmere_web_requests_total{status=\"other\"} ",
           "voxmere_query_commands_total{command=\"sel\"} ",
           "voxmere_query_commands_total{command=\"unknown\"} ",
           "# TYPE voxmere_storage_statement_duration_seconds histogram\n",
           "voxmere_storage_statement_duration_seconds_bucket{le=\"+Inf\"} ",
           "# TYPE voxmere_players_online gauge\n",
       })
    EXPECT_NE(doc.find(line), std::string::npos) << line << "\n" << doc;
  EXPECT_NE(doc.find("voxmere_storage_statements_total "), std::string::npos);
  EXPECT_EQ(doc.find("voxmere_players_online{"), std::string::npos);  // no server, no sample
  EXPECT_EQ(doc.back(), '\n');
}

TEST(MetricsDocument, EveryQueryCommandHasASlot) { EXPECT_LE(QueryCommands().size(), TQueryStatistics::kCommandSlots); }

}  // namespace
}  // namespace vx
