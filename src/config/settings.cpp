/*
 * Keeps one process-wide settings object behind a mutex and moves it to and from the ini file.
 * Readers get copies, and writers change the object through ChangeSettings; ReadSettings builds a
 * complete new value before it replaces the old one. A second lock, IniWriteLock, covers saving
 * and the address handling, and also guards the remembered first bound address. Where both locks
 * are needed, IniWriteLock is taken first and the settings lock is held only for the copy, so keep
 * that order in new code.
 */
#include "config/settings.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>

#include "config/process_state.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"

namespace vx {

namespace {

// A function-local static is created on first use, so the lock is ready even for code that runs
// during static initialisation.
std::mutex& SettingsLock() {
  static std::mutex lock;
  return lock;
}
TSettings& Running() {  // guarded by SettingsLock
  static TSettings settings;
  return settings;
}
// Kept apart from TSettings, so ResetSettings does not clear it; it lasts until BindAddresses
// reads another address.
std::string& FirstBound() {  // guarded by IniWriteLock
  static std::string address;
  return address;
}

const char kMain[] = "Main Config";
const char kWebPost[] = "WebPost";
const char kIsp[] = "ISP";
const char kLog[] = "log";
const char kSpam[] = "Spam";
const char kVoice[] = "Voice";
const char kMetrics[] = "Metrics";
const char kCluster[] = "Cluster";

// A value outside the int range is no valid number either: keep the default.
int ReadInt(const TIniFile& ini, const char* section, const char* key, int def) {
  // Reading into a wider type lets the range be tested before narrowing. For example 99999999999
  // does not fit an int and yields def, where a plain cast would give an unrelated number.
  long long v = ini.ReadInteger(section, key, def);
  return (v < INT_MIN || v > INT_MAX) ? def : int(v);
}

std::string ReadText(const TIniFile& ini, const char* section, const char* key, const std::string& def, bool trim,
                     size_t limit) {
  // The default takes the same path as a value from the file, so it is trimmed and cut too.
  // Trimming comes first so that surrounding blanks do not use up the limit.
  std::string v = ini.ReadString(section, key, def);
  if (trim) v = Trim(v);
  return Cut(v, limit);
}

}  // namespace

TSettings GetSettings() {
  std::lock_guard guard(SettingsLock());
  return Running();
}

// The lock is not recursive: a change function that calls GetSettings, ChangeSettings or
// ResetSettings would block on itself. If the function throws, the lock is released but the fields
// it has already set stay changed.
void ChangeSettings(const std::function<void(TSettings&)>& change) {
  std::lock_guard guard(SettingsLock());
  change(Running());
}

void ResetSettings() {
  std::lock_guard guard(SettingsLock());
  Running() = TSettings{};
}

void ReadSettings(const TIniFile& ini) {
  // Works on a copy, so other threads go on seeing the old values until the whole file is read.
  // The copy also supplies the defaults: a key missing from the file keeps its running value,
  // which is the built-in default only after ResetSettings.
  TSettings s = GetSettings();
  auto& m = s.MainConfig;
  m.HTTPServerPort = ReadInt(ini, kMain, "HTTPServer Port", m.HTTPServerPort);
  m.HTTPServerEnabled = ini.ReadBool(kMain, "HTTPServer Enabled", m.HTTPServerEnabled);
  m.ExternalIPDectection = ini.ReadBool(kMain, "ExternalIPDectection", m.ExternalIPDectection);
  m.DateTimeFormat = ini.ReadString(kMain, "DateTimeFormat", m.DateTimeFormat);
  m.TCPQueryPort = ReadInt(ini, kMain, "TCPQueryPort", m.TCPQueryPort);
  m.TCPQueryMaxConnections = ReadInt(ini, kMain, "TCPQuery MaxConnections", m.TCPQueryMaxConnections);
  m.TCPQueryMaxConnectionsPerIP = ReadInt(ini, kMain, "TCPQuery MaxConnectionsPerIP", m.TCPQueryMaxConnectionsPerIP);
  m.TCPQueryIdleTimeout = ReadInt(ini, kMain, "TCPQuery IdleTimeout", m.TCPQueryIdleTimeout);
  m.TCPQueryLoginTimeout = ReadInt(ini, kMain, "TCPQuery LoginTimeout", m.TCPQueryLoginTimeout);
  m.AllowedClientNameChars = ini.ReadString(kMain, "AllowedClientNameChars", m.AllowedClientNameChars);
  m.DisAllowedClientNameChars = ini.ReadString(kMain, "DisAllowedClientNameChars", m.DisAllowedClientNameChars);
  m.TrayIdent = ini.ReadString(kMain, "TrayIdent", m.TrayIdent);
  // Trimmed and limited to 255, unlike the plain ReadString values around it, which keep their
  // blanks and full length.
  m.ExternalIPCheckURL = ReadText(ini, kMain, "ExternalIPCheckURL", m.ExternalIPCheckURL, true, 255);
  m.HTTPServerCertFile = Trim(ini.ReadString(kMain, "HTTPServer CertFile", m.HTTPServerCertFile));
  m.HTTPServerKeyFile = Trim(ini.ReadString(kMain, "HTTPServer KeyFile", m.HTTPServerKeyFile));
  m.HTTPServerMaxConnections = ReadInt(ini, kMain, "HTTPServer MaxConnections", m.HTTPServerMaxConnections);
  m.HTTPServerMaxConnectionsPerIP =
      ReadInt(ini, kMain, "HTTPServer MaxConnectionsPerIP", m.HTTPServerMaxConnectionsPerIP);
  m.HTTPServerIdleTimeout = ReadInt(ini, kMain, "HTTPServer IdleTimeout", m.HTTPServerIdleTimeout);

  auto& w = s.WebPost;
  w.AdminEmail = ReadText(ini, kWebPost, "AdminEmail", w.AdminEmail, true, 255);
  w.ISPLinkURL = ReadText(ini, kWebPost, "ISPLinkURL", w.ISPLinkURL, true, 255);
  w.ISPName = ReadText(ini, kWebPost, "ISPName", w.ISPName, true, kShortStringCapacity);
  w.ISPCountryNumber = ReadInt(ini, kWebPost, "ISPCountryNumber", w.ISPCountryNumber);
  w.Enabled = ini.ReadBool(kWebPost, "Enabled", w.Enabled);
  w.PostURL = ReadText(ini, kWebPost, "PostURL", w.PostURL, false, 255);
  w.ListPublic = ini.ReadBool(kWebPost, "ListPublic", w.ListPublic);
  w.UserAgent = ini.ReadString(kWebPost, "UserAgent", w.UserAgent);
  w.AnnounceHost = ReadText(ini, kWebPost, "AnnounceHost", w.AnnounceHost, true, 255);
  w.FirstPostDelay = ReadInt(ini, kWebPost, "FirstPostDelay", w.FirstPostDelay);
  w.PostInterval = ReadInt(ini, kWebPost, "PostInterval", w.PostInterval);

  s.ISP.GFXURL = ReadText(ini, kIsp, "GFX URL", s.ISP.GFXURL, false, 255);

  auto& l = s.Log;
  l.access_r = ini.ReadBool(kLog, "access_r", l.access_r);
  l.access_u = ini.ReadBool(kLog, "access_u", l.access_u);
  l.channel_registerred = ini.ReadBool(kLog, "channel_registerred", l.channel_registerred);
  l.channel_unregisterred = ini.ReadBool(kLog, "channel_unregisterred", l.channel_unregisterred);
  l.sa = ini.ReadBool(kLog, "sa", l.sa);
  l.chat = ini.ReadBool(kLog, "chat", l.chat);
  l.kick_server = ini.ReadBool(kLog, "kick_server", l.kick_server);
  l.kick_channel = ini.ReadBool(kLog, "kick_channel", l.kick_channel);

  s.Spam.max_commands = ReadInt(ini, kSpam, "max_commands", s.Spam.max_commands);
  s.Spam.in_seconds = ReadInt(ini, kSpam, "in_seconds", s.Spam.in_seconds);
  // Zero or a negative number becomes 1 for both of these limits; they cannot be switched off
  // through the file.
  s.Spam.login_replies = std::max(1, ReadInt(ini, kSpam, "login_replies", s.Spam.login_replies));
  s.Spam.account_failures = std::max(1, ReadInt(ini, kSpam, "account_failures", s.Spam.account_failures));
  // A negative delay becomes 0, which is the setting that keeps every frame, and the upper end is
  // one minute.
  s.Voice.max_delay_ms = std::clamp(ReadInt(ini, kVoice, "max_delay_ms", s.Voice.max_delay_ms), 0, 60000);

  s.Metrics.Enabled = ini.ReadBool(kMetrics, "Enabled", s.Metrics.Enabled);
  s.Metrics.AllowFrom = ReadText(ini, kMetrics, "AllowFrom", s.Metrics.AllowFrom, true, 4096);
  s.Metrics.Token = ReadText(ini, kMetrics, "Token", s.Metrics.Token, true, 4096);

  auto& c = s.Cluster;
  c.Enabled = ini.ReadBool(kCluster, "Enabled", c.Enabled);
  c.HostName = ReadText(ini, kCluster, "HostName", c.HostName, true, kClusterHostNameLength);
  // A host serves for LeaseSeconds - 2 x RenewSeconds after a renewal; that must outlast the wait for the
  // next renewal by a second, or its servers would fall silent between two rounds.
  c.LeaseSeconds = std::clamp(ReadInt(ini, kCluster, "LeaseSeconds", c.LeaseSeconds), 4, 3600);
  // LeaseSeconds has to be limited first, because the upper bound here is derived from it; its
  // minimum of 4 gives (4 - 1) / 3 = 1, so the range is never empty, as std::clamp requires. With
  // a lease of 15 the bound is 14 / 3 = 4: the host serves for 15 - 8 = 7 seconds and waits 4 for
  // the next renewal.
  c.RenewSeconds = std::clamp(ReadInt(ini, kCluster, "RenewSeconds", c.RenewSeconds), 1, (c.LeaseSeconds - 1) / 3);
  // A negative count becomes 0, which means no limit.
  c.MaxServers = std::max(0, ReadInt(ini, kCluster, "MaxServers", c.MaxServers));

  // Replaces the whole object in one step under the lock, so no reader sees a mixture of old and
  // new values.
  ChangeSettings([&](TSettings& r) { r = s; });
}

// Uses only the settings passed in, so it takes no lock. The configured name was already cut to
// the length limit by ReadSettings; the machine's name is cut here.
std::string ClusterHostName(const TSettings& settings) {
  if (!settings.Cluster.HostName.empty()) return settings.Cluster.HostName;
  // The buffer is zeroed and its last byte is withheld from gethostname, so the text is terminated
  // even if the system cuts a long name.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "localhost";
  return Cut(name, kClusterHostNameLength);
}

void SaveBasicSettings(TIniFile* given) {
  std::lock_guard fileGuard(IniWriteLock());
  // Holds the file opened here until the function ends; ini points either at it or at the caller's
  // file, so the writes below are the same for both.
  std::optional<TIniFile> own;
  TIniFile* ini = given;
  if (!ini) {
    own.emplace(IniPath);
    // Stopping here leaves an unreadable file alone. Writing without its content would lose the
    // entries that this function does not write itself.
    if (!own->Loaded()) {
      LogFmt(lmtERROR, lmdAll, "SERVER", "SaveBasicSettings: unable to open server config file: %1 ", {IniPath});
      return;
    }
    ini = &*own;
  }
  // One snapshot for the whole save, so the file describes a single state even when another thread
  // changes settings meanwhile. The lock is free again before any file access.
  const TSettings s = GetSettings();
  ini->WriteBool(kMain, "ExternalIPDectection", s.MainConfig.ExternalIPDectection);
  ini->WriteInteger(kMain, "HTTPServer Port", s.MainConfig.HTTPServerPort);
  ini->WriteBool(kMain, "HTTPServer Enabled", s.MainConfig.HTTPServerEnabled);
  ini->WriteString(kMain, "DateTimeFormat", s.MainConfig.DateTimeFormat);
  ini->WriteInteger(kMain, "TCPQueryPort", s.MainConfig.TCPQueryPort);
  ini->WriteInteger(kMain, "TCPQuery MaxConnections", s.MainConfig.TCPQueryMaxConnections);
  ini->WriteInteger(kMain, "TCPQuery MaxConnectionsPerIP", s.MainConfig.TCPQueryMaxConnectionsPerIP);
  ini->WriteInteger(kMain, "TCPQuery IdleTimeout", s.MainConfig.TCPQueryIdleTimeout);
  ini->WriteInteger(kMain, "TCPQuery LoginTimeout", s.MainConfig.TCPQueryLoginTimeout);
  ini->WriteString(kMain, "HTTPServer CertFile", s.MainConfig.HTTPServerCertFile);
  ini->WriteString(kMain, "HTTPServer KeyFile", s.MainConfig.HTTPServerKeyFile);
  ini->WriteInteger(kMain, "HTTPServer MaxConnections", s.MainConfig.HTTPServerMaxConnections);
  ini->WriteInteger(kMain, "HTTPServer MaxConnectionsPerIP", s.MainConfig.HTTPServerMaxConnectionsPerIP);
  ini->WriteInteger(kMain, "HTTPServer IdleTimeout", s.MainConfig.HTTPServerIdleTimeout);

  ini->WriteString(kWebPost, "AdminEmail", s.WebPost.AdminEmail);
  ini->WriteString(kWebPost, "ISPLinkURL", s.WebPost.ISPLinkURL);
  ini->WriteString(kWebPost, "ISPName", s.WebPost.ISPName);
  ini->WriteInteger(kWebPost, "ISPCountryNumber", s.WebPost.ISPCountryNumber);
  ini->WriteBool(kWebPost, "Enabled", s.WebPost.Enabled);
  ini->WriteString(kWebPost, "PostURL", s.WebPost.PostURL);
  ini->WriteBool(kWebPost, "ListPublic", s.WebPost.ListPublic);
  ini->WriteString(kWebPost, "UserAgent", s.WebPost.UserAgent);
  ini->WriteString(kWebPost, "AnnounceHost", s.WebPost.AnnounceHost);
  ini->WriteInteger(kWebPost, "FirstPostDelay", s.WebPost.FirstPostDelay);
  ini->WriteInteger(kWebPost, "PostInterval", s.WebPost.PostInterval);

  // These keys still land in the existing "Main Config" section although WebPost was written in
  // between. Being written last, they follow the other new keys of that section; a key already in
  // the file keeps its place.
  ini->WriteString(kMain, "AllowedClientNameChars", s.MainConfig.AllowedClientNameChars);
  ini->WriteString(kMain, "DisAllowedClientNameChars", s.MainConfig.DisAllowedClientNameChars);
  ini->WriteString(kMain, "ExternalIPCheckURL", s.MainConfig.ExternalIPCheckURL);

  ini->WriteBool(kLog, "access_r", s.Log.access_r);
  ini->WriteBool(kLog, "access_u", s.Log.access_u);
  ini->WriteBool(kLog, "channel_registerred", s.Log.channel_registerred);
  ini->WriteBool(kLog, "channel_unregisterred", s.Log.channel_unregisterred);
  ini->WriteBool(kLog, "sa", s.Log.sa);
  ini->WriteBool(kLog, "chat", s.Log.chat);
  ini->WriteBool(kLog, "kick_server", s.Log.kick_server);
  ini->WriteBool(kLog, "kick_channel", s.Log.kick_channel);

  ini->WriteInteger(kSpam, "max_commands", s.Spam.max_commands);
  ini->WriteInteger(kSpam, "in_seconds", s.Spam.in_seconds);
  ini->WriteInteger(kSpam, "login_replies", s.Spam.login_replies);
  ini->WriteInteger(kSpam, "account_failures", s.Spam.account_failures);
  ini->WriteInteger(kVoice, "max_delay_ms", s.Voice.max_delay_ms);

  ini->WriteBool(kMetrics, "Enabled", s.Metrics.Enabled);
  ini->WriteString(kMetrics, "AllowFrom", s.Metrics.AllowFrom);
  ini->WriteString(kMetrics, "Token", s.Metrics.Token);

  ini->WriteBool(kCluster, "Enabled", s.Cluster.Enabled);
  ini->WriteString(kCluster, "HostName", s.Cluster.HostName);
  ini->WriteInteger(kCluster, "LeaseSeconds", s.Cluster.LeaseSeconds);
  ini->WriteInteger(kCluster, "RenewSeconds", s.Cluster.RenewSeconds);
  ini->WriteInteger(kCluster, "MaxServers", s.Cluster.MaxServers);

  // A failed write is only logged. The running settings stay in force and the caller gets no sign
  // of the failure.
  if (!ini->UpdateFile())
    LogException("SERVER", "SaveBasicSettings",
                 ENamedError("EFCreateError", "Cannot create file \"" + ini->FileName() + "\""));
}

// Opens the file anew on each call, so edits made since start-up are picked up. If it cannot be
// read, the bindings, the remembered address and the file all stay unchanged.
void BindAddresses(uint16_t port, TSocketBindings& bindings) {
  std::lock_guard fileGuard(IniWriteLock());
  TIniFile ini(IniPath);
  if (!ini.Loaded()) {
    LogFmt(lmtERROR, lmdAll, "SERVER", "Start_Server: unable to open server config file: %1 ", {IniPath});
    return;
  }
  // The unnumbered key wins over the numbered ones and stands for exactly one address.
  std::string single = Trim(ini.ReadString(kMain, "BoundToIp", ""));
  if (!single.empty()) {
    bindings.clear();
    bindings.push_back({single, port});
    FirstBound() = single;
  } else {
    // Collected separately first, so that an empty result leaves the caller's bindings as they
    // were.
    std::vector<std::string> addresses;
    // Numbering starts at 1 and must have no gap: with entries 1, 2 and 4 filled, the loop stops
    // at the blank 3 and never reads 4.
    for (int n = 1;; ++n) {
      std::string a = Trim(ini.ReadString(kMain, "BoundToIp" + std::to_string(n), ""));
      if (a.empty()) break;
      addresses.push_back(a);
    }
    if (!addresses.empty()) {
      bindings.clear();
      for (auto& a : addresses) bindings.push_back({a, port});
      FirstBound() = addresses.front();
    }
  }
  // If the old key stayed, it would go on overriding the numbered list at the next read.
  ini.DeleteKey(kMain, "BoundToIp");
  // Writes the remembered address, not necessarily one read in this call: with none configured it
  // is the one from an earlier call, or empty. For a numbered list it puts the same first entry
  // back, and the later entries are not touched.
  ini.WriteString(kMain, "BoundToIp1", FirstBound());
  ini.UpdateFile();
}

std::string FirstBoundAddress() {
  std::lock_guard fileGuard(IniWriteLock());
  return FirstBound();
}

// Works on a snapshot and compares byte by byte in upper case. With "abc" allowed, "Cab-d" gives
// "-d": C, a and b are found in "ABC", while '-' and 'd' are not.
std::string InvalidNameChars(const std::string& name) {
  TSettings s = GetSettings();
  const std::string& allowed = s.MainConfig.AllowedClientNameChars;
  const std::string& refused = s.MainConfig.DisAllowedClientNameChars;
  std::string result;
  if (allowed.empty() && refused.empty()) return result;
  // The allowed list takes precedence; the refused list counts only when the allowed one is empty.
  // With both empty, every name has already passed above.
  const bool useAllowed = !allowed.empty();
  const std::string set = UpperCase(useAllowed ? allowed : refused);
  for (char c : name) {
    bool inSet = set.find(UpperCase(std::string_view(&c, 1))[0]) != std::string::npos;
    // A character offends when it is missing from an allowed list or present in a refused list,
    // and this one comparison covers both. The repeat test uses the exact character, so 'a' and
    // 'A' are reported separately.
    if (inSet != useAllowed && result.find(c) == std::string::npos) result += c;
  }
  return result;
}

}  // namespace vx
