// The information commands of the query port: help, lists of servers,
// players, channels, accounts, bans and connections, statistics and the log.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "admin/cluster_admin.h"
#include "admin/query_commands.h"
#include "admin/query_session.h"
#include "admin/tcp_query.h"
#include "config/process_state.h"
#include "config/settings.h"
#include "platform/log_file.h"
#include "platform/text_utils.h"
#include "session/model/channel.h"
#include "session/model/permissions.h"
#include "session/server_admin.h"
#include "storage/account_store.h"
#include "storage/ban_store.h"
#include "storage/channel_store.h"
#include "storage/lease_store.h"
#include "storage/privilege_store.h"
#include "storage/server_store.h"

namespace vx {

namespace {

// One row of the command overview. Both pointers refer to string literals, so a row owns nothing.
struct THelpLine {
  const char* Word;
  const char* Text;
};

// Serves only as text for Cmd_help, which prints the rows in this order. Adding a row does not
// make a command available, and a new command does not show up here by itself.
const THelpLine kOverview[] = {
    {"help", "this helpfile"},
    {"sl", "serverlist"},
    {"pl", "playerlist"},
    {"cl", "channellist"},
    {"ver", "version"},
    {"gi", "global information"},
    {"sel", "select"},
    {"si", "server information"},
    {"msg", "message to server"},
    {"msgu", "message to user"},
    {"msgall", "message to all servers"},
    {"login", "login to server"},
    {"slogin", "superlogin to server"},
    {"fc", "finds a channel"},
    {"ci", "display channel info"},
    {"dbci", "display db channel info"},
    {"fp", "finds a player"},
    {"dbfp", "db find player"},
    {"pi", "display infos about a player"},
    {"dbpi", "display db infos about a player"},
    {"sppriv", "set user privilege"},
    {"kick", "kick player"},
    {"removeclient", "remove client"},
    {"mptc", "move player to channel"},
    {"gapl", "get average packet loss"},
    {"log", "show serverlog"},
    {"logfind", "search serverlog"},
    {"logmark", "add a line to serverlog"},
    {"dccl", "channel client list"},
    {"serverstart", "start server"},
    {"serverstop", "stop server"},
    {"serveradd", "adds a server"},
    {"serverdel", "deletes a server"},
    {"serverset", "set a server variable"},
    {"dbserverlist", "list all servers from db"},
    {"checkserverok", "checks if server hangs"},
    {"rehash", "reload server settings"},
    {"dbuserlist", "display server user list"},
    {"dbuseradd", "adds a user to server"},
    {"dbuserdel", "deletes a user from server"},
    {"dbuserchangepw", "changes password of a user"},
    {"dbuserchangeattribs", "changes rights of a user"},
    {"dbuserid", "display dbid from loginname"},
    {"dbsuserlist", "display superadmin serverlist"},
    {"dbsuseradd", "adds a superadmin to server"},
    {"dbsuserdel", "deletes a superadmin from server"},
    {"dbsuserchangepw", "changes password of a superadmin"},
    {"lc", "list all open tcpquery connections"},
    {"ki", "kick idlers"},
    {"banlist", "show banlist"},
    {"banadd", "add ip ban"},
    {"bandel", "del ip ban"},
    {"banclear", "clear banlist"},
    {"banplayer", "bans a player"},
    {"globalset", "set a global variable"},
    {"clusterlist", "list the hosts sharing the database"},
    {"quit", "close connection"},
};

// Rounded to the nearest integer, halves to even.
std::string Rate(double value) { return std::to_string(static_cast<long long>(std::nearbyint(value))); }

// A topic names one file of the help directory: no separator, drive or parent reference.
bool PlainTopic(const std::string& topic) {
  // Any ".." is refused, even inside a name such as "a..b", which is stricter than needed but
  // simple to check.
  if (topic.empty() || topic == "." || topic.find("..") != std::string::npos) return false;
  // The zero byte needs a search of its own, because the character list is a C string that ends at
  // its first zero. Left in, it would end the file name early, before the ".txt" that Cmd_help
  // appends.
  return topic.find_first_of("/\\:") == std::string::npos && topic.find('\0') == std::string::npos;
}

// Whether the asking connection may see players' addresses on this server: a superadmin, or a server
// admin logged in on that very server.
bool MayShowIP(const TQuerySession& s, const TServerObject& server) {
  if (s.IsSuperAdmin()) return true;
  // Account is tested first, as it may be null. A server admin logged in on server 3 sees
  // addresses there but not on server 5, even after selecting it.
  return s.Account && s.Account->IsServerAdmin() && server.ServerID.load() == static_cast<int32_t>(s.LoginServerID);
}

std::string PlayerIP(const TQuerySession& s, const TServerObject& server, const TPlayerSnapshot& p) {
  return Quoted(MayShowIP(s, server) ? p.IP : "0.0.0.0");
}

// The columns fp and pi start with: ids, channel and names.
std::string PlayerHead(const TPlayerSnapshot& p) {
  // Ends with a tab, so callers append their next column directly. A new column here has to go
  // into the headings of both fp and pi.
  return std::to_string(p.PlayerID) + "\t" + std::to_string(p.AccountID) + "\t" + std::to_string(p.ChannelID) + "\t" +
         Quoted(p.NickName) + "\t" + Quoted(p.LoginName) + "\t";
}

// The non-blank lines of the log file, oldest first, read from its end: the last `wanted` lines, or (with
// a filter) every line whose lower-cased form contains it. False when the file cannot be opened.
bool ReadLogLines(size_t wanted, const std::string& filter, std::vector<std::string>& out) {
  // Binary mode keeps the offsets equal to byte positions, which the backward reading relies on.
  // Carriage returns are therefore dropped by hand below.
  std::ifstream file(LogPath, std::ios::binary);
  if (!file) return false;
  file.seekg(0, std::ios::end);
  std::streamoff pos = file.tellg();
  // An empty needle selects the "last lines" mode. With a filter wanted plays no part and the
  // whole file is read.
  const std::string needle = LowerCase(filter);
  std::vector<std::string> collected;
  std::string reversed;  // the line being built, backwards
  // Turns the collected characters around and keeps the line if it is not blank and passes the
  // filter. Blank lines are dropped before they are counted, so they do not use up any of the
  // wanted lines.
  auto finish = [&] {
    std::string line(reversed.rbegin(), reversed.rend());
    reversed.clear();
    // reversed is cleared above this test, so a dropped line leaves nothing behind for the next
    // one.
    if (Trim(line).empty()) return;
    if (!needle.empty() && LowerCase(line).find(needle) == std::string::npos) return;
    collected.push_back(std::move(line));
  };
  std::vector<char> chunk(65536);
  // Goes from the end to the start in chunks of 65536 bytes. A file of 150000 bytes is read from
  // 84464, then from 18928, then from 0 with the last 18928 bytes. Without a filter the loop ends
  // as soon as enough lines are found, so a short request does not read a long log in full.
  while (pos > 0 && (needle.size() || collected.size() < wanted)) {
    const std::streamoff size = std::min<std::streamoff>(pos, static_cast<std::streamoff>(chunk.size()));
    pos -= size;
    // Needed for each chunk, because read moves the position forward while the chunks go backward.
    file.seekg(pos);
    file.read(chunk.data(), size);
    // Runs from size - 1 down to 0. The unfinished line stays in reversed from one chunk to the
    // next, which joins a line that crosses a chunk border.
    for (std::streamoff i = size; i-- > 0;) {
      const char c = chunk[static_cast<size_t>(i)];
      // Read backward, a line break closes the line that follows it in the file. The break at the
      // very end of the file closes an empty line, which finish drops.
      if (c == '\n') {
        finish();
        // Leaves only the inner loop; the condition of the outer loop then ends the reading, as
        // enough lines are there.
        if (needle.empty() && collected.size() >= wanted) break;
      } else if (c != '\r') {
        reversed += c;
      }
    }
  }
  // No line break precedes this line, so nothing in the loop has closed it. It is skipped when
  // enough lines were found, since reversed may then be empty or cut short.
  if (pos == 0 && (needle.size() || collected.size() < wanted)) finish();  // the file's first line
  if (needle.empty() && collected.size() > wanted) collected.resize(wanted);
  // The lines were found newest first; the reverse copy puts them in file order.
  out.assign(collected.rbegin(), collected.rend());
  return true;
}

}  // namespace

void Cmd_help(TQuerySession& s) {
  // Exactly one parameter asks for a topic. None, or more than one, gives the overview.
  if (s.Params.size() == 1) {
    const std::string& topic = s.Params[0];
    std::ifstream file;
    // A refused topic leaves the file closed and so gets the same answer as a topic without a
    // file. The name is lower-cased, so on a file system that distinguishes case the help files
    // need lower-case names.
    if (PlainTopic(topic)) file.open(TcpQueryDocsDir + "/" + LowerCase(topic) + ".txt", std::ios::binary);
    if (!file.is_open()) return s.SendError(qe::NoData);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const std::string& line : SplitLines(text)) s.SendLine(line);
    return s.SendOK();
  }
  s.SendLine("command overview: ");
  // 20 columns for the word, two for the colon and blank and one for the final zero leave 105
  // characters of text; snprintf cuts what is longer.
  char line[128];
  for (const THelpLine& h : kOverview) {
    std::snprintf(line, sizeof line, "%-20s: %s", h.Word, h.Text);
    s.SendLine(line);
  }
  s.SendOK();
}

