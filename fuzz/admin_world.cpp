#include "admin_world.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "config/process_state.h"
#include "config/settings.h"
#include "platform/log_file.h"
#include "session/model/accounts.h"
#include "session/model/permissions.h"
#include "session/server_admin.h"
#include "session/server_object.h"
#include "storage/schema.h"
#include "storage/sqlite_storage.h"
#include "support/test_files.h"

namespace vx::fuzz {

namespace {

// A reply larger than the socket buffer waits this long for the world to read it (it never does while
// the line runs): long enough for nothing, short enough that such a line costs little.
constexpr int kWriteTimeoutMs = 50;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "admin fuzz world: %s\n", what.c_str());
  std::abort();
}

bool Exec(TCustomStorage& storage, const std::string& sql) { return storage.ExecSQL(TStatement::FromText(sql)).Ok; }

void AddAccount(TCustomStorage& storage, int32_t serverId, const char* name, const char* password,
                uint16_t privileges) {
  TClientPtr c = NewClient();
  c->LoginName = name;
  c->Password = password;
  c->PlayerPrivileges = privileges;
  c->Created = Now();
  const int id = serverId == 0 ? DBAddSuperUser(storage, c.get()) : DBAddUser(storage, serverId, c.get());
  if (id < 0) Fail(std::string("cannot add the account ") + name);
}

// The state texts are built by appending: they are built for many lines of every input.
void Put(std::string& o, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  o.append(digits, end);
  o += ' ';
}
void Put(std::string& o, const std::string& text) {
  o += text;
  o += '|';
}

void PutSettings(std::string& o, const TServerSettings& s) {
  Put(o, s.UDPPort);
  Put(o, s.Name);
  Put(o, s.PlatformText);
  Put(o, s.ServerType);
  Put(o, s.WelcomeMessage);
  Put(o, s.AllowedCodecBits());
  Put(o, s.MaxUsers);
  Put(o, s.Password);
  Put(o, s.WebLinkURL);
  Put(o, s.WebPostURL);
  for (const TPermissionSet& g : s.GroupPrivileges) o.append(reinterpret_cast<const char*>(g.data()), g.size());
  o += '\n';
}

void PutChannel(std::string& o, const TChannelSnapshot& c) {
  for (int64_t v : {int64_t(c.Id), int64_t(c.ParentId), int64_t(c.Flags), int64_t(c.Codec), int64_t(c.Order),
                    int64_t(c.MaxUsers), int64_t(c.HasPassword)})
    Put(o, v);
  Put(o, c.Name);
  Put(o, c.Topic);
  Put(o, c.Description);
  o += '\n';
}

// A network of the process's own (a new network namespace with its loopback up), so that the servers of
// the world bind any port without touching anybody else's, and nothing from outside reaches them. Root
// gets one directly; others through a user namespace, which only a process without threads may enter.
bool EnterOwnNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::snprintf(loopback.ifr_name, sizeof loopback.ifr_name, "lo");
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                  (loopback.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
  if (fd >= 0) close(fd);
  if (!up) Fail("cannot bring the loopback of the world's own network up");
  return true;
}

}  // namespace

TAdminWorld::TAdminWorld() {
  ownNetwork_ = EnterOwnNetwork();
  if (!ownNetwork_)
    std::fprintf(stderr, "admin fuzz world: no network of its own; servers are not started, stopped or added\n");
  // In memory where there is room: the database and the settings file sync what they write.
  std::string pattern =
      std::filesystem::is_directory("/dev/shm") ? "/dev/shm/vxadminfuzzXXXXXX" : "/tmp/vxadminfuzzXXXXXX";
  if (!mkdtemp(pattern.data())) Fail("cannot make a temporary directory");
  dir_ = pattern;
  IniPath = dir_ + "/server.ini";
  WatchIni();
  std::ofstream(IniPath) << "[Main Config]\nBoundToIp1=127.0.0.1\n";
  LogPath = dir_ + "/server.log";
  SqlDir = VX_SQL_DIR;
  TcpQueryDocsDir = VX_TCPQUERYDOCS_DIR;
  LogFile = CreateLogFile(IniPath, LogPath);
  auto storage = std::make_unique<TSQLiteStorage>(dir_ + "/server.dbs");
  storage->StatementDir = SqlDir;
  storage->TimingEnabled = false;
  vx::Storage = std::move(storage);
  if (!CreateTables(vx::Storage.get(), SqlDir)) Fail("cannot create the tables");
  AddAccount(*vx::Storage, 0, "root", kRootPassword, spSuperAdmin);

  voicePort_ = vx::testing::FreeUdpPort();
  StartServer(0, voicePort_);
  serverId_ = server_->ServerID;
  AddAccount(*vx::Storage, serverId_, "boss", kBossPassword, spServerAdmin);
  AddAccount(*vx::Storage, serverId_, "plain", kPlainPassword, 0);
  // Access to the port and nothing else for the groups "plain" belongs to.
  TServerSettings settings = server_->GetSettings();
  for (TUserGroup g : {ugRegisterred, ugAnonymous}) {
    TPermissionSet& set = settings.GroupPrivileges[g];
    set.fill(0);
    SetPermission(set, upAccessTcpServer, true);
    server_->WriteGroupPrivileges(UserGroupName(g), set);
  }
  server_->ChangeSettings([&](TServerSettings& s) { s = settings; });

  // No port: lines come from Connect/RunLine alone (the constructor logs that it has none).
  query_ = std::make_unique<TTCPQuery>(0, vx::Storage.get());
  // The world waits for what the waits stand for itself: a line returns once every server has started
  // (WaitForStartedServers), and a stop has joined the server's threads when StopServer returns.
  query_->ServerWaits = {0, 0};

  startSettings_ = server_->GetSettings();
  startChannels_ = ChannelsText();
  startProcessSettings_ = vx::GetSettings();
  startIni_ = IniText();
  iniTouched_ = false;
  startLogSize_ = static_cast<off_t>(std::filesystem::file_size(LogPath));
  // Everything an input writes stays inside this savepoint, and Reset rolls it back.
  if (!Exec(*vx::Storage, "SAVEPOINT fuzz_input")) Fail("cannot open the input's savepoint");
  cleanChanges_ = TotalChanges();
}

