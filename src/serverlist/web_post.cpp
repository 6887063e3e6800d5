#include "serverlist/web_post.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "config/process_state.h"
#include "platform/date_time.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "serverlist/countries.h"
#include "session/server_admin.h"

namespace vx {

namespace {

constexpr int kStepMs = 250;

void PutText(TAnnouncementRecord& r, TShortStringField field, const std::string& text) {
  const size_t offset = static_cast<size_t>(field.Offset);
  const size_t n = std::min(text.size(), static_cast<size_t>(field.Capacity));
  r[offset] = static_cast<uint8_t>(n);
  std::memcpy(&r[offset + 1], text.data(), n);
}

template <typename T>
void PutLE(TAnnouncementRecord& r, TField<T> field, std::type_identity_t<T> value) {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) r[static_cast<size_t>(field.Offset) + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Add(TFormFields& fields, const char* name, const std::string& value) {
  if (!value.empty()) fields.emplace_back(name, value);
}

// The dotted IPv4 address of host. The lookup runs on a thread of its own so
// that a slow name server cannot hold up the shutdown: when stop() turns true
// the wait ends and the lookup finishes unobserved.
std::optional<std::string> ResolveIPv4(const std::string& host, const std::function<bool()>& stop) {
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) return host;
  struct TLookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;  // guarded by lock
    std::string address;    // guarded by lock
  };
  auto lookup = std::make_shared<TLookup>();
  std::thread([lookup, host] {
    std::string address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0 && list) {
      char text[INET_ADDRSTRLEN] = {};
      auto* in = reinterpret_cast<sockaddr_in*>(list->ai_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
      freeaddrinfo(list);
    }
    std::lock_guard guard(lookup->lock);
    lookup->address = address;
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock guard(lookup->lock);
  while (!lookup->done.wait_for(guard, std::chrono::milliseconds(50), [&] { return lookup->finished; }))
    if (stop()) return std::nullopt;
  if (lookup->address.empty()) return std::nullopt;
  return lookup->address;
}

THTTPOptions PostOptions() {
  THTTPOptions options;
  options.TimeoutMs = 2000;
  options.UserAgent = "WebPost_UserAgent";
  options.LocalAddress = FirstBoundAddress();
  return options;
}

}  // namespace

TAnnouncementRecord BuildAnnouncementRecord(const TAnnouncement& a) {
  namespace L = wire::announcement;
  TAnnouncementRecord r{};
  PutText(r, L::ISPName, a.ISPName);
  PutText(r, L::ISPLinkURL, a.ISPLinkURL);
  PutText(r, L::AdminEmail, a.AdminEmail);
  PutText(r, L::ServerName, a.Name);
  PutText(r, L::Platform, a.PlatformText);
  PutLE(r, L::Flags,
        static_cast<uint8_t>((a.ListPublic ? kAnnounceListPublic : 0) | (a.ClanServer ? kAnnounceClanServer : 0) |
                             (a.Freeware ? kAnnounceFreeware : 0) | (a.HasPassword ? kAnnounceHasPassword : 0)));
  PutLE(r, L::UDPPort, static_cast<uint16_t>(a.UDPPort));
  PutLE(r, L::ISPCountry, static_cast<int16_t>(a.ISPCountryNumber));
  PutLE(r, L::MaxUsers, a.MaxUsers);
  PutLE(r, L::Players, static_cast<uint16_t>(a.Players));
  PutLE(r, L::Channels, static_cast<uint16_t>(a.Channels));
  PutLE(r, L::UptimeSeconds, static_cast<uint32_t>(a.Uptime));
  // The default rounding mode rounds halves to even.
  const double traffic = std::isfinite(a.TrafficPerSecond) ? a.TrafficPerSecond : 0;
  PutLE(r, L::TrafficPerSecond, static_cast<int64_t>(std::llrint(std::clamp(traffic, -9.0e18, 9.0e18))));
  PutLE(r, L::ServerVersion[0], static_cast<uint8_t>(a.VersionMajor));
  PutLE(r, L::ServerVersion[1], static_cast<uint8_t>(a.VersionMinor));
  PutLE(r, L::ServerVersion[2], static_cast<uint8_t>(a.VersionRelease));
  PutLE(r, L::ServerVersion[3], static_cast<uint8_t>(a.VersionBuild));
  return r;
}

TFormFields BuildPostFields(const TAnnouncement& a) {
  TFormFields f;
  Add(f, "server_adminemail", a.AdminEmail);
  Add(f, "server_isplinkurl", a.ISPLinkURL);
  Add(f, "server_ispname", a.ISPName);
  Add(f, "server_ispcountry", CountryName(a.ISPCountryNumber));
  Add(f, "server_platform", a.PlatformText);
  Add(f, "server_version_major", std::to_string(a.VersionMajor));
  Add(f, "server_version_minor", std::to_string(a.VersionMinor));
  Add(f, "server_version_release", std::to_string(a.VersionRelease));
  Add(f, "server_version_build", std::to_string(a.VersionBuild));
  Add(f, "server_port", std::to_string(a.UDPPort));
  Add(f, "server_name", a.Name);
  Add(f, "server_uptime", std::to_string(a.Uptime));
  Add(f, "server_password", a.HasPassword ? "1" : "0");
  Add(f, "server_type1", a.ClanServer ? "clan" : "public");
  Add(f, "server_type2", a.Freeware ? "freeware" : "commercial");
  Add(f, "clients_current", std::to_string(a.Players));
  Add(f, "clients_maximum", std::to_string(a.MaxUsers));
  Add(f, "channels_current", std::to_string(a.Channels));
  Add(f, "server_linkurl", a.WebLinkURL);
  Add(f, "server_queryport", std::to_string(a.TCPQueryPort));
  Add(f, "public", a.ListPublic ? "1" : "0");
  return f;
}

TAnnouncement CollectAnnouncement(const TServerStatus& status, const TSettings& settings) {
  const TServerSettings& s = status.Settings;
  TAnnouncement a;
  a.ISPName = settings.WebPost.ISPName;
  a.ISPLinkURL = settings.WebPost.ISPLinkURL;
  a.AdminEmail = settings.WebPost.AdminEmail;
  a.ISPCountryNumber = settings.WebPost.ISPCountryNumber;
  a.ListPublic = settings.WebPost.ListPublic;
  a.TCPQueryPort = settings.MainConfig.TCPQueryPort;
  a.Name = s.Name;
  a.PlatformText = s.PlatformText;
  a.VersionMajor = s.VersionMajor;
  a.VersionMinor = s.VersionMinor;
  a.VersionRelease = s.VersionRelease;
  a.VersionBuild = s.VersionBuild;
  a.UDPPort = s.UDPPort;
  a.ClanServer = s.ServerType & stClanServer;
  a.Freeware = s.ServerType & stFreeware;
  a.HasPassword = !s.Password.empty();
  a.MaxUsers = s.MaxUsers;
  a.WebLinkURL = s.WebLinkURL;
  a.WebPostURL = s.WebPostURL;
  a.Uptime = SecondsDiff(Now(), status.StartTime);
  a.Players = static_cast<uint32_t>(status.PlayerCount);
  a.Channels = static_cast<uint32_t>(status.ChannelCount);
  a.TrafficPerSecond = double(status.Transport.ReceiveRateMinute) + double(status.Transport.SendRateMinute);
  return a;
}

std::optional<TAnnounceTarget> ParseAnnounceHost(const std::string& text) {
  std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  TAnnounceTarget target;
  const size_t colon = t.rfind(':');
  if (colon != std::string::npos) {
    long long port = 0;
    if (!TryStrToInt(t.substr(colon + 1), port) || port < 1 || port > 65535) return std::nullopt;
    target.Port = static_cast<uint16_t>(port);
    t.resize(colon);
  }
  if (t.empty() || t.find(':') != std::string::npos) return std::nullopt;
  // No host name holds a blank or a control character; such a text is a mistake (or an attempt to
  // carry a line break into the log lines that name the host).
  for (unsigned char c : t)
    if (c <= ' ' || c == 0x7f) return std::nullopt;
  target.Host = t;
  return target;
}

TWebPost::TWebPost() : http_(PostOptions()), thread_([this](TThread& self) { Execute(self); }) {}

TWebPost::~TWebPost() { Stop(); }

void TWebPost::Start() {
  if (!ParseAnnounceHost(GetSettings().WebPost.AnnounceHost))
    Log(lmtALL, lmdInfo, "webpost",
        "server list announcement is off: [WebPost] AnnounceHost is empty or not host[:port]");
  thread_.Resume();
}

void TWebPost::Stop() {
  thread_.Terminate();
  wake_.SetEvent();
  http_.Abort();
  thread_.WaitFor();
}

bool TWebPost::Wait(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0));
  while (!thread_.Terminated()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    wake_.WaitFor(std::min<long>(left.count(), kStepMs));
  }
  return false;
}