void Cmd_sl(TQuerySession& s) {
  // The snapshot may hold a server that has stopped since, hence the test of Running. The reply is
  // one port per line without a heading.
  for (const auto& server : s.Servers)
    if (server->Running) s.SendLine(std::to_string(server->GetSettings().UDPPort));
  s.SendOK();
}

void Cmd_ver(TQuerySession& s) {
  s.SendLine(VersionText() + " " + PlatformName + " Freeware");
  s.SendOK();
}

void Cmd_gi(TQuerySession& s) {
  // Totals over the servers of the session's snapshot. Those that have stopped or cannot be read
  // add nothing, not even to total_servers.
  long long servers = 0, users = 0, maxUsers = 0, channels = 0;
  uint64_t bytesIn = 0, bytesOut = 0, packetsOut = 0, packetsIn = 0;
  // Rates are summed unrounded and rounded once on output: three servers at 0.4 give 1.2 and print
  // 1, while rounding each first would print 0.
  double outMin = 0, outSec = 0, inMin = 0, inSec = 0;
  for (const auto& server : s.Servers) {
    // The try sits inside the loop, so a failing server costs only its own share and the others
    // are still added.
    try {
      const std::optional<TServerStatus> status = TServerAdmin(*server).Status();
      if (!status) continue;
      const TTransportStatistics& st = status->Transport;
      ++servers;
      users += static_cast<long long>(status->PlayerCount);
      channels += static_cast<long long>(status->ChannelCount);
      maxUsers += status->Settings.MaxUsers;
      bytesIn += st.BytesReceived;
      bytesOut += st.BytesSent;
      packetsOut += st.PacketsSent;
      packetsIn += st.PacketsReceived;
      outMin += st.SendRateMinute;
      outSec += st.SendRateSecond;
      inMin += st.ReceiveRateMinute;
      inSec += st.ReceiveRateSecond;
    } catch (const std::exception&) {
      // A server that cannot be read is left out of the sums.
    }
  }
  // A local copy, so the isp lines below all come from the same state of the settings.
  const TSettings settings = GetSettings();
  // Time since the process started, written as a duration. The uptime in Cmd_si is that of the
  // single server, in plain seconds.
  s.SendLine("total_server_uptime=" + FormatDuration(SecondsDiff(Now(), ServerStartTime)));
  s.SendLine("total_server_version=" + VersionText());
  s.SendLine("total_server_platform=" + PlatformName);
  s.SendLine("total_servers=" + std::to_string(servers));
  s.SendLine("total_users_online=" + std::to_string(users));
  s.SendLine("total_users_maximal=" + std::to_string(maxUsers));
  s.SendLine("total_channels=" + std::to_string(channels));
  s.SendLine("total_bytesreceived=" + std::to_string(bytesIn));
  // The key is part of the reply format as spelled, like total_packetssend. Correcting it would
  // break clients that look for it.
  s.SendLine("total_bytessend=" + std::to_string(bytesOut));
  s.SendLine("total_packetssend=" + std::to_string(packetsOut));
  s.SendLine("total_packetsreceived=" + std::to_string(packetsIn));
  s.SendLine("total_bwoutlastmin=" + Rate(outMin));
  s.SendLine("total_bwoutlastsec=" + Rate(outSec));
  s.SendLine("total_bwinlastmin=" + Rate(inMin));
  s.SendLine("total_bwinlastsec=" + Rate(inSec));
  s.SendLine("isp_ispname=" + settings.WebPost.ISPName);
  s.SendLine("isp_linkurl=" + settings.WebPost.ISPLinkURL);
  s.SendLine("isp_adminemail=" + settings.WebPost.AdminEmail);
  s.SendLine("isp_countrynumber=" + std::to_string(settings.WebPost.ISPCountryNumber));
  s.SendOK();
}