TAdminWorld::~TAdminWorld() {
  session_.reset();
  connection_.reset();
  if (peerFd_ >= 0) close(peerFd_);
  if (ownFd_ >= 0) close(ownFd_);
  query_.reset();
  for (const TServerObjectPtr& s : ServerList.Snapshot()) ServerList.StopServer(s->ServerID);
  server_.reset();
  vx::Storage.reset();
  LogFile.reset();
  close(iniWatch_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

TCustomStorage& TAdminWorld::Storage() { return *vx::Storage; }

int64_t TAdminWorld::TotalChanges() { return static_cast<TSQLiteStorage&>(*vx::Storage).TotalChanges(); }

void TAdminWorld::StartServer(int32_t id, int port) {
  server_ = std::make_shared<TServerObject>();
  server_->Storage = vx::Storage.get();
  if (!server_->Start(id, port)) Fail("the world's virtual server does not start");
  WaitForStartedServers();
}

void TAdminWorld::WaitForStartedServers() {
  // The session thread of a server that has just started loads its channel tree, and creates the default
  // channel of a new server, under the tree's lock: a server has started once its tree holds a channel.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const TServerObjectPtr& s : ServerList.Snapshot()) {
    for (;;) {
      const std::optional<TServerStatus> status = TServerAdmin(*s).Status(true);
      if (!status || status->ChannelCount > 0) break;
      if (std::chrono::steady_clock::now() > deadline) Fail("a server has not loaded its channels in 10 s");
      std::this_thread::yield();  // the session thread needs a few microseconds of its own
    }
  }
}

void TAdminWorld::Reset() {
  ReleaseConnection();
  query_->FailedLogins.Clear();
  for (const TServerObjectPtr& s : ServerList.Snapshot())
    if (s != server_) ServerList.StopServer(s->ServerID);
  RestoreFiles();
  // The channel tree lives in the running server: one that an input stopped, or whose channels it changed,
  // starts again from its rolled-back rows, and what the stop and the start wrote is rolled back too.
  const bool restart = !server_->Running || ChannelsText() != startChannels_;
  if (restart && server_->Running) ServerList.StopServer(serverId_);
  if (!restart && TotalChanges() == cleanChanges_) return;
  if (!Exec(*vx::Storage, "ROLLBACK TO fuzz_input")) Fail("cannot roll the input's changes back");
  if (restart) {
    StartServer(serverId_, 0);
    if (!Exec(*vx::Storage, "ROLLBACK TO fuzz_input")) Fail("cannot roll the start's changes back");
  }
  server_->ChangeSettings([&](TServerSettings& s) { s = startSettings_; });
  server_->LoadBans();
  cleanChanges_ = TotalChanges();
}

std::string TAdminWorld::ChannelsText() {
  std::string o;
  if (const auto channels = TServerAdmin(*server_).ChannelList())
    for (const TChannelSnapshot& c : *channels) PutChannel(o, c);
  return o;
}

void TAdminWorld::ReleaseConnection() {
  session_.reset();
  pairShut_ = pairShut_ || (connection_ && connection_->Closed());
  connection_.reset();
}

void TAdminWorld::Connect(const std::string& ip) {
  ReleaseConnection();
  // A connection that was closed shut its socket down: the next one gets a new pair. Otherwise the pair
  // serves again, the connection owning a duplicate of its end (Drain has read everything written to it).
  if (pairShut_ || ownFd_ < 0) {
    pairShut_ = false;
    if (peerFd_ >= 0) close(peerFd_);
    if (ownFd_ >= 0) close(ownFd_);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) Fail("no socketpair");
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    ownFd_ = fds[0];
    peerFd_ = fds[1];
  }
  const int fd = fcntl(ownFd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) Fail("cannot duplicate the connection's socket");
  connection_ = TTCPConnection::Adopt(fd, ip, 40000, kWriteTimeoutMs);
  session_ = std::make_shared<TQuerySession>(*query_, *connection_);
  session_->RefreshSnapshot();
}