void TWebPost::Execute(TThread& self) {
  if (!Wait(GetSettings().WebPost.FirstPostDelay)) return;
  while (!self.Terminated()) {
    try {
      DoWebPost();
    } catch (const std::exception& e) {
      LogException("webpost", "DoWebPost", e);
    }
    // At least a second between cycles, whatever the setting says.
    if (!Wait(std::max(GetSettings().WebPost.PostInterval, 1))) return;
  }
}

void TWebPost::DoWebPost() {
  const TSettings settings = GetSettings();
  std::optional<TAnnounceTarget> target = ParseAnnounceHost(settings.WebPost.AnnounceHost);
  if (target) {
    std::optional<std::string> address = ResolveIPv4(target->Host, [this] { return thread_.Terminated(); });
    if (address)
      target->Host = *address;
    else
      target.reset();
  }
  for (const TServerObjectPtr& entry : ServerList.Snapshot()) {
    if (thread_.Terminated()) return;
    const int32_t id = entry->ServerID;
    // The announcement runs whatever Enabled says.
    try {
      if (target) Announce(id, settings, *target);
    } catch (...) {
    }
    if (!settings.WebPost.Enabled) continue;
    // The form goes to the list's address and to the server's own, each tried on its own.
    auto postTo = [&](const auto& urlOf) {
      try {
        const std::string url = urlOf();
        if (url.empty()) return;
        FillFields(id, settings);
        Post(url);
      } catch (...) {
      }
    };
    postTo([&] { return Trim(settings.WebPost.PostURL); });
    postTo([&] {
      TServerObjectPtr server = FindServer(id);
      return server ? Trim(server->GetSettings().WebPostURL) : std::string();
    });
  }
}