void Cmd_si(TQuerySession& s) {
  // GetServer has written the error itself when it returns nothing, so the handler only has to
  // return.
  TServerObjectPtr server = s.GetServer();
  if (!server) return;
  // One call delivers settings, counters and statistics together. The references set and st point
  // into status, which must therefore stay in place until the lines are built.
  const std::optional<TServerStatus> status = TServerAdmin(*server).Status();
  if (!status) return s.SendError(qe::InvalidId);
  const TServerSettings& set = status->Settings;
  const TTransportStatistics& st = status->Transport;
  std::vector<std::string> lines;
  lines.push_back("server_id=" + std::to_string(status->ServerID));
  lines.push_back("server_name=" + set.Name);
  lines.push_back("server_platform=" + set.PlatformText);
  lines.push_back("server_welcomemessage=" + set.WelcomeMessage);
  lines.push_back("server_webpost_linkurl=" + set.WebLinkURL);
  lines.push_back("server_webpost_posturl=" + set.WebPostURL);
  // Tells only whether a password is set, not what it is.
  lines.push_back(std::string("server_password=") + Bit(!set.Password.empty()));
  lines.push_back(std::string("server_clan_server=") + Bit(set.ServerType & stClanServer));
  lines.push_back("server_udpport=" + std::to_string(set.UDPPort));
  lines.push_back("server_maxusers=" + std::to_string(set.MaxUsers));
  // Here "-1" stands for allowed, while Cmd_serverset takes only "1" for on. A value read here
  // cannot be handed back to serverset unchanged.
  for (int c = 0; c < kCodecCount; ++c)
    lines.push_back(std::string("server_allow_codec_") + CodecName(c) + "=" + (set.AllowCodec[c] ? "-1" : "0"));
  lines.push_back("server_packetssend=" + std::to_string(st.PacketsSent));
  lines.push_back("server_bytessend=" + std::to_string(st.BytesSent));
  lines.push_back("server_packetsreceived=" + std::to_string(st.PacketsReceived));
  lines.push_back("server_bytesreceived=" + std::to_string(st.BytesReceived));
  lines.push_back("server_uptime=" + std::to_string(SecondsDiff(Now(), status->StartTime)));
  lines.push_back("server_currentusers=" + std::to_string(status->PlayerCount));
  lines.push_back("server_currentchannels=" + std::to_string(status->ChannelCount));
  lines.push_back("server_bwinlastsec=" + Rate(st.ReceiveRateSecond));
  lines.push_back("server_bwoutlastsec=" + Rate(st.SendRateSecond));
  lines.push_back("server_bwinlastmin=" + Rate(st.ReceiveRateMinute));
  lines.push_back("server_bwoutlastmin=" + Rate(st.SendRateMinute));
  // SendList finishes the reply as well, so no SendOK follows it here or in the other handlers
  // that use it.
  s.SendList(lines);
}

