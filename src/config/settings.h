// The process settings kept in server.ini, with their defaults, and the
// operations that read and write them.
//
// Threads: start-up reads the file on the main thread before other threads
// exist. Afterwards the TCP query and web threads may change single values
// (ChangeSettings) and every thread may read them (GetSettings); both take
// a short internal lock, so a reader always sees whole values. File access
// (ReadSettings, SaveBasicSettings, BindAddresses) holds IniWriteLock() for
// the whole read-modify-write, so two writers never interleave.
#pragma once

#include <functional>
#include <string>

#include "platform/ini_file.h"
#include "platform/socket_binding.h"

namespace vx {

// Field names follow the keys of the file; each nested struct is one section.
struct TSettings {
  struct {
    int HTTPServerPort = 14534;        // "HTTPServer Port"; <= 0: no web server
    bool HTTPServerEnabled = true;     // "HTTPServer Enabled"; false for the run when the port cannot be opened
    bool ExternalIPDectection = true;  // "ExternalIPDectection"
    std::string DateTimeFormat = "dd-mm-yyyy hh:nn:ss";
    int TCPQueryPort = 51234;                          // <= 0: no TCP query server
    int TCPQueryMaxConnections = 64;                   // "TCPQuery MaxConnections": open query connections in total
    int TCPQueryMaxConnectionsPerIP = 8;               // "TCPQuery MaxConnectionsPerIP": from one address
    int TCPQueryIdleTimeout = 600;                     // "TCPQuery IdleTimeout": seconds; <= 0: none
    int TCPQueryLoginTimeout = 30;                     // "TCPQuery LoginTimeout": seconds to log in; <= 0: none
    std::string AllowedClientNameChars;                // when set, the only characters a nickname may hold
    std::string DisAllowedClientNameChars = "()[]{}";  // used when AllowedClientNameChars is empty
    std::string TrayIdent;                             // read, never saved
    std::string ExternalIPCheckURL;                    // external-address page; empty: no check
    std::string HTTPServerCertFile;                    // "HTTPServer CertFile"; with the key file: HTTPS
    std::string HTTPServerKeyFile;                     // "HTTPServer KeyFile"
    int HTTPServerMaxConnections = 128;                // "HTTPServer MaxConnections": open web connections in total
    int HTTPServerMaxConnectionsPerIP = 8;             // "HTTPServer MaxConnectionsPerIP": from one address
    int HTTPServerIdleTimeout = 5;                     // "HTTPServer IdleTimeout": seconds between requests
  } MainConfig;

  struct {
    std::string AdminEmail = "na";    // trimmed, at most 255
    std::string ISPLinkURL = "na";    // trimmed, at most 255
    std::string ISPName = "Private";  // trimmed, at most kShortStringCapacity
    int ISPCountryNumber = 0;
    bool Enabled = true;  // HTTP posts of the server list
    std::string PostURL;  // at most 255; empty after trimming: no HTTP post
    bool ListPublic = true;
    std::string UserAgent = "voxmere";
    std::string AnnounceHost;  // host of the server list's UDP records; empty: none are sent
    int FirstPostDelay = 150;  // seconds from start-up to the first announcement
    int PostInterval = 300;    // seconds between announcements
  } WebPost;

  struct {
    std::string GFXURL;  // "GFX URL", at most 255; read, never saved
  } ISP;

  // Switches for the user-action log categories.
  struct {
    bool access_r = false;               // "AccessLog", registered players
    bool access_u = false;               // "AccessLog", unregistered players
    bool channel_registerred = false;    // "ChannelLog", registered channels
    bool channel_unregisterred = false;  // "ChannelLog", unregistered channels
    bool sa = false;                     // "SALog"
    bool chat = false;                   // "ChatLog"
    bool kick_server = false;            // "ServerKickLog"
    bool kick_channel = false;           // "ChannelKickLog"
  } Log;

  struct {
    int max_commands = 10;  // commands from one player that count as a flood
    int in_seconds = 2;     // window in which max_commands is counted
    // Per source address: login requests answered per second (then none for 10 s), and failed account
    // logins per minute (then account logins refused for 5 minutes without a password check).
    int login_replies = 20;
    int account_failures = 5;
  } Spam;

  struct {
    // Relayed voice that has waited longer than this (ms) is dropped, not sent late; 0 keeps every frame.
    int max_delay_ms = 200;
  } Voice;

  // The web server's /metrics document for monitoring.
  struct {
    bool Enabled = false;                     // off: /metrics does not exist
    std::string AllowFrom = "127.0.0.1,::1";  // addresses or prefixes (a.b.c.0/24, fd00::/8, *) that may read it
    std::string Token;                        // when set, readers must send "Authorization: Bearer <Token>"
  } Metrics;

  // Several hosts sharing one MySQL/MariaDB database (or a Galera cluster) divide the virtual servers.
  struct {
    bool Enabled = false;   // needs the MySQL backend
    std::string HostName;   // unique per member, at most kClusterHostNameLength; empty: the machine's host name
    int LeaseSeconds = 15;  // how long a claim on a virtual server lasts (at least 4)
    int RenewSeconds = 3;   // how often claims are renewed (1 to (LeaseSeconds - 1) / 3, so fencing has time)
    int MaxServers = 0;     // virtual servers this host runs at most; 0: no limit
  } Cluster;
};

// The longest member name the database keeps.
constexpr size_t kClusterHostNameLength = 64;
// The name this host goes by among the members: HostName, else the machine's host name.
std::string ClusterHostName(const TSettings& settings);

// A copy of the running settings. Any thread.
TSettings GetSettings();
// Changes the running settings under the lock (keep the function short: no
// I/O, no other locks). Any thread.
void ChangeSettings(const std::function<void(TSettings&)>& change);
// Sets every setting to its default (early in Start_Server).
void ResetSettings();

// Reads every key from ini, each with the running value as its default, and
// makes the result the running settings. Throws only on unexpected errors.
void ReadSettings(const TIniFile& ini);

// Writes every saved key from the running settings, in the file's fixed
// order, then flushes. Given an open file it writes into it; given none it
// opens IniPath itself. Failures are logged, never thrown.
void SaveBasicSettings(TIniFile* ini = nullptr);

// Fills a listening server's bindings from "Main Config" of IniPath
// ("BoundToIp", else "BoundToIp1", "BoundToIp2", ... up to the first empty
// one), converts an old "BoundToIp" into "BoundToIp1" and writes the file.
// With no address configured the bindings stay as they are (all addresses).
void BindAddresses(uint16_t port, TSocketBindings& bindings);
// The first address read by BindAddresses (empty when none). Any thread.
std::string FirstBoundAddress();

// The characters of name that the name-character settings refuse, each once,
// in order of first occurrence; empty when the name is acceptable.
std::string InvalidNameChars(const std::string& name);

}  // namespace vx