void TAdminWorld::Drain(std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(peerFd_, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    into.append(buffer, static_cast<size_t>(n));
    // A stream socket of this machine hands over all it holds, up to the buffer's size.
    if (static_cast<size_t>(n) < sizeof buffer) return;
  }
}

uint64_t TAdminWorld::DatagramsReceived() {
  uint64_t total = 0;
  for (const TServerObjectPtr& s : ServerList.Snapshot())
    if (const std::optional<TServerStatus> status = TServerAdmin(*s).Status(false))
      total += status->Transport.PacketsReceived;
  return total;
}

std::string TAdminWorld::RunLine(const std::string& line) {
  std::string reply;
  if (Closed()) return reply;
  // Only in the process's network can somebody else reach the servers; what their datagrams make a server
  // write could not be told from what the line wrote.
  const uint64_t received = ownNetwork_ ? 0 : DatagramsReceived();
  // Only a superadmin starts servers; any other line that did would change the count, and be caught.
  const bool super = session_->IsSuperAdmin();
  const size_t count = ServerList.Count();
  const std::vector<TServerObjectPtr> before = super ? ServerList.Snapshot() : std::vector<TServerObjectPtr>();
  query_->RunLine(*session_, line);
  if (super ? ServerList.Snapshot() != before : ServerList.Count() != count) WaitForStartedServers();
  if (!ownNetwork_ && DatagramsReceived() != received)
    Fail("a datagram from outside reached a server of the world during the line \"" + line + "\"");
  Drain(reply);
  return reply;
}

std::string TAdminWorld::RunningState() {
  std::string o;
  RunningState(o);
  return o;
}

void TAdminWorld::RunningState(std::string& o) {
  o.clear();
  for (const TServerObjectPtr& s : ServerList.Snapshot()) {
    const TServerAdmin admin(*s);
    const std::optional<TServerStatus> status = admin.Status(true);
    o += "server ";
    Put(o, s->ServerID.load());
    o += status ? "running\n" : "stopped\n";
    if (!status) continue;
    PutSettings(o, status->Settings);
    Put(o, status->BanCount);
    Put(o, static_cast<int64_t>(status->PlayerCount));
    o += '\n';
    if (const auto channels = admin.ChannelList())
      for (const TChannelSnapshot& c : *channels) PutChannel(o, c);
  }
  o += IniText();
}

void TAdminWorld::WatchIni() {
  iniWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  constexpr uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
  if (iniWatch_ < 0 || inotify_add_watch(iniWatch_, dir_.c_str(), kChanges) < 0)
    Fail("cannot watch the settings file's directory");
  iniName_ = std::filesystem::path(IniPath).filename().string();
}

void TAdminWorld::PollIni() {
  alignas(inotify_event) char buffer[16384];
  for (ssize_t n; (n = read(iniWatch_, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // A lost event (the queue overflowed) or one on the directory itself may hide a change: read again.
      if ((event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) || event->len == 0 ||
          iniName_ == event->name)
        iniStale_ = iniTouched_ = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

const std::string& TAdminWorld::IniText() {
  PollIni();
  if (iniStale_) {
    std::ifstream ini(IniPath);
    std::ostringstream text;
    text << ini.rdbuf();
    iniText_ = text.str();
    iniStale_ = false;
  }
  return iniText_;
}

void TAdminWorld::RestoreFiles() {
  // What a line wrote to the settings file, and the process settings it changed (with or without writing
  // them), go; the log is cut back to what the world's start wrote, so that it does not grow from input
  // to input (log and logfind read all of it).
  vx::ChangeSettings([&](TSettings& s) { s = startProcessSettings_; });
  if (truncate(LogPath.c_str(), startLogSize_) != 0) Fail("cannot cut the log back");
  PollIni();
  if (!iniTouched_) return;
  std::ofstream(IniPath, std::ios::binary | std::ios::trunc) << startIni_;
  PollIni();  // the events of that write
  iniText_ = startIni_;
  iniStale_ = iniTouched_ = false;
}

}  // namespace vx::fuzz