void Cmd_cl(TQuerySession& s) {
  TServerObjectPtr server = s.GetServer();
  if (!server) return;
  const std::optional<std::vector<TChannelSnapshot>> channels = TServerAdmin(*server).ChannelList();
  // A server that has stopped is answered as an invalid id here, whereas fc, ci and dccl answer
  // that there is no server.
  if (!channels) return s.SendError(qe::InvalidId);
  // The rows below must keep the column order of this heading. The password column is only a yes
  // or no.
  std::vector<std::string> lines{"id\tcodec\tparent\torder\tmaxusers\tname\tflags\tpassword\ttopic"};
  for (const TChannelSnapshot& c : *channels)
    lines.push_back(std::to_string(c.Id) + "\t" + std::to_string(c.Codec) + "\t" + std::to_string(c.ParentId) + "\t" +
                    std::to_string(c.Order) + "\t" + std::to_string(c.MaxUsers) + "\t" + Quoted(c.Name) + "\t" +
                    std::to_string(c.Flags) + "\t" + Bit(c.HasPassword) + "\t" + Quoted(c.Topic));
  s.SendList(lines);
}

void Cmd_pl(TQuerySession& s) {
  TServerObjectPtr server = s.GetServer();
  if (!server) return;
  // Taken once, so the login and idle seconds of all rows refer to the same moment.
  const TDateTime now = Now();
  const std::optional<std::vector<TPlayerSnapshot>> players = TServerAdmin(*server).Players();
  if (!players) return s.SendError(qe::InvalidId);
  std::vector<std::string> lines{
      "p_id\tc_id\tps\tbs\tpr\tbr\tpl\tping\tlogintime\tidletime\tcprivs\tpprivs\tpflags\tip\tnick\tloginname"};
  for (const TPlayerSnapshot& p : *players) {
    std::string line;
    // The sixteen values stand in the order of the heading and must move together with it. Each is
    // followed by a tab, so a row ends with one although the heading does not.
    for (const std::string& v :
         {std::to_string(p.PlayerID), std::to_string(p.ChannelID), std::to_string(p.PacketsSent),
          std::to_string(p.BytesSent), std::to_string(p.PacketsReceived), std::to_string(p.BytesReceived),
          std::to_string(p.PacketLoss), std::to_string(p.Ping), std::to_string(SecondsDiff(now, p.LoginTime)),
          std::to_string(SecondsDiff(now, p.LastActivity)), std::to_string(p.ChannelPrivileges),
          std::to_string(p.PlayerPrivileges), std::to_string(p.PlayerFlags), PlayerIP(s, *server, p),
          Quoted(p.NickName), Quoted(p.LoginName)})
      line += v + "\t";
    lines.push_back(std::move(line));
  }
  s.SendList(lines);
}

void Cmd_gapl(TQuerySession& s) {
  TServerObjectPtr server = s.GetServer();
  if (!server) return;
  const std::optional<std::vector<TPlayerSnapshot>> players = TServerAdmin(*server).Players();
  if (!players) return s.SendError(qe::InvalidId);
  double average = 0, sum = 0;
  for (const TPlayerSnapshot& p : *players) sum += p.PacketLoss;
  // With no players the division is skipped and the average stays 0.
  if (!players->empty()) average = sum / static_cast<double>(players->size());
  char text[64];
  // PacketLoss is counted in hundredths of a percent: losses of 100 and 250 average 175, which
  // prints as 1.75%.
  std::snprintf(text, sizeof text, "average_packet_loss=%3.2f%%", average / 100.0);
  s.SendLine(text);
  s.SendOK();
}