namespace {
// Runs use(server, announcement) for the running server id; nothing when it does not run.
template <typename F>
void WithAnnouncement(int32_t id, const TSettings& settings, F use) {
  TServerObjectPtr server = FindServer(id);
  if (!server) return;
  const TServerAdmin admin(*server);
  if (const std::optional<TServerStatus> status = admin.Status()) use(admin, CollectAnnouncement(*status, settings));
}
}  // namespace

void TWebPost::Announce(int32_t id, const TSettings& settings, const TAnnounceTarget& target) {
  WithAnnouncement(id, settings, [&](const TServerAdmin& server, const TAnnouncement& a) {
    const TAnnouncementRecord record = BuildAnnouncementRecord(a);
    // From the server's own address and port; a server stopped meanwhile sends nothing.
    server.SendFromVoicePort(target.Host, target.Port, record.data(), record.size());
  });
}

void TWebPost::FillFields(int32_t id, const TSettings& settings) {
  fields_.clear();
  WithAnnouncement(id, settings, [&](const TServerAdmin&, const TAnnouncement& a) { fields_ = BuildPostFields(a); });
}

void TWebPost::Post(const std::string& url) {
  // A server that stopped meanwhile has nothing to post.
  if (fields_.empty()) return;
  http_.PostForm(url, fields_);
}

}  // namespace vx
