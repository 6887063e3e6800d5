#include "admin/metrics_endpoint.h"

#include <arpa/inet.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "admin/admin_statistics.h"
#include "admin/cluster_admin.h"
#include "admin/tcp_query.h"
#include "config/process_state.h"
#include "config/settings.h"
#include "metrics/exposition.h"
#include "platform/text_utils.h"
#include "session/server_admin.h"
#include "storage/lease_statistics.h"
#include "storage/storage_statistics.h"

namespace vx {

namespace {

// Taken when this library is loaded, i.e. at process start.
const auto kProcessStart = std::chrono::system_clock::now();
const auto kProcessStartSteady = std::chrono::steady_clock::now();

// ------------------------------------------------------------------ access

// An address as 16 bytes (IPv4 as its IPv6-mapped form) so that both families compare alike.
std::optional<std::array<uint8_t, 16>> ParseAddress(const std::string& text) {
  std::array<uint8_t, 16> bytes{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    bytes[10] = bytes[11] = 0xff;
    std::memcpy(bytes.data() + 12, &v4, 4);
    return bytes;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(bytes.data(), &v6, 16);
    return bytes;
  }
  return std::nullopt;
}

bool IsV4(const std::string& text) { return text.find(':') == std::string::npos; }

bool EntryMatches(const std::string& entry, const std::array<uint8_t, 16>& address) {
  if (entry == "*") return true;
  std::string base = entry;
  int bits = -1;
  if (size_t slash = entry.find('/'); slash != std::string::npos) {
    base = entry.substr(0, slash);
    const std::string length = entry.substr(slash + 1);
    if (length.empty() || length.size() > 3 || length.find_first_not_of("0123456789") != std::string::npos)
      return false;
    bits = std::stoi(length);
    if (bits > (IsV4(base) ? 32 : 128)) return false;
    if (IsV4(base)) bits += 96;  // the prefix of the mapped form
  }
  const auto network = ParseAddress(base);
  if (!network) return false;
  if (bits < 0) return *network == address;
  for (int i = 0; i < bits; ++i) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    if (((*network)[i / 8] & mask) != (address[i / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

bool AddressAllowed(const std::string& list, const std::string& address) {
  const auto parsed = ParseAddress(address);
  if (!parsed) return false;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find_first_of(", \t", pos);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(pos, end - pos);
    if (!entry.empty() && EntryMatches(entry, *parsed)) return true;
    pos = end + 1;
  }
  return false;
}

bool BearerTokenMatches(const std::string& token, const std::string& authorization) {
  constexpr std::string_view kScheme = "bearer ";
  if (token.empty() || authorization.size() < kScheme.size() ||
      !SameText(authorization.substr(0, kScheme.size()), std::string(kScheme)))
    return false;
  const std::string given = Trim(std::string_view(authorization).substr(kScheme.size()));
  // Digests of equal length, compared in constant time: neither the content nor the length of the
  // token shows in how long a refusal takes.
  unsigned char expected[crypto_generichash_BYTES], actual[crypto_generichash_BYTES];
  crypto_generichash(expected, sizeof expected, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  crypto_generichash(actual, sizeof actual, reinterpret_cast<const unsigned char*>(given.data()), given.size(), nullptr,
                     0);
  return sodium_memcmp(expected, actual, sizeof expected) == 0;
}

TMetricsAccess CheckMetricsAccess(const TSettings& settings, const std::string& remoteAddr,
                                  const std::string& authorization, bool viaProxy) {
  if (!settings.Metrics.Enabled) return TMetricsAccess::Disabled;
  if (!AddressAllowed(settings.Metrics.AllowFrom, remoteAddr)) return TMetricsAccess::AddressRefused;
  // The address checked above is the proxy's, the same for every reader: only a token can tell them apart.
  if (settings.Metrics.Token.empty()) return viaProxy ? TMetricsAccess::AddressRefused : TMetricsAccess::Allowed;
  if (!BearerTokenMatches(settings.Metrics.Token, authorization)) return TMetricsAccess::TokenRefused;
  return TMetricsAccess::Allowed;
}

// ------------------------------------------------------------------ document

namespace {

// One running virtual server's figures, read once per scrape.
struct TServerSample {
  TMetricLabels Labels;
  int64_t PlayersOnline = 0, ChannelCount = 0, MaxUsers = 0, Bans = 0;
  TTransportStatistics Transport;
  TSessionStatistics::TCounts Session;
};

std::vector<TServerSample> SampleServers() {
  std::vector<TServerSample> samples;
  for (const TServerObjectPtr& server : ServerList.Snapshot()) {
    // Without the relay's locks: a scrape never holds up the voice.
    const std::optional<TServerStatus> status = TServerAdmin(*server).Status(false);
    if (!status) continue;
    TServerSample s;
    s.Transport = status->Transport;
    s.PlayersOnline = status->PlayersLoggedIn;
    s.ChannelCount = static_cast<int64_t>(status->ChannelCount);
    s.MaxUsers = status->Settings.MaxUsers;
    s.Bans = status->BanCount;
    s.Labels = {{"server_id", std::to_string(status->ServerID)}, {"port", std::to_string(status->Settings.UDPPort)}};
    s.Session = status->Session;
    samples.push_back(std::move(s));
  }
  return samples;
}

TMetricLabels With(TMetricLabels labels, std::initializer_list<std::pair<std::string, std::string>> more) {
  labels.insert(labels.end(), more.begin(), more.end());
  return labels;
}

void WriteServerFamilies(TExpositionWriter& w, const std::vector<TServerSample>& servers) {
  using TValue = std::function<uint64_t(const TServerSample&)>;
  auto family = [&](const char* name, TMetricType type, const char* help, const TValue& value) {
    w.Family(name, type, help);
    for (const auto& s : servers) w.Sample(name, s.Labels, value(s));
  };
  auto gauge = [&](const char* name, const char* help, int64_t TServerSample::*field) {
    w.Family(name, TMetricType::Gauge, help);
    for (const auto& s : servers) w.Sample(name, s.Labels, s.*field);
  };
  gauge("voxmere_players_online", "Players logged in to the virtual server.", &TServerSample::PlayersOnline);
  gauge("voxmere_channels", "Channels of the virtual server.", &TServerSample::ChannelCount);
  gauge("voxmere_max_users", "Player limit of the virtual server.", &TServerSample::MaxUsers);
  gauge("voxmere_bans_active", "IP bans in force on the virtual server.", &TServerSample::Bans);

  const auto C = TMetricType::Counter;
  family("voxmere_received_datagrams_total", C, "Datagrams received on the voice port.",
         [](const TServerSample& s) { return s.Transport.PacketsReceived; });
  family("voxmere_sent_datagrams_total", C, "Datagrams sent from the voice port.",
         [](const TServerSample& s) { return s.Transport.PacketsSent; });
  family("voxmere_received_bytes_total", C, "Bytes received on the voice port.",
         [](const TServerSample& s) { return s.Transport.BytesReceived; });
  family("voxmere_sent_bytes_total", C, "Bytes sent from the voice port.",
         [](const TServerSample& s) { return s.Transport.BytesSent; });
  family("voxmere_voice_frames_relayed_total", C, "Voice frames sent to listeners, one per listener.",
         [](const TServerSample& s) { return s.Transport.VoiceRelayed; });

  w.Family("voxmere_voice_frames_dropped_total", C,
           "Voice frames not delivered: too old to be of use, the listener's queue full, or the speaker may not "
           "talk there (muted).");
  for (const auto& s : servers) {
    w.Sample("voxmere_voice_frames_dropped_total", With(s.Labels, {{"reason", "too_old"}}),
             s.Transport.VoiceDroppedTooOld);
    w.Sample("voxmere_voice_frames_dropped_total", With(s.Labels, {{"reason", "queue_full"}}),
             s.Transport.VoiceDroppedQueueFull);
    w.Sample("voxmere_voice_frames_dropped_total", With(s.Labels, {{"reason", "muted"}}), s.Session.VoiceDroppedMuted);
  }
  family("voxmere_command_resends_total", C, "Commands sent again for want of an acknowledgement.",
         [](const TServerSample& s) { return s.Transport.CommandResends; });
  family("voxmere_connections_timed_out_total", C, "Connections dropped because the peer fell silent.",
         [](const TServerSample& s) { return s.Transport.ConnectionsTimedOut; });

  w.Family("voxmere_logins_total", C, "Login requests answered, by result code (1 accepted, negative refused).");
  for (const auto& s : servers) {
    const auto& results = TSessionStatistics::kLoginResults;
    for (size_t i = 0; i < results.size(); ++i)
      w.Sample("voxmere_logins_total",
               With(s.Labels, {{"code", std::to_string(results[i].Code)}, {"result", results[i].Name}}),
               s.Session.Logins[i]);
    w.Sample("voxmere_logins_total", With(s.Labels, {{"code", "other"}, {"result", "other"}}),
             s.Session.Logins[results.size()]);
  }
  w.Family("voxmere_flood_drops_total", C,
           "Flood protection: players dropped for sending commands too fast, and login requests left unanswered "
           "beyond their address's ration.");
  for (const auto& s : servers) {
    w.Sample("voxmere_flood_drops_total", With(s.Labels, {{"reason", "commands"}}), s.Session.FloodDrops);
    w.Sample("voxmere_flood_drops_total", With(s.Labels, {{"reason", "login_requests"}}),
             s.Session.LoginRequestsIgnored);
  }
}

void WriteProcessFamilies(TExpositionWriter& w, size_t servers, size_t webSessions) {
  const auto G = TMetricType::Gauge, C = TMetricType::Counter;
  w.Family("voxmere_build_info", G, "The server's version; always 1.");
  w.Sample("voxmere_build_info", {{"version", VersionText()}}, uint64_t{1});
  w.Family("voxmere_process_start_time_seconds", G, "Start of the process, seconds since the Unix epoch.");
  w.Sample("voxmere_process_start_time_seconds", {},
           std::chrono::duration<double>(kProcessStart.time_since_epoch()).count());
  w.Family("voxmere_uptime_seconds", G, "Seconds since the process started.");
  w.Sample("voxmere_uptime_seconds", {},
           std::chrono::duration<double>(std::chrono::steady_clock::now() - kProcessStartSteady).count());
  w.Family("voxmere_virtual_servers", G, "Virtual servers running.");
  w.Sample("voxmere_virtual_servers", {}, uint64_t{servers});

  const TQueryStatistics& q = QueryStatistics();
  w.Family("voxmere_query_connections_total", C, "Connections accepted by the query port.");
  w.Sample("voxmere_query_connections_total", {}, q.Connections.Value());
  w.Family("voxmere_query_connections_open", G, "Connections open on the query port.");
  w.Sample("voxmere_query_connections_open", {}, q.Open.Value());
  w.Family("voxmere_query_commands_total", C, "Query port command lines, by command (unknown: no such command).");
  const auto& table = QueryCommands();
  for (size_t i = 0; i < table.size() && i < TQueryStatistics::kCommandSlots; ++i)
    w.Sample("voxmere_query_commands_total", {{"command", table[i].Word}}, q.Commands[i].Value());
  w.Sample("voxmere_query_commands_total", {{"command", "unknown"}}, q.UnknownCommands.Value());

  w.Family("voxmere_web_sessions", G, "Web administration sessions open.");
  w.Sample("voxmere_web_sessions", {}, uint64_t{webSessions});
  w.Family("voxmere_web_requests_total", C, "Web requests answered, by HTTP status.");
  const TWebStatistics& web = WebStatistics();
  for (size_t status = 0; status < web.Requests.size(); ++status)
    if (uint64_t n = web.Requests[status].Value())
      w.Sample("voxmere_web_requests_total", {{"status", status ? std::to_string(status) : "other"}}, n);

  const TStorageStatistics& st = StorageStatistics();
  w.Family("voxmere_storage_statements_total", C, "Database statements run.");
  w.Sample("voxmere_storage_statements_total", {}, st.Statements.Value());
  w.Family("voxmere_storage_statement_errors_total", C, "Database statements that failed.");
  w.Sample("voxmere_storage_statement_errors_total", {}, st.Errors.Value());
  w.Family("voxmere_storage_statement_duration_seconds", TMetricType::Histogram,
           "Time a database statement took, waiting for the database included.");
  w.Histogram("voxmere_storage_statement_duration_seconds", {}, st.Duration.Snapshot());

  // Only a host that shares its database with other hosts has these.
  if (!ClusterMode()) return;
  const TLeaseStatistics& lease = LeaseStatistics();
  w.Family("voxmere_cluster_servers", G,
           "Virtual servers this host runs as a member of the hosts sharing the database.");
  w.Sample("voxmere_cluster_servers", {}, lease.ServersRun.Value());
  w.Family("voxmere_cluster_lease_renewals_failed_total", C,
           "Lease renewals that failed: each lease not renewed, and each round that could not read the database.");
  w.Sample("voxmere_cluster_lease_renewals_failed_total", {}, lease.RenewalsFailed.Value());
  w.Family("voxmere_cluster_servers_taken_over_total", C, "Virtual servers this host took over from another host.");
  w.Sample("voxmere_cluster_servers_taken_over_total", {}, lease.TakenOver.Value());
}

}  // namespace

std::string MetricsDocument(size_t webSessions) {
  const std::vector<TServerSample> servers = SampleServers();
  TExpositionWriter w;
  WriteProcessFamilies(w, servers.size(), webSessions);
  WriteServerFamilies(w, servers);
  return w.Take();
}

}  // namespace vx