void Cmd_dbserverlist(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  const std::vector<TServerRow> servers = TServerStore(*s.Query.Storage).ListServers();
  if (servers.empty()) return s.SendError(qe::NoData);
  s.SendLine("id\tudpport\tname\tstatus");
  // The rows come from the database, but the status tells whether the server runs in this process.
  // One that runs on another host sharing the database shows as not running.
  for (const TServerRow& row : servers)
    s.SendLine(std::to_string(row.ID) + "\t" + std::to_string(row.UDPPort) + "\t" + Quoted(row.Name) + "\t" +
               Bit(FindServer(row.ID) != nullptr) + "\t");
  s.SendOK();
}

void Cmd_clusterlist(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  if (!ClusterMode()) return s.SendError(qe::NoData);
  std::vector<THostRow> hosts;
  std::vector<TLeaseRow> leases;
  // Both lists are read before the first line goes out, so a failing database gives a plain error
  // and not a half-written table.
  try {
    TLeaseStore store(*s.Query.Storage);
    hosts = store.ListHosts();
    leases = store.ListLeases();
  } catch (const std::exception&) {
    return s.SendError(qe::Error);
  }
  if (hosts.empty()) return s.SendError(qe::NoData);
  // The servers each host holds a valid lease of, in id order (the list comes ordered).
  std::map<std::string, std::string> servers;
  // Entries without a server id and leases that have run out are passed over, so a server is
  // listed only where its lease still holds.
  for (const TLeaseRow& lease : leases) {
    if (lease.ServerID < 1 || lease.LeftMs <= 0) continue;
    // The first lease of a host creates an empty string, which is why the comma is added only to a
    // non-empty one: leases of 2 and 5 become "2,5".
    std::string& ids = servers[lease.Host];
    ids += (ids.empty() ? "" : ",") + std::to_string(lease.ServerID);
  }
  s.SendLine("host\taddress\tservers\trenewal_age_ms");
  for (const THostRow& host : hosts) {
    // The table follows the host list. A host without a valid lease shows "-", and a lease whose
    // host is not in the list does not appear.
    const auto it = servers.find(host.Name);
    s.SendLine(Quoted(host.Name) + "\t" + host.Address + "\t" + (it == servers.end() ? "-" : it->second) + "\t" +
               std::to_string(host.AgeMs));
  }
  s.SendOK();
}

namespace {

// Server id 0 stands for the superadmin accounts, as Cmd_dbsuserlist uses it. Other ids give the
// accounts of that server.
std::vector<TClientRow> ReadAccounts(TQuerySession& s, int32_t serverId) {
  return TAccountStore(*s.Query.Storage).ListAccounts(serverId);
}

}  // namespace

void Cmd_dbuserlist(TQuerySession& s) {
  TServerObjectPtr server;
  // The right upAdminListDBUsers is what is asked for here, while most database listings in these
  // commands ask for a superadmin.
  if (!s.CheckAdminSelected(server, upAdminListDBUsers)) return;
  const std::vector<TClientRow> accounts = ReadAccounts(s, server->ServerID);
  if (accounts.empty()) return s.SendError(qe::NoData);
  s.SendLine("id\tsa\tcreated\tlastonline\tname");
  for (const TClientRow& c : accounts)
    s.SendLine(std::to_string(c.AccountID) + "\t" + BooleanToText(c.ServerAdmin) + "\t" +
               DisplayDateTime(c.Created, false) + "\t" + DisplayDateTime(c.LastOnline, true) + "\t" +
               Quoted(c.LoginName));
  s.SendOK();
}

void Cmd_dbsuserlist(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  // 0 instead of a server id reads the superadmin accounts, so no server has to be selected.
  const std::vector<TClientRow> accounts = ReadAccounts(s, 0);
  if (accounts.empty()) return s.SendError(qe::NoData);
  s.SendLine("id\tcreated\tlastonline\tname");
  for (const TClientRow& c : accounts)
    s.SendLine(std::to_string(c.AccountID) + "\t" + DisplayDateTime(c.Created, false) + "\t" +
               DisplayDateTime(c.LastOnline, true) + "\t" + Quoted(c.LoginName));
  s.SendOK();
}

void Cmd_dbuserid(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(s.Params.size() == 1)) return;
  const std::string& name = s.Params[0];
  int32_t found = 0;
  // The search may bring more than the exact name, so each hit is compared again, with case.
  // Should several be equal, the last one wins.
  for (const TClientRow& c : TAccountStore(*s.Query.Storage).SearchAccounts(server->ServerID, name))
    if (c.LoginName == name) found = c.AccountID;
  // Relies on 0 not being the id of an account.
  if (!found) return s.SendError(qe::NoData);
  s.SendLine(std::to_string(found));
  s.SendOK();
}

void Cmd_fp(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(s.Params.size() == 1)) return;
  // The parameter is matched as a part of the nickname or the login name, without regard to case:
  // "ann" finds "Joanna".
  const std::string text = LowerCase(s.Params[0]);
  const std::optional<std::vector<TPlayerSnapshot>> players = TServerAdmin(*server).Players();
  if (!players) return s.SendError(qe::NoServer);
  std::vector<std::string> lines{"p_id\tp_dbid\tc_id\tnickname\tloginname\tip"};
  // If nobody matches, the heading is sent alone, whereas Cmd_dbfp answers with the NoData error.
  for (const TPlayerSnapshot& p : *players) {
    if (LowerCase(p.NickName).find(text) == std::string::npos && LowerCase(p.LoginName).find(text) == std::string::npos)
      continue;
    lines.push_back(PlayerHead(p) + PlayerIP(s, *server, p) + "\t");
  }
  s.SendList(lines);
}

