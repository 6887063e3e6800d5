// TWebPost: the server-list announcement thread. Every PostInterval seconds
// (the first time FirstPostDelay seconds after start-up) it announces each
// running virtual server: a 403-byte UDP record sent from the server's own
// socket to AnnounceHost (nothing when that setting is empty) and, when the
// posts are enabled, a form post to PostURL and to the server's own
// WebPostURL. Every step is guarded on its own; only an error outside them is
// logged ("DoWebPost Exception: ").
//
// Ownership and threads: created and started on the main thread by
// StartWebPost, stopped (Stop or the destructor) by the shutdown; Stop ends the
// thread within a moment, also in the middle of a post or a wait. The thread
// reads the process settings afresh for every cycle and finds servers through
// ServerList and reads each through TServerAdmin (server_admin.h): a status
// snapshot, and the record sent from the server's own voice socket; a server
// that stops meanwhile is skipped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/wire_format.h"
#include "config/settings.h"
#include "platform/thread.h"
#include "platform/windows_event.h"
#include "serverlist/http_client.h"

namespace vx {

struct TServerStatus;

constexpr size_t kAnnouncementSize = wire::announcement::Size;
constexpr uint16_t kAnnouncementPort = 45647;

// What one announcement says about one virtual server.
struct TAnnouncement {
  std::string ISPName, ISPLinkURL, AdminEmail;
  int ISPCountryNumber = 0;
  std::string Name, PlatformText;
  uint16_t VersionMajor = 0, VersionMinor = 0, VersionRelease = 0, VersionBuild = 0;
  int32_t UDPPort = 0;
  bool ListPublic = false, ClanServer = false, Freeware = false, HasPassword = false;
  uint16_t MaxUsers = 0;
  uint32_t Players = 0, Channels = 0;
  int64_t Uptime = 0;           // whole seconds since the server started
  double TrafficPerSecond = 0;  // bytes in plus out per second over the last minute
  std::string WebLinkURL, WebPostURL;
  int TCPQueryPort = 0;
};

using TAnnouncementRecord = std::array<uint8_t, kAnnouncementSize>;

// The UDP record (wire::announcement): text fields as a length byte and the
// characters (cut to fit), numbers little-endian, traffic rounded half to even.
TAnnouncementRecord BuildAnnouncementRecord(const TAnnouncement& a);
// The form fields in their fixed order, every field with an empty value left out.
TFormFields BuildPostFields(const TAnnouncement& a);

// What the announcement says of a server with that status, under the process settings.
TAnnouncement CollectAnnouncement(const TServerStatus& status, const TSettings& settings);

// "host" or "host:port" (the port defaults to kAnnouncementPort); nothing for
// an empty or malformed text.
struct TAnnounceTarget {
  std::string Host;
  uint16_t Port = kAnnouncementPort;
};
std::optional<TAnnounceTarget> ParseAnnounceHost(const std::string& text);

class TWebPost {
 public:
  TWebPost();   // creates the HTTP client, sending from the first bound address when there is one
  ~TWebPost();  // Stop
  TWebPost(const TWebPost&) = delete;
  TWebPost& operator=(const TWebPost&) = delete;

  void Start();
  // Asks the thread to end, cuts short a running wait or post, and joins it.
  void Stop();

 private:
  void Execute(TThread& self);
  // Waits seconds (whole steps of at most 250 ms); false when asked to end.
  bool Wait(int seconds);
  // One cycle over ServerListSnapshot.
  void DoWebPost();
  void Announce(int32_t id, const TSettings& settings, const TAnnounceTarget& target);
  // The fields of the running server id, or empty when it has stopped.
  void FillFields(int32_t id, const TSettings& settings);
  void Post(const std::string& url);

  TWindowsEvent wake_;
  THTTPClient http_;
  TFormFields fields_;  // rebuilt for every post; post thread only
  TThread thread_;      // last: joined before the members above go
};

}  // namespace vx