void Cmd_dbfp(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(!s.Params.empty())) return;
  // Matched here rather than in a LIKE pattern, so that "%" and "_" typed by the user are plain characters.
  const std::string text = LowerCase(s.JoinParams());
  // Matches are collected before the heading is sent, so that an empty result can still be
  // answered with an error alone.
  std::vector<std::string> lines;
  for (const TClientRow& c : ReadAccounts(s, server->ServerID)) {
    if (LowerCase(c.LoginName).find(text) == std::string::npos) continue;
    lines.push_back(std::to_string(c.AccountID) + "\t" + Quoted(c.LoginName) + "\t" + BooleanToText(c.ServerAdmin) +
                    "\t" + DisplayDateTime(c.Created, false) + "\t" + DisplayDateTime(c.LastOnline, true));
  }
  if (lines.empty()) return s.SendError(qe::NoData);
  s.SendLine("p_dbid\tloginname\tsa\tcreated\tlastonline");
  s.SendList(lines);
}

void Cmd_pi(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(s.Params.size() == 1)) return;
  int32_t id;
  if (!ParseInt32(s.Params[0], id)) return s.SendError(qe::InvalidId);
  const TPlayerLookup found = TServerAdmin(*server).FindPlayer(id, true);
  // Running is tested first, because a stopped server has no player to offer either and would
  // otherwise look like a wrong id.
  if (!found.Running) return s.SendError(qe::NoServer);
  if (!found.Player) return s.SendError(qe::InvalidId);
  // Refers into found, which also holds the rights printed below and so has to live until the end.
  const TPlayerSnapshot& p = *found.Player;
  std::vector<std::string> lines{"p_id\tp_dbid\tc_id\tnickname\tloginname\tsa\tst\tip"};
  lines.push_back(PlayerHead(p) + Bit(p.IsServerAdmin()) + "\t" + Bit(p.IsSticky()) + "\t" + PlayerIP(s, *server, p) +
                  "\t");
  // The empty line separates the player's table from the table of channel rights. The second
  // heading is sent even when there are no rights to list.
  lines.push_back("");
  lines.push_back("c_id\tname\tca\to\tao\tv\tav");
  for (const TChannelRights& r : found.Rights)
    lines.push_back(std::to_string(r.ChannelID) + "\t" + Quoted(r.ChannelName) + "\t" + Bit(r.Flags & cpChannelAdmin) +
                    "\t" + Bit(r.Flags & cpOperator) + "\t" + Bit(r.Flags & cpAutoOperator) + "\t" +
                    Bit(r.Flags & cpVoice) + "\t" + Bit(r.Flags & cpAutoVoice) + "\t");
  s.SendList(lines);
}

void Cmd_dbpi(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(s.Params.size() == 1)) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  const TClientRow c = TAccountStore(*s.Query.Storage).ReadAccount(server->ServerID, id);
  // An AccountID of 0 is how the store says that this server has no such account.
  if (c.AccountID == 0) return s.SendError(qe::InvalidId);
  s.SendLine("p_dbid\tloginname\tsa\tcreated\tlastonline");
  s.SendLine(std::to_string(c.AccountID) + "\t" + c.LoginName + "\t" + Bit(c.ServerAdmin) + "\t" +
             DisplayDateTime(c.Created, false) + "\t" + DisplayDateTime(c.LastOnline, true) + "\t");
  // Stored rows know only channel admin, auto-operator and auto-voice. The plain operator and
  // voice columns of Cmd_pi come from the live player and have no counterpart here.
  const std::vector<TChannelPrivilegeRow> rows =
      TPrivilegeStore(*s.Query.Storage).ListAccountPrivileges(server->ServerID, id);
  // The account's own row has been sent by now, so an account without channel privileges yields
  // that row followed by the NoData error instead of OK.
  if (rows.empty()) return s.SendError(qe::NoData);
  s.SendLine("");
  s.SendLine("c_dbid\tc_dbpid\tc_name\tca\tao\tav");
  for (const TChannelPrivilegeRow& row : rows)
    s.SendLine(std::to_string(row.ChannelID) + "\t" + std::to_string(row.ChannelParentID) + "\t" + row.ChannelName +
               "\t" + Bit(row.Admin) + "\t" + Bit(row.AutoOperator) + "\t" + Bit(row.AutoVoice) + "\t");
  s.SendOK();
}

void Cmd_fc(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(s.Params.size() == 1)) return;
  // Matched like in Cmd_fp: part of the name, case ignored. With no match only the heading is
  // sent.
  const std::string text = LowerCase(s.Params[0]);
  const std::optional<std::vector<TChannelSnapshot>> channels = TServerAdmin(*server).ChannelList();
  if (!channels) return s.SendError(qe::NoServer);
  std::vector<std::string> lines{"c_id\tc_dbid\tc_name"};
  for (const TChannelSnapshot& c : *channels)
    if (LowerCase(c.Name).find(text) != std::string::npos)
      lines.push_back(std::to_string(c.Id) + "\t" + std::to_string(c.DBId) + "\t" + c.Name);
  s.SendList(lines);
}

namespace {

// Gives the five columns c_fU to c_fD. The order of the list is the order of the columns, and each
// value brings its own tab, so callers continue directly with the next field.
std::string ChannelFlagBits(uint16_t flags) {
  std::string out;
  for (uint16_t bit : {cfUnregistered, cfModerated, cfPassword, cfHierarchical, cfDefault})
    out += std::string(Bit(flags & bit)) + "\t";
  return out;
}

// Common part of the headings of ci and dbci, which each put their own id columns in front. A
// column changed here has to be changed in the rows of both commands.
constexpr const char* kChannelHeadTail =
    "c_name\tc_fU\tc_fM\tc_fP\tc_fH\tc_fD\tc_codec\tc_order\tc_maxusers\tc_created\tc_topic\tc_description\t";

}  // namespace

void Cmd_ci(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(s.Params.size() == 1)) return;
  int32_t id;
  // Parsed with ParseInt32 and not with ParamNumber, so a malformed number is reported as an
  // invalid id and not as a format error.
  if (!ParseInt32(s.Params[0], id)) return s.SendError(qe::InvalidId);
  const std::optional<std::vector<TChannelSnapshot>> channels = TServerAdmin(*server).ChannelList();
  if (!channels) return s.SendError(qe::NoServer);
  // The iterator points into the list held by channels; both the channel's row and its members are
  // read through it.
  auto c = std::find_if(channels->begin(), channels->end(), [id](const TChannelSnapshot& c) { return c.Id == id; });
  if (c == channels->end()) return s.SendError(qe::InvalidId);
  // The conversion to std::string is required, because two character pointers cannot be joined
  // with "+".
  std::vector<std::string> lines{std::string("c_id\tc_pid\tc_dbid\t") + kChannelHeadTail};
  lines.push_back(std::to_string(c->Id) + "\t" + std::to_string(c->ParentId) + "\t" + std::to_string(c->DBId) + "\t" +
                  Quoted(c->Name) + "\t" + ChannelFlagBits(c->Flags) + std::to_string(c->Codec) + "\t" +
                  std::to_string(c->Order) + "\t" + std::to_string(c->MaxUsers) + "\t" +
                  FormatDateTime("dd-mm-yy hh:nn:ss", c->Created) + "\t" + Quoted(c->Topic) + "\t" +
                  Quoted(c->Description) + "\t");
  lines.push_back("");
  lines.push_back("p_id\tp_nick\tsa\tca\to\tao\tv\tav\tcst\treg");
  // Admin, sticky and registered describe the player as such; the five columns between are his
  // privileges in this channel.
  for (const TChannelMemberSnapshot& p : c->Members) {
    const uint16_t cp = p.ChannelPrivileges;
    lines.push_back(std::to_string(p.PlayerID) + "\t" + Quoted(p.NickName) + "\t" + Bit(p.IsServerAdmin()) + "\t" +
                    Bit(cp & cpChannelAdmin) + "\t" + Bit(cp & cpOperator) + "\t" + Bit(cp & cpAutoOperator) + "\t" +
                    Bit(cp & cpVoice) + "\t" + Bit(cp & cpAutoVoice) + "\t" + Bit(p.IsSticky()) + "\t" +
                    Bit(p.IsRegistered()) + "\t");
  }
  s.SendList(lines);
}

void Cmd_dbci(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  if (!s.CheckParamCount(s.Params.size() == 1)) return;
  int32_t id;
  if (!s.ParamNumber(0, id)) return;
  const TChannelRow c = TChannelStore(*s.Query.Storage).ReadChannel(server->ServerID, id);
  // DBId 0 marks a channel that is not stored for this server. The id asked for is the database
  // id, not the one Cmd_ci takes.
  if (c.DBId == 0) return s.SendError(qe::InvalidId);
  s.SendLine(std::string("c_dbid\tc_dbpid\t") + kChannelHeadTail);
  s.SendLine(std::to_string(c.DBId) + "\t" + std::to_string(c.DBParentId) + "\t" + Quoted(c.Name) + "\t" +
             ChannelFlagBits(c.Flags()) + std::to_string(c.Codec) + "\t" + std::to_string(c.Order) + "\t" +
             std::to_string(c.MaxUsers) + "\t" + FormatDateTime("dd-mm-yy hh:nn:ss", c.Created) + "\t" +
             Quoted(c.Topic) + "\t" + Quoted(c.Description) + "\t");
  const std::vector<TChannelPrivilegeRow> rows =
      TPrivilegeStore(*s.Query.Storage).ListChannelPrivileges(server->ServerID, id);
  // As in Cmd_dbpi, the channel's row is already out, so the error follows it.
  if (rows.empty()) return s.SendError(qe::NoData);
  s.SendLine("");
  s.SendLine("p_dbid\tloginname\tca\tao\tav");
  for (const TChannelPrivilegeRow& row : rows) {
    // Rows that grant none of the three privileges are left out. If that removes every row, the
    // heading stands alone and the reply is still OK.
    if (!row.Admin && !row.AutoOperator && !row.AutoVoice) continue;
    s.SendLine(std::to_string(row.AccountID) + "\t" + row.AccountName + "\t" + Bit(row.Admin) + "\t" +
               Bit(row.AutoOperator) + "\t" + Bit(row.AutoVoice));
  }
  s.SendOK();
}

// Writes one row per member and repeats the channel's id and name in each, so every row can be
// read on its own.
void Cmd_dccl(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  const std::optional<std::vector<TChannelSnapshot>> channels = TServerAdmin(*server).ChannelList();
  if (!channels) return s.SendError(qe::NoServer);
  std::vector<std::string> lines{"c_id\tc_name\tp_id\tp_name"};
  for (const TChannelSnapshot& c : *channels) {
    const std::string head = std::to_string(c.Id) + "\t" + Quoted(c.Name) + "\t";
    // A channel without members still gets a row, with "-1" in place of the player id and no name
    // column.
    if (c.Members.empty()) lines.push_back(head + "-1");
    for (const TChannelMemberSnapshot& p : c.Members)
      lines.push_back(head + std::to_string(p.PlayerID) + "\t" + Quoted(p.NickName));
  }
  s.SendList(lines);
}

void Cmd_lc(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  std::vector<std::string> lines{"login_name\tserver_id\tssa\tsa\tip\tlast_command"};
  for (const TTCPConnectionPtr& connection : s.Query.Server.Connections()) {
    // Guards each connection separately: one that fails becomes an "error" row and the list goes
    // on.
    try {
      std::shared_ptr<TQuerySession> other;
      {
        // Data is shared with the connection's own thread and is read under the lock. The copied
        // pointer keeps the session alive afterwards, so the lock need not be held while its view
        // is taken.
        std::lock_guard guard(connection->DataLock);
        other = std::static_pointer_cast<TQuerySession>(connection->Data);
      }
      // A connection may have no session attached at this moment; it is then left out.
      if (!other) continue;
      const TQueryConnectionView v = other->View();
      // An empty login name means nobody is logged in. Both admin columns are tied to it, so they
      // show no rights for such a connection.
      const bool in = !v.LoginName.empty();
      lines.push_back(Quoted(in ? v.LoginName : "<not_logged_in>") + "\t" + std::to_string(v.ServerID) + "\t" +
                      Bit(in && v.SuperAdmin) + "\t" + Bit(in && v.ServerAdmin) + "\t" + Quoted(connection->PeerIP()) +
                      "\t" + Quoted(v.LastCommand));
    } catch (const std::exception&) {
      lines.push_back("error");
    }
  }
  s.SendList(lines);
}

void Cmd_banlist(TQuerySession& s) {
  TServerObjectPtr server;
  if (!s.CheckSuperSelected(server)) return;
  // Read from the database, not from the list the running server holds.
  const std::vector<TBanRow> bans = TBanStore(*s.Query.Storage).ListBans(server->ServerID);
  // The heading is sent only once there is a ban to show, so an empty list is answered with the
  // error alone.
  if (bans.empty()) return s.SendError(qe::NoData);
  s.SendLine("b_id\tip\tcreated\tmins\tby");
  for (const TBanRow& ban : bans)
    s.SendLine(std::to_string(ban.ID) + "\t" + ban.IP + "\t" + DisplayDateTime(ban.Created, false) + "\t" +
               std::to_string(ban.Minutes) + "\t" + Quoted(ban.By));
  s.SendOK();
}

void Cmd_log(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  int32_t wanted = 30;
  // The number is read only when it is the sole parameter. With none, or with more than one, the
  // default of 30 lines applies.
  if (s.Params.size() == 1 && !s.ParamNumber(0, wanted)) return;
  std::vector<std::string> lines;
  // Zero and negative numbers give an empty list without opening the log. The test also keeps a
  // negative number away from the cast, which would turn -1 into a huge count and return the whole
  // file.
  if (wanted > 0 && !ReadLogLines(static_cast<size_t>(wanted), "", lines)) return s.SendError(qe::Error);
  s.SendList(lines);
}

void Cmd_logfind(TQuerySession& s) {
  if (!s.CheckSuper()) return;
  if (!s.CheckParamCount(!s.Params.empty())) return;
  std::vector<std::string> lines;
  // The 0 has no effect, since the filter is what selects. The parameters are joined, so a phrase
  // with blanks can be searched, and the number of hits is not limited.
  if (!ReadLogLines(0, s.JoinParams(), lines)) return s.SendError(qe::Error);
  s.SendList(lines);
}

}  // namespace vx
